// The UI thread's task queue and the posters of the status line and the progress bar.

#include "ui/task_queue.h"

#include "ui/widgets.h"

namespace sorvan {

// Carries work from other threads to the UI thread. A poster appends a task under the queue's lock
// and then wakes the event loop; the UI thread takes tasks out under the same lock but runs them
// without it. The status line and the progress bar are fed this way: the calling thread reads the
// widget pointer, and the posted task changes the widget.
std::atomic<textLabel*> statusLabel{nullptr};
std::atomic<progressBar*> progressWidget{nullptr};

void uiQueue::post(std::function<void()> task, redraw after)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back({std::move(task), after});
        wake = wake_;
    }
    // The waker was copied under the lock and runs after its release, so it may use the queue
    // itself without a deadlock.
    if (wake)
        wake();
}

std::size_t uiQueue::runPending(bool* settle)
{
    std::deque<entry> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the queue in one step, so a task may post again without blocking or
        // lengthening this batch.
        batch.swap(tasks_);
    }
    for (auto& e : batch) {
        e.task();
        if (settle && e.after == redraw::settle)
            *settle = true;
    }
    return batch.size();
}

bool uiQueue::runOne()
{
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty())
            return false;
        task = std::move(tasks_.front().task);
        tasks_.pop_front();
    }
    task();
    return true;
}

bool uiQueue::empty() const
{
    std::lock_guard lock(mutex_);
    return tasks_.empty();
}

void uiQueue::setWaker(std::function<void()> wake)
{
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

uiQueue& uiThreadQueue()
{
    static uiQueue queue;
    return queue;
}

void setMsg(std::string text)
{
    textLabel* label = statusLabel.load();
    if (!label)
        return;
    uiThreadQueue().post([label, text = std::move(text)]() mutable { label->setText(std::move(text)); });
}

namespace {

// The newest display not yet taken by the UI thread, and whether a task to take it is queued.
struct pendingDisplay {
    std::mutex mutex;
    progressDisplay latest;
    bool queued = false;
};

pendingDisplay& pending()
{
    static pendingDisplay p;
    return p;
}

} // namespace

void setProgress(const progressDisplay& display)
{
    progressBar* bar = progressWidget.load();
    if (!bar)
        return;
    pendingDisplay& p = pending();
    {
        std::lock_guard lock(p.mutex);
        p.latest = display;
        // Three calls before the UI thread takes the display queue one task, which shows the
        // third.
        if (p.queued)
            return;
        p.queued = true;
    }
    uiThreadQueue().post(
        [bar, &p] {
            progressDisplay shown;
            {
                std::lock_guard lock(p.mutex);
                shown = std::move(p.latest);
                // Cleared under the same lock as the take, so a display stored later queues a task
                // of its own.
                p.queued = false;
            }
            bar->set(std::move(shown));
        },
        uiQueue::redraw::once);
}

startReporter statusLineReporter() { return {setMsg, setProgress}; }

} // namespace sorvan
