// Progress inside an update pass: counters that the pass's threads bump (`progressMeter`), the
// figures and caption shown beneath the status line (`progressDisplay`), and the ticker that
// turns the one into the other a few times a second for the window.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvan {

enum class passPhase { idle, check, download };

// The pass's figures at one moment. `done` never exceeds `total`.
struct progressSnapshot {
    passPhase phase = passPhase::idle;
    std::uint64_t done = 0;  // bytes hashed (check) or received (download) in this phase
    std::uint64_t total = 0; // what the phase expects in all, as far as it is known
    // Download phase: the current file (the last one begun; several may be under way), 1-based, of
    // `fileCount`, its bytes received so far and its length (-1 while the server has not told).
    std::size_t fileIndex = 0, fileCount = 0;
    std::uint64_t fileDone = 0;
    std::int64_t fileTotal = -1;
    // False while a file still to come (or the current one) has no size the pass can trust:
    // `total` then only counts what is known, and no share of it or time left can be told.
    bool totalKnown = true;
    std::size_t filesDone = 0; // download phase: files that have arrived whole
    // Of `done`: bytes an earlier pass had fetched (continued downloads), which did not arrive now.
    std::uint64_t carried = 0;
};

// Follows one pass. The pass calls the phase and file changes (rare, under a lock); `add` and
// `addToFile` run on the receive and hashing paths and only add to atomic counters. Several files
// may be under way at once. `snapshot` may be called from any thread at any time.
class progressMeter {
public:
    progressMeter() = default;
    progressMeter(const progressMeter&) = delete;
    progressMeter& operator=(const progressMeter&) = delete;

    // The check phase: `totalBytes` is what the listed local files held when the pass looked.
    void startCheck(std::uint64_t totalBytes);
    // The download phase over the stale files; `sizeHints` are their manifest sizes, used for the
    // files not started yet only (a negative one is unknown): never compared with what arrives.
    void startDownloads(const std::vector<std::int64_t>& sizeHints);
    // File `index` (0-based into the hints) starts, or starts over (its bytes so far dropped); its
    // length is unknown until `setFileLength`.
    void startFile(std::size_t index);
    // The file's length as the server told it; -1 when it did not, or cannot be trusted.
    void setFileLength(std::size_t index, std::int64_t length);
    // Bytes hashed (check phase). Any thread.
    void add(std::uint64_t bytes) { counter_.fetch_add(bytes, std::memory_order_relaxed); }
    // Bytes of file `index` received, or found in place from an earlier pass (`carried`). Any thread.
    void addToFile(std::size_t index, std::uint64_t bytes, bool carried = false);
    // The file has arrived whole.
    void endFile(std::size_t index);
    // The pass is over, whichever way: nothing to show any more.
    void finish();

    progressSnapshot snapshot() const;

private:
    enum class fileState : unsigned char { waiting, running, done };
    struct fileSlot {
        std::int64_t hint = -1;   // -1: unknown
        std::int64_t length = -1; // as the server told it
        fileState state = fileState::waiting;
        std::atomic<std::uint64_t> bytes{0};
        std::atomic<std::uint64_t> carried{0};
    };

    mutable std::mutex mutex_;
    passPhase phase_ = passPhase::idle;
    std::atomic<std::uint64_t> counter_{0}; // check: bytes hashed
    std::uint64_t checkTotal_ = 0;
    std::unique_ptr<fileSlot[]> files_;
    std::size_t fileCount_ = 0;
    std::size_t filesDone_ = 0;
    std::size_t last_ = 0; // the file begun last
    bool started_ = false; // a file has begun in this phase
};

// "512 B", "12.3 KB", "85.0 MB", "1.07 GB": binary multiples with the names Windows shows.
std::string formatBytes(std::uint64_t bytes);
// "6.1 MB/s".
std::string formatRate(double bytesPerSecond);
// "약 14초 남음", "약 2분 5초 남음", "약 12분 남음", "약 1시간 5분 남음".
std::string formatTimeLeft(double seconds);

// The caption beneath the bar. Check phase: bytes hashed of the total. Download phase: the
// current file's bytes (when more than one file is stale), the whole pass's (without a total
// while it is unknown), of those the bytes it did not fetch (when there are any), and, once a
// rate is known, the rate and, with a known total, the time left.
std::string progressCaption(const progressSnapshot& s, std::optional<double> bytesPerSecond);

// The received bytes per second over the last few seconds; nothing until a second has passed.
class rateEstimator {
public:
    void reset();
    void sample(std::chrono::steady_clock::time_point at, std::uint64_t done);
    std::optional<double> rate() const;

private:
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> samples_;
};

// What the window shows beneath the status line.
struct progressDisplay {
    bool visible = false;
    float fraction = 0; // of the bar, 0 to 1
    std::string caption;
    friend bool operator==(const progressDisplay&, const progressDisplay&) = default;
};

// Reads a meter every `period` on a thread of its own while it lives, and hands `show` a display
// whenever what it shows changes: the bar moves in steps of a thousandth and never back within a
// phase (while the total is unknown, by whole files), nor does the total in the caption; the caption changes at most
// four times a second (at once for a new file or phase), its rate and time left at most twice, so that they can be read
// and the window redraws no more than it must. When it goes away it hands over one last hidden display. `show` must
// return at once (it queues to the UI thread).
class progressTicker {
public:
    using shower = std::function<void(const progressDisplay&)>;
    static constexpr std::chrono::milliseconds defaultPeriod{66}; // about 15 a second

    progressTicker(const progressMeter& meter, shower show, std::chrono::milliseconds period = defaultPeriod);
    ~progressTicker();
    progressTicker(const progressTicker&) = delete;
    progressTicker& operator=(const progressTicker&) = delete;

private:
    void run();
    void tick(std::chrono::steady_clock::time_point now);

    const progressMeter& meter_;
    shower show_;
    std::chrono::milliseconds period_;
    progressDisplay shown_;
    passPhase phase_ = passPhase::idle;
    rateEstimator rate_;
    std::optional<double> shownRate_;
    std::chrono::steady_clock::time_point rateAt_{}, captionAt_{};
    std::uint64_t captionTotal_ = 0; // the largest total the caption has shown in this phase
    std::size_t captionFile_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace sorvan
