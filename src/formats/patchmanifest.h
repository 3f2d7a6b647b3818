// The patch manifest, "manifest.json": its records (the manifest and its file entries) and the
// JSON keys that fill them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json.h"
#include "base/result.h"

namespace sorvan {

struct patchFile {
    std::string Path;
    std::string Sha256;
    std::int64_t Size = 0;
    // The SHA-256 of the file's block map, for big files (see "update/blockmap.h"); empty when it
    // has none.
    std::string BlockMap = {};
};

// A copy of the patch folder's content-addressed objects and block maps elsewhere (a mirror, a
// CDN): `Url` is the address below which "<objects>/..." and "blockmaps/..." lie.
struct patchMirror {
    std::string Url;
};

struct patchManifest {
    std::string Version;
    std::vector<patchFile> Files;
    // The folder of the patch folder that holds every listed file again under its SHA-256
    // ("<Objects>/<first two hex digits>/<sha256>"); empty when the manifest names none.
    std::string Objects = {};
    std::vector<patchMirror> Mirrors = {};
};

} // namespace sorvan

namespace sorvan::json {

// A manifest lists one entry per file; 250,000 entries is far beyond any installation and keeps
// the records to a few tens of MiB.
inline constexpr limits manifestLimits{.maxBytes = std::size_t{64} << 20, .maxElements = 250000};

extern const objectSchema manifestSchema; // patchManifest: version, files[path, sha256, size], objects, mirrors

// A whole document at once.
result<patchManifest> decodeManifest(std::string_view text);

} // namespace sorvan::json
