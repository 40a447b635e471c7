// TransferPacer: keeps a download at or below a rate by telling its progress function how long to
// wait. Standard C++ only: the clock and the waiting come from the caller, so tests drive both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// One pacer per sequence of transfers on one thread (the update thread's package downloads, the
// server-list thread's lists). Not locked.
class TransferPacer {
public:
    using Clock = std::chrono::steady_clock;

    // The longest single wait of Pace: a transfer that is told to stop stops within it.
    static constexpr std::chrono::milliseconds kSlice{50};
    // A transfer that fell behind its cap (a slow network, a pause between blocks) may catch up
    // by at most this much time's worth of bytes at full speed; the rest of the lag is forgotten.
    static constexpr std::chrono::milliseconds kCatchUp{1000};

    // now: the clock the pacer reads (Clock::now for real transfers).
    explicit TransferPacer(std::function<Clock::time_point()> now = &Clock::now);

    // How long the transfer should wait now so that the bytes it received since it began (or
    // since the cap last changed) average at most bytesPerSecond; zero when it may go on at once
    // and always without a cap (bytesPerSecond 0). total and done are the amounts libcurl reports
    // (total 0: not known). A done below the last one or another total is a new transfer, counted
    // from the done it starts at: a transfer resumed over bytes already on disk, which reports the
    // whole file, is paced on what arrives, not on what was there. DownLoadFile reports where
    // each body starts before writing any of it (common/download.h), so the first bytes of a
    // transfer that learns its total with them are paced too.
    std::chrono::microseconds Delay(uint64_t total, uint64_t done, uint64_t bytesPerSecond);

    // Waits out Delay in slices of at most kSlice: waitSlice waits the slice it is given and
    // returns false when the transfer is to stop. capBytesPerSecond is asked before each slice, so
    // a cap changed meanwhile applies at once. False when waitSlice said stop.
    [[nodiscard]] bool Pace(uint64_t total, uint64_t done,
                            const std::function<uint64_t()>& capBytesPerSecond,
                            const std::function<bool(std::chrono::milliseconds)>& waitSlice);

private:
    std::function<Clock::time_point()> now_;
    bool started_ = false;
    uint64_t total_ = 0;
    uint64_t lastDone_ = 0;
    uint64_t cap_ = 0;
    // The transfer's bytes and the time its pacing counts from.
    uint64_t baseBytes_ = 0;
    Clock::time_point baseTime_;
};
