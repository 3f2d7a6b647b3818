// The updater: the patch manifest, file addresses, verified downloads and the update pass.
#pragma once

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
inline constexpr std::chrono::seconds downloadTimeLimit{600};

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
struct passContext {
    httpSession* session = nullptr;
    progressMeter* meter = nullptr;
    const documentTrust* trust = nullptr;
    signatureHistory* history = nullptr;
    bool fullCheck = false;
    passFacts* facts = nullptr;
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
    bool indexWritten = false;
};

// Fetches `patchAddress` (trailing "/" removed) + "/manifest.json"; only status 200 is accepted.
// With a key in `trust`, only a signed manifest, which must also pass `check` when given.
result<patchManifest> fetchManifest(const std::string& patchAddress,
                                    std::chrono::milliseconds limit = manifestTimeLimit,
                                    const documentTrust& trust = builtInTrust(), httpSession* session = nullptr,
                                    const signedDocumentCheck& check = {});

// The file address of one manifest path below `base`, each segment escaped.
std::string patchURL(const std::string& base, const std::string& path);

// Downloads `url` through "<target>.part", verifies its digest (when `expectedSha256` is not
// empty) and puts it in the target's place. A body that grows past `maxBytes` (at most
// largestDownload) stops there as a failed copy. The meter of `context`, when there is one,
// follows the file's bytes as they arrive, its length unknown when the server's is past that cap. The error's kind
// tells the server (httpStatus, unreachable), the bytes (digestMismatch, a wrong digest or a body past `maxBytes`) and
// the local disk (fileSystem) apart.
status downloadFile(const std::string& url, const std::string& target, const std::string& expectedSha256,
                    std::chrono::milliseconds limit = downloadTimeLimit,
                    std::optional<std::int64_t> maxBytes = std::nullopt, const passContext& context = {});

// Brings `folder` in line with the manifest below `patchAddress`, reporting each stage. One pass
// at a time per folder, across processes: when another pass has it, an error of kind busy at
// once, with nothing reported, fetched or touched. With a key in the context's trust (the built-in
// one when it names none) the manifest must be signed, no older than the one the folder's signature
// history has taken (recorded under the lock as soon as it is fetched), and each download is held
// to its signed `Size`.
status applyPatches(const std::string& patchAddress, const std::string& folder, const progressReporter& report,
                    const passContext& context = {});

} // namespace sorvan
