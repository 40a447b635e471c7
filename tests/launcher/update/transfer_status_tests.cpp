// The update panel's download line: its text for sizes, speeds and times, and the smoothed speed.
#include <gtest/gtest.h>

#include "launcher/update/transfer_status.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

namespace {

constexpr uint64_t kKB = 1024;
constexpr uint64_t kMB = 1024 * kKB;
constexpr uint64_t kGB = 1024 * kMB;

struct LineCase {
    const char* name;
    uint64_t received;
    uint64_t total;
    double speed;
    const wchar_t* line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TransferLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TransferLine, ShowsSizesSpeedAndTimeLeft) {
    const LineCase& c = GetParam();
    EXPECT_EQ(FormatTransferStatus(c.received, c.total, c.speed), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    UpdatePanel, TransferLine,
    ::testing::Values(
        // 385.6 MB left at 8.2 MB/s: 47.02 s, shown as the 48th second begun.
        LineCase{"megabytes", 126 * kMB + 410 * kKB, 512 * kMB, 8.2 * kMB,
                 L"126.4 / 512.0 MB · 8.2 MB/s · 剩余 0:48"},
        LineCase{"kilobytesAndAKilobyteSpeed", 100 * kKB, 800 * kKB, 350 * kKB,
                 L"100.0 / 800.0 KB · 350.0 KB/s · 剩余 0:02"},
        // The total decides the unit of both sizes.
        LineCase{"gigabytes", 300 * kMB, 3 * kGB + 512 * kMB, 10 * kMB,
                 L"0.3 / 3.5 GB · 10.0 MB/s · 剩余 5:29"},
        LineCase{"overAnHour", 0, 2 * kGB, 0.5 * kMB, L"0.0 / 2.0 GB · 512.0 KB/s · 剩余 1:08:16"},
        LineCase{"justUnderAnHour", 0, 3599 * 100 * kKB, 100.0 * kKB,
                 L"0.0 / 351.5 MB · 100.0 KB/s · 剩余 59:59"},
        LineCase{"unknownTotal", 5 * kMB, 0, 2 * kMB, L"5.0 MB · 2.0 MB/s"},
        LineCase{"zeroSpeedHasNoTimeLeft", 10 * kMB, 20 * kMB, 0.0, L"10.0 / 20.0 MB · 0.0 KB/s"},
        LineCase{"nothingReceivedYet", 0, 512 * kKB, 0.0, L"0.0 / 512.0 KB · 0.0 KB/s"},
        // A crawl that would take days says nothing about when it ends.
        LineCase{"aHundredHoursOrMoreHasNoTimeLeft", 0, 400 * kMB, 1.0 * kKB,
                 L"0.0 / 400.0 MB · 1.0 KB/s"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// ---- The smoothed speed ----

using std::chrono::milliseconds;

TEST(TransferSpeedMeter, MeasuresWholeIntervalsAndFollowsAChangeSmoothly) {
    TransferSpeedMeter meter;
    TransferSpeedMeter::Clock::time_point now{};
    EXPECT_EQ(meter.Sample(100 * kMB, 0, now), 0.0);
    // Less than an interval: nothing measured yet.
    now += milliseconds(100);
    EXPECT_EQ(meter.Sample(100 * kMB, kMB / 10, now), 0.0);
    // The first interval gives the speed as it is: 1 MB in a second.
    now += milliseconds(900);
    EXPECT_DOUBLE_EQ(meter.Sample(100 * kMB, kMB, now), double(kMB));
    // Then 4 MB/s for a second: the shown speed moves toward it, weighted 1 - e^(-1/3).
    now += milliseconds(1000);
    const double moved = meter.Sample(100 * kMB, 5 * kMB, now);
    EXPECT_NEAR(moved, kMB + (1.0 - std::exp(-1.0 / 3.0)) * 3.0 * kMB, 1.0);
    // Kept at 4 MB/s for long, it arrives there.
    uint64_t done = 5 * kMB;
    double speed = moved;
    for (int i = 0; i < 60; ++i) {
        now += milliseconds(500);
        done += 2 * kMB;
        speed = meter.Sample(100 * kMB, done, now);
    }
    EXPECT_NEAR(speed, 4.0 * kMB, 0.01 * kMB);

    // A new transfer (its done went down) starts from nothing.
    now += milliseconds(500);
    EXPECT_EQ(meter.Sample(100 * kMB, kMB, now), 0.0);
    // So does one after Reset, whatever its amounts.
    now += milliseconds(500);
    EXPECT_GT(meter.Sample(100 * kMB, 2 * kMB, now), 0.0);
    meter.Reset();
    now += milliseconds(500);
    EXPECT_EQ(meter.Sample(100 * kMB, 3 * kMB, now), 0.0);
}

} // namespace
