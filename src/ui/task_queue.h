// The UI thread's task queue and the posters of the status line and the progress bar: any
// thread may post, only the UI thread runs what was posted, in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "game/start.h"
#include "update/progress.h"

namespace sorvan {

class textLabel;
class progressBar;

class uiQueue {
public:
    // How many frames a task's change needs: a few to settle (hover, cursor, auto-sized
    // dialogs), or one for a change that only redraws (the progress bar, many times a second).
    enum class redraw { settle, once };

    // Queues `task` and returns at once. Callable from any thread, the UI thread included.
    void post(std::function<void()> task, redraw after = redraw::settle);

    // UI thread: runs the tasks that were queued before this call, first in first out. Tasks
    // they post run on a later call, after the current handler has returned. `settle`, when
    // given, is set when one of them asked for settling frames.
    std::size_t runPending(bool* settle = nullptr);
    // UI thread: runs the oldest task, if any.
    bool runOne();
    bool empty() const;

    // Called after every post, from the posting thread: wakes the event loop.
    void setWaker(std::function<void()> wake);

private:
    struct entry {
        std::function<void()> task;
        redraw after;
    };
    mutable std::mutex mutex_;
    std::deque<entry> tasks_;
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

// The start sequence's reporter that shows on the window: setMsg and setProgress.
startReporter statusLineReporter();

} // namespace sorvan
