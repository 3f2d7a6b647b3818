// Reading a TrueType/OpenType font file or collection (.ttc) held in memory: where its faces
// begin, their tables, and the metrics the glyph atlas sizes a face by. Pure functions over bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace sorvan::fontfile {

using bytes = std::span<const unsigned char>;

// Where face `index` begins (its table directory): the collection's entry for it, 0 for the one
// face of a single font. Nothing when there is no such face.
std::optional<std::size_t> faceOffset(bytes file, int index);

struct table {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// The table tagged `tag` (four letters) in the face that begins at `face`, as its directory records
// it (the first record with that tag); nothing when the directory has none or is cut short.
std::optional<table> findTable(bytes file, std::size_t face, std::string_view tag);

// The first face whose table `tag` lies in the file and holds exactly `content`: which face of a
// collection the system has selected, when it hands over the whole collection and that face's table.
std::optional<int> faceWithTable(bytes file, std::string_view tag, bytes content);

struct verticalMetrics {
    unsigned unitsPerEm = 0; // 'head'
    int ascent = 0;          // 'hhea'
    int descent = 0;         // 'hhea', below the baseline: negative
};

// Nothing when a table is missing or cut short, or the values make no sense (no units per em,
// ascent not above descent).
std::optional<verticalMetrics> faceMetrics(bytes file, int index);

} // namespace sorvan::fontfile
