// An MD5 digest computed on a worker thread while a download goes on, so hashing overlaps the
// network and the disk instead of adding to them.
#include "liveupdate/background_md5.h"

#include "common/buffer_pool.h"

#include <algorithm>
#include <utility>

BackgroundMd5::~BackgroundMd5() {
    Stop();
    // The blocks serve the next file's digest.
    buffer_pool::Give(std::move(filling_));
    for (auto& block : spare_)
        buffer_pool::Give(std::move(block));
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
    if (!worker_.joinable())
        return;
    auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (filling_.capacity() < kBlockBytes) {
            std::lock_guard<std::mutex> hold(lock_);
            if (failed_)
                return;
            if (!spare_.empty()) {
                filling_.swap(spare_.back());
                spare_.pop_back();
            }
        }
        if (filling_.capacity() < kBlockBytes) {
            filling_ = buffer_pool::Take(kBlockBytes);
            filling_.clear();
        }
        filling_.reserve(kBlockBytes);
        const size_t take = std::min(size, kBlockBytes - filling_.size());
        filling_.insert(filling_.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (filling_.size() == kBlockBytes)
            HandOver();
    }
}

// Queues the gathered block for the worker, waiting while the queue is full.
void BackgroundMd5::HandOver() {
    std::unique_lock<std::mutex> hold(lock_);
    producerWaiting_ = true;
    changed_.wait(hold, [&] {
        return failed_ || queuedBytes_ == 0 || queuedBytes_ + filling_.size() <= kMaxQueuedBytes;
    });
    producerWaiting_ = false;
    if (failed_) {
        filling_.clear();
        return;
    }
    queuedBytes_ += filling_.size();
    queue_.push_back(std::move(filling_));
    filling_ = std::vector<unsigned char>();
    if (workerWaiting_)
        changed_.notify_all();
}

std::string BackgroundMd5::Finish() {
    if (!worker_.joinable())
        return {};
    if (!filling_.empty())
        HandOver();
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
    // Blocks the worker never took still hold their data: only emptied blocks are reused, or
    // the next attempt's first block would start with the abandoned attempt's bytes.
    for (auto& block : queue_) {
        block.clear();
        spare_.push_back(std::move(block));
    }
    queue_.clear();
    queuedBytes_ = 0;
    filling_.clear();
}

// The worker thread: hashes queued blocks in order until closed and drained.
void BackgroundMd5::Work() {
    try {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            workerWaiting_ = true;
            changed_.wait(hold, [&] { return !queue_.empty() || closing_; });
            workerWaiting_ = false;
            if (queue_.empty() || failed_)
                return;
            std::vector<unsigned char> block = std::move(queue_.front());
            queue_.pop_front();
            hold.unlock();
            digest_.Add(block.data(), block.size());
            const size_t hashed = block.size();
            block.clear();
            hold.lock();
            queuedBytes_ -= hashed;
            spare_.push_back(std::move(block));
            if (producerWaiting_)
                changed_.notify_all();
        }
    } catch (...) {
        std::lock_guard<std::mutex> hold(lock_);
        failed_ = true;
        changed_.notify_all();
    }
}
