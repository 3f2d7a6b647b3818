// SHA-256 digests of many files at once: the update pass's check phase and the manifest tool
// both hash a whole installation, and several files read at once keep the processors busy while
// one of them waits for the disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace sorvan {

struct fileDigest {
    std::string sha256; // digest text; empty when the file could not be read or was never begun
    status failure;
};

// Every member has an initializer: callers name only those they set ({.threads = 2}).
struct hashOptions {
    // Files hashed at the same time at most; 0: one per processor. Never more than there are files.
    unsigned threads = 0;
    // After the first failure no other file is begun; those left are given no digest.
    bool stopAtFailure = false;
    // Told the size of every piece hashed, from the hashing threads.
    std::function<void(std::size_t)> onPiece{};
    // Told the index of every file whose digest is done, from the hashing threads.
    std::function<void(std::size_t)> onFileDone{};
    // When given, the calling thread hashes nothing itself while helper threads can be had: it
    // calls this every `watchEvery` until they are done (to show progress, for example).
    std::function<void()> watch{};
    std::chrono::milliseconds watchEvery{250};
};

struct hashedFiles {
    std::vector<fileDigest> files;           // in the order of the paths
    std::optional<std::size_t> firstFailure; // the file whose failure came first
};

hashedFiles hashFiles(const std::vector<std::string>& paths, const hashOptions& options = {});

} // namespace sorvan
