// DownLoadServerListFile against a real HTTP server on loopback: what replaces ServerList.xml and
// what never does, the two addresses, the pause between passes, stalls, the stop event and the
// download limit.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <wx/init.h>

#include <array>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/run_log.h"
#include "launcher/serverlist/server_list.h"
#include "common/update_signature.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"

namespace {

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void TearDown() override { curl_global_cleanup(); }
};

const auto* const curlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

const std::string kPreviousList = "<quenda><area pid=\"1\"><server sid=\"old\"/></area></quenda>";
const std::string kFreshList = "<quenda><area pid=\"1\"><server sid=\"new\"/></area></quenda>";

class ServerListDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", kPreviousList));
        stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(stop, nullptr);
        download.stopEvent = stop;
    }
    void TearDown() override { CloseHandle(stop); }

    bool Download() { return DownLoadServerListFile(wxString(listDir), download); }

    std::string ListBytes() const {
        std::string bytes;
        EXPECT_TRUE(test::ReadFileBytes(listDir + L"ServerList.xml", &bytes));
        return bytes;
    }
    // Neither the temporary file nor a copy of it is left.
    void ExpectNoLeftovers() const {
        EXPECT_FALSE(test::FileExists(listDir + L"ServerListTemp.xml"));
        EXPECT_FALSE(test::FileExists(listDir + L"ServerListTemp.xml.tmp"));
    }

    wxInitializer wx;
    test::TempDir dir;
    // The folder of the list, with its trailing backslash.
    std::wstring listDir = dir.path();
    test::HttpServer server;
    HANDLE stop = nullptr;
    ServerListDownload download;
};

TEST_F(ServerListDownloadTest, A200AnswerReplacesTheListAtTheFirstAttempt) {
    server.Serve("/list.xml", kFreshList);
    server.Serve("/second.xml", "never asked");
    download.primaryUrl = server.Url("/list.xml");
    download.secondaryUrl = server.Url("/second.xml");
    EXPECT_TRUE(Download());
    EXPECT_EQ(ListBytes(), kFreshList);
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/list.xml"});
    ExpectNoLeftovers();
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

TEST_F(ServerListDownloadTest, AListThatCannotBeReplacedStaysWhole) {
    server.Serve("/list.xml", kFreshList);
    download.primaryUrl = server.Url("/list.xml");
    // A reader that lets others read and write the list but not delete it: a rename cannot take
    // its name, while a copy over it could.
    const HANDLE opened =
        CreateFileW((dir / L"ServerList.xml").c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(opened, INVALID_HANDLE_VALUE);
    std::unique_ptr<void, HandleCloser> reader(opened);
    EXPECT_FALSE(Download());
    reader.reset();
    EXPECT_EQ(ListBytes(), kPreviousList);
    EXPECT_EQ(server.RequestCount("/list.xml"), 1);
    ExpectNoLeftovers();
    EXPECT_EQ(test::FolderContents(dir.path()), std::vector<std::wstring>{L"ServerList.xml"});
}

// The game directory named in scripts the ANSI code page may not hold.
struct FolderName {
    const char* name;
    const wchar_t* folder;
};

class ListFolderName : public ServerListDownloadTest,
                       public ::testing::WithParamInterface<FolderName> {};

void PrintTo(const FolderName& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(ListFolderName, TheListIsReplacedThere) {
    listDir = dir / GetParam().folder + L"\\";
    ASSERT_TRUE(CreateDirectoryW(listDir.c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(listDir + L"ServerList.xml", kPreviousList));
    server.Serve("/list.xml", kFreshList);
    download.primaryUrl = server.Url("/list.xml");
    EXPECT_TRUE(Download());
    EXPECT_EQ(ListBytes(), kFreshList);
    EXPECT_EQ(test::FolderContents(listDir), std::vector<std::wstring>{L"ServerList.xml"});
}

INSTANTIATE_TEST_SUITE_P(ServerListDownload, ListFolderName,
                         ::testing::Values(FolderName{"ChineseAndAnEmoji", L"游戏😀"},
                                           FolderName{"Cyrillic", L"Игра"}),
                         [](const ::testing::TestParamInfo<FolderName>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ServerListDownloadTest, ABodyWithoutLengthIsComplete) {
    server.Serve("/list.xml", kFreshList, false);
    download.primaryUrl = server.Url("/list.xml");
    EXPECT_TRUE(Download());
    EXPECT_EQ(ListBytes(), kFreshList);
}

// The primary address fails in some way; the secondary one, asked next in the same pass, answers.
struct PrimaryFailure {
    const char* name;
    void (*arrange)(test::HttpServer& server);
};

class FailingPrimary : public ServerListDownloadTest,
                       public ::testing::WithParamInterface<PrimaryFailure> {};

void PrintTo(const PrimaryFailure& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(FailingPrimary, TheSecondaryAnswersInTheFirstPass) {
    GetParam().arrange(server);
    server.Serve("/second.xml", kFreshList);
    download.primaryUrl = server.Url("/primary.xml");
    download.secondaryUrl = server.Url("/second.xml");
    const DWORD start = GetTickCount();
    EXPECT_TRUE(Download());
    EXPECT_LT(GetTickCount() - start, 3000u) << "no pause inside a pass";
    EXPECT_EQ(ListBytes(), kFreshList);
    EXPECT_EQ(server.RequestCount("/second.xml"), 1);
    EXPECT_EQ(server.RequestCount("/primary.xml"), 1);
    // A redirect is not followed.
    EXPECT_EQ(server.RequestCount("/elsewhere.xml"), 0);
    ExpectNoLeftovers();
}

INSTANTIATE_TEST_SUITE_P(
    ServerListDownload, FailingPrimary,
    ::testing::Values(PrimaryFailure{"notFound", [](test::HttpServer&) {}},
                      PrimaryFailure{"movedPermanently",
                                     [](test::HttpServer& s) {
                                         s.Serve("/elsewhere.xml", kFreshList);
                                         s.Redirect("/primary.xml", "/elsewhere.xml", 301);
                                     }},
                      PrimaryFailure{"connectionReset",
                                     [](test::HttpServer& s) {
                                         s.Serve("/primary.xml", kFreshList);
                                         s.Fail("/primary.xml", test::HttpFault::Reset);
                                     }},
                      PrimaryFailure{"shortBody",
                                     [](test::HttpServer& s) {
                                         s.Serve("/primary.xml", kFreshList);
                                         s.Fail("/primary.xml", test::HttpFault::ShortBody);
                                     }}),
    [](const ::testing::TestParamInfo<PrimaryFailure>& info) {
        return std::string(info.param.name);
    });

TEST_F(ServerListDownloadTest, AnUnreachablePrimaryFallsBackToTheSecondary) {
    test::HttpServer gone;
    ASSERT_TRUE(gone.Start());
    download.primaryUrl = gone.Url("/list.xml");
    gone.Stop(); // nothing listens there any more
    server.Serve("/second.xml", kFreshList);
    download.secondaryUrl = server.Url("/second.xml");
    EXPECT_TRUE(Download());
    EXPECT_EQ(ListBytes(), kFreshList);
}

// A complete 200 answer that is no usable list ends the passes and leaves the stored list alone.
struct UnusableBody {
    const char* name;
    std::string body;
};

class UnusableAnswer : public ServerListDownloadTest,
                       public ::testing::WithParamInterface<UnusableBody> {};

void PrintTo(const UnusableBody& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(UnusableAnswer, KeepsThePreviousListByteForByte) {
    server.Serve("/list.xml", GetParam().body);
    download.primaryUrl = server.Url("/list.xml");
    // The launcher lets only a list its reader takes replace the stored one.
    download.acceptable = [](const wxString& dir, const wxString& name) {
        return ReadServerListFile(dir, name).outcome == ServerListOutcome::Read;
    };
    EXPECT_FALSE(Download());
    EXPECT_EQ(ListBytes(), kPreviousList);
    EXPECT_EQ(server.RequestCount("/list.xml"), 1);
    ExpectNoLeftovers();
}

// depth elements, each inside the one before.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<x>";
    for (int i = 0; i < depth; ++i)
        text += "</x>";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    ServerListDownload, UnusableAnswer,
    ::testing::Values(
        UnusableBody{"empty", ""}, UnusableBody{"oneByte", "<"}, UnusableBody{"threeBytes", "<q>"},
        UnusableBody{"notXml", "<html>maintenance"},
        // The launcher's reader refuses it; read, it would be an ordinary list.
        UnusableBody{"nestedPastTheDepthLimit", "<quenda><area pid=\"1\"><server sid=\"new\"/>" +
                                                    Nested(300) + "</area></quenda>"},
        UnusableBody{"hostile", "<quenda>" + std::string(40, ' ') + "<area pid=\"1\">" +
                                    std::string(300, ' ') + "<server name=\"" +
                                    std::string(300, 'n') + "\"/></area></quenda>"}),
    [](const ::testing::TestParamInfo<UnusableBody>& info) {
        return std::string(info.param.name);
    });

// With the update key, a fresh list replaces the stored one only with a signature beside it that
// verifies; every other answer keeps the stored list, and the run log says why.
struct SignedListCase {
    const char* name;
    // Changes what the server serves: the list at /list.xml (the secondary address /second.xml
    // serves the same) with its signature beside it.
    std::function<void(test::HttpServer&, const std::string& list)> change;
    bool replaced;
    const char* logged; // part of the run-log line; empty when none is expected
};

class SignedServerList : public ServerListDownloadTest,
                         public ::testing::WithParamInterface<SignedListCase> {};

void PrintTo(const SignedListCase& c, std::ostream* os) {
    *os << c.name;
}

// Ed25519 key pairs from fixed seeds: the publisher's, whose public half the launcher holds, and
// another.
struct ListSigningKey {
    update_signature::PublicKey publicKey = {};
    update_signature::SecretKey secretKey = {};
    explicit ListSigningKey(uint8_t seedByte) {
        std::array<uint8_t, 32> seed;
        seed.fill(seedByte);
        EXPECT_TRUE(update_signature::KeyPairFromSeed(seed, &publicKey, &secretKey));
    }
    std::string SignatureOf(const std::string& bytes) const {
        update_signature::Signature signature = {};
        EXPECT_TRUE(update_signature::Sign(bytes, secretKey, &signature));
        return update_signature::ToHex(signature.data(), signature.size()) + "\n";
    }
};
const ListSigningKey& PublisherListKey() {
    static const ListSigningKey key(0x31);
    return key;
}

std::string PublisherKeyText() {
    return update_signature::ToHex(PublisherListKey().publicKey.data(),
                                   PublisherListKey().publicKey.size());
}

// The expiry text of a list valid for seconds more (negative: expired that long ago).
std::string ExpiryIn(int64_t seconds) {
    return update_signature::FormatUtcTime(static_cast<int64_t>(time(nullptr)) + seconds);
}

// A fresh list as the publisher signs it: its root carries an expiry and a sequence.
std::string SignedFreshList(const std::string& rootAttributes) {
    return "<quenda" + rootAttributes + "><area pid=\"1\"><server sid=\"new\"/></area></quenda>";
}
const std::string kSignedFreshList =
    SignedFreshList(" expires=\"" + ExpiryIn(30 * 86400) + "\" sequence=\"100\"");

TEST_P(SignedServerList, ReplacesTheListOnlyWhenItsSignatureVerifies) {
    const SignedListCase& c = GetParam();
    for (const char* path : {"/list.xml", "/second.xml"}) {
        server.Serve(path, kSignedFreshList);
        server.Serve(std::string(path) + ".sig", PublisherListKey().SignatureOf(kSignedFreshList));
    }
    c.change(server, kSignedFreshList);
    download.primaryUrl = server.Url("/list.xml");
    download.secondaryUrl = server.Url("/second.xml");
    download.updateKey = wxString(PublisherKeyText());

    wxLogStderr* log = OpenRunLog(wxString(listDir));
    ASSERT_NE(log, nullptr);
    const bool replaced = Download();
    CloseRunLog(log);
    std::string runLog;
    ASSERT_TRUE(test::ReadFileBytes(listDir + L"run.log", &runLog));

    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(ListBytes(), c.replaced ? kSignedFreshList : kPreviousList);
    if (*c.logged == '\0') {
        EXPECT_EQ(runLog.find("server list refused"), std::string::npos) << runLog;
    } else {
        EXPECT_NE(runLog.find("server list refused: "), std::string::npos) << runLog;
        EXPECT_NE(runLog.find(c.logged), std::string::npos) << runLog;
    }
    ExpectNoLeftovers();
    EXPECT_FALSE(test::FileExists(listDir + L"ServerListTemp.xml.sig"));
}

std::string FlipMiddleByte(std::string bytes) {
    bytes[bytes.size() / 2] ^= 1;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    ServerListDownload, SignedServerList,
    ::testing::Values(
        SignedListCase{"signedByThePublisher", [](test::HttpServer&, const std::string&) {}, true,
                       ""},
        // The signature comes from the address whose list was taken.
        SignedListCase{"signedOnTheSecondaryOnly",
                       [](test::HttpServer& s, const std::string&) {
                           s.Fail("/list.xml", test::HttpFault::NotFound);
                           s.Fail("/list.xml.sig", test::HttpFault::NotFound);
                       },
                       true, ""},
        SignedListCase{"unsigned",
                       [](test::HttpServer& s, const std::string&) {
                           s.Fail("/list.xml.sig", test::HttpFault::NotFound);
                       },
                       false, "could not be downloaded"},
        SignedListCase{"listByteChanged",
                       [](test::HttpServer& s, const std::string& list) {
                           s.Serve("/list.xml", FlipMiddleByte(list));
                       },
                       false, "does not verify"},
        SignedListCase{"signedByAnotherKey",
                       [](test::HttpServer& s, const std::string& list) {
                           s.Serve("/list.xml.sig", ListSigningKey(0x32).SignatureOf(list));
                       },
                       false, "does not verify"},
        SignedListCase{"signatureLargerThanASignatureFile",
                       [](test::HttpServer& s, const std::string& list) {
                           s.Serve("/list.xml.sig", PublisherListKey().SignatureOf(list) +
                                                        std::string(2048, ' '));
                       },
                       false, "larger than 1024 bytes"}),
    [](const ::testing::TestParamInfo<SignedListCase>& info) {
        return std::string(info.param.name);
    });

// A signed list is taken only while it is current: its root's expiry has not passed (with the
// manifest's tolerance for a clock running ahead) and its sequence is no lower than that of the
// stored list, the one accepted last. Without the key neither attribute is asked for.
struct CurrentListCase {
    const char* name;
    std::string storedList;     // ServerList.xml before the download
    std::string rootAttributes; // of the fresh, signed list
    bool withKey;
    bool replaced;
    const char* logged; // part of the run-log line; empty when none is expected
};

class CurrentServerList : public ServerListDownloadTest,
                          public ::testing::WithParamInterface<CurrentListCase> {};

void PrintTo(const CurrentListCase& c, std::ostream* os) {
    *os << c.name;
}

// A stored list that was accepted with the given sequence.
std::string StoredListOf(const char* sequence) {
    return "<quenda expires=\"" + ExpiryIn(86400) + "\" sequence=\"" + sequence +
           "\"><area pid=\"1\"><server sid=\"old\"/></area></quenda>";
}

std::string Attributes(const std::string& expires, const std::string& sequence) {
    return " expires=\"" + expires + "\" sequence=\"" + sequence + "\"";
}

TEST_P(CurrentServerList, ReplacesTheStoredListOnlyWhenTheFreshOneIsCurrent) {
    const CurrentListCase& c = GetParam();
    ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", c.storedList));
    const std::string fresh = SignedFreshList(c.rootAttributes);
    server.Serve("/list.xml", fresh);
    server.Serve("/list.xml.sig", PublisherListKey().SignatureOf(fresh));
    download.primaryUrl = server.Url("/list.xml");
    if (c.withKey)
        download.updateKey = wxString(PublisherKeyText());

    wxLogStderr* log = OpenRunLog(wxString(listDir));
    ASSERT_NE(log, nullptr);
    const bool replaced = Download();
    CloseRunLog(log);
    std::string runLog;
    ASSERT_TRUE(test::ReadFileBytes(listDir + L"run.log", &runLog));

    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(ListBytes(), c.replaced ? fresh : c.storedList);
    if (*c.logged == '\0') {
        EXPECT_EQ(runLog.find("server list refused"), std::string::npos) << runLog;
    } else {
        EXPECT_NE(runLog.find("server list refused: " +
                              test::Narrow(download.primaryUrl.ToStdWstring()) + ": "),
                  std::string::npos)
            << runLog;
        EXPECT_NE(runLog.find(c.logged), std::string::npos) << runLog;
    }
    ExpectNoLeftovers();
}

INSTANTIATE_TEST_SUITE_P(
    ServerListDownload, CurrentServerList,
    ::testing::Values(
        CurrentListCase{"aHigherSequence", StoredListOf("100"), Attributes(ExpiryIn(86400), "101"),
                        true, true, ""},
        // The same list fetched once more.
        CurrentListCase{"theSameSequence", StoredListOf("100"), Attributes(ExpiryIn(86400), "100"),
                        true, true, ""},
        CurrentListCase{"anOlderListPlayedBack", StoredListOf("100"),
                        Attributes(ExpiryIn(86400), "99"), true, false,
                        "the list has sequence 99, lower than 100 of the list accepted last"},
        // Compared as numbers, not as text.
        CurrentListCase{"aSequenceOfMoreDigits", StoredListOf("99"),
                        Attributes(ExpiryIn(86400), "100"), true, true, ""},
        CurrentListCase{"theLargestSequence", StoredListOf("18446744073709551614"),
                        Attributes(ExpiryIn(86400), "18446744073709551615"), true, true, ""},
        CurrentListCase{"aSequencePast64Bits", kPreviousList,
                        Attributes(ExpiryIn(86400), "18446744073709551616"), true, false,
                        "carries no valid sequence"},
        // The first signed list after one stored without a key.
        CurrentListCase{"overAListStoredWithoutASequence", kPreviousList,
                        Attributes(ExpiryIn(86400), "0"), true, true, ""},
        CurrentListCase{"expired", kPreviousList, Attributes(ExpiryIn(-2 * 86400), "101"), true,
                        false, "the list expired at"},
        // A player's clock a few hours ahead still takes a current list.
        CurrentListCase{"expiredWithinTheTolerance", kPreviousList,
                        Attributes(ExpiryIn(-3600), "101"), true, true, ""},
        CurrentListCase{"withoutAnyAttributes", kPreviousList, "", true, false,
                        "carries no valid expiry"},
        CurrentListCase{"withoutASequence", kPreviousList, " expires=\"" + ExpiryIn(86400) + "\"",
                        true, false, "carries no valid sequence"},
        CurrentListCase{"withAnExpiryInAnotherForm", kPreviousList,
                        Attributes("2099-01-01 00:00:00", "101"), true, false,
                        "carries no valid expiry"},
        CurrentListCase{"withoutAttributesAndWithoutAKey", StoredListOf("100"), "", false, true,
                        ""},
        CurrentListCase{"anOlderListWithoutAKey", StoredListOf("100"),
                        Attributes(ExpiryIn(-2 * 86400), "99"), false, true, ""}),
    [](const ::testing::TestParamInfo<CurrentListCase>& info) {
        return std::string(info.param.name);
    });

// The launcher asks for the list at every start: the same signed list fetched again is taken
// again, and its sequence, kept in the stored list, still holds back an older one afterwards.
TEST_F(ServerListDownloadTest, TheSameSignedListFetchedAgainIsTakenAndAnOlderOneStillIsNot) {
    const std::string current = SignedFreshList(Attributes(ExpiryIn(86400), "7"));
    const std::string older = SignedFreshList(Attributes(ExpiryIn(86400), "6"));
    download.primaryUrl = server.Url("/list.xml");
    download.updateKey = wxString(PublisherKeyText());
    const auto serve = [&](const std::string& list) {
        server.Serve("/list.xml", list);
        server.Serve("/list.xml.sig", PublisherListKey().SignatureOf(list));
    };
    serve(current);
    EXPECT_TRUE(Download());
    EXPECT_TRUE(Download());
    EXPECT_EQ(ListBytes(), current);
    serve(older);
    EXPECT_FALSE(Download());
    EXPECT_EQ(ListBytes(), current);
    ExpectNoLeftovers();
}

TEST_F(ServerListDownloadTest, AListLargerThanTheReaderTakesIsCutOff) {
    // Two megabytes of a 200 answer would replace the list if they were taken.
    server.Serve("/huge.xml", std::string(2 * kMaxServerListFileBytes, ' '), false);
    server.Serve("/second.xml", kFreshList);
    download.primaryUrl = server.Url("/huge.xml");
    download.secondaryUrl = server.Url("/second.xml");
    EXPECT_TRUE(Download());
    EXPECT_EQ(ListBytes(), kFreshList);
    EXPECT_EQ(server.RequestCount("/huge.xml"), 1);
    ExpectNoLeftovers();
}

// Request arrival times, sampled from the test thread while a download runs on another.
class RequestClock {
public:
    RequestClock(const test::HttpServer& server, const std::string& path)
        : server_(server), path_(path) {}

    // Samples until the download has returned.
    void Follow(const std::atomic<bool>& finished) {
        int seen = 0;
        while (!finished) {
            const int count = server_.RequestCount(path_);
            for (; seen < count; ++seen)
                arrivals.push_back(GetTickCount());
            Sleep(5);
        }
    }

    std::vector<DWORD> arrivals;

private:
    const test::HttpServer& server_;
    std::string path_;
};

TEST_F(ServerListDownloadTest, FailingPassesArePausedAndEndAfterTen) {
    // A 404 page: written into the temporary file each time, never into ServerList.xml.
    download.primaryUrl = server.Url("/missing.xml");
    download.stopEvent = nullptr;
    RequestClock clock(server, "/missing.xml");
    std::atomic<bool> finished{false};
    bool result = true;
    const DWORD start = GetTickCount();
    std::thread run([&] {
        result = Download();
        finished = true;
    });
    clock.Follow(finished);
    run.join();
    const DWORD elapsed = GetTickCount() - start;

    EXPECT_FALSE(result);
    EXPECT_EQ(ListBytes(), kPreviousList);
    ExpectNoLeftovers();
    ASSERT_EQ(clock.arrivals.size(), 10u);
    // A few hundred milliseconds at first, growing to about two seconds, each pause drawn
    // between half and all of that.
    std::vector<DWORD> gaps;
    for (size_t i = 1; i < clock.arrivals.size(); ++i)
        gaps.push_back(clock.arrivals[i] - clock.arrivals[i - 1]);
    EXPECT_GE(gaps.front(), 100u);
    EXPECT_LE(gaps.front(), 1200u);
    EXPECT_GE(gaps.back(), 900u);
    EXPECT_LE(gaps.back(), 4000u);
    EXPECT_GT(gaps[4], gaps[0]);
    EXPECT_LT(elapsed, 40000u);
}

TEST_F(ServerListDownloadTest, AStalledTransferIsAbandonedAndTheNextAttemptTaken) {
    server.Serve("/list.xml", kFreshList + std::string(64 * 1024, ' '));
    server.Fail("/list.xml", test::HttpFault::Stall, 1);
    download.primaryUrl = server.Url("/list.xml");
    download.stallSeconds = 2;
    const DWORD start = GetTickCount();
    EXPECT_TRUE(Download());
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_EQ(server.RequestCount("/list.xml"), 2);
    EXPECT_EQ(ListBytes(), kFreshList + std::string(64 * 1024, ' '));
}

// The stop event ends the download at once, wherever it is.
struct StopCase {
    const char* name;
    test::HttpFault fault; // of every request
};

class StoppedDownload : public ServerListDownloadTest,
                        public ::testing::WithParamInterface<StopCase> {};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(StoppedDownload, EndsAtOnce) {
    server.Serve("/list.xml", kFreshList + std::string(64 * 1024, ' '));
    server.Fail("/list.xml", GetParam().fault);
    download.primaryUrl = server.Url("/list.xml");
    std::atomic<bool> finished{false};
    bool result = true;
    std::thread run([&] {
        result = Download();
        finished = true;
    });
    // Once the first answer is out: a pause follows (404), or the transfer hangs (stall).
    const DWORD begin = GetTickCount();
    while (server.AnswerCount("/list.xml") < 1 && GetTickCount() - begin < 10000)
        Sleep(5);
    EXPECT_EQ(server.AnswerCount("/list.xml"), 1);
    const DWORD stopAt = GetTickCount();
    SetEvent(stop);
    while (!finished && GetTickCount() - stopAt < 10000)
        Sleep(5);
    const DWORD took = GetTickCount() - stopAt;
    run.join();
    EXPECT_FALSE(result);
    EXPECT_LT(took, 2500u);
    EXPECT_EQ(server.RequestCount("/list.xml"), 1);
    EXPECT_EQ(ListBytes(), kPreviousList);
    ExpectNoLeftovers();
}

INSTANTIATE_TEST_SUITE_P(ServerListDownload, StoppedDownload,
                         ::testing::Values(StopCase{"inThePause", test::HttpFault::NotFound},
                                           StopCase{"inAStalledTransfer", test::HttpFault::Stall}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ServerListDownloadTest, ABusyServerIsAskedAgainAfterTheTimeItNamed) {
    server.Serve("/list.xml", kFreshList);
    server.Busy("/list.xml", 3, 1);
    download.primaryUrl = server.Url("/list.xml");
    const DWORD start = GetTickCount();
    EXPECT_TRUE(Download());
    EXPECT_GE(GetTickCount() - start, 3000u);
    EXPECT_EQ(server.RequestCount("/list.xml"), 2);
    EXPECT_EQ(ListBytes(), kFreshList);
}

TEST_F(ServerListDownloadTest, AStopEventSetBeforehandSendsNoRequest) {
    server.Serve("/list.xml", kFreshList);
    download.primaryUrl = server.Url("/list.xml");
    SetEvent(stop);
    EXPECT_FALSE(Download());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(ListBytes(), kPreviousList);
}

// The download limit holds the transfer (the limit is asked again before each short wait), and
// the stop event ends it while it is held: the list stays as it was.
TEST_F(ServerListDownloadTest, TheLimitHoldsTheTransferAndAStopEndsItWhileHeld) {
    server.Serve("/list.xml", kFreshList + std::string(64 * 1024, ' '), /*withLength=*/false);
    download.primaryUrl = server.Url("/list.xml");
    // A few calls before the body arrives ask it too; forty asks come only from waits.
    constexpr int kAsksWhileHeld = 40;
    int asked = 0;
    download.capBytesPerSecond = [&] {
        if (++asked == kAsksWhileHeld)
            SetEvent(stop);
        return uint64_t{1024}; // the list takes about a minute at this pace
    };
    EXPECT_FALSE(Download());
    EXPECT_GE(asked, kAsksWhileHeld);
    EXPECT_EQ(server.RequestCount("/list.xml"), 1);
    EXPECT_EQ(ListBytes(), kPreviousList);
    ExpectNoLeftovers();
}

} // namespace
