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

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void TearDown() override { curl_global_cleanup(); }
};

const auto* const curlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

struct EasyHandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    bool Download(const std::string& path, const DownloadOptions& options = {}) {
        return DownLoadFile(handle.get(), 1, server.Url(path), target, options);
    }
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
    server.Serve("/list.xml", "no length header here", false);
    EXPECT_TRUE(Download("/list.xml"));
    EXPECT_EQ(TargetBytes(), "no length header here");
}

TEST_F(DownloadTest, TheSameHandleServesSeveralTransfers) {
    server.Serve("/a", "first");
    server.Serve("/b", "second");
    EXPECT_TRUE(Download("/a"));
    EXPECT_TRUE(Download("/b"));
    EXPECT_EQ(TargetBytes(), "second");
}

TEST_F(DownloadTest, A404PageIsWrittenButTheDownloadFails) {
    EXPECT_FALSE(Download("/missing.xml"));
    EXPECT_NE(TargetBytes().find("404"), std::string::npos);
}

TEST_F(DownloadTest, ARedirectIsNotFollowed) {
    server.Serve("/real.xml", "real");
    server.Redirect("/moved.xml", "/real.xml", 302);
    server.Redirect("/gone.xml", "/real.xml", 301);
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
    EXPECT_TRUE(server.Requests().empty());
}

// Folders and files named in scripts the ANSI code page may not hold: the body lands in exactly
// the file named, and nowhere else.
struct TargetName {
    const char* name;
    std::wstring folder;
    std::wstring file;
};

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
    server.Serve("/%E8%A1%A5%E4%B8%81/%D1%84%D0%B0%D0%B9%D0%BB%F0%9F%98%80.xml", "body");
    EXPECT_TRUE(DownLoadFile(handle.get(), 1, server.Url("") + L"/补丁/файл😀.xml", target));
    EXPECT_EQ(TargetBytes(), "body");
}

TEST_F(DownloadTest, AnAddressThatNamesNoRequestFailsWithoutOne) {
    server.Serve("/list.xml", "body");
    const std::wstring loneSurrogate = server.Url("/list.xml") + L"\xD83D";
    EXPECT_FALSE(DownLoadFile(handle.get(), 1, loneSurrogate, target));
    EXPECT_FALSE(DownLoadFileWithRetries(loneSurrogate, target));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(test::FileExists(target));
}

TEST_F(DownloadTest, RetriesStopAfterTenFailedAttempts) {
    EXPECT_FALSE(DownLoadFileWithRetries(server.Url("/missing.xml"), target));
    EXPECT_EQ(server.RequestCount("/missing.xml"), kDownloadAttempts);
    EXPECT_EQ(kDownloadAttempts, 10);
}

TEST_F(DownloadTest, RetriesStopAtTheFirstSuccess) {
    server.Serve("/list.xml", "fine");
    server.Fail("/list.xml", test::HttpFault::Reset, 3);
    EXPECT_TRUE(DownLoadFileWithRetries(server.Url("/list.xml"), target));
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
void* lastClient = reinterpret_cast<void*>(1);
int Progress(void* client, double total, double done, double, double) {
    lastClient = client;
    lastTotal = total;
    lastDone = done;
    return 0;
}

class RecordingObserver final : public DownloadBodyObserver {
public:
    void OnAttemptStart() override {
        ++attempts;
        body.clear();
    }
    void OnBodyWritten(const void* data, size_t size) override {
        body.append(static_cast<const char*>(data), size);
    }
    int attempts = 0;
    std::string body;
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
    EXPECT_EQ(observer.attempts, 2);
    EXPECT_EQ(observer.body, body); // the failed attempt's half body is not kept
    EXPECT_EQ(TargetBytes(), body);
    EXPECT_EQ(lastClient, nullptr);
    EXPECT_EQ(lastTotal, static_cast<double>(body.size()));
    EXPECT_EQ(lastDone, static_cast<double>(body.size()));
}

} // namespace
