// Tests of the UI thread's queue and the status line poster: order, posts made by a running
// task, many posting threads, the waker, texts posted before the label exists, and the progress
// poster's coalescing.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ui/task_queue.h"
#include "ui/widgets.h"

namespace sorvan {
namespace {

// Installs a label for the test's duration and drains whatever a test leaves in the queue.
class StatusLine : public ::testing::Test {
protected:
    // Runs what earlier tests left before the label is installed, so a stale text cannot land in
    // it.
    StatusLine()
    {
        uiThreadQueue().runPending();
        statusLabel.store(&label);
    }
    // The label is detached before the drain because it is about to be destroyed. The drain loops
    // because a task may post another, which runPending leaves for its next call. The waker goes
    // too, as it may refer to a test's locals.
    ~StatusLine() override
    {
        statusLabel.store(nullptr);
        while (uiThreadQueue().runPending() > 0) {
        }
        uiThreadQueue().setWaker(nullptr);
    }
    textLabel label{"서버 정보를 불러오는 중…"};
};

// Unlike progress displays, status texts are not merged: each post is a task of its own, and
// runOne returns false once none is left.
TEST_F(StatusLine, TwoPostsShowInOrderAndTheLastStays)
{
    setMsg("업데이트 확인 중…");
    setMsg("게임을 실행합니다.");
    EXPECT_EQ(label.text(), "서버 정보를 불러오는 중…") << "the poster does not wait for the update";
    ASSERT_TRUE(uiThreadQueue().runOne());
    EXPECT_EQ(label.text(), "업데이트 확인 중…");
    ASSERT_TRUE(uiThreadQueue().runOne());
    EXPECT_EQ(label.text(), "게임을 실행합니다.");
    EXPECT_FALSE(uiThreadQueue().runOne());
}

// setMsg queues its update even on the UI thread. The inner post lands behind the second task, and
// runPending runs only the two tasks present when it was called, so both still see the old text.
TEST_F(StatusLine, PostFromTheUiThreadRunsAfterTheCurrentHandler)
{
    std::vector<std::string> seen;
    uiThreadQueue().post([&] {
        setMsg("안쪽");
        seen.push_back("handler sees " + label.text());
        seen.push_back("handler ends");
    });
    uiThreadQueue().post([&] { seen.push_back("second sees " + label.text()); });
    EXPECT_EQ(uiThreadQueue().runPending(), 2u);
    const std::vector<std::string> expected = {"handler sees 서버 정보를 불러오는 중…", "handler ends",
                                               "second sees 서버 정보를 불러오는 중…"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(uiThreadQueue().runPending(), 1u);
    EXPECT_EQ(label.text(), "안쪽");
}

TEST_F(StatusLine, ManyThreadsPostingKeepEachThreadsOrder)
{
    constexpr int threads = 8, posts = 500;
    // Atomic because eight threads post at once.
    std::atomic<int> wakes{0};
    uiThreadQueue().setWaker([&] { ++wakes; });
    // Only the tasks write here, and they all run on this thread, so the lists need no lock.
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < posts; ++i)
                uiThreadQueue().post([&, t, i] { seen[t].push_back(i); });
            setMsg("스레드 " + std::to_string(t));
        });
    // The UI thread drains while the others post.
    std::size_t ran = 0;
    // Each thread posts 500 numbers and one text, so 8 * 501 = 4008 tasks must run.
    while (ran < std::size_t(threads) * (posts + 1)) {
        ran += uiThreadQueue().runPending();
        std::this_thread::yield();
    }
    // A task can run before the thread that posted it has finished, so the wake count is read only
    // after the join.
    for (auto& th : pool)
        th.join();
    ran += uiThreadQueue().runPending();
    EXPECT_EQ(ran, std::size_t(threads) * (posts + 1));
    EXPECT_EQ(wakes.load(), threads * (posts + 1)) << "every post wakes the loop";
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(posts));
        for (int i = 0; i < posts; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    // Which thread posts its text last varies from run to run, so only the prefix is checked.
    EXPECT_EQ(label.text().rfind("스레드 ", 0), 0u);
}

// The waiting task shows the newest display, so only the fiftieth, with fraction 50 / 50 = 1,
// reaches the bar.
TEST(ProgressPoster, DisplaysWaitingInTheQueueAreReplacedNotQueuedAgain)
{
    uiThreadQueue().runPending();
    progressBar bar;
    progressWidget.store(&bar);
    for (int i = 1; i <= 50; ++i)
        setProgress(progressDisplay{true, i / 50.f, std::to_string(i)});
    EXPECT_FALSE(bar.shown()) << "the poster does not wait for the update";
    bool settle = true;
    bool anySettle = false;
    EXPECT_EQ(uiThreadQueue().runPending(&anySettle), 1u) << "one task for fifty displays";
    EXPECT_FALSE(anySettle) << "a progress update needs one frame, not settling ones";
    EXPECT_TRUE(bar.shown());
    EXPECT_EQ(bar.display().caption, "50");
    EXPECT_EQ(bar.display().fraction, 1.f);

    // Once taken, the next display queues a task of its own; the status line's posts still settle.
    setProgress(progressDisplay{});
    statusLabel.store(nullptr);
    uiThreadQueue().post([] {});
    settle = false;
    // The hidden display and the empty task run together, and one settling task is enough to set
    // the flag.
    EXPECT_EQ(uiThreadQueue().runPending(&settle), 2u);
    EXPECT_TRUE(settle);
    EXPECT_FALSE(bar.shown());

    progressWidget.store(nullptr);
    setProgress(progressDisplay{true, 0.5f, "버려짐"});
    EXPECT_TRUE(uiThreadQueue().empty()) << "no bar: the display is dropped";
}

// Without a label the text is dropped when posted, so nothing is queued that a later label could
// show.
TEST(StatusLineWithoutLabel, TextIsDropped)
{
    uiThreadQueue().runPending();
    statusLabel.store(nullptr);
    setMsg("버려짐");
    EXPECT_TRUE(uiThreadQueue().empty());
}

} // namespace
} // namespace sorvan
