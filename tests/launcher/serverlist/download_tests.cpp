// DownLoadFile and its retry loop against a real HTTP server on loopback, faults included.
#include <gtest/gtest.h>

#include "common/download.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs DownLoadFile and DownLoadFileWithRetries against an HTTP server started anew for each
// fixture test, then compares the file on disk, the return value and what the server counted. A
// test arranges answers by path, downloads into the fixture's target and checks the outcome;
// parameterized tests build on the same fixture. Resumed transfers tie together three things that
// must agree: the bytes already in the target, the validator string kept between attempts and the
// range asked for. The observer and the progress function record the same transfer from the
// caller's side. libcurl's global state is set up before the first test and cleaned up after the
// last.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void TearDown() override { curl_global_cleanup(); }
};

// The initializer does the work: it registers the environment during static initialization, before
// the tests run. Googletest takes ownership of the object and deletes it, so it must not be
// deleted here.
const auto* const curlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// Lets unique_ptr release the handle with curl_easy_cleanup, also when a failed ASSERT leaves a
// test early.
struct EasyHandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Members are destroyed in reverse order, so the curl handle goes first, then the server, and the
// folder last. Keep the declarations in this order, and dir before target, which is built from it.
class DownloadTest : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs without a server.
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    // One attempt over the fixture's own handle; calling it twice in a test reuses that handle.
    // The target is read at the time of the call, so a test may point it elsewhere first.
    bool Download(const std::string& path, const DownloadOptions& options = {}) {
        return DownLoadFile(handle.get(), 1, server.Url(path), target, options);
    }
    // Uses EXPECT because a fatal assertion needs a function that returns void. An unreadable file
    // therefore marks the test as failed and the comparison after it still runs.
    std::string TargetBytes() const {
        std::string bytes;
        EXPECT_TRUE(test::ReadFileBytes(target, &bytes));
        return bytes;
    }

    test::TempDir dir;
    test::HttpServer server;
    std::unique_ptr<CURL, EasyHandleCleanup> handle{curl_easy_init()};
    std::wstring target = dir / L"ServerListTemp.xml";
};

TEST_F(DownloadTest, StoresTheBodyOfA200Answer) {
    const std::string body = "<ServerList><Area name=\"a\"/></ServerList>";
    server.Serve("/list.xml", body);
    EXPECT_TRUE(Download("/list.xml"));
    EXPECT_EQ(TargetBytes(), body);
    EXPECT_EQ(server.RequestCount("/list.xml"), 1);
}

TEST_F(DownloadTest, ABodyEndedByTheConnectionCloseIsComplete) {
    // With no length announced, only the close marks the end of the body, so the close must not be
    // taken for a cut transfer.
    server.Serve("/list.xml", "no length header here", false);
    EXPECT_TRUE(Download("/list.xml"));
    EXPECT_EQ(TargetBytes(), "no length header here");
}

// The second transfer, shorter than the first, leaves nothing of the first behind it.
TEST_F(DownloadTest, TheSameHandleServesSeveralTransfers) {
    server.Serve("/a", "a first and longer body");
    server.Serve("/b", "second");
    EXPECT_TRUE(Download("/a"));
    EXPECT_TRUE(Download("/b"));
    // If the file were overwritten in place without being emptied, it would read "secondt and
    // longer body".
    EXPECT_EQ(TargetBytes(), "second");
}

// The environment is the player's, and any of their programs sets it for the elevated launcher:
// a proxy it names (here one that answers nothing) is never asked.
TEST_F(DownloadTest, TheEnvironmentsProxyIsNotUsed) {
    server.Serve("/list.xml", "direct");
    const wchar_t* const variables[] = {L"http_proxy", L"ALL_PROXY", L"all_proxy"};
    for (const wchar_t* name : variables)
        SetEnvironmentVariableW(name, L"http://127.0.0.1:9");
    const bool downloaded = Download("/list.xml");
    for (const wchar_t* name : variables)
        SetEnvironmentVariableW(name, nullptr);
    EXPECT_TRUE(downloaded);
    EXPECT_EQ(TargetBytes(), "direct");
}

// The path was never served, which gives the 404. The page reaches the target although the result
// is false, so callers must go by the return value and not by the file being there.
TEST_F(DownloadTest, A404PageIsWrittenButTheDownloadFails) {
    EXPECT_FALSE(Download("/missing.xml"));
    EXPECT_NE(TargetBytes().find("404"), std::string::npos);
}

TEST_F(DownloadTest, ARedirectIsNotFollowed) {
    server.Serve("/real.xml", "real");
    server.Redirect("/moved.xml", "/real.xml", 302);
    server.Redirect("/gone.xml", "/real.xml", 301);
    // The redirect target would answer with a good body, so following it would show twice: in the
    // result and in the request count.
    EXPECT_FALSE(Download("/moved.xml"));
    EXPECT_FALSE(Download("/gone.xml"));
    EXPECT_EQ(server.RequestCount("/real.xml"), 0);
}

struct FaultCase {
    const char* name;
    test::HttpFault fault;
};

class DownloadFaultTest : public DownloadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFaultTest, FailsTheAttempt) {
    server.Serve("/list.xml", std::string(64 * 1024, 'x'));
    server.Fail("/list.xml", GetParam().fault);
    DownloadOptions options;
    options.stallSeconds = 2; // the stall case must end by itself, not by the test's time-out
    EXPECT_FALSE(Download("/list.xml", options));
    // One call makes one request even when it fails; repeating is left to DownLoadFileWithRetries.
    EXPECT_EQ(server.RequestCount("/list.xml"), 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, DownloadFaultTest,
                         ::testing::Values(FaultCase{"ConnectionReset", test::HttpFault::Reset},
                                           FaultCase{"ShortBody", test::HttpFault::ShortBody},
                                           FaultCase{"StallAfterHalfTheBody",
                                                     test::HttpFault::Stall}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AnUnopenableTargetFailsWithoutARequest) {
    server.Serve("/list.xml", "body");
    target = dir / L"no-such-folder\\ServerListTemp.xml";
    EXPECT_FALSE(Download("/list.xml"));
    // The target is opened before anything is sent, so a path that cannot be written costs the
    // server nothing.
    EXPECT_TRUE(server.Requests().empty());
}

// Folders and files named in scripts the ANSI code page may not hold: the body lands in exactly
// the file named, and nowhere else.
struct TargetName {
    // Used as the test name suffix, which must be plain ASCII letters and digits, so the folder
    // and file names cannot serve.
    const char* name;
    std::wstring folder;
    std::wstring file;
};

// Googletest finds this by argument-dependent lookup and prints the short name in place of the raw
// bytes of the struct.
void PrintTo(const TargetName& c, std::ostream* os) {
    *os << c.name;
}

class DownloadTargetName : public DownloadTest, public ::testing::WithParamInterface<TargetName> {};

TEST_P(DownloadTargetName, ReceivesTheBody) {
    const TargetName& c = GetParam();
    server.Serve("/list.xml", "body");
    const std::wstring folder = dir / c.folder;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    target = folder + L"\\" + c.file;
    EXPECT_TRUE(Download("/list.xml"));
    EXPECT_EQ(TargetBytes(), "body");
    EXPECT_EQ(test::FolderContents(folder), std::vector<std::wstring>{c.file});
    // Checks the level above as well: a name turned into "..\escape.xml" would leave the folder
    // and show up here.
    EXPECT_EQ(test::FolderContents(dir.path()), std::vector<std::wstring>{c.folder});
}

INSTANTIATE_TEST_SUITE_P(
    Names, DownloadTargetName,
    ::testing::Values(TargetName{"ChineseAndAnEmoji", L"游戏😀", L"列表😀.xml"},
                      TargetName{"Cyrillic", L"Игра", L"файл.xml"},
                      TargetName{"ALetterInsideTheCodePage", L"Caf\u00E9", L"liste.xml"},
                      // A best-fit conversion to a code page would make the file "..\escape.xml".
                      TargetName{"FullWidthDotsAndBackslash", L"game", L"．．＼escape.xml"}),
    [](const ::testing::TestParamInfo<TargetName>& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AnAddressInAnyScriptIsSentAsUtf8) {
    // The server is keyed by the percent-encoded UTF-8 form. The emoji is two UTF-16 units, D83D
    // DE00, but must become the single four-byte sequence F0 9F 98 80; converting each unit on its
    // own would miss this path.
    server.Serve("/%E8%A1%A5%E4%B8%81/%D1%84%D0%B0%D0%B9%D0%BB%F0%9F%98%80.xml", "body");
    EXPECT_TRUE(DownLoadFile(handle.get(), 1, server.Url("") + L"/补丁/файл😀.xml", target));
    EXPECT_EQ(TargetBytes(), "body");
}

TEST_F(DownloadTest, AnAddressThatNamesNoRequestFailsWithoutOne) {
    server.Serve("/list.xml", "body");
    // A high surrogate without its low half is no character and has no UTF-8 form, so no request
    // can be built from this address.
    const std::wstring loneSurrogate = server.Url("/list.xml") + L"\xD83D";
    EXPECT_FALSE(DownLoadFile(handle.get(), 1, loneSurrogate, target));
    EXPECT_FALSE(DownLoadFileWithRetries(loneSurrogate, target));
    EXPECT_TRUE(server.Requests().empty());
    // The address is rejected before the target is opened, so not even an empty file appears.
    EXPECT_FALSE(test::FileExists(target));
}

TEST_F(DownloadTest, RetriesStopAfterTenFailedAttempts) {
    EXPECT_FALSE(DownLoadFileWithRetries(server.Url("/missing.xml"), target));
    EXPECT_EQ(server.RequestCount("/missing.xml"), kDownloadAttempts);
    // Pins the number itself, since the line above would hold for whatever value the constant had.
    EXPECT_EQ(kDownloadAttempts, 10);
}

TEST_F(DownloadTest, RetriesStopAtTheFirstSuccess) {
    server.Serve("/list.xml", "fine");
    server.Fail("/list.xml", test::HttpFault::Reset, 3);
    EXPECT_TRUE(DownLoadFileWithRetries(server.Url("/list.xml"), target));
    // Three resets and then the good answer: 3 + 1 = 4 requests, with none after the success.
    EXPECT_EQ(server.RequestCount("/list.xml"), 4);
    EXPECT_EQ(TargetBytes(), "fine");
}

TEST_F(DownloadTest, AnUnreachableServerFailsEveryAttempt) {
    const std::wstring url = server.Url("/list.xml");
    server.Stop(); // nothing listens on the port any more
    EXPECT_FALSE(DownLoadFileWithRetries(url, target));
}

// What the progress function and the body observer see of a transfer with one failed attempt.
double lastTotal = 0;
double lastDone = 0;
// Starts as a non-null value, so finding null later proves that the function was called and was
// handed a null client.
void* lastClient = reinterpret_cast<void*>(1);
// Each call overwrites the last, so after a download the globals hold the final figures. Returning
// zero is libcurl's convention for carrying on with the transfer.
int Progress(void* client, double total, double done, double, double) {
    lastClient = client;
    lastTotal = total;
    lastDone = done;
    return 0;
}

// Rebuilds the file from the callbacks alone. A start at offset 0 discards what was gathered,
// while a later offset keeps it and appends, so body should match the target after a success. The
// attempts field counts only starts at 0: offsets 0 and then 2831170 leave it at 1.
class RecordingObserver final : public DownloadBodyObserver {
public:
    void OnBodyStart(uint64_t offset, const std::string& validator) override {
        starts.push_back(offset);
        validators.push_back(validator);
        if (offset == 0) {
            ++attempts;
            body.clear();
        }
    }
    void OnBodyWritten(const void* data, size_t size) override {
        body.append(static_cast<const char*>(data), size);
    }
    int attempts = 0;
    std::string body;
    std::vector<uint64_t> starts;
    std::vector<std::string> validators;
};

TEST_F(DownloadTest, ProgressAndObserverFollowTheTransfer) {
    const std::string body(300 * 1024, 'p');
    server.Serve("/big.bin", body);
    server.Fail("/big.bin", test::HttpFault::ShortBody, 1);
    RecordingObserver observer;
    DownloadOptions options;
    options.progress = Progress;
    options.observer = &observer;
    EXPECT_TRUE(DownLoadFileWithRetries(server.Url("/big.bin"), target, options));
    // No resumeValidator is set, so the second attempt starts again at byte 0 and both are
    // counted.
    EXPECT_EQ(observer.attempts, 2);
    EXPECT_EQ(observer.body, body); // the failed attempt's half body is not kept
    EXPECT_EQ(TargetBytes(), body);
    EXPECT_EQ(lastClient, nullptr);
    EXPECT_EQ(lastTotal, static_cast<double>(body.size()));
    EXPECT_EQ(lastDone, static_cast<double>(body.size()));
}

// A transfer cut short and taken up again, as the patch module does it: the bytes in place are
// continued only when the server still has the same file.
enum class BetweenAttempts {
    Nothing,          // the server still has the file and continues it
    ServerIgnoresRange, // the server sends the whole file again
    FileChanged,      // the server has a new file: it comes whole, nothing of the old is kept
    ErrorAnswer,      // one 404 first: its page must not spoil the bytes in place
};

struct ResumeCase {
    const char* name;
    BetweenAttempts between;
    bool resumed;             // the last answer continued the first one's bytes
    int fromScratchStarts;    // bodies that started at byte 0
};

std::ostream& operator<<(std::ostream& out, const ResumeCase& c) {
    return out << c.name;
}

class DownloadResumeTest : public DownloadTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(DownloadResumeTest, TakesUpACutTransfer) {
    const ResumeCase& c = GetParam();
    std::string body(3 * 1024 * 1024 + 17, '\0');
    // i * 7 alone repeats every 256 bytes, which would hide a piece written 4096 bytes off. Adding
    // i / 4096 shifts the pattern in each block: byte 0 is 0, byte 4096 is 1.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string path = "/pkg.upd";
    server.Serve(path, body);
    server.Cut(path, 0.9);
    RecordingObserver observer;
    std::string validator;
    DownloadOptions options;
    options.observer = &observer;
    // Works both ways: an attempt stores the ETag of the answer here, and the next one uses it to
    // continue the bytes in place. It must outlive the calls that share it.
    options.resumeValidator = &validator;
    options.progress = Progress;

    EXPECT_FALSE(Download(path, options));
    // Taken now because serving a new file below changes what ETag returns.
    const std::string firstValidator = server.ETag(path);
    EXPECT_EQ(validator, firstValidator);
    // The body has 3145745 bytes, so the integer division gives 2831170 bytes in place and 314575
    // still to come.
    EXPECT_EQ(TargetBytes(), body.substr(0, body.size() * 9 / 10));

    std::string expected = body;
    switch (c.between) {
    case BetweenAttempts::Nothing:
        break;
    case BetweenAttempts::ServerIgnoresRange:
        server.IgnoreRange(path);
        break;
    case BetweenAttempts::FileChanged:
        // Differs in content and in length, so old bytes kept at the front or a wrong size would
        // both show.
        expected = std::string(body.size() + 5, 'n');
        server.Serve(path, expected);
        break;
    case BetweenAttempts::ErrorAnswer:
        server.Fail(path, test::HttpFault::NotFound, 1);
        // Unlike a plain download, where the 404 page lands in the target, a resuming one leaves
        // the file and the validator untouched, so the next attempt can still continue.
        EXPECT_FALSE(Download(path, options));
        EXPECT_EQ(TargetBytes(), body.substr(0, body.size() * 9 / 10));
        EXPECT_EQ(validator, firstValidator);
        break;
    }
    EXPECT_TRUE(Download(path, options));
    EXPECT_EQ(TargetBytes(), expected);
    EXPECT_EQ(observer.body, expected); // every byte of the file, seen once
    EXPECT_EQ(observer.attempts, c.fromScratchStarts);
    EXPECT_EQ(observer.starts.back() > 0, c.resumed);
    EXPECT_EQ(validator, server.ETag(path));
    const std::vector<std::string> ranges = server.Ranges(path);
    // The rest is asked for in each of the cases, "bytes=2831170-"; whether it was granted shows
    // only in the answer.
    EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(body.size() * 9 / 10) + "-");
    // The progress function counts the whole file, also when only its end was sent.
    EXPECT_EQ(lastTotal, static_cast<double>(expected.size()));
    EXPECT_EQ(lastDone, static_cast<double>(expected.size()));
    // Holds only when resumed: 2831170 + 314575 bytes make up the file once. In the other cases
    // the first part was sent in vain.
    if (c.resumed) {
        EXPECT_EQ(server.BodyBytesSent(path), body.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, DownloadResumeTest,
    ::testing::Values(ResumeCase{"SameFile", BetweenAttempts::Nothing, true, 1},
                      ResumeCase{"ServerIgnoresRange", BetweenAttempts::ServerIgnoresRange, false, 2},
                      ResumeCase{"FileChanged", BetweenAttempts::FileChanged, false, 2},
                      ResumeCase{"ErrorAnswerFirst", BetweenAttempts::ErrorAnswer, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, TheRetryLoopContinuesWhatEachAttemptReceived) {
    std::string body(2 * 1024 * 1024, 'r');
    body[12345] = 'x';
    server.Serve("/pkg.upd", body);
    // Of 2097152 bytes the answers carry 1048576, 524288 and 262144, and the fourth brings the
    // remaining 262144. The sum is exactly the file, so nothing was sent twice.
    server.Cut("/pkg.upd", 0.5, 3); // each of three answers stops half-way through what it sends
    RecordingObserver observer;
    std::string validator;
    DownloadOptions options;
    options.observer = &observer;
    options.resumeValidator = &validator;
    EXPECT_TRUE(DownLoadFileWithRetries(server.Url("/pkg.upd"), target, options));
    EXPECT_EQ(TargetBytes(), body);
    EXPECT_EQ(observer.body, body);
    EXPECT_EQ(server.RequestCount("/pkg.upd"), 4);
    EXPECT_EQ(server.BodyBytesSent("/pkg.upd"), body.size());
}

TEST_F(DownloadTest, AFileThatWasWholeWhenCutNeedsNothingMore) {
    const std::string body(100000, 'w');
    server.Serve("/pkg.upd", body);
    ASSERT_TRUE(test::WriteFileBytes(target, body));
    RecordingObserver observer;
    // Set as an earlier attempt would have left it, so the bytes in place count as this very file.
    std::string validator = server.ETag("/pkg.upd");
    DownloadOptions options;
    options.observer = &observer;
    options.resumeValidator = &validator;
    EXPECT_TRUE(Download("/pkg.upd", options));
    EXPECT_EQ(server.BodyBytesSent("/pkg.upd"), 0u);
    EXPECT_EQ(TargetBytes(), body);
    // The braces make a vector with one element, 100000, not one of that length. The observer
    // learns where the existing bytes end although no more follow.
    EXPECT_EQ(observer.starts, std::vector<uint64_t>{body.size()});
    EXPECT_EQ(validator, server.ETag("/pkg.upd"));
}

TEST_F(DownloadTest, ABusyServerIsAskedAgainAfterTheTimeItNamed) {
    server.Serve("/list.xml", "fine");
    server.Busy("/list.xml", 3, 1);
    const DWORD start = GetTickCount();
    EXPECT_TRUE(DownLoadFileWithRetries(server.Url("/list.xml"), target));
    // Unsigned subtraction stays correct when the tick count wraps round to zero between the two
    // readings.
    EXPECT_GE(GetTickCount() - start, 3000u);
    EXPECT_EQ(server.RequestCount("/list.xml"), 2);
    EXPECT_EQ(TargetBytes(), "fine");
}

// The pause doubles from the first value with each retry up to the longest; the result is half of
// it plus random % (half + 1). For retry 3 that is 400, so 200 + 0xffffffff % 201 = 299. In the
// first row 50 % 51 adds 50, while 51 % 51 adds nothing.
TEST(RetryPause, DoublesUpToTheLongestAndTakesBetweenHalfAndAllOfIt) {
    struct Case {
        int retry;
        uint32_t random;
        uint32_t expected;
    } cases[] = {
        {1, 0, 50},          {1, 50, 100},        {1, 51, 50}, // first pause 100: 50 to 100
        {2, 0, 100},         {3, 0xffffffff, 400 - 200 + 0xffffffffu % 201},
        {5, 0, 800},         {6, 0, 1000},        {60, 1000, 2000}, // capped at 2000
        {0, 7, 57},          {-3, 0, 50}, // nonsense counts take the first pause
    };
    for (const Case& c : cases)
        EXPECT_EQ(RetryPauseMs(c.retry, 100, 2000, c.random), c.expected)
            << c.retry << " " << c.random;
    // Drawn values differ between calls (the chance of eight equal draws is nil).
    const uint32_t first = RetryRandom();
    bool differs = false;
    // Ends at the first differing draw, so a single repeated value is no failure.
    for (int i = 0; i < 8 && !differs; ++i)
        differs = RetryRandom() != first;
    EXPECT_TRUE(differs);
}

} // namespace
