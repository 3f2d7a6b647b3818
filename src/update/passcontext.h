// What an update pass is given and what it tells: its reporter, the limits of its transfers, the
// largest body it takes, its context (session, meter, trust, history) and the facts it found.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/document.h"

namespace sorvan {

class httpSession;
class progressMeter;
class signatureHistory;

// A progress reporter: shows one text and returns at once.
using progressReporter = std::function<void(const std::string&)>;

// What one file's download may take. No limit on its whole time: a big file on a slow line takes
// as long as it takes, as long as bytes keep coming.
struct transferLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // Nothing received for this long fails the transfer.
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
    // Fewer bytes than this in any such window fails it too (a trickle of a byte now and then).
    std::uint64_t slowBytes = 60 * 1024;
    std::chrono::milliseconds slowWindow{std::chrono::seconds(300)};
    // The waits a busy server (429, 503) asks for, summed over the pass: past this the pass fails
    // and the installed client starts, instead of waiting file after file for hours.
    std::chrono::milliseconds busyBudget{std::chrono::seconds(180)};
};

// Downloads running at once in an update pass, each on a connection of its own kept across files.
inline constexpr std::size_t parallelDownloads = 4;

// No file body past this is taken, signed or not (a body that grows past it fails as a wrong
// copy); a listed size or a length above it is not believed.
inline constexpr std::int64_t largestDownload = std::int64_t(1) << 40;

// What a pass may use beyond its reporter, all optional: a session whose connection its requests
// share, a meter that follows the bytes hashed and received, the documents' trust (the
// built-in one when none is named), and the folder's signature history, which may hold documents
// taken before the pass (the start's server information) for the pass to record with its manifest
// (one of its own when none is given).
//
// A full check (`fullCheck`) reads and hashes every listed file, whatever the folder's index of
// verified files says, and rewrites the index; otherwise a file whose size, times and identity
// equal its index entry takes its digest from there (see "update/fileindex.h"). `facts`, when
// given, is told what the pass found.
struct passFacts;
//
// `downloads` is how many files are fetched at once (at least one); `limits` holds each download.
struct passContext {
    httpSession* session = nullptr;
    progressMeter* meter = nullptr;
    const documentTrust* trust = nullptr;
    signatureHistory* history = nullptr;
    bool fullCheck = false;
    passFacts* facts = nullptr;
    std::size_t downloads = parallelDownloads;
    transferLimits limits{};
    // Draws the pass's order of the manifest's mirrors (see `passSources`); 0: drawn at random.
    std::uint64_t sourceSeed = 0;
};

struct passFacts {
    std::size_t listed = 0;        // local files judged in the check phase
    std::size_t fromIndex = 0;     // of those, taken from the index without a read
    std::size_t hashed = 0;        // of those, read and hashed
    std::uint64_t bytesHashed = 0; // their sizes
    // Hashed files whose size, times and identity still equalled their index entry but whose
    // digest did not: a disk fault, or a tool that hid its write. A full check should follow.
    std::size_t changedBehindIndex = 0;
    std::size_t downloaded = 0;
    std::size_t resumed = 0;        // downloads that continued a file an earlier pass began
    std::uint64_t bytesCarried = 0; // what those had already
    bool indexWritten = false;
    // Where a pass's time went: fetching and decoding the manifest, and the check phase (from the
    // listed names to the stale list, the index's reading and writing included).
    std::int64_t manifestMicroseconds = 0;
    std::int64_t checkMicroseconds = 0;
};

// The time since `start`, for a pass's log lines and facts.
inline std::int64_t microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}
inline long long msSince(std::chrono::steady_clock::time_point start) { return microsecondsSince(start) / 1000; }

} // namespace sorvan
