// Tests of progress inside a pass: the meter's figures through both phases (wrong manifest sizes
// included), the caption's texts, the rate, and the ticker that feeds the window.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/progress.h"

namespace sorvan {
namespace {

using namespace std::chrono_literals;

// What a ticker showed, in order; it shows from its own thread.
class displayRecord {
public:
    progressTicker::shower sink()
    {
        return [this](const progressDisplay& d) {
            std::lock_guard lock(mutex_);
            shown_.push_back(d);
        };
    }
    std::vector<progressDisplay> shown() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<progressDisplay> shown_;
};

TEST(FormatBytes, BinaryMultiplesWithOneOrTwoDecimals)
{
    const std::pair<std::uint64_t, const char*> table[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {12900, "12.6 KB"},
        {1023 * 1024, "1.0 MB"},
        {12897485, "12.3 MB"},
        {89128960, "85.0 MB"},
        {1048524800, "0.98 GB"},
        {1148903751, "1.07 GB"},
        {std::uint64_t(5) << 40, "5.00 TB"},
    };
    for (const auto& [bytes, text] : table)
        EXPECT_EQ(formatBytes(bytes), text) << bytes;
    EXPECT_EQ(formatRate(6396313), "6.1 MB/s");
    EXPECT_EQ(formatRate(-3), "0 B/s");
}

TEST(FormatTimeLeft, SecondsMinutesAndHours)
{
    const std::pair<double, const char*> table[] = {
        {0.2, "약 1초 남음"},     {14.4, "약 14초 남음"},      {59.4, "약 59초 남음"},    {60, "약 1분 남음"},
        {125, "약 2분 5초 남음"}, {599, "약 9분 59초 남음"},   {600, "약 10분 남음"},     {3569, "약 59분 남음"},
        {3590, "약 1시간 남음"},  {3900, "약 1시간 5분 남음"}, {90000, "약 25시간 남음"},
    };
    for (const auto& [seconds, text] : table)
        EXPECT_EQ(formatTimeLeft(seconds), text) << seconds;
}

TEST(ProgressCaption, EachPhaseAndWhatIsKnown)
{
    progressSnapshot check{passPhase::check, 327680000, 1148903751};
    progressSnapshot one{passPhase::download, 12897485, 89128960, 1, 1, 12897485, 89128960};
    progressSnapshot many{passPhase::download, 12897485, 89128960, 2, 3, 3355443, 10485760};
    progressSnapshot unknown = many;
    unknown.fileTotal = -1;
    progressSnapshot whole{passPhase::download, 1000, 1000, 1, 1, 1000, 1000};
    progressSnapshot doubted = one;
    doubted.totalKnown = false;
    doubted.fileTotal = -1;
    progressSnapshot reused = many;
    reused.carried = 8388608;
    struct row {
        const char* what;
        progressSnapshot s;
        std::optional<double> rate;
        const char* caption;
    };
    const row table[] = {
        {"check: bytes hashed of the total", check, 6e6, "312.5 MB / 1.07 GB"},
        {"one file, no rate yet", one, std::nullopt, "12.3 MB / 85.0 MB"},
        {"one file", one, 6396313, "12.3 MB / 85.0 MB · 6.1 MB/s · 약 12초 남음"},
        {"several files: the current one too", many, 6396313,
         "파일 3.2 MB / 10.0 MB · 전체 12.3 MB / 85.0 MB · 6.1 MB/s · 약 12초 남음"},
        {"a file of unknown length", unknown, std::nullopt, "파일 3.2 MB · 전체 12.3 MB / 85.0 MB"},
        {"stalled: no time left to give", one, 0.0, "12.3 MB / 85.0 MB · 0 B/s"},
        {"all there", whole, 500.0, "1000 B / 1000 B · 500 B/s"},
        {"idle", progressSnapshot{}, 1.0, ""},
        {"a total not known: no total, no time left", doubted, 6396313, "12.3 MB · 6.1 MB/s"},
        {"bytes taken from an old copy", reused, 6396313,
         "파일 3.2 MB / 10.0 MB · 전체 12.3 MB / 85.0 MB · 재사용 8.0 MB · 6.1 MB/s · 약 12초 남음"},
    };
    for (const row& r : table)
        EXPECT_EQ(progressCaption(r.s, r.rate), r.caption) << r.what;
}

// Every snapshot keeps done <= total, and done never falls within a phase.
void expectSane(const std::vector<progressSnapshot>& seen)
{
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_LE(seen[i].done, seen[i].total) << "snapshot " << i;
        if (seen[i].fileTotal >= 0) {
            EXPECT_LE(seen[i].fileDone, std::uint64_t(seen[i].fileTotal)) << "snapshot " << i;
        }
        if (i > 0 && seen[i].phase == seen[i - 1].phase) {
            EXPECT_GE(seen[i].done, seen[i - 1].done) << "snapshot " << i;
        }
    }
}

TEST(ProgressMeter, CheckPhaseCountsHashedBytesAndAFileThatGrewDoesNotPassTheTotal)
{
    progressMeter m;
    EXPECT_EQ(m.snapshot().phase, passPhase::idle);
    m.startCheck(1000);
    m.add(400);
    auto s = m.snapshot();
    EXPECT_EQ(s.phase, passPhase::check);
    EXPECT_EQ(s.done, 400u);
    EXPECT_EQ(s.total, 1000u);
    m.add(700); // a file grew between its measuring and its hashing
    s = m.snapshot();
    EXPECT_EQ(s.done, 1100u);
    EXPECT_EQ(s.total, 1100u);
    m.finish();
    EXPECT_EQ(m.snapshot().phase, passPhase::idle);
    EXPECT_EQ(m.snapshot().done, 0u);
}

// Manifest sizes are only hints for files not begun: whatever they say, the figures stay sane
// and end at the bytes that arrived.
TEST(ProgressMeter, DownloadFiguresEndAtTheTotalWhateverTheSizesSay)
{
    struct row {
        const char* what;
        std::vector<std::int64_t> hints;
        std::vector<std::int64_t> lengths; // Content-Length per file, -1 when not told
        std::vector<std::uint64_t> bodies; // bytes that arrive per file
    };
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const row table[] = {
        {"sizes right", {100, 2000, 30}, {100, 2000, 30}, {100, 2000, 30}},
        {"sizes too small, lengths told", {1, 1, 1}, {100, 2000, 30}, {100, 2000, 30}},
        {"sizes too large, lengths not told", {5000, 9000, 7000}, {-1, -1, -1}, {100, 2000, 30}},
        {"sizes zero, negative and absurd", {0, -50, huge}, {-1, 2000, -1}, {100, 2000, 30}},
        {"a body longer than its length", {100}, {50}, {100}},
        {"empty files", {0, 0}, {0, -1}, {0, 0}},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        progressMeter m;
        std::vector<progressSnapshot> seen;
        m.startDownloads(r.hints);
        seen.push_back(m.snapshot());
        std::uint64_t arrived = 0;
        for (std::size_t f = 0; f < r.bodies.size(); ++f) {
            m.startFile(f);
            seen.push_back(m.snapshot());
            m.setFileLength(f, r.lengths[f]);
            for (std::uint64_t left = r.bodies[f]; left > 0;) {
                const std::uint64_t piece = std::min<std::uint64_t>(left, 7);
                m.addToFile(f, piece);
                left -= piece;
                seen.push_back(m.snapshot());
                EXPECT_EQ(seen.back().fileIndex, f + 1);
                EXPECT_EQ(seen.back().fileCount, r.bodies.size());
            }
            m.endFile(f);
            arrived += r.bodies[f];
            seen.push_back(m.snapshot());
            EXPECT_EQ(seen.back().done, arrived);
        }
        expectSane(seen);
        EXPECT_EQ(seen.back().done, arrived);
        EXPECT_EQ(seen.back().total, arrived) << "the figures end at the total";
    }
}

// A size that the pass does not believe (negative, or past any body it takes: applyPatches hands
// those over as -1) makes the total unknown until every file still to come has a known size.
TEST(ProgressMeter, UnknownSizesLeaveTheTotalUnknownUntilTheyAreBehind)
{
    progressMeter m;
    m.startDownloads({100, -1, 50});
    EXPECT_FALSE(m.snapshot().totalKnown);
    m.startFile(0);
    m.addToFile(0, 100);
    m.endFile(0);
    auto s = m.snapshot();
    EXPECT_FALSE(s.totalKnown);
    EXPECT_EQ(s.filesDone, 1u);
    m.startFile(1);
    EXPECT_FALSE(m.snapshot().totalKnown);
    m.setFileLength(1, -1); // chunked, or a length past its cap
    m.addToFile(1, 4000);
    EXPECT_FALSE(m.snapshot().totalKnown);
    m.endFile(1);
    s = m.snapshot();
    EXPECT_TRUE(s.totalKnown) << "only the last file, of a believed size, is still to come";
    EXPECT_EQ(s.total, 4150u);
    EXPECT_EQ(s.filesDone, 2u);
    EXPECT_NE(progressCaption(s, 10.0).find(" / 4.1 KB · 10 B/s · 약 5초 남음"), std::string::npos)
        << progressCaption(s, 10.0);
}

// The ticker's caption never shows a smaller total than it did, though a file shorter than its
// size lowers the meter's; with an unknown total the bar moves by whole files and no time is told.
TEST(ProgressTicker, TheCaptionsTotalNeverMovesBackAndAnUnknownOneIsNotShown)
{
    progressMeter m;
    displayRecord record;
    {
        progressTicker ticker(m, record.sink(), 2ms);
        m.startDownloads({1 << 20, 300});
        m.startFile(0);
        m.addToFile(0, 100);
        std::this_thread::sleep_for(300ms);
        m.endFile(0); // 100 bytes where 1 MB was said
        m.startFile(1);
        m.addToFile(1, 100);
        std::this_thread::sleep_for(300ms);
        m.startDownloads({-1, -1});
        m.startFile(0);
        for (int i = 0; i < 30; ++i) {
            m.addToFile(0, 1000);
            std::this_thread::sleep_for(50ms);
        }
        m.endFile(0);
        m.startFile(1);
        std::this_thread::sleep_for(300ms);
    }
    bool sawUnknown = false;
    for (const auto& d : record.shown()) {
        if (!d.visible)
            continue;
        EXPECT_EQ(d.caption.find("/ 400 B"), std::string::npos) << "the total went back: " << d.caption;
        const std::size_t all = d.caption.find("전체 ");
        ASSERT_NE(all, std::string::npos) << d.caption;
        if (d.caption.find(" / ", all) == std::string::npos) {
            sawUnknown = true;
            EXPECT_EQ(d.caption.find("남음"), std::string::npos) << d.caption;
            EXPECT_TRUE(d.fraction == 0.f || d.fraction == 0.5f) << d.fraction;
        }
    }
    EXPECT_TRUE(sawUnknown);
}

TEST(RateEstimator, BytesPerSecondOverTheLastSeconds)
{
    rateEstimator r;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    r.sample(t0, 0);
    r.sample(t0 + 500ms, 1000);
    EXPECT_FALSE(r.rate()) << "nothing before a second has passed";
    r.sample(t0 + 1s, 2000);
    ASSERT_TRUE(r.rate());
    EXPECT_DOUBLE_EQ(*r.rate(), 2000);
    // Faster later: the old samples fall out of the window and the rate follows.
    for (int i = 1; i <= 10; ++i)
        r.sample(t0 + 1s + i * 1s, 2000 + i * 10000);
    EXPECT_NEAR(*r.rate(), 10000, 1);
    r.reset();
    EXPECT_FALSE(r.rate());
}

TEST(ProgressTicker, ShowsWhileAPhaseRunsNeverMovesBackAndHidesAtTheEnd)
{
    progressMeter m;
    displayRecord record;
    {
        progressTicker ticker(m, record.sink(), 2ms);
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(record.shown().empty()) << "nothing shows before a phase begins";
        m.startCheck(0); // nothing to hash: nothing to show
        std::this_thread::sleep_for(20ms);
        m.startCheck(1000);
        for (int i = 0; i < 10; ++i) {
            m.add(100);
            std::this_thread::sleep_for(5ms);
        }
        // A manifest size far too small: the total grows under the bar, which still never moves back.
        m.startDownloads({10, 10});
        m.startFile(0);
        for (int i = 0; i < 20; ++i) {
            m.addToFile(0, 100);
            std::this_thread::sleep_for(3ms);
        }
        m.endFile(0);
        m.startFile(1);
        m.setFileLength(1, 500);
        for (int i = 0; i < 5; ++i) {
            m.addToFile(1, 100);
            std::this_thread::sleep_for(5ms);
        }
        m.endFile(1);
        std::this_thread::sleep_for(400ms); // the caption changes at most four times a second
        m.finish();
        std::this_thread::sleep_for(20ms);
    }
    const std::vector<progressDisplay> shown = record.shown();
    ASSERT_GE(shown.size(), 4u);
    EXPECT_FALSE(shown.back().visible) << "gone at the end";
    bool sawCheck = false, sawDownload = false;
    float last = 0;
    bool downloading = false;
    for (const auto& d : shown) {
        if (!d.visible)
            continue;
        EXPECT_GE(d.fraction, 0.f);
        EXPECT_LE(d.fraction, 1.f);
        const bool download = d.caption.find("파일") != std::string::npos;
        if (download != downloading) {
            downloading = download;
            last = 0;
        }
        EXPECT_GE(d.fraction, last) << d.caption;
        last = d.fraction;
        (download ? sawDownload : sawCheck) = true;
    }
    EXPECT_TRUE(sawCheck);
    EXPECT_TRUE(sawDownload);
    // The last download display before the end: the whole pass, bar full.
    auto lastShown = std::find_if(shown.rbegin(), shown.rend(), [](const progressDisplay& d) { return d.visible; });
    ASSERT_NE(lastShown, shown.rend());
    EXPECT_EQ(lastShown->fraction, 1.f);
    EXPECT_EQ(lastShown->caption.rfind("파일 500 B / 500 B · 전체 2.4 KB / 2.4 KB", 0), 0u) << lastShown->caption;
}

} // namespace
} // namespace sorvan
