// The updater: the patch manifest, file addresses, verified downloads and the update pass.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/patchmanifest.h"
#include "base/result.h"
#include "formats/signature.h"
#include "net/document.h"

namespace sorvan {

class httpSession;
class progressMeter;
class signatureHistory;

// A progress reporter: shows one text and returns at once.
using progressReporter = std::function<void(const std::string&)>;

inline constexpr std::chrono::seconds manifestTimeLimit{15};

// What one file's download may take. No limit on its whole time: a big file on a slow line takes
// as long as it takes, as long as bytes keep coming.
struct transferLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // Nothing received for this long fails the transfer.
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
    // Fewer bytes than this in any such window fails it too (a trickle of a byte now and then).
    std::uint64_t slowBytes = 60 * 1024;
    std::chrono::milliseconds slowWindow{std::chrono::seconds(300)};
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

// Fetches `patchAddress` (trailing "/" removed) + "/manifest.json"; only status 200 is accepted.
// With a key in `trust`, only a signed manifest, which must also pass `check` when given.
result<patchManifest> fetchManifest(const std::string& patchAddress,
                                    std::chrono::milliseconds limit = manifestTimeLimit,
                                    const documentTrust& trust = builtInTrust(), httpSession* session = nullptr,
                                    const signedDocumentCheck& check = {});

// The file address of one manifest path below `base`, each segment escaped.
std::string patchURL(const std::string& base, const std::string& path);

// What became of one download beyond its error, for the pass and its log.
struct downloadOutcome {
    std::int64_t resumedFrom = -1; // the bytes an earlier attempt had left and this one kept
    int status = 0;                // the final answer's status (0: none)
    std::int64_t retryAfterSeconds = -1;
};

struct downloadOptions {
    transferLimits limits{};
    // The signed size: a body that grows past it stops there as a failed copy.
    std::optional<std::int64_t> maxBytes{};
    // The manifest's size of the file: an unfinished earlier download is continued only when it
    // was of that size and digest; -1: never continued.
    std::int64_t listedSize = -1;
    std::size_t meterFile = 0; // the file's number in the context's meter
    downloadOutcome* outcome = nullptr;
    // Once true, the transfer ends soon as one cut short (what arrived is kept to be continued).
    const std::atomic<bool>* stop = nullptr;
};

// Downloads `url` through "<target>.part", verifies its digest (when `expectedSha256` is not
// empty) and puts it in the target's place. A body that grows past `maxBytes` (at most
// largestDownload) stops there as a failed copy. The meter of `context`, when there is one,
// follows the file's bytes as they arrive, its length unknown when the server's is past that cap.
// The error's kind tells the server (httpStatus, unreachable), the bytes (digestMismatch, a wrong
// digest or a body past `maxBytes`) and the local disk (fileSystem) apart.
//
// A download cut short (the line, the server, a stop) leaves its ".part" with a record beside it
// ("<target>.part.resume": address, digest, size and the server's validator) when a digest and a
// size are expected; the next download of the same address, digest and size asks only for the
// rest ("Range" with "If-Range") and takes it only as a 206 from exactly there. Whatever else
// comes (a whole file, another range, 416) starts the file over; a continued file that does not
// match its digest is fetched once more whole. Anything else that fails removes both.
status downloadFile(const std::string& url, const std::string& target, const std::string& expectedSha256,
                    const downloadOptions& options = {}, const passContext& context = {});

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

// Brings `folder` in line with the manifest below `patchAddress`, reporting each stage. One pass
// at a time per folder, across processes: when another pass has it, an error of kind busy at
// once, with nothing reported, fetched or touched. With a key in the context's trust (the built-in
// one when it names none) the manifest must be signed, no older than the one the folder's signature
// history has taken (recorded under the lock as soon as it is fetched), and each download is held
// to its signed `Size`.
status applyPatches(const std::string& patchAddress, const std::string& folder, const progressReporter& report,
                    const passContext& context = {});

} // namespace sorvan
