// Font files and collections read from their bytes, so that the same reader serves the fonts the
// system hands over on every platform and is tested with made-up files everywhere.

#include "base/fontfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace sorvan::fontfile {

namespace {

// Font files store numbers big-endian; assembling them byte by byte works on any host and at any
// alignment. The caller checks the bounds.
unsigned be16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) { return (std::uint32_t(be16(p)) << 16) | be16(p + 2); }

// The 12 bytes required cover the tag, the version and the face count, so faceOffset can read the
// count at byte 8.
bool isCollection(bytes file) { return file.size() >= 12 && std::memcmp(file.data(), "ttcf", 4) == 0; }

} // namespace

// A plain font file has just face 0, at offset 0. The offset taken from a collection is not
// checked against the file's size here; findTable does that.
std::optional<std::size_t> faceOffset(bytes file, int index)
{
    if (index < 0)
        return std::nullopt;
    if (!isCollection(file))
        return index == 0 ? std::optional<std::size_t>(0) : std::nullopt;
    // Face offsets follow the 12-byte header, four bytes each: index 2 is read at byte 20 and
    // needs a file of at least 24 bytes.
    const std::size_t entry = 12 + 4 * std::size_t(index);
    if (unsigned(index) >= be32(file.data() + 8) || entry + 4 > file.size())
        return std::nullopt;
    return be32(file.data() + entry);
}

// Returns the range as the directory records it, without comparing it to the file's size, so
// callers must check before reading the table.
std::optional<table> findTable(bytes file, std::size_t face, std::string_view tag)
{
    if (tag.size() != 4 || face + 12 > file.size())
        return std::nullopt;
    const unsigned count = be16(file.data() + face + 4);
    for (unsigned i = 0; i < count; ++i) {
        // Records of 16 bytes follow the face's 12-byte header: for a face at 0, record 1 starts
        // at byte 28.
        const std::size_t rec = face + 12 + 16 * std::size_t(i);
        if (rec + 16 > file.size())
            return std::nullopt;
        if (std::memcmp(file.data() + rec, tag.data(), 4) != 0)
            continue;
        const std::size_t offset = be32(file.data() + rec + 8);
        // Offset 0 is the file's own header: no table can be there.
        if (offset == 0)
            return std::nullopt;
        return table{offset, be32(file.data() + rec + 12)};
    }
    return std::nullopt;
}

// Recognises a face by the exact bytes of one of its tables. The lowest matching index wins when
// faces share that table, and the search ends when faceOffset runs out of faces.
std::optional<int> faceWithTable(bytes file, std::string_view tag, bytes content)
{
    for (int i = 0;; ++i) {
        const auto face = faceOffset(file, i);
        if (!face)
            return std::nullopt;
        const auto t = findTable(file, *face, tag);
        if (t && t->length == content.size() && t->offset + t->length <= file.size() &&
            std::equal(content.begin(), content.end(), file.begin() + std::ptrdiff_t(t->offset)))
            return i;
    }
}

std::optional<verticalMetrics> faceMetrics(bytes file, int index)
{
    const auto face = faceOffset(file, index);
    if (!face)
        return std::nullopt;
    const auto head = findTable(file, *face, "head");
    const auto hhea = findTable(file, *face, "hhea");
    if (!head || !hhea || head->offset + 20 > file.size() || hhea->offset + 8 > file.size())
        return std::nullopt;
    verticalMetrics m;
    m.unitsPerEm = be16(file.data() + head->offset + 18);
    // Both values are signed: a stored 0xFF38 is a descent of -200, which with an ascent of 900
    // gives a height of 1100.
    m.ascent = static_cast<std::int16_t>(be16(file.data() + hhea->offset + 4));
    m.descent = static_cast<std::int16_t>(be16(file.data() + hhea->offset + 6));
    // Rejecting a zero em or a height that is not positive spares callers a division by zero when
    // scaling.
    if (m.unitsPerEm == 0 || m.ascent - m.descent <= 0)
        return std::nullopt;
    return m;
}

} // namespace sorvan::fontfile
