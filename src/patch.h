// The updater: the patch manifest, file addresses, verified downloads and the update pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "result.h"

namespace sorvan {

class httpSession;
class progressMeter;

struct patchFile {
    std::string Path;
    std::string Sha256;
    std::int64_t Size = 0;
};

struct patchManifest {
    std::string Version;
    std::vector<patchFile> Files;
};

// A progress reporter: shows one text and returns at once.
using progressReporter = std::function<void(const std::string&)>;

inline constexpr std::chrono::seconds manifestTimeLimit{15};
inline constexpr std::chrono::seconds downloadTimeLimit{600};

// What a pass may use beyond its reporter, both optional: a session whose connection its
// requests share, and a meter that follows the bytes hashed and received.
struct passContext {
    httpSession* session = nullptr;
    progressMeter* meter = nullptr;
};

// Fetches `patchAddress` (trailing "/" removed) + "/manifest.json"; only status 200 is accepted.
result<patchManifest> fetchManifest(const std::string& patchAddress,
                                    std::chrono::milliseconds limit = manifestTimeLimit,
                                    httpSession* session = nullptr);

// The file address of one manifest path below `base`, each segment escaped.
std::string patchURL(const std::string& base, const std::string& path);

// Downloads `url` through "<target>.part", verifies its digest (when `expectedSha256` is not
// empty) and puts it in the target's place.
// The meter of `context`, when there is one, follows the file's bytes as they arrive.
status downloadFile(const std::string& url, const std::string& target, const std::string& expectedSha256,
                    std::chrono::milliseconds limit = downloadTimeLimit, const passContext& context = {});

// Brings `folder` in line with the manifest below `patchAddress`, reporting each stage.
status applyPatches(const std::string& patchAddress, const std::string& folder, const progressReporter& report,
                    const passContext& context = {});

} // namespace sorvan
