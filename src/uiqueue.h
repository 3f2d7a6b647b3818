// The UI thread's task queue and the status line poster: any thread may post, only the UI
// thread runs what was posted, in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "progress.h"

namespace sorvan {

class textLabel;
class progressBar;

class uiQueue {
public:
    // Queues `task` and returns at once. Callable from any thread, the UI thread included.
    void post(std::function<void()> task);

    // UI thread: runs the tasks that were queued before this call, first in first out. Tasks
    // they post run on a later call, after the current handler has returned.
    std::size_t runPending();
    // UI thread: runs the oldest task, if any.
    bool runOne();
    bool empty() const;

    // Called after every post, from the posting thread: wakes the event loop.
    void setWaker(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::function<void()> wake_;
};

// The queue of the launcher's UI thread.
uiQueue& uiThreadQueue();

// The one status label. Set once before any task exists, read afterwards from any thread.
extern std::atomic<textLabel*> statusLabel;

// Shows `text` on the status line through the UI queue; dropped while there is no label.
void setMsg(std::string text);

// The progress bar beneath the status line. Set once before any task exists, like statusLabel.
extern std::atomic<progressBar*> progressWidget;

// Shows `display` on the progress bar through the UI queue; dropped while there is no bar.
// Coalesced: while an earlier display waits in the queue, it is replaced rather than queued again,
// so a busy UI thread never falls behind the pass.
void setProgress(const progressDisplay& display);

} // namespace sorvan
