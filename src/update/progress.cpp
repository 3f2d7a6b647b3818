// Progress inside an update pass: the meter, the caption's texts and the ticker.

#include "update/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "base/texts.h"

namespace sorvan {

namespace {

// A manifest size is a hint from the server: anything above this is taken as this, so that a
// few absurd values cannot overflow the sums.
constexpr std::uint64_t largestHint = std::uint64_t(1) << 50;

// Any negative size becomes -1, the mark for unknown. The sign is tested before the cast: as an
// unsigned number a negative size would be huge and come out as the largest hint instead.
std::int64_t clampHint(std::int64_t size)
{
    return size < 0 ? -1
                    : static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), largestHint));
}

} // namespace

// ---- Meter -----------------------------------------------------------------------------------

void progressMeter::startCheck(std::uint64_t totalBytes)
{
    std::lock_guard lock(mutex_);
    phase_ = passPhase::check;
    checkTotal_ = totalBytes;
    // The counter is shared by successive checks, so it must restart or the last check's bytes
    // would count in this one.
    counter_.store(0);
}

void progressMeter::startDownloads(const std::vector<std::int64_t>& sizeHints)
{
    std::lock_guard lock(mutex_);
    phase_ = passPhase::download;
    // Replaces the slots of an earlier download phase. No addToFile call may overlap this, since
    // that method reads the array without the lock.
    files_ = std::make_unique<fileSlot[]>(sizeHints.size());
    fileCount_ = sizeHints.size();
    for (std::size_t i = 0; i < fileCount_; ++i)
        files_[i].hint = clampHint(sizeHints[i]);
    filesDone_ = 0;
    last_ = 0;
    started_ = false;
    counter_.store(0);
}

void progressMeter::startFile(std::size_t index)
{
    std::lock_guard lock(mutex_);
    if (phase_ != passPhase::download || index >= fileCount_)
        return;
    fileSlot& f = files_[index];
    // A finished file stays finished, but a running one may be started again: its counts return to
    // zero, so a second attempt does not add to the bytes of the first.
    if (f.state == fileState::done)
        return;
    f.state = fileState::running;
    f.length = -1;
    f.bytes.store(0);
    f.carried.store(0);
    last_ = index;
    started_ = true;
}

void progressMeter::setFileLength(std::size_t index, std::int64_t length)
{
    std::lock_guard lock(mutex_);
    if (phase_ == passPhase::download && index < fileCount_)
        files_[index].length = length;
}

void progressMeter::addToFile(std::size_t index, std::uint64_t bytes, bool carried)
{
    // Unlocked: the slots live as long as the phase, and the pass adds only to files it started.
    if (index >= fileCount_ || !files_)
        return;
    // Relaxed order is enough for plain sums that guard no other data. Carried bytes go into both
    // counts: 300 carried and 700 received make `bytes` 1000 and `carried` 300.
    files_[index].bytes.fetch_add(bytes, std::memory_order_relaxed);
    if (carried)
        files_[index].carried.fetch_add(bytes, std::memory_order_relaxed);
}

void progressMeter::endFile(std::size_t index)
{
    std::lock_guard lock(mutex_);
    // Only a running file can end, so a second call, or one for a file not started, leaves
    // filesDone_ as it is.
    if (phase_ != passPhase::download || index >= fileCount_ || files_[index].state != fileState::running)
        return;
    files_[index].state = fileState::done;
    ++filesDone_;
}

void progressMeter::finish()
{
    std::lock_guard lock(mutex_);
    // The slots are kept: addToFile does not look at the phase, and a late call still finds its
    // memory.
    phase_ = passPhase::idle;
    counter_.store(0);
}

progressSnapshot progressMeter::snapshot() const
{
    // The lock holds phase and file states still, while byte counts may go on rising. Each slot's
    // `bytes` is therefore loaded once, so that its share of done and of total come from the same
    // figure.
    std::lock_guard lock(mutex_);
    progressSnapshot s;
    s.phase = phase_;
    if (phase_ == passPhase::check) {
        const std::uint64_t counted = counter_.load(std::memory_order_relaxed);
        s.done = counted;
        s.total = std::max(checkTotal_, counted); // a file that grew since it was measured
    } else if (phase_ == passPhase::download) {
        s.fileCount = fileCount_;
        // Counted from 1 for display; 0 means that no file has started.
        s.fileIndex = started_ ? last_ + 1 : 0;
        s.filesDone = filesDone_;
        for (std::size_t i = 0; i < fileCount_; ++i) {
            const fileSlot& f = files_[i];
            const std::uint64_t counted = f.bytes.load(std::memory_order_relaxed);
            s.carried += f.carried.load(std::memory_order_relaxed);
            std::uint64_t expected = 0;
            switch (f.state) {
            case fileState::waiting:
                // One file of unknown size makes the whole total unknown, though the sizes that
                // are known are still summed.
                if (f.hint < 0)
                    s.totalKnown = false;
                else
                    expected = static_cast<std::uint64_t>(f.hint);
                break;
            case fileState::running: {
                // Until the file is whole: its announced length, else its hint, never less than has come.
                const std::int64_t announced = f.length >= 0 ? f.length : f.hint;
                if (announced < 0)
                    s.totalKnown = false;
                // With 100 bytes announced and 120 received, 120 is expected, so done cannot pass
                // total.
                expected = std::max<std::uint64_t>(counted, announced < 0 ? 0 : static_cast<std::uint64_t>(announced));
                break;
            }
            // What came replaces what was hinted: a file hinted at 1000 bytes that ended after 200
            // lowers the total by 800.
            case fileState::done: expected = counted; break;
            }
            s.done += f.state == fileState::waiting ? 0 : counted;
            s.total += expected;
            // The file shown is the one started last. While it runs, only an announced length
            // gives it a total; the hint is not used here.
            if (started_ && i == last_) {
                s.fileDone = counted;
                if (f.state == fileState::done)
                    s.fileTotal = static_cast<std::int64_t>(counted);
                else if (f.length >= 0)
                    s.fileTotal = std::max<std::int64_t>(f.length, static_cast<std::int64_t>(counted));
            }
        }
    }
    return s;
}

// ---- Texts -----------------------------------------------------------------------------------

std::string formatBytes(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Move up before the rounded figure would read 1000 or more.
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        // The limit is 999.95 because one decimal would round that to 1000.0. So 1023999 bytes,
        // 999.999 KB, move up and read "1.0 MB". The last unit, TB, takes whatever is left.
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit >= 2 ? "%.2f %s" : "%.1f %s", value, units[unit]);
    return text;
}

std::string formatRate(double bytesPerSecond)
{
    // Negative rates are raised to zero first, as converting a negative double to an unsigned
    // integer is undefined.
    return formatBytes(static_cast<std::uint64_t>(std::max(0.0, bytesPerSecond))) + "/s";
}

std::string formatTimeLeft(double seconds)
{
    // At least one second is told. Under ten minutes the seconds are shown, 599 giving 9 min 59 s;
    // from there on minutes are rounded, so 3590 s gives (3590 + 30) / 60 = 60 minutes, told as 1
    // h 0 min.
    const long long s = std::max(1LL, std::llround(seconds));
    if (s < 60)
        return progressText::timeLeft(0, 0, s);
    if (s < 600)
        return progressText::timeLeft(0, s / 60, s % 60);
    const long long minutes = (s + 30) / 60;
    return progressText::timeLeft(minutes / 60, minutes % 60, 0);
}

std::string progressCaption(const progressSnapshot& s, std::optional<double> bytesPerSecond)
{
    const std::string sep = progressText::separator;
    const std::string pass = formatBytes(s.done) + (s.totalKnown ? " / " + formatBytes(s.total) : std::string());
    if (s.phase == passPhase::check)
        return pass;
    if (s.phase != passPhase::download)
        return {};
    std::string text;
    // With a single file its own figures would repeat those of the pass, so they are left out.
    if (s.fileCount > 1) {
        text = progressText::filePrefix + formatBytes(s.fileDone);
        if (s.fileTotal >= 0)
            text += " / " + formatBytes(static_cast<std::uint64_t>(s.fileTotal));
        text += sep + progressText::allPrefix;
    }
    text += pass;
    if (s.carried > 0)
        text += sep + progressText::reusedPrefix + formatBytes(s.carried);
    if (bytesPerSecond) {
        text += sep + formatRate(*bytesPerSecond);
        // A time left only while something arrives: a stalled transfer has none to give.
        if (*bytesPerSecond >= 1 && s.totalKnown && s.total > s.done)
            text += sep + formatTimeLeft(static_cast<double>(s.total - s.done) / *bytesPerSecond);
    }
    return text;
}

// ---- Rate ------------------------------------------------------------------------------------

namespace {
constexpr std::chrono::seconds rateWindow{4};
constexpr std::chrono::seconds rateFirstAfter{1};
} // namespace

void rateEstimator::reset() { samples_.clear(); }

void rateEstimator::sample(std::chrono::steady_clock::time_point at, std::uint64_t done)
{
    samples_.emplace_back(at, done);
    // The oldest sample goes only when the next one is itself 4 s old, so the span stays at least
    // that long once reached. With samples at 0 to 5 s, the one at 0 is dropped and 1 to 5 remain.
    // Two are kept even after a long gap.
    while (samples_.size() > 2 && at - samples_[1].first >= rateWindow)
        samples_.pop_front();
}

std::optional<double> rateEstimator::rate() const
{
    if (samples_.size() < 2)
        return std::nullopt;
    const auto& [t0, d0] = samples_.front();
    const auto& [t1, d1] = samples_.back();
    // Too short a span gives a jumpy figure, and a span of zero would divide by zero.
    if (t1 - t0 < rateFirstAfter)
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    // The count can fall when a file is started again; zero is given then, as the unsigned
    // difference would wrap.
    return d1 >= d0 ? static_cast<double>(d1 - d0) / seconds : 0.0;
}

// ---- Ticker ----------------------------------------------------------------------------------

namespace {
constexpr std::chrono::milliseconds rateShownFor{500};
constexpr std::chrono::milliseconds captionShownFor{250};
} // namespace

progressTicker::progressTicker(const progressMeter& meter, shower show, std::chrono::milliseconds period)
    : meter_(meter), show_(std::move(show)), period_(period)
{
    try {
        // Started in the body, when all members that run() uses are constructed. The meter must
        // outlive the ticker, as the thread goes on reading it.
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to spare: the pass runs without a bar.
    }
}

progressTicker::~progressTicker()
{
    {
        // Set under the mutex, so that run() cannot test the flag, miss the wake-up and sleep on
        // for another period.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before the display is cleared, so no tick can show the bar again after the last call.
    if (thread_.joinable())
        thread_.join();
    if (shown_.visible && show_)
        show_(progressDisplay{});
}

void progressTicker::run()
{
    std::unique_lock lock(mutex_);
    // A wait that times out returns false and leads to a tick; stopping returns true and ends the
    // loop. The lock is held during the tick, so `show_` must not destroy the ticker: the
    // destructor would wait for that same lock.
    while (!wake_.wait_for(lock, period_, [this] { return stopping_; }))
        tick(std::chrono::steady_clock::now());
}

void progressTicker::tick(std::chrono::steady_clock::time_point now)
{
    const progressSnapshot s = meter_.snapshot();
    const bool newPhase = s.phase != phase_;
    // Rate, fraction and caption total belong to one phase. Clearing the fraction here is what
    // lets the bar go back to zero, as it cannot fall within a phase.
    if (newPhase) {
        phase_ = s.phase;
        rate_.reset();
        shownRate_.reset();
        rateAt_ = now;
        shown_.fraction = 0;
        captionTotal_ = 0;
    }
    progressDisplay d;
    // A check over files that hold nothing has nothing to show.
    if (s.phase == passPhase::download || (s.phase == passPhase::check && s.total > 0)) {
        d.visible = true;
        double fraction = s.total ? static_cast<double>(s.done) / static_cast<double>(s.total) : 0.0;
        // Without a total the bar counts whole files: 3 of 12 done gives 0.25.
        if (!s.totalKnown)
            fraction = s.fileCount ? static_cast<double>(s.filesDone) / static_cast<double>(s.fileCount) : 0.0;
        // Rounding down to thousandths, 0.12345 to 0.123, makes small advances compare equal below
        // and spares calls to `show_`. The maximum holds the bar in place when a restarted file
        // lowers the sum.
        d.fraction =
            std::clamp(std::max(static_cast<float>(std::floor(fraction * 1000) / 1000), shown_.fraction), 0.f, 1.f);
        if (s.phase == passPhase::download) {
            // Bytes found from an earlier pass did not arrive now: no part of the rate.
            rate_.sample(now, s.done - s.carried);
            if (now - rateAt_ >= rateShownFor) {
                shownRate_ = rate_.rate();
                rateAt_ = now;
            }
        }
        // The caption is renewed at most every 250 ms so that it can be read, but at once for a
        // new phase or another file.
        if (newPhase || s.fileIndex != captionFile_ || now - captionAt_ >= captionShownFor || shown_.caption.empty()) {
            // A file shorter than its size said lowers the pass's total: the caption keeps the
            // larger one rather than tell of less to come than it did.
            progressSnapshot told = s;
            // If 500 MB were told and the sum drops to 450, the caption stays at 500, and its time
            // left is reckoned from that too.
            if (s.totalKnown)
                captionTotal_ = told.total = std::max(captionTotal_, s.total);
            d.caption = progressCaption(told, shownRate_);
            captionAt_ = now;
            captionFile_ = s.fileIndex;
        } else {
            d.caption = shown_.caption;
        }
    }
    // Also covers the idle phase: the hidden display is sent once, and later ticks find it equal.
    if (d == shown_)
        return;
    shown_ = d;
    if (show_)
        show_(d);
}

} // namespace sorvan
