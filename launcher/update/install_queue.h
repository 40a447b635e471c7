// The background installer of the update: packages install on a worker thread, in the order they
// were downloaded, while the update thread goes on to download the next ones.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// The room the update gives its installs: the packages downloaded and not yet installed may hold
// this much on disk together (a larger package waits for every one before it to be installed).
constexpr uint64_t kPackagesAheadBytes = uint64_t{512} << 20;

// Runs jobs one at a time on a worker thread of its own (started with the first job), in the order
// they were handed over. Each job comes with the bytes it holds on disk until it ends (a downloaded
// package): handing over waits until every job before has ended, or until the jobs not yet ended
// and this one hold no more than the queue's room. So the downloads may run ahead of the installs
// as far as the room allows, and no further. A job that fails (returns false or throws) stops the
// queue: no later job runs, and jobs waiting to start are dropped.
//
// One owner thread calls Submit and Drain; what a job wrote is visible to the owner once Drain has
// returned.
class InstallQueue {
public:
    using Job = std::function<bool()>;

    // room: the bytes that jobs handed over and not yet ended may hold together; with 0 every
    // hand-over waits for the job before to end.
    explicit InstallQueue(uint64_t room = 0) : room_(room) {}
    // Waits for every job handed over, then ends the worker.
    ~InstallQueue();
    InstallQueue(const InstallQueue&) = delete;
    InstallQueue& operator=(const InstallQueue&) = delete;

    // Waits while the jobs not yet ended leave too little room (see above); then queues job
    // (holding bytes on disk until it ends) and returns true. False, with job not run, when a job
    // has failed.
    bool Submit(Job job, uint64_t bytes = 0);
    // Waits until every job handed over has ended. False when a job has failed.
    bool Drain();
    // A job has failed. Any thread.
    bool Failed() const { return failed_; }
    // True while the owner waits in Submit or Drain for a job to end. Any thread.
    bool OwnerWaiting() const { return ownerWaiting_; }
    // True on the worker thread.
    bool OnWorker() const;

private:
    void Work();
    // Waits, as the owner, until done holds.
    template <typename Condition>
    void WaitUntil(std::unique_lock<std::mutex>& hold, Condition done);

    const uint64_t room_;
    std::mutex lock_;
    std::condition_variable changed_;
    // Under lock_: the jobs handed over and not yet taken, with their bytes; whether one is under
    // way; the bytes of every job not yet ended; the worker told to end.
    std::deque<std::pair<Job, uint64_t>> waiting_;
    bool running_ = false;
    uint64_t heldBytes_ = 0;
    bool ending_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<bool> ownerWaiting_{false};
    std::thread worker_;
};
