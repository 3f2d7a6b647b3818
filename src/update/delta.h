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
    std::uint64_t mapBytes = 0; // the block map's size
    std::uint64_t reused = 0;   // bytes taken from the old copy
    std::uint64_t fetched = 0;  // bytes fetched as ranges
    std::size_t ranges = 0;     // range requests made
};

// Makes the file at `target` the listed one (`expectedSha256`, `options.listedSize`) from what
// its old copy already holds: fetches its block map from `mapUrl` (held to `mapSha256`), finds the
// map's blocks in the old copy, and writes "<target>.part" from those and from the other stretches
// fetched from `url` as byte ranges (only a 206 of exactly the range asked for is taken). The part
// takes the target's place only once it matches its digest; the old copy stays whole until then.
// An error, whatever went wrong, leaves the target as it was and no part: the caller then
// downloads the file whole.
status deltaDownload(const std::string& url, const std::string& mapUrl, const std::string& mapSha256,
                     const std::string& target, const std::string& expectedSha256, const downloadOptions& options,
                     const passContext& context, deltaOutcome& outcome);

} // namespace sorvan
