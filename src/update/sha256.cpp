// SHA-256 digest texts of memory and of files; files are streamed through the platform's
// SHA-256 in fixed pieces and read exactly once.

#include "update/sha256.h"

#include <memory>

namespace sorvan {

namespace {

// Large enough that the system-call cost vanishes next to hashing, small enough to stay in L2.
constexpr std::size_t hashPieceSize = 256 * 1024;

} // namespace

std::string hexDigest(const std::array<std::uint8_t, 32>& digest)
{
    static constexpr char alphabet[] = "0123456789abcdef";
    std::string text(64, '\0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = alphabet[digest[i] >> 4];
        text[2 * i + 1] = alphabet[digest[i] & 0x0f];
    }
    return text;
}

std::string sha256Hex(std::string_view data)
{
    platform::sha256State state;
    state.update(data.data(), data.size());
    return hexDigest(state.finish());
}

std::pair<std::string, status> sha256File(const std::string& path, const std::function<void(std::size_t)>& onPiece)
{
    auto f = platform::file::openRead(path);
    if (!f)
        return {std::string(), f.err()};
    // Heap buffer: the check phase calls this from worker threads with small stacks.
    std::unique_ptr<char[]> buffer(new char[hashPieceSize]);
    platform::sha256State state;
    for (;;) {
        auto n = f->read(buffer.get(), hashPieceSize);
        if (!n) {
            f->close();
            return {std::string(), n.err()};
        }
        if (*n == 0)
            break;
        state.update(buffer.get(), *n);
        if (onPiece)
            onPiece(*n);
    }
    f->close();
    return {hexDigest(state.finish()), status{}};
}

} // namespace sorvan
