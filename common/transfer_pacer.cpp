// TransferPacer: keeps a download at or below a rate (see transfer_pacer.h).
#include "common/transfer_pacer.h"

#include <algorithm>
#include <utility>

TransferPacer::TransferPacer(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

std::chrono::microseconds TransferPacer::Delay(uint64_t total, uint64_t done,
                                               uint64_t bytesPerSecond) {
    const Clock::time_point now = now_();
    if (!started_ || total != total_ || done < lastDone_ || bytesPerSecond != cap_) {
        // A new transfer, or a cap changed under a running one: the old pace says nothing about
        // what follows (a cap set after a fast start must not stall the transfer to make up).
        started_ = true;
        total_ = total;
        cap_ = bytesPerSecond;
        baseBytes_ = done;
        baseTime_ = now;
    }
    lastDone_ = done;
    if (bytesPerSecond == 0)
        return std::chrono::microseconds::zero();

    // When the bytes received so far are due at the cap. In floating point: the product of a
    // large transfer and a microsecond scale would overflow 64 bits.
    const double received = static_cast<double>(done - baseBytes_);
    const auto dueAfter = std::chrono::microseconds(
        static_cast<int64_t>(received * 1e6 / static_cast<double>(bytesPerSecond)));
    const Clock::time_point due = baseTime_ + dueAfter;
    if (due > now)
        return std::chrono::ceil<std::chrono::microseconds>(due - now);
    const Clock::duration lag = now - due;
    if (lag > kCatchUp)
        baseTime_ += lag - std::chrono::duration_cast<Clock::duration>(kCatchUp);
    return std::chrono::microseconds::zero();
}

bool TransferPacer::Pace(uint64_t total, uint64_t done,
                         const std::function<uint64_t()>& capBytesPerSecond,
                         const std::function<bool(std::chrono::milliseconds)>& waitSlice) {
    for (;;) {
        const std::chrono::microseconds delay = Delay(total, done, capBytesPerSecond());
        if (delay <= std::chrono::microseconds::zero())
            return true;
        const auto slice = std::min<std::chrono::milliseconds>(
            kSlice, std::chrono::ceil<std::chrono::milliseconds>(delay));
        if (!waitSlice(slice))
            return false;
    }
}
