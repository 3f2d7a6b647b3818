// One file's verified download: through "<file>.part", continued after an interruption through its
// record, checked against its digest before it takes the file's place.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "net/http.h"
#include "update/passcontext.h"

namespace sorvan {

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
    // The slow-line rule's window shared by the transfers of one connection, one after another
    // (nullptr: each transfer's own).
    rateWindow* window = nullptr;
    // What the part's record names as the file it is a part of (empty: the address). An object
    // is the same bytes under the same name wherever it lies: its record names it by digest, and
    // no validator is kept or sent for it.
    std::string recordKey = {};
    bool immutable = false;
    // Asks past every cache on the way from the first request (a delta just met stale bytes).
    bool pastCaches = false;
    // The verified file stays as its whole part, beside its record, for the caller to put in
    // place (`putInPlace`): a pass puts its files in place only once every one has arrived.
    bool holdPart = false;
    // Another source can take the file: an answer that does not continue the part fails this
    // download (the part kept for that source to continue) instead of starting the file over here.
    bool otherSources = false;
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
// comes (a whole file, another range, 416) starts the file over. A file that does not match its
// digest (a cache's stale copy, a continuation answered wrongly) is fetched once more whole, past
// every cache on the way (see `pastCachesAddress`); only that failing is the download's failure.
// Anything else that fails removes both.
status downloadFile(const std::string& url, const std::string& target, const std::string& expectedSha256,
                    const downloadOptions& options = {}, const passContext& context = {});

// Shared with the delta download, which writes its ".part" and its record the same way: bytes
// gathered before one write and one digest update; a download's request as its limits and stop
// flag shape it; the verified part put in the target's place; the validator a record keeps.
inline constexpr std::size_t downloadPieceSize = 1024 * 1024;
httpOptions transferOptions(const downloadOptions& options);
status putInPlace(const std::string& target);
// The validator "If-Range" may carry for what `head` answered: a strong ETag, else the date ("" when
// there is neither).
std::string validatorOf(const httpHead& head);
// What a part's record names: the key given, else the address.
std::string recordKeyOf(const std::string& url, const downloadOptions& options);

} // namespace sorvan
