// The download phase of an update pass: the stale files fetched several at once from the pass's
// sources (mirrors first, the patch address last), a failing source set aside, then put in place.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"
#include "formats/patchmanifest.h"
#include "update/checkphase.h"
#include "update/passcontext.h"
#include "update/sources.h"

namespace sorvan {

// One stale file: its entry and its local file's number in `locals`.
struct staleFile {
    const patchFile* entry;
    std::size_t local;
};

// Fetches the stale files in their order over up to `context.downloads` connections at once, each
// kept across the files its worker takes. Entries that name one local file are fetched one after
// another, never at once into one ".part". Each file starts from its source in `firstSource`
// (see `firstSources`); a source that fails a file is set aside for the rest of the pass and the
// file goes on from the next (its ".part" continued), the patch address (the last source) last of
// all. The first failure with no source left, or of the local disk, stops new transfers and cuts
// the running ones short (their bytes kept to be continued); it is the phase's error. A busy patch
// address makes the phase use one connection fewer for each busy answer and wait.
//
// Once every file has arrived, each takes its place in the manifest's order and goes into
// `checked`: a phase that fails on the way leaves the installation as it was, and the verified
// parts for the next pass to put in place without a request.
status downloadStaleFiles(const std::vector<fileSource>& sources, const std::vector<std::size_t>& firstSource,
                          const std::vector<staleFile>& stale, const std::vector<std::string>& locals, bool signedSizes,
                          const passContext& context, checkedFiles& checked, passFacts& facts,
                          const progressReporter& say);

} // namespace sorvan
