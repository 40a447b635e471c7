// The one-deep background installer of the update: a package installs on a worker thread while
// the update thread goes on to download the next one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Runs one job at a time on a worker thread of its own (started with the first job), in the order
// the jobs were handed over. Handing over waits until the job before has ended, so at most one job
// runs while its owner goes on, and one more can wait in the owner's hands (the next package on
// disk). A job that fails (returns false or throws) stops the queue: no later job runs.
//
// One owner thread calls Submit and Drain; what a job wrote is visible to the owner once Submit or
// Drain has returned.
class InstallQueue {
public:
    using Job = std::function<bool()>;

    InstallQueue() = default;
    // Waits for the job under way, then ends the worker.
    ~InstallQueue();
    InstallQueue(const InstallQueue&) = delete;
    InstallQueue& operator=(const InstallQueue&) = delete;

    // Waits until the job handed over before has ended; then starts job on the worker and returns
    // true at once. False, with job not run, when a job has failed.
    bool Submit(Job job);
    // Waits until the job handed over last has ended. False when a job has failed.
    bool Drain();
    // A job has failed. Any thread.
    bool Failed() const { return failed_; }
    // True while the owner waits in Submit or Drain for a job to end. Any thread.
    bool OwnerWaiting() const { return ownerWaiting_; }
    // True on the worker thread.
    bool OnWorker() const;

private:
    void Work();
    void WaitIdle(std::unique_lock<std::mutex>& hold);

    std::mutex lock_;
    std::condition_variable changed_;
    // Under lock_: the job handed over and not yet taken, a job under way, the worker told to end.
    Job next_;
    bool busy_ = false;
    bool ending_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<bool> ownerWaiting_{false};
    std::thread worker_;
};
