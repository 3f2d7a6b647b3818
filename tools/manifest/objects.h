// The content-addressed copies of a patch folder's files: every listed file again under its
// SHA-256 ("objects/<first two hex digits>/<sha256>"), an address whose bytes never change, which
// any cache, CDN or mirror may keep for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "manifest/manifest.h"

namespace sorvan {

inline constexpr const char* objectsFolder = "objects";

// How long an object no manifest names any more stays by default: long enough for every launcher
// that read the manifest naming it to finish its pass (and its continuations), whatever its line.
inline constexpr std::chrono::hours defaultObjectsKept{24 * 7};

// Whether `rel` (below the objects folder, "/" between names) is the tool's own: a folder of two
// hex digits, an object in it (or its temporary file), or the ledger of unnamed objects.
bool isObjectPath(std::string_view rel, bool isFolder);

struct objectsReport {
    std::size_t added = 0;   // objects written now
    std::size_t linked = 0;  // of those, hard links to their files (the rest are copies)
    std::size_t unnamed = 0; // kept, though no entry names them (yet younger than `keep`)
    std::size_t removed = 0; // unnamed for `keep` and more, or no longer holding their digest
};

// Publishes every entry of the patch folder `folder` as its object: a hard link to the file where
// the file system allows it, else a copy, made under a temporary name and renamed into place; an
// object already there is kept. Objects that no entry names are noted in the ledger
// ("objects/unnamed": digest and since when) and removed once unnamed for `keep`; one that is the
// same file as a listed one of another digest (overwritten in place through its hard link) is
// removed at once, as are objects whose content no longer matches their name for any other reason
// that shows (their size). `now` is the time the ledger records.
result<objectsReport> publishObjects(const std::string& folder, const std::vector<manifestEntry>& entries,
                                     std::chrono::seconds keep, std::chrono::system_clock::time_point now);

} // namespace sorvan
