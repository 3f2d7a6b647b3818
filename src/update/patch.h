// The update pass: brings an installation folder in line with the server's patch manifest. The
// public face of the updater: the pass's context and facts, the manifest's fetch and file
// addresses, the verified and the delta download.
#pragma once

#include <string>

#include "base/result.h"
#include "update/delta.h"
#include "update/download.h"
#include "update/passcontext.h"
#include "update/sources.h"

namespace sorvan {

// Brings `folder` in line with the manifest below `patchAddress`, reporting each stage. One pass
// at a time per folder, across processes: when another pass has it, an error of kind busy at
// once, with nothing reported, fetched or touched. With a key in the context's trust (the built-in
// one when it names none) the manifest must be signed, no older than the one the folder's signature
// history has taken (recorded under the lock as soon as it is fetched), and each download is held
// to its signed `Size`.
status applyPatches(const std::string& patchAddress, const std::string& folder, const progressReporter& report,
                    const passContext& context = {});

} // namespace sorvan
