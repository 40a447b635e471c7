// An MD5 digest computed on a worker thread while a download goes on, so hashing overlaps the
// network and the disk instead of adding to them.
#pragma once

#include "liveupdate/md5_digest.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Start, Add and Finish are called from one thread (the download's); the digest itself runs on
// a worker thread of this object. The data is gathered into blocks of kBlockBytes and each side
// wakes the other only when it waits: under Wine every wake-up is a round trip through the
// wineserver, and a download hands over data in pieces of a few kilobytes. At most
// kMaxQueuedBytes wait at a time, so memory stays flat whatever the file size: Add blocks while
// the worker catches up.
class BackgroundMd5 {
public:
    static constexpr size_t kBlockBytes = 1u << 20;
    static constexpr size_t kMaxQueuedBytes = 4u << 20;

    BackgroundMd5() = default;
    ~BackgroundMd5();
    BackgroundMd5(const BackgroundMd5&) = delete;
    BackgroundMd5& operator=(const BackgroundMd5&) = delete;

    // Starts a new digest, abandoning one still running. False when it cannot be started.
    [[nodiscard]] bool Start();
    // Adds a copy of data to the digest.
    void Add(const void* data, size_t size);
    // Waits for the worker; the digest as 32 lowercase hexadecimal digits, or empty when
    // hashing failed or nothing was started.
    [[nodiscard]] std::string Finish();

private:
    void HandOver();
    void Work();
    void Stop();

    Md5Digest digest_;
    std::thread worker_;
    std::vector<unsigned char> filling_; // the block being gathered; the download thread's own
    // Guards everything below: the download thread queues blocks, the worker takes them.
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<unsigned char>> queue_;
    std::vector<std::vector<unsigned char>> spare_; // emptied blocks kept for reuse
    size_t queuedBytes_ = 0;
    bool workerWaiting_ = false;
    bool producerWaiting_ = false;
    bool closing_ = false;
    bool failed_ = false;
};
