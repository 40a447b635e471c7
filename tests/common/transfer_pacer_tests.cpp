// TransferPacer on a clock of the test's own (the rules of the pace), then on a real transfer
// through DownLoadFile from the loopback server (the rate that results).
#include <gtest/gtest.h>

#include "common/download.h"
#include "common/transfer_pacer.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = TransferPacer::Clock;

constexpr uint64_t kMB = 1024 * 1024;

// ---- The rules, on a clock the test moves ----

struct FakeClock {
    Clock::time_point now{};
    TransferPacer Pacer() {
        return TransferPacer([this] { return now; });
    }
};

// One progress call: the clock moves by `after`, then the transfer reports its amounts.
struct Step {
    milliseconds after;
    uint64_t total;
    uint64_t done;
    uint64_t cap;
    milliseconds delay; // what Delay must answer
};

struct PaceCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class PaceRules : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PaceRules, DelayKeepsTheReceivedBytesAtTheCap) {
    FakeClock clock;
    TransferPacer pacer = clock.Pacer();
    int index = 0;
    for (const Step& step : GetParam().steps) {
        clock.now += step.after;
        const auto delay = pacer.Delay(step.total, step.done, step.cap);
        EXPECT_EQ(std::chrono::round<milliseconds>(delay).count(), step.delay.count())
            << "step " << index;
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    TransferPacer, PaceRules,
    ::testing::Values(
        PaceCase{"noCapNeverWaits",
                 {{milliseconds(0), 100 * kMB, 0, 0, milliseconds(0)},
                  {milliseconds(1), 100 * kMB, 50 * kMB, 0, milliseconds(0)}}},
        PaceCase{"bytesAheadOfTheCapWaitTheDifference",
                 {{milliseconds(0), 10 * kMB, 0, kMB, milliseconds(0)},
                  {milliseconds(0), 10 * kMB, kMB / 2, kMB, milliseconds(500)},
                  {milliseconds(250), 10 * kMB, kMB / 2, kMB, milliseconds(250)},
                  {milliseconds(250), 10 * kMB, kMB / 2, kMB, milliseconds(0)},
                  {milliseconds(0), 10 * kMB, 3 * kMB, 2 * kMB, milliseconds(0)}}},
        PaceCase{"twoMegabytesPerSecond",
                 {{milliseconds(0), 0, 0, 2 * kMB, milliseconds(0)},
                  {milliseconds(100), 0, 2 * kMB, 2 * kMB, milliseconds(900)},
                  {milliseconds(900), 0, 3 * kMB, 2 * kMB, milliseconds(500)}}},
        // Bytes on disk before the transfer resumed are counted in done, but never arrived.
        PaceCase{"aResumedTransferCountsOnlyWhatArrives",
                 {{milliseconds(0), 40 * kMB, 30 * kMB, kMB, milliseconds(0)},
                  {milliseconds(0), 40 * kMB, 31 * kMB, kMB, milliseconds(1000)}}},
        PaceCase{"aDoneThatGoesDownStartsANewTransfer",
                 {{milliseconds(0), 10 * kMB, 0, kMB, milliseconds(0)},
                  {milliseconds(0), 10 * kMB, 2 * kMB, kMB, milliseconds(2000)},
                  {milliseconds(0), 10 * kMB, kMB, kMB, milliseconds(0)},
                  {milliseconds(0), 10 * kMB, 2 * kMB, kMB, milliseconds(1000)}}},
        PaceCase{"anotherTotalStartsANewTransfer",
                 {{milliseconds(0), 10 * kMB, 0, kMB, milliseconds(0)},
                  {milliseconds(0), 10 * kMB, 4 * kMB, kMB, milliseconds(4000)},
                  {milliseconds(0), 20 * kMB, 5 * kMB, kMB, milliseconds(0)},
                  {milliseconds(0), 20 * kMB, 6 * kMB, kMB, milliseconds(1000)}}},
        // 100 MB in a second without a cap, then 1 MB/s: the cap holds from its change on and
        // does not stall the transfer for the 99 seconds the earlier bytes "owe".
        PaceCase{"aCapChangedUnderARunningTransferAppliesFromThenOn",
                 {{milliseconds(0), 0, 0, 0, milliseconds(0)},
                  {milliseconds(1000), 0, 100 * kMB, 0, milliseconds(0)},
                  {milliseconds(0), 0, 100 * kMB, kMB, milliseconds(0)},
                  {milliseconds(0), 0, 101 * kMB, kMB, milliseconds(1000)},
                  {milliseconds(1000), 0, 103 * kMB, 5 * kMB, milliseconds(0)},
                  {milliseconds(0), 0, 108 * kMB, 5 * kMB, milliseconds(1000)}}},
        // Ten idle seconds do not buy ten seconds of bursting: one second's worth at most.
        PaceCase{"aLagCatchesUpAtMostOneSecond",
                 {{milliseconds(0), 0, 0, kMB, milliseconds(0)},
                  {milliseconds(10000), 0, 0, kMB, milliseconds(0)},
                  {milliseconds(0), 0, 5 * kMB, kMB, milliseconds(4000)}}}),
    [](const ::testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.name); });

TEST(TransferPacer, PaceWaitsInShortSlicesAndStopsWhenTold) {
    FakeClock clock;
    TransferPacer pacer = clock.Pacer();
    ASSERT_TRUE(pacer.Pace(0, 0, [] { return kMB; }, [](milliseconds) { return true; }));

    std::vector<milliseconds> slices;
    const auto wait = [&](milliseconds slice) {
        slices.push_back(slice);
        clock.now += slice;
        return true;
    };
    EXPECT_TRUE(pacer.Pace(0, kMB / 4, [] { return kMB; }, wait));
    milliseconds waited{0};
    for (const milliseconds slice : slices) {
        EXPECT_GT(slice.count(), 0);
        EXPECT_LE(slice, TransferPacer::kSlice);
        waited += slice;
    }
    EXPECT_EQ(waited, milliseconds(250));

    // Told to stop in the second slice: no further slice.
    slices.clear();
    int calls = 0;
    EXPECT_FALSE(pacer.Pace(0, kMB, [] { return kMB; }, [&](milliseconds slice) {
        clock.now += slice;
        return ++calls < 2;
    }));
    EXPECT_EQ(calls, 2);

    // The cap lifted while waiting: the wait ends at the next slice.
    int asked = 0;
    calls = 0;
    EXPECT_TRUE(pacer.Pace(0, 3 * kMB, [&] { return ++asked < 3 ? kMB : 0; },
                           [&](milliseconds slice) {
                               clock.now += slice;
                               ++calls;
                               return true;
                           }));
    EXPECT_EQ(calls, 2);
}

// ---- A real transfer ----

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void TearDown() override { curl_global_cleanup(); }
};

const auto* const curlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

struct EasyHandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The progress function of the transfer: the launcher's way, the pacer told the amounts libcurl
// reports and the cap, waiting in real slices.
struct PacedTransfer {
    TransferPacer pacer;
    uint64_t cap = 0;
};

int PaceProgress(void* data, double total, double done, double, double) {
    auto* transfer = static_cast<PacedTransfer*>(data);
    const bool goOn = transfer->pacer.Pace(
        static_cast<uint64_t>(total), static_cast<uint64_t>(done),
        [transfer] { return transfer->cap; },
        [](milliseconds slice) {
            std::this_thread::sleep_for(slice);
            return true;
        });
    return goOn ? 0 : 1;
}

// With a length and without: the download tells the progress function where each body starts
// before writing any of it, so also the first burst that loopback delivers at once is paced.
class RealTransfer : public ::testing::TestWithParam<bool> {};

TEST_P(RealTransfer, AtTwoMegabytesPerSecondAveragesTheCap) {
    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    // About 20 seconds at the cap.
    constexpr uint64_t kBody = 40 * kMB;
    server.Serve("/big.bin", std::string(kBody, 'q'), /*withLength=*/GetParam());
    test::TempDir dir;
    std::unique_ptr<CURL, EasyHandleCleanup> handle{curl_easy_init()};
    PacedTransfer transfer;
    transfer.cap = 2 * kMB;
    DownloadOptions options;
    options.progress = PaceProgress;
    options.progressData = &transfer;

    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(DownLoadFile(handle.get(), 5, server.Url("/big.bin"), dir / L"big.bin", options));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = static_cast<double>(kBody) / seconds;
    const double cap = static_cast<double>(transfer.cap);
    EXPECT_GT(rate, cap * 0.85) << seconds << " s";
    EXPECT_LT(rate, cap * 1.15) << seconds << " s";
    std::string bytes;
    ASSERT_TRUE(test::ReadFileBytes(dir / L"big.bin", &bytes));
    EXPECT_EQ(bytes.size(), kBody);
}

INSTANTIATE_TEST_SUITE_P(TransferPacer, RealTransfer, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "WithLength" : "WithoutLength");
                         });

} // namespace
