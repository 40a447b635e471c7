// The update panel's line about the download under way (see transfer_status.h).
#include "launcher/update/transfer_status.h"

#include <cmath>

namespace {

constexpr double kKB = 1024.0;
constexpr double kMB = 1024.0 * 1024.0;
constexpr double kGB = 1024.0 * 1024.0 * 1024.0;

// value with one decimal, without the locale's say in the decimal point.
std::wstring OneDecimal(double value) {
    // Rounding to whole tenths before splitting lets a carry reach the integer part: 9.96 becomes
    // 100 tenths and prints "10.0". The value must not be negative, as the cast is to an unsigned
    // type.
    const auto tenths = static_cast<uint64_t>(std::llround(value * 10.0));
    return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10);
}

struct Unit {
    double bytes;
    const wchar_t* name;
};

Unit SizeUnit(uint64_t largest) {
    // The unit is picked before rounding, so one byte under 1 MB still prints as "1024.0 KB".
    if (static_cast<double>(largest) >= kGB)
        return {kGB, L"GB"};
    if (static_cast<double>(largest) >= kMB)
        return {kMB, L"MB"};
    return {kKB, L"KB"};
}

std::wstring TwoDigits(uint64_t value) {
    return (value < 10 ? L"0" : L"") + std::to_wstring(value);
}

} // namespace

std::wstring FormatTransferStatus(uint64_t received, uint64_t total, double bytesPerSecond) {
    const Unit unit = SizeUnit(total > received ? total : received);
    std::wstring line = OneDecimal(static_cast<double>(received) / unit.bytes);
    if (total > 0)
        line += L" / " + OneDecimal(static_cast<double>(total) / unit.bytes);
    line += L" ";
    line += unit.name;

    // A negative or NaN speed fails this comparison and counts as 0.
    const double speed = bytesPerSecond > 0.0 ? bytesPerSecond : 0.0;
    line += L" · ";
    line += speed >= kMB ? OneDecimal(speed / kMB) + L" MB/s" : OneDecimal(speed / kKB) + L" KB/s";

    // Past this point the division has a positive divisor and the unsigned total - received cannot
    // wrap.
    if (total == 0 || speed <= 0.0 || received >= total)
        return line;
    // Rounded up, so unfinished transfers never show 0:00: 10 MB left at 4 MB/s is 2.5 s, shown as
    // 0:03.
    const double secondsLeft = std::ceil(static_cast<double>(total - received) / speed);
    constexpr double kLongest = 100.0 * 3600.0;
    // Must precede the integer cast, which is undefined for a double too large for uint64_t, as a
    // tiny speed could give.
    if (!(secondsLeft < kLongest))
        return line;
    const auto seconds = static_cast<uint64_t>(secondsLeft);
    line += L" · 剩余 ";
    // 3725 seconds gives 1:02:05.
    if (seconds >= 3600)
        line += std::to_wstring(seconds / 3600) + L":" + TwoDigits(seconds / 60 % 60) + L":" +
                TwoDigits(seconds % 60);
    else
        line += std::to_wstring(seconds / 60) + L":" + TwoDigits(seconds % 60);
    return line;
}

double TransferSpeedMeter::Sample(uint64_t total, uint64_t done, Clock::time_point now) {
    if (!started_ || total != total_ || done < lastDone_) {
        started_ = true;
        total_ = total;
        // Bytes already present at the first sample are the baseline, so they don't count as
        // speed.
        intervalBytes_ = done;
        intervalStart_ = now;
        speed_ = 0.0;
        measured_ = false;
    }
    // Updated even within an interval, so a drop is detected against the latest sample.
    lastDone_ = done;
    const Clock::duration elapsed = now - intervalStart_;
    if (elapsed < kInterval)
        return speed_;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double current = static_cast<double>(done - intervalBytes_) / seconds;
    if (!measured_) {
        // The first measurement is taken whole; averaging it with the initial 0 would show too low
        // a speed.
        speed_ = current;
        measured_ = true;
    } else {
        // The weight an interval gets grows with its length, so that the average follows the
        // same time constant whatever the spacing of the samples.
        const double weight =
            1.0 - std::exp(-seconds / std::chrono::duration<double>(kSmoothing).count());
        // A 250 ms interval weighs about 0.08: going from 1000 towards 2000 gives about 1080.
        speed_ += weight * (current - speed_);
    }
    intervalBytes_ = done;
    intervalStart_ = now;
    return speed_;
}
