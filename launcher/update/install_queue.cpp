// The background installer: see install_queue.h.
#include "launcher/update/install_queue.h"

#include <algorithm>

namespace {

// Every job counts at least one byte, so that with no room a hand-over waits for the job before.
uint64_t Held(uint64_t bytes) {
    return std::max<uint64_t>(bytes, 1);
}

} // namespace

InstallQueue::~InstallQueue() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        WaitUntil(hold, [this] { return waiting_.empty() && !running_; });
        ending_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

template <typename Condition>
void InstallQueue::WaitUntil(std::unique_lock<std::mutex>& hold, Condition done) {
    if (done())
        return;
    ownerWaiting_ = true;
    changed_.wait(hold, done);
    ownerWaiting_ = false;
}

bool InstallQueue::Submit(Job job, uint64_t bytes) {
    const uint64_t held = Held(bytes);
    {
        std::unique_lock<std::mutex> hold(lock_);
        WaitUntil(hold, [&] {
            return failed_ || heldBytes_ == 0 || (heldBytes_ <= room_ && held <= room_ - heldBytes_);
        });
        if (failed_)
            return false;
        waiting_.emplace_back(std::move(job), held);
        heldBytes_ += held;
        if (!worker_.joinable())
            worker_ = std::thread([this] { Work(); });
    }
    changed_.notify_all();
    return true;
}

bool InstallQueue::Drain() {
    std::unique_lock<std::mutex> hold(lock_);
    WaitUntil(hold, [this] { return waiting_.empty() && !running_; });
    return !failed_;
}

bool InstallQueue::OnWorker() const {
    return std::this_thread::get_id() == worker_.get_id();
}

void InstallQueue::Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty())
            return; // ending, nothing left to run
        std::pair<Job, uint64_t> next = std::move(waiting_.front());
        waiting_.pop_front();
        running_ = true;
        hold.unlock();
        bool done = false;
        try {
            done = next.first();
        } catch (...) {
            done = false;
        }
        next.first = nullptr; // what the job holds goes before the owner hears that it has ended
        hold.lock();
        heldBytes_ -= next.second;
        if (!done) {
            failed_ = true;
            for (const auto& dropped : waiting_)
                heldBytes_ -= dropped.second;
            waiting_.clear(); // no later job runs
        }
        running_ = false;
        changed_.notify_all();
    }
}
