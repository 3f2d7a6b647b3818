// A delta download: a big file built from the blocks its old copy already holds, the rest fetched
// as byte ranges, checked against its digest before it takes the old copy's place.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "update/download.h"

namespace sorvan {

// What a delta download did.
struct deltaOutcome {
    std::uint64_t mapBytes = 0;    // the block map's size
    std::uint64_t reused = 0;      // bytes taken from the old copy
    std::uint64_t fetched = 0;     // bytes fetched as ranges (or whole, see below)
    std::size_t ranges = 0;        // range requests made
    std::int64_t resumedFrom = -1; // the bytes of an earlier attempt's part that it went on from
    bool oneRangeAtATime = false;  // several ranges were refused: asked for one per request
    bool wholeInstead = false;     // the server sent the whole file for ranges: taken as the download
};

// Makes the file at `target` the listed one (`expectedSha256`, `options.listedSize`) from what
// its old copy already holds: fetches its block map from `mapUrl` (held to `mapSha256`), finds the
// map's blocks in the old copy, and writes "<target>.part" in order from those and from the other
// stretches fetched from `url` as byte ranges (only a 206 of exactly the ranges asked for is
// taken; several ranges refused with 416 or answered with one are asked one per request; a 200 is
// the whole file, taken as the download). The part and its record are a whole download's: a part
// that an earlier attempt left for the same address, digest and size is continued, and a delta
// that fails after writing leaves its part to be continued, by the next delta or by `downloadFile`.
// The part takes the target's place only once it matches its digest (else it goes); the old copy
// stays whole until then.
status deltaDownload(const std::string& url, const std::string& mapUrl, const std::string& mapSha256,
                     const std::string& target, const std::string& expectedSha256, const downloadOptions& options,
                     const passContext& context, deltaOutcome& outcome);

} // namespace sorvan
