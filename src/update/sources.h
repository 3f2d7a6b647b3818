// Where a pass fetches from: the patch manifest below the patch address, and each file's address.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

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

// `url` asked so that no cache on the way answers it from a copy: the digest of the bytes wanted
// as its query. A static server ignores a query; every cache keys its copies by the whole address,
// so this one was never stored, and it goes to the origin (a client's "Cache-Control: no-cache"
// alone is ignored by Varnish and nginx's proxy_cache).
std::string pastCachesAddress(const std::string& url, const std::string& sha256);

} // namespace sorvan
