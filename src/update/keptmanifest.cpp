// The kept manifest: one file holding the manifest's bytes, its signature's and the validators of
// each, every part a counted block, so that nothing in them needs escaping.

#include "update/keptmanifest.h"

#include <charconv>
#include <string_view>

#include "base/install_layout.h"
#include "platform/native_paths.h"
#include "platform/platform.h"

namespace sorvan {

namespace {

constexpr std::string_view firstLine = "sorvan-kept-manifest 1\n";
// The parts in their order: "<name> <length>\n" and that many bytes, then "\n".
constexpr const char* partNames[] = {"etag",           "last-modified",           "body",
                                     "signature-etag", "signature-last-modified", "signature"};

std::string* partOf(keptDocument& kept, std::size_t i)
{
    std::string* parts[] = {&kept.document.etag,  &kept.document.lastModified,  &kept.document.bytes,
                            &kept.signature.etag, &kept.signature.lastModified, &kept.signature.bytes};
    return parts[i];
}

// Reads "<name> <length>\n<bytes>\n" at `text`'s start into `out`; false when it is not there.
bool readPart(std::string_view& text, std::string_view name, std::string& out)
{
    if (text.substr(0, name.size()) != name || text.size() <= name.size() || text[name.size()] != ' ')
        return false;
    text.remove_prefix(name.size() + 1);
    const auto end = text.find('\n');
    std::size_t length = 0;
    if (end == std::string_view::npos)
        return false;
    auto [at, ec] = std::from_chars(text.data(), text.data() + end, length);
    if (ec != std::errc() || at != text.data() + end || text.size() - end - 1 < length + 1 ||
        text[end + 1 + length] != '\n')
        return false;
    out.assign(text.substr(end + 1, length));
    text.remove_prefix(end + 1 + length + 1);
    return true;
}

} // namespace

std::string keptManifestPath(const std::string& folder)
{
    return joinPath(joinPath(folder, installLayout::stateFolder), installLayout::keptManifest);
}

keptDocument loadKeptManifest(const std::string& folder)
{
    auto text = platform::readWholeFile(keptManifestPath(folder));
    if (!text)
        return {};
    std::string_view rest = *text;
    if (rest.substr(0, firstLine.size()) != firstLine)
        return {};
    rest.remove_prefix(firstLine.size());
    keptDocument kept;
    for (std::size_t i = 0; i < std::size(partNames); ++i)
        if (!readPart(rest, partNames[i], *partOf(kept, i)))
            return {};
    if (!rest.empty())
        return {};
    return kept;
}

status saveKeptManifest(const std::string& folder, const keptDocument& kept)
{
    keptDocument copy = kept;
    std::string text(firstLine);
    for (std::size_t i = 0; i < std::size(partNames); ++i) {
        const std::string& part = *partOf(copy, i);
        text += std::string(partNames[i]) + " " + std::to_string(part.size()) + "\n" + part + "\n";
    }
    const std::string path = keptManifestPath(folder);
    if (auto st = platform::makeDirs(parentPath(path)))
        return st;
    return platform::writeFileAtomically(path, text);
}

} // namespace sorvan
