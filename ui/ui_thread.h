// How calls from worker threads reach a window's thread: one queue per paint manager.
//
// The controls of a window belong to the thread that runs the window (the UI thread). Worker
// threads change them all the same (texts, progress, enabled states, list contents). Every such
// member checks the calling thread; on another thread it wraps the change into a call and hands it
// to the window's CrossThreadQueue:
//
//   worker:    Run(call) -> queue it, PostMessage(window, the queue's registered message),
//              then wait until the UI thread has run it.
//   UI thread: the paint manager's MessageHandler sees the message and runs the queued calls.
//
// Send semantics (the worker waits) keep the order of a worker's changes and let it read back
// what it just changed (a list's count after filling it), and let calls capture the worker's
// locals by reference. To never deadlock and never crash, the wait also ends when the UI thread
// will not come back:
//   - the window is destroyed or its paint manager deleted (Close), or
//   - the UI thread's message loop (CPaintManagerUI::MessageLoop) has returned.
// A call is then withdrawn before it runs and the change is dropped (the worker gets false): the
// launcher is shutting down. A call the UI thread has already started is always waited for, so a
// withdrawn call never runs later on dead worker locals. Calls never run on the worker itself.
// While it waits, the worker answers messages other threads send to its own windows (if it has
// any, say a module's hidden window), so a UI thread sending to it cannot deadlock either.
//
// Calls from the UI thread run directly, so a call may itself change other controls. The queue
// holds no lock while a call runs.
//
// Post is the one exception to the send semantics, for a worker that must never wait for the UI
// thread (a download's progress function): the call is queued, owned by the queue, and the worker
// goes on at once. Posted calls run in order with the others; they are dropped unrun when the
// window goes or its loop ends, so they must capture nothing that lives on the worker's stack.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ui {

class CrossThreadQueue {
public:
    // The registered window message that tells the window to run its queue.
    static UINT Message();

    // Binds the queue to its window (on the window's thread).
    void Open(HWND window);
    // Drops every call still waiting and refuses new ones (window destroyed, manager gone).
    void Close();

    // Any thread: runs call on the window's thread and waits for it; directly when the caller is
    // that thread. False when the call could not run.
    bool Run(const std::function<void()>& call);
    // Any thread: queues call for the window's thread and returns without waiting (runs it
    // directly when the caller is that thread). False when the window will not run it.
    bool Post(std::function<void()> call);
    // Window's thread: runs the calls queued so far.
    void RunPending();

    bool IsWindowThread() const;

    // Set while a MessageLoop runs on the UI thread and cleared when it returns (writer: the UI
    // thread; readers: workers waiting for a call).
    static void SetLoopEnded(bool ended);
    static bool LoopEnded();

private:
    struct Call;

    mutable std::mutex mutex_; // guards pending_, window_, open_
    std::deque<std::shared_ptr<Call>> pending_;
    HWND window_ = nullptr;
    bool open_ = false;
    std::atomic<DWORD> threadId_{0}; // written once by Open, read by callers on any thread
};

} // namespace ui
