// The updater: the patch manifest, file addresses, verified downloads and the update pass.

#include "patch.h"

namespace sorvan {

// ---- Manifest and file addresses -------------------------------------------------------------

// ---- Verified download and the update pass ---------------------------------------------------

} // namespace sorvan
