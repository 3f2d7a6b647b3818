// The index of verified files: what the update pass last found in each listed file, so that a
// file the system reports unchanged (same size, times and identity) is not read again. As git's
// index: an entry whose modification time is not older than the moment it was hashed (or the
// index written), less the file system's time-stamp granularity, is never trusted ("racy"), and
// bad bytes in the index only mean that everything is hashed.
//
// Format (text, one line each, the path last so that it may hold blanks):
//   sorvan-index 1
//   written <ns> volume <n> granularity <ns> entries <n>
//   <size> <mtime ns> <ctime ns> <volume> <id high> <id low> <c|r> <sha256> <relative path>
//   ...
//   end <sha256 of every byte before this line>
// "r" marks an entry written so that it never matches (smudged: hashed within the racy window).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"

namespace sorvan {

inline constexpr int indexFormatVersion = 1;

struct indexEntry {
    platform::statKey key;
    std::string sha256;   // digest text
    bool smudged = false; // never trusted
    bool operator==(const indexEntry&) const = default;
};

struct verifiedIndex {
    std::int64_t writtenAt = 0; // nanoseconds since 1970, by the clock that stamps files
    std::uint64_t volume = 0;   // of the installation folder
    std::int64_t granularity = 0;
    // By path relative to the installation folder; written sorted by path.
    std::unordered_map<std::string, indexEntry> entries;
};

// "<folder>/.sorvan/index".
std::string verifiedIndexPath(const std::string& folder);

std::string formatVerifiedIndex(const verifiedIndex& index);
// Nothing for anything but a whole index of this format: a wrong or future version, a bad line,
// a missing or wrong end line, trailing bytes.
std::optional<verifiedIndex> parseVerifiedIndex(std::string_view text);

// The folder's index as the pass may use it, with no entries when it must be thrown away: missing,
// unreadable, corrupt, truncated, of another format, written for another volume, or written later
// than `clock` says it is now. Call only under the update lock.
verifiedIndex loadVerifiedIndex(const std::string& folder, const platform::folderClock& clock);

// Whether `entry`, read from `index`, vouches for a file whose key is now `now`: the same key,
// not smudged, and not racy as of the index's write time with the larger of the index's and the
// given granularity (an index written by a launcher that took a whole-second file system for a
// fine one is read right too).
bool indexVouches(const verifiedIndex& index, const indexEntry& entry, const platform::statKey& now,
                  std::int64_t granularity);

// Whether a file whose key is `key`, hashed from `hashedAt` on, must be written smudged: either of
// its times not older than `hashedAt` less the granularity, or less the step that the time itself
// shows when that is coarser (see timeStampStep).
bool isRacy(const platform::statKey& key, std::int64_t hashedAt, std::int64_t granularity);

// The coarsest step a file time (nanoseconds since 1970) lies on, of 2 s, 1 s, 100 ms and 10 ms;
// 0 for none. Many file systems stamp coarser than the clock ticks, and say so nowhere that a
// program can ask: ext4 made with 128-byte inodes, ext3, HFS+, FAT or exFAT through FUSE, some
// SMB and NFS servers. Their times show it: a time on a whole second is taken to come from one
// that stamps whole seconds (on an even one, 2 s as FAT), as git reads a file's own time. A time
// from a fine file system lands on such a step about once in ten million: one more file hashed.
std::int64_t timeStampStep(std::int64_t time);

// Writes the index atomically (temporary file, flushed, renamed over), its write time, volume and
// granularity from the folder's clock read now; entries modified within the racy window of that
// time are smudged first. Call only under the update lock.
status saveVerifiedIndex(const std::string& folder, verifiedIndex index);

} // namespace sorvan
