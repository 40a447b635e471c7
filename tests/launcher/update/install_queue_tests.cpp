// The background installer: a job runs on the worker while its owner goes on, handing over waits
// for the jobs before as far as the room asks, a failed job stops the queue, and draining waits
// for the last.
#include <gtest/gtest.h>

#include "launcher/update/install_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Waits for a condition up to a time limit; true once it holds.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A signal one thread gives and another waits for, with a time limit.
class Signal {
public:
    void Give() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            given_ = true;
        }
        changed_.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, limit, [this] { return given_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool given_ = false;
};

TEST(InstallQueue, AJobRunsOnTheWorkerWhileItsOwnerGoesOn) {
    InstallQueue queue;
    Signal ownerWentOn;
    std::atomic<bool> ranBeside{false};
    std::atomic<bool> onWorker{false};
    ASSERT_TRUE(queue.Submit([&] {
        onWorker = queue.OnWorker();
        // Handed over on the owner's thread, the job would wait for itself here.
        ranBeside = ownerWentOn.Wait(std::chrono::seconds(5));
        return true;
    }));
    ownerWentOn.Give();
    EXPECT_TRUE(queue.Drain());
    EXPECT_TRUE(ranBeside) << "Submit returned only once the job had ended";
    EXPECT_TRUE(onWorker);
    EXPECT_FALSE(queue.OnWorker());
}

TEST(InstallQueue, HandingOverWaitsForThePreviousJobAndJobsNeverOverlap) {
    InstallQueue queue;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> submitsReturned{0};
    // For each job but the last: how many hand-overs had returned when the owner began to wait
    // for it; -1 when the owner never waited.
    std::vector<int> returnedWhenOwnerWaited(4, -1); // each written by its job, read after Drain
    std::vector<int> order;                           // written by the jobs, read after Drain
    std::thread::id worker;
    std::atomic<bool> oneWorker{true};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(queue.Submit([&, i] {
            const int now = ++running;
            if (now > mostAtOnce)
                mostAtOnce = now;
            if (i == 0)
                worker = std::this_thread::get_id();
            else if (worker != std::this_thread::get_id())
                oneWorker = false;
            // Every job but the last ends only once the owner waits for it in its next hand-over.
            if (i < 4 && WaitFor([&] { return queue.OwnerWaiting(); }))
                returnedWhenOwnerWaited[i] = submitsReturned;
            order.push_back(i);
            --running;
            return true;
        }));
        ++submitsReturned;
    }
    EXPECT_TRUE(queue.Drain());
    EXPECT_EQ(mostAtOnce, 1);
    // Job i is waited for by hand-over i + 1, which has not returned: i + 1 have.
    EXPECT_EQ(returnedWhenOwnerWaited, (std::vector<int>{1, 2, 3, 4}))
        << "a hand-over did not wait for the job before it";
    EXPECT_TRUE(oneWorker);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(queue.OwnerWaiting());
}

// Jobs that fit the room together are handed over without waiting, and still run one at a time
// in order; the first that does not fit waits for the jobs before to make room.
TEST(InstallQueue, HandingOverRunsAheadAsFarAsTheRoomAllows) {
    InstallQueue queue(100);
    std::atomic<int> handedOver{0};
    std::atomic<int> handedOverBeforeAWait{-1};
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::vector<int> order; // written by the jobs, read after Drain
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.Submit(
            [&, i] {
                const int now = ++running;
                if (now > mostAtOnce)
                    mostAtOnce = now;
                if (i == 0 && WaitFor([&] { return queue.OwnerWaiting(); }))
                    handedOverBeforeAWait = handedOver.load();
                order.push_back(i);
                --running;
                return true;
            },
            40));
        ++handedOver;
    }
    EXPECT_TRUE(queue.Drain());
    EXPECT_EQ(handedOverBeforeAWait, 2) << "40 + 40 bytes fit a room of 100, the third 40 do not";
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(InstallQueue, DrainingWaitsForTheJobUnderWay) {
    InstallQueue queue;
    bool ended = false; // read after Drain: its return orders the job's write before it
    ASSERT_TRUE(queue.Submit([&] {
        const bool waited = WaitFor([&] { return queue.OwnerWaiting(); });
        ended = true;
        return waited;
    }));
    EXPECT_TRUE(queue.Drain());
    EXPECT_TRUE(ended);
    // Nothing under way: draining again returns at once.
    EXPECT_TRUE(queue.Drain());
}

TEST(InstallQueue, TheQueueEndsOnlyOnceItsJobHasEnded) {
    std::atomic<bool> ended{false};
    {
        InstallQueue queue;
        ASSERT_TRUE(queue.Submit([&] {
            // Set only when the queue's end waited for the job.
            ended = WaitFor([&] { return queue.OwnerWaiting(); });
            return true;
        }));
    }
    EXPECT_TRUE(ended);
}

struct FailureCase {
    const char* what;
    std::function<bool()> job;
};

TEST(InstallQueue, AFailedJobStopsEveryLaterOne) {
    const FailureCase cases[] = {
        {"returns false", [] { return false; }},
        {"throws", []() -> bool { throw std::runtime_error("disk"); }},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        InstallQueue queue;
        std::atomic<int> laterRuns{0};
        ASSERT_TRUE(queue.Submit(c.job));
        // Handed over while the failing job may still run: the hand-over waits for its end.
        EXPECT_FALSE(queue.Submit([&] {
            ++laterRuns;
            return true;
        }));
        EXPECT_FALSE(queue.Drain());
        EXPECT_TRUE(queue.Failed());
        EXPECT_FALSE(queue.Submit([&] {
            ++laterRuns;
            return true;
        }));
        EXPECT_FALSE(queue.Drain());
        EXPECT_EQ(laterRuns, 0);
    }
}

TEST(InstallQueue, AFailedJobDropsTheJobsWaitingBehindIt) {
    InstallQueue queue(100);
    std::atomic<bool> secondHandedOver{false};
    std::atomic<int> laterRuns{0};
    ASSERT_TRUE(queue.Submit(
        [&] {
            (void)WaitFor([&] { return secondHandedOver.load(); });
            return false;
        },
        10));
    ASSERT_TRUE(queue.Submit(
        [&] {
            ++laterRuns;
            return true;
        },
        10));
    secondHandedOver = true;
    EXPECT_FALSE(queue.Drain());
    EXPECT_FALSE(queue.Submit([&] {
        ++laterRuns;
        return true;
    }));
    EXPECT_FALSE(queue.Drain());
    EXPECT_EQ(laterRuns, 0);
}

} // namespace
