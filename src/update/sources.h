// Where a pass fetches from: the patch manifest below the patch address, and each file's address.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"
#include "formats/patchmanifest.h"
#include "formats/signature.h"
#include "net/document.h"

namespace sorvan {

class httpSession;

inline constexpr std::chrono::seconds manifestTimeLimit{15};

// Fetches `patchAddress` (trailing "/" removed) + "/manifest.json"; only status 200 is accepted.
// With a key in `trust`, only a signed manifest, which must also pass `check` when given.
result<patchManifest> fetchManifest(const std::string& patchAddress,
                                    std::chrono::milliseconds limit = manifestTimeLimit,
                                    const documentTrust& trust = builtInTrust(), httpSession* session = nullptr,
                                    const signedDocumentCheck& check = {});

// The file address of one manifest path below `base`, each segment escaped.
std::string patchURL(const std::string& base, const std::string& path);

} // namespace sorvan
