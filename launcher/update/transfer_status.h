// The update panel's line about the download under way, "126.4 / 512.0 MB · 8.2 MB/s · 剩余 0:47"
// (received and total size, speed, time left), and the smoothed speed it shows. Standard C++ only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The line for a download that has received `received` of `total` bytes (total 0: not known) at
// bytesPerSecond. Both sizes in the unit the larger one needs (KB, MB or GB; 1 KB = 1024 bytes),
// the speed in KB/s or MB/s, each with one decimal; the time left as m:ss, or h:mm:ss from an
// hour on. The time left is left out when the total is not known, the speed is 0, or it would
// be 100 hours or more.
std::wstring FormatTransferStatus(uint64_t received, uint64_t total, double bytesPerSecond);

// A download's speed, smoothed so that the shown figure does not jump with every block: an
// exponential moving average with a time constant of kSmoothing over intervals of at least
// kInterval. Any thread, one at a time.
class TransferSpeedMeter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kInterval{250};
    static constexpr std::chrono::milliseconds kSmoothing{3000};

    // Takes a transfer's amounts (as libcurl reports them) at time now; returns the speed in
    // bytes per second, 0 until a first interval has passed. A done below the last one or another
    // total starts a new transfer, measured afresh.
    double Sample(uint64_t total, uint64_t done, Clock::time_point now);
    // Forgets the transfer: the next sample starts a new one.
    void Reset() { started_ = false; }

private:
    bool started_ = false;
    uint64_t total_ = 0;
    uint64_t lastDone_ = 0;
    // The start of the interval being measured.
    uint64_t intervalBytes_ = 0;
    Clock::time_point intervalStart_;
    double speed_ = 0.0;
    bool measured_ = false;
};
