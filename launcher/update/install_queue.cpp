// The one-deep background installer: see install_queue.h.
#include "launcher/update/install_queue.h"

#include <utility>

InstallQueue::~InstallQueue() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        WaitIdle(hold);
        ending_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void InstallQueue::WaitIdle(std::unique_lock<std::mutex>& hold) {
    if (!busy_)
        return;
    ownerWaiting_ = true;
    changed_.wait(hold, [this] { return !busy_; });
    ownerWaiting_ = false;
}

bool InstallQueue::Submit(Job job) {
    {
        std::unique_lock<std::mutex> hold(lock_);
        WaitIdle(hold);
        if (failed_)
            return false;
        next_ = std::move(job);
        busy_ = true;
        if (!worker_.joinable())
            worker_ = std::thread([this] { Work(); });
    }
    changed_.notify_all();
    return true;
}

bool InstallQueue::Drain() {
    std::unique_lock<std::mutex> hold(lock_);
    WaitIdle(hold);
    return !failed_;
}

bool InstallQueue::OnWorker() const {
    return std::this_thread::get_id() == worker_.get_id();
}

void InstallQueue::Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return ending_ || next_; });
        if (!next_)
            return; // ending, nothing left to run
        Job job = std::move(next_);
        next_ = nullptr;
        hold.unlock();
        bool done = false;
        try {
            done = job();
        } catch (...) {
            done = false;
        }
        job = nullptr; // what the job holds goes before the owner hears that it has ended
        hold.lock();
        if (!done)
            failed_ = true;
        busy_ = false;
        changed_.notify_all();
    }
}
