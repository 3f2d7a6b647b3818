// The manifest a pass last took, kept in the installation's state folder with its signature and
// the validators the server sent, so that the next pass asks for it conditionally and a 304 costs
// no transfer (it is checked as a fresh one all the same).
#pragma once

#include <string>

#include "base/result.h"
#include "net/document.h"

namespace sorvan {

// "<folder>/.sorvan/manifest".
std::string keptManifestPath(const std::string& folder);

// The kept copy, or an empty one when there is none or it is damaged (a damaged copy only costs a
// transfer: whatever it holds is checked as a fresh manifest would be).
keptDocument loadKeptManifest(const std::string& folder);

// Replaces the kept copy at once (written whole or not at all).
status saveKeptManifest(const std::string& folder, const keptDocument& kept);

} // namespace sorvan
