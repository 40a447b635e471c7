// CrossThreadQueue: worker threads' calls carried out on a window's thread (see ui_thread.h).
#include "ui/ui_thread.h"

#include <utility>

namespace ui {

namespace {

// Written by the UI thread when its MessageLoop starts (false) and ends (true); read by workers
// waiting for their call.
std::atomic<bool> g_loopEnded{false};

// How often a waiting worker looks whether the UI thread will still come.
const DWORD kWaitSliceMs = 20;

} // namespace

struct CrossThreadQueue::Call {
    enum State { kPending, kRunning, kDone, kWithdrawn };

    explicit Call(const std::function<void()>& function) : function(function) {
        done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    // A posted call: the queue keeps the function, and nobody waits for it.
    struct Posted {};
    Call(Posted, std::function<void()> posted) : owned(std::move(posted)), function(owned) {}
    ~Call() {
        if (done != nullptr)
            CloseHandle(done);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    std::function<void()> owned; // a posted call's function; empty for a sent one
    const std::function<void()>& function;
    // Moves kPending -> kRunning -> kDone on the UI thread, or kPending -> kWithdrawn on the
    // waiting worker; whoever wins the first step decides whether the call runs.
    std::atomic<int> state{kPending};
    HANDLE done = nullptr; // set once the call ran; null for a posted call
};

UINT CrossThreadQueue::Message() {
    static const UINT message = RegisterWindowMessageW(L"SkinnedWindowLayer.CrossThreadCall");
    return message;
}

void CrossThreadQueue::SetLoopEnded(bool ended) {
    g_loopEnded.store(ended);
}

bool CrossThreadQueue::LoopEnded() {
    return g_loopEnded.load();
}

void CrossThreadQueue::Open(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
    open_ = window != nullptr;
    // A window being set up means a UI thread is (again) running its messages.
    g_loopEnded.store(false);
    threadId_.store(window ? GetWindowThreadProcessId(window, nullptr) : 0);
}

void CrossThreadQueue::Close() {
    std::deque<std::shared_ptr<Call>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        window_ = nullptr;
        dropped.swap(pending_);
    }
    // The workers waiting for these calls see the queue closed and withdraw them.
    (void)dropped;
}

bool CrossThreadQueue::IsWindowThread() const {
    DWORD owner = threadId_.load();
    return owner == 0 || owner == GetCurrentThreadId();
}

bool CrossThreadQueue::Run(const std::function<void()>& call) {
    if (IsWindowThread()) {
        call();
        return true;
    }
    auto queued = std::make_shared<Call>(call);
    if (queued->done == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_ || window_ == nullptr || LoopEnded())
            return false;
        pending_.push_back(queued);
        if (!PostMessageW(window_, Message(), 0, 0)) {
            pending_.pop_back();
            return false;
        }
    }
    for (;;) {
        // Messages other threads send to windows of this thread are answered while waiting, so
        // a UI thread that sends to this one (while this one waits for it) cannot deadlock.
        DWORD woke =
            MsgWaitForMultipleObjects(1, &queued->done, FALSE, kWaitSliceMs, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0)
            return true;
        if (woke == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        bool open;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open = open_;
        }
        if (open && !LoopEnded())
            continue;
        int expected = Call::kPending;
        if (queued->state.compare_exchange_strong(expected, Call::kWithdrawn))
            return false;
        // The UI thread is running it right now: it finishes it.
        WaitForSingleObject(queued->done, INFINITE);
        return true;
    }
}

bool CrossThreadQueue::Post(std::function<void()> call) {
    if (IsWindowThread()) {
        call();
        return true;
    }
    auto queued = std::make_shared<Call>(Call::Posted{}, std::move(call));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || window_ == nullptr || LoopEnded())
        return false;
    pending_.push_back(queued);
    if (!PostMessageW(window_, Message(), 0, 0)) {
        pending_.pop_back();
        return false;
    }
    return true;
}

void CrossThreadQueue::RunPending() {
    for (;;) {
        std::shared_ptr<Call> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty())
                return;
            next = pending_.front();
            pending_.pop_front();
        }
        int expected = Call::kPending;
        if (!next->state.compare_exchange_strong(expected, Call::kRunning))
            continue; // withdrawn by its worker
        // Signals the worker even if the call throws (the window procedure's boundary reports it).
        struct Finish {
            Call& call;
            ~Finish() {
                call.state.store(Call::kDone);
                if (call.done != nullptr)
                    SetEvent(call.done);
            }
        } finish{*next};
        next->function();
    }
}

} // namespace ui
