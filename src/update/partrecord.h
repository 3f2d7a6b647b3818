// The record beside an unfinished download's ".part": which file, of which digest and size, from
// which address and in which version on the server, so that a later pass can continue it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sorvan {

struct partRecord {
    std::string url;
    std::string sha256; // lower-case hex, as the manifest lists it
    std::int64_t size = -1;
    // The server's validator of what it sent: a strong ETag as sent (quotes included), else its
    // Last-Modified date; "" when it gave neither.
    std::string validator;
    bool operator==(const partRecord&) const = default;
};

// Whether `text` may be kept as a validator and sent back in "If-Range": a strong entity-tag
// ("\"" etagc* "\"", etagc being %x21 / %x23-7E / %x80-FF) or an HTTP date in the one form a
// sender writes, IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"). A weak tag ("W/\"...\"") is none:
// "If-Range" may not carry one.
bool isUsableValidator(std::string_view text);

// Five lines: "sorvan-resume 1", then "url ", "sha256 ", "size " and "validator " each followed by
// its value; a validator that is not usable is left out (the line stays, empty).
std::string partRecordText(const partRecord& record);
// Null for anything but such a text, with a digest of 64 hex digits and a size of digits. A
// validator that is not usable is dropped: the record is taken without one.
std::optional<partRecord> parsePartRecord(std::string_view text);

// Written afresh (whatever stood at `path` goes first, a link included). Read: null when missing,
// unreadable or not a record.
status writePartRecord(const std::string& path, const partRecord& record);
std::optional<partRecord> readPartRecord(const std::string& path);

} // namespace sorvan
