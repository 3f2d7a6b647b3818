// Where a pass fetches from: the patch manifest below the patch address, and each file's address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/patchmanifest.h"
#include "formats/signature.h"
#include "net/document.h"

namespace sorvan {

class httpSession;

inline constexpr std::chrono::seconds manifestTimeLimit{15};

// Fetches `patchAddress` (trailing "/" removed) + "/manifest.json"; only status 200 is accepted.
// With a key in `trust`, only a signed manifest, which must also pass `check` when given.
// With `kept` (the manifest an earlier pass took), asked for conditionally (see fetchDocument).
result<patchManifest> fetchManifest(const std::string& patchAddress,
                                    std::chrono::milliseconds limit = manifestTimeLimit,
                                    const documentTrust& trust = builtInTrust(), httpSession* session = nullptr,
                                    const signedDocumentCheck& check = {}, keptDocument* kept = nullptr);

// The file address of one manifest path below `base`, each segment escaped.
std::string patchURL(const std::string& base, const std::string& path);

// Whether `name` may name the manifest's folder of objects: one folder below the patch folder
// ("objects"), letters, digits, "_" and "-" only.
bool isObjectsFolder(std::string_view name);

// The address of the object holding the file of digest `sha256` (64 lower-case hex digits) below
// `base`: "<base>/<folder>/<first two digits>/<sha256>".
std::string objectURL(const std::string& base, const std::string& folder, const std::string& sha256);

// Where a source (the patch address) holds each listed file and its block map: by digest when the
// manifest names a folder of objects (an address whose bytes never change, which any cache may
// keep for ever), else by path.
struct fileSource {
    std::string base;    // trailing "/" removed
    std::string objects; // the manifest's folder of objects; empty: files by path
    // An object's part is the same file whichever source it came from: its record names it so.
    bool byDigest(const patchFile& f) const;
    std::string fileURL(const patchFile& f) const;
    std::string mapURL(const patchFile& f) const;
    std::string recordKey(const patchFile& f) const; // "" for a file by path (its address)
};

// Whether `url` may name a mirror: http or https, a host, and nothing that would need escaping in
// a document or on a command line (blanks, quotes, backslashes, control and non-ASCII bytes).
bool isMirrorAddress(std::string_view url);

// The sources a pass fetches files from, in the order they are tried: the manifest's mirrors in an
// order drawn from `seed` (each pass its own, so that many players spread over them without
// talking to each other), then the patch address, the last resort. Mirrors hold objects only: a
// manifest that names no folder of objects, or a mirror whose address is not http or https, gives
// none. Documents always come from the patch address.
std::vector<fileSource> passSources(const patchManifest& manifest, const std::string& patchAddress, std::uint64_t seed);

// The source each file starts from, given the bytes each is expected to cost (`sizes`) and
// `sources` sources of which the last is the patch address: the mirrors (the others) take even
// shares of the bytes, each file, biggest first, going to the one with the fewest so far (ties to
// the earlier in the pass's order). Without mirrors, the patch address for every file.
std::vector<std::size_t> firstSources(const std::vector<std::int64_t>& sizes, std::size_t sources);

// `url` asked so that no cache on the way answers it from a copy: the digest of the bytes wanted
// as its query. A static server ignores a query; every cache keys its copies by the whole address,
// so this one was never stored, and it goes to the origin (a client's "Cache-Control: no-cache"
// alone is ignored by Varnish and nginx's proxy_cache).
std::string pastCachesAddress(const std::string& url, const std::string& sha256);

} // namespace sorvan
