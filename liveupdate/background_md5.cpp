// An MD5 digest computed on a worker thread while a download goes on, so hashing overlaps the
// network and the disk instead of adding to them.
#include "liveupdate/background_md5.h"

#include <cstring>

BackgroundMd5::~BackgroundMd5() {
    Stop();
}

bool BackgroundMd5::Start() {
    Stop();
    if (!digest_.Restart())
        return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = false;
        failed_ = false;
    }
    try {
        worker_ = std::thread([this] { Work(); });
    } catch (...) {
        return false;
    }
    return true;
}

void BackgroundMd5::Add(const void* data, size_t size) {
    if (size == 0 || !worker_.joinable())
        return;
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] {
        return failed_ || queuedBytes_ == 0 || queuedBytes_ + size <= kMaxQueuedBytes;
    });
    if (failed_)
        return;
    std::vector<unsigned char> block;
    if (!spare_.empty()) {
        block.swap(spare_.back());
        spare_.pop_back();
    }
    block.assign(static_cast<const unsigned char*>(data),
                 static_cast<const unsigned char*>(data) + size);
    queuedBytes_ += size;
    queue_.push_back(std::move(block));
    changed_.notify_all();
}

std::string BackgroundMd5::Finish() {
    if (!worker_.joinable())
        return {};
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
        changed_.notify_all();
    }
    worker_.join();
    std::lock_guard<std::mutex> hold(lock_);
    return failed_ ? std::string() : digest_.FinishHex();
}

void BackgroundMd5::Stop() {
    if (!worker_.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
        failed_ = true; // the blocks still queued are not wanted any more
        changed_.notify_all();
    }
    worker_.join();
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& block : queue_)
        spare_.push_back(std::move(block));
    queue_.clear();
    queuedBytes_ = 0;
}

// The worker thread: hashes queued blocks in order until closed and drained.
void BackgroundMd5::Work() {
    try {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty() || failed_)
                return;
            std::vector<unsigned char> block = std::move(queue_.front());
            queue_.pop_front();
            hold.unlock();
            digest_.Add(block.data(), block.size());
            hold.lock();
            queuedBytes_ -= block.size();
            spare_.push_back(std::move(block));
            changed_.notify_all();
        }
    } catch (...) {
        std::lock_guard<std::mutex> hold(lock_);
        failed_ = true;
        changed_.notify_all();
    }
}
