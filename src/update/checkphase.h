// The check phase of an update pass: which listed local files already hold their listed bytes,
// from the index of verified files where it vouches for a file, else by reading it; and the index
// that the pass leaves behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "update/fileindex.h"
#include "update/passcontext.h"

namespace sorvan {

// The check phase's findings: each listed local file's digest (empty when unreadable), and the
// index of verified files that the pass leaves behind.
class checkedFiles {
public:
    std::vector<std::string> digests;

    // Records a downloaded file, renamed into place and verified against `sha256`.
    void recordDownload(std::size_t i, const std::string& local, const std::string& sha256);

    // Writes the index when it differs from the one read. A failure is silent: without an index
    // the next pass reads everything, as before there was one.
    void save(const std::string& folder, passFacts& facts);

    friend checkedFiles checkLocalFiles(const std::string& folder, const std::vector<std::string>& locals,
                                        const passContext& context, passFacts& facts);

private:
    std::string folder_;
    bool usable_ = false;               // the folder's clock could be read: there is an index to keep
    bool changed_ = false;              // next_ differs from what was read
    std::vector<std::string> relative_; // each local file's name in the index; empty: none
    verifiedIndex next_;
    // Recorded since the last save, to be flushed before it: (local file's number, path).
    std::vector<std::pair<std::size_t, std::string>> downloaded_;
};

// Judges each listed local file (`locals`, cleaned paths inside `folder`): from the folder's index
// where its entry vouches for the file (never in a full check), else read and hashed, several at
// once, the context's meter following the bytes.
checkedFiles checkLocalFiles(const std::string& folder, const std::vector<std::string>& locals,
                             const passContext& context, passFacts& facts);

// The check phase in one log line: what was listed, what was taken from the index, what was read,
// what differs.
void logCheck(const passFacts& facts, const std::vector<std::string>& digests, std::size_t stale, bool fullCheck,
              std::chrono::steady_clock::time_point start);

} // namespace sorvan
