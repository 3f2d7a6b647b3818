// SHA-256 digests of many files at once (see filehasher.h). Files are handed out one at a time
// from a shared counter, so a few large files never leave the other threads idle at the end.

#include "update/filehasher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "update/sha256.h"

namespace sorvan {

hashedFiles hashFiles(const std::vector<std::string>& paths, const hashOptions& options)
{
    hashedFiles out;
    out.files.resize(paths.size());

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;

    auto work = [&] {
        for (std::size_t i; !failed.load() && (i = next.fetch_add(1)) < paths.size();) {
            auto [digest, err] = sha256File(paths[i], options.onPiece);
            if (err) {
                {
                    std::lock_guard lock(mutex);
                    if (!out.firstFailure)
                        out.firstFailure = i;
                }
                out.files[i].failure = std::move(err);
                if (options.stopAtFailure) {
                    failed.store(true);
                    break;
                }
                continue;
            }
            out.files[i].sha256 = std::move(digest);
            if (options.onFileDone)
                options.onFileDone(i);
        }
        std::lock_guard lock(mutex);
        --running;
        finished.notify_all();
    };

    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, paths.size())));
    // Watched, every hashing thread is a helper; otherwise this thread is one of them.
    const unsigned helpers = options.watch ? threads : threads - 1;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < helpers; ++t) {
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer helpers then; with none at all this thread hashes.
            std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    if (!options.watch || pool.empty()) {
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        work();
    }
    if (options.watch) {
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, options.watchEvery, [&] { return running == 0; })) {
            lock.unlock();
            options.watch();
            lock.lock();
        }
    }
    for (auto& t : pool)
        t.join();
    return out;
}

} // namespace sorvan
