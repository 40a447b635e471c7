// The launcher killed at any moment of an update (download, extraction, install walk, merge) and
// started again: the next start finishes the update, and the game directory ends exactly as the
// new release, with every index record inside its data file and nothing left over.
#include <gtest/gtest.h>

// winsock2.h (the server's) must come before windows.h.
#include "tests/support/http_server.h"

#include <wx/init.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "launcher/update/data_merge.h"
#include "tests/launcher/update/update_test_support.h"
#include "tests/support/test_support.h"

namespace {

using update_test::GameStep;
using update_test::Le32;
using update_test::Manifest;
using Files = std::map<std::wstring, std::string>; // relative path -> bytes

// The archive of a release's files; Windows path separators become the archive's.
std::string ZipOf(const Files& entries) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& [name, bytes] : entries) {
        std::string entry = test::Narrow(name);
        for (char& c : entry)
            c = c == '\\' ? '/' : c;
        items.emplace_back(entry, bytes);
    }
    return test::ZipBytes(items);
}

// Every regular file below dir, relative, with its bytes.
void ListFiles(const std::wstring& dir, const std::wstring& relative, Files* files) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + relative + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListFiles(dir, relative + name + L"\\", files);
        else
            (*files)[relative + name] = update_test::ReadAll(dir + relative + name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

bool WriteTree(const std::wstring& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        for (size_t at = name.find(L'\\'); at != std::wstring::npos; at = name.find(L'\\', at + 1))
            CreateDirectoryW((dir + name.substr(0, at)).c_str(), nullptr);
        if (!test::WriteFileBytes(dir + name, bytes))
            return false;
    }
    return true;
}

// The data-file pair of a release: installed records of 16 bytes each, entry i filled with a
// byte of its version.
struct DataDelta {
    std::string data;
    std::string index;
};

const std::string kHeader(136, 'h');

DataDelta InstalledData(uint32_t entries) {
    DataDelta pair;
    pair.index = kHeader;
    for (uint32_t i = 0; i < entries; ++i) {
        pair.index += Le32(i * 16) + Le32(16) + std::string(12, 'o');
        pair.data += std::string(16, static_cast<char>('a' + i % 26));
    }
    return pair;
}

// An update that grows every third entry, rewrites every other in place and adds `added` new
// ones, all with the byte `fill`.
DataDelta UpdateData(uint32_t entries, uint32_t added, char fill) {
    DataDelta delta;
    delta.index = kHeader;
    for (uint32_t i = 0; i < entries + added; ++i) {
        if (i < entries && i % 2 == 1)
            continue;
        const uint32_t length = i % 3 == 0 ? 24 : 12;
        delta.index += Le32(static_cast<uint32_t>(delta.data.size())) + Le32(length) +
                       std::string(12, fill) + Le32(i);
        delta.data += std::string(length, fill);
    }
    return delta;
}

// Every record of the installed index points inside the data file.
bool RecordsInsideData(const std::string& index, const std::string& data) {
    for (size_t at = 136; at + 20 <= index.size(); at += 20) {
        const auto field = [&](size_t offset) {
            uint32_t value = 0;
            for (int i = 0; i < 4; ++i)
                value |= static_cast<uint32_t>(static_cast<unsigned char>(index[at + offset + i]))
                         << (8 * i);
            return value;
        };
        if (uint64_t{field(0)} + field(4) > data.size())
            return false;
    }
    return true;
}

// The old release and the two steps of an update: step 2 carries a large file and merges an
// index that grows, rewrites in place and adds records, so that a kill or a close lands in each
// part of its work; step 3 merges again and adds a file.
struct TwoStepUpdate {
    Files oldGame;
    Files step2;
    Files step3;
};

TwoStepUpdate MakeTwoStepUpdate() {
    constexpr uint32_t kEntries = 200000;
    const DataDelta installed = InstalledData(kEntries);
    const DataDelta first = UpdateData(kEntries, 50000, 'x');
    const DataDelta second = UpdateData(kEntries, 30000, 'y');
    TwoStepUpdate update;
    update.oldGame = {
        {L"a.txt", "old a"},
        {L"old.txt", "removed by the update"},
        {L"sub\\b.txt", "old b"},
        {L"data\\login.dat", installed.data},
        {L"data\\login.dat.i", installed.index},
    };
    update.step2 = {
        {L"a.txt", "new a"},
        {L"big.bin", update_test::Pattern(48u << 20, 7)},
        {L"sub\\b.txt", "new b"},
        {L"del.lst", "old.txt\r\n"},
        {L"data\\login.dat", first.data},
        {L"data\\login.dat.i", first.index},
    };
    update.step3 = {
        {L"c.txt", "new c"},
        {L"data\\login.dat", second.data},
        {L"data\\login.dat.i", second.index},
    };
    return update;
}

// The settings of a game directory that updates from server (its manifest at /v/manifest.xml,
// its server list at /list.xml), at Version 1.
Files UpdateSettings(const test::HttpServer& server) {
    return {
        {L"Do.ini", "[Addr]\r\nUpdateVersionUrl1=" + test::Narrow(server.Url("/v/manifest.xml")) +
                        "\r\nServerListUrl1=" + test::Narrow(server.Url("/list.xml")) + "\r\n"},
        {L"version.ini", "[Version]\r\nVersion=1\r\nLVersion=1\r\n"},
        {L"vuRuze.exe", "service"},
        {L"vuRuze.dll", "service library"},
    };
}

void ServeTwoStepUpdate(test::HttpServer& server, const TwoStepUpdate& update) {
    server.Serve("/v/manifest.xml", Manifest(GameStep("2", "p2.upd") + GameStep("3", "p3.upd")));
    server.Serve("/v/pkg/p2.upd", ZipOf(update.step2));
    server.Serve("/v/pkg/p3.upd", ZipOf(update.step3));
    server.Serve("/list.xml", "<quenda><area name=\"a\"><server name=\"s\" sid=\"1\" "
                              "address=\"10.0.0.1\" port=\"7000\" chargeIp=\"c\"/></area></quenda>");
}

// What a kill or a close may leave: every file the update replaces holds its old bytes or its new
// ones, every index record lies inside the data file, and a recorded step has its files.
void ExpectOldOrNew(const std::wstring& game, const TwoStepUpdate& update, const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(RecordsInsideData(update_test::ReadAll(game + L"data\\login.dat.i"),
                                  update_test::ReadAll(game + L"data\\login.dat")));
    const std::string a = update_test::ReadAll(game + L"a.txt");
    EXPECT_TRUE(a == "old a" || a == "new a") << a;
    const std::wstring big = game + L"big.bin";
    if (test::FileExists(big)) {
        EXPECT_TRUE(update_test::ReadAll(big) == update.step2.at(L"big.bin")) << "big.bin cut short";
    }
    const std::string versions = update_test::ReadAll(game + L"version.ini");
    if (versions.find("Version=1\r") == std::string::npos) {
        EXPECT_EQ(a, "new a") << "a step was recorded without its files";
        EXPECT_TRUE(test::FileExists(big)) << "a step was recorded without its files";
    }
}

TEST(UpdateKills, ALauncherKilledAtAnyMomentFinishesTheUpdateAtItsNextStart) {
    wxInitializer wx;
    const TwoStepUpdate update = MakeTwoStepUpdate();
    const Files& oldGame = update.oldGame;
    const Files& step2 = update.step2;
    const Files& step3 = update.step3;

    // The new release: the old one with both steps applied once, the merges by the launcher's
    // own merge on a clean copy.
    test::TempDir reference;
    ASSERT_TRUE(WriteTree(reference.path(), oldGame));
    for (const Files* step : {&step2, &step3}) {
        test::TempDir unpacked;
        ASSERT_TRUE(WriteTree(unpacked.path(), *step));
        ASSERT_TRUE(MergeDataFiles(wxString(unpacked / L"data\\login.dat.i"),
                                   wxString(reference / L"data\\login.dat.i")));
        ASSERT_TRUE(CommitDataMerge(wxString(reference / L"data\\login.dat.i")));
    }
    Files release;
    ListFiles(reference.path(), L"", &release);
    release.erase(L"old.txt");
    for (const Files* step : {&step2, &step3}) {
        for (const auto& [name, bytes] : *step) {
            if (name.rfind(L"data\\", 0) != 0 && name != L"del.lst")
                release[name] = bytes;
        }
    }

    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    ServeTwoStepUpdate(server, update);

    test::TempDir scratch;
    std::wstring game;
    int releases = 0;
    const Files settings = UpdateSettings(server);
    // The old release with the launcher, in a directory of its own.
    const auto stageOldGame = [&] {
        game = scratch / (L"game" + std::to_wstring(++releases) + L"\\");
        return CreateDirectoryW(game.c_str(), nullptr) && test::StageLauncher(game) &&
               WriteTree(game, oldGame) && WriteTree(game, settings);
    };
    ASSERT_TRUE(stageOldGame());
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG", (scratch / L"boxes.log").c_str());
    SetEnvironmentVariableW(L"LAUNCHER_NO_SERVICE_COMMANDS", L"1");

    const auto updated = [&] {
        return update_test::ReadAll(game + L"version.ini").find("Version=3") != std::string::npos;
    };
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> moment(600, 3000);
    int killedDuringTheUpdate = 0;
    for (int kill = 0; kill < 20; ++kill) {
        // An update that is over starts again from the old release: every kill meets an update.
        if (updated()) {
            ASSERT_TRUE(stageOldGame());
        }
        test::ChildProcess launcher;
        ASSERT_TRUE(launcher.Start(game + L"launcher.exe", L"", game));
        const int after = moment(random);
        Sleep(static_cast<DWORD>(after));
        TerminateProcess(launcher.handle(), 9);
        DWORD exitCode = 0;
        ASSERT_TRUE(launcher.Wait(30000, &exitCode));
        killedDuringTheUpdate += !updated();
        ExpectOldOrNew(game, update, "after the kill at " + std::to_string(after) + " ms");
        const std::wstring big = game + L"big.bin";
        printf("kill %d after %d ms: %s\n", kill, after,
               updated()                                        ? "update over"
               : test::FileExists(game + L"c.txt")              ? "step 3 installed, not recorded"
               : test::FileExists(big)                          ? "step 2 installed"
               : test::FileExists(game + L"temp\\p2.upd")       ? "step 2 downloaded"
               : test::FileExists(game + L"temp\\p2.upd.download") ? "step 2 downloading"
                                                                : "before the update");
    }
    EXPECT_GE(killedDuringTheUpdate, 8) << "too few kills landed before the update was over";

    // The last start finishes, however the kills left the directory, and is closed as a player
    // closes it once the update is over and the server list has arrived.
    {
        test::ChildProcess launcher;
        ASSERT_TRUE(launcher.Start(game + L"launcher.exe", L"", game));
        const DWORD start = GetTickCount();
        while (!(updated() && test::FileExists(game + L"ServerList.xml")) &&
               GetTickCount() - start < 120000)
            Sleep(100);
        EXPECT_TRUE(updated());
        const HWND window = test::WaitForProcessWindow(launcher.id(), L"UIMainFrame", 10000);
        EXPECT_NE(window, nullptr);
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        DWORD exitCode = 0;
        EXPECT_TRUE(launcher.Wait(60000, &exitCode)) << "the launcher did not close";
    }

    Files after;
    ListFiles(game, L"", &after);
    // The launcher's own files.
    for (const wchar_t* own : {L"launcher.exe", L"LiveUpdate.dll", L"bt.dat", L"Do.ini",
                               L"version.ini", L"vuRuze.exe", L"vuRuze.dll", L"run.log",
                               L"ServerList.xml", L"qd.ini", L"resolution.ini"})
        after.erase(own);
    for (const auto& [name, bytes] : release) {
        const auto found = after.find(name);
        if (found == after.end()) {
            ADD_FAILURE() << test::Narrow(name) << " is missing";
            continue;
        }
        EXPECT_TRUE(found->second == bytes) << test::Narrow(name) << " differs from the release";
        after.erase(found);
    }
    for (const auto& [name, bytes] : after)
        ADD_FAILURE() << test::Narrow(name) << " is left over";
}

// ---- Closes: every way the launcher window is asked to end, in every part of an update ----

enum class CloseKind {
    CloseMessage, // WM_CLOSE, as "End task" and the Restart Manager send it
    SessionEnd,   // WM_QUERYENDSESSION, then WM_ENDSESSION, after which the system ends the process
    TaskKill,     // taskkill without /f, which posts WM_CLOSE to each of the process's windows
};

enum class UpdatePart { ManifestDownload, PackageDownload, Unpacking, Merge };

struct CloseCase {
    const char* name;
    CloseKind kind;
    UpdatePart part;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class UpdateCloses : public ::testing::TestWithParam<CloseCase> {};

// How long a close may take: the update thread's own limit (an installation step under way is
// finished first) and the rest of the teardown.
constexpr DWORD kCloseBoundMs = 30000;

TEST_P(UpdateCloses, EndTheLauncherWithinTheBoundWithNothingHalfWritten) {
    const CloseCase& c = GetParam();
    wxInitializer wx;
    const TwoStepUpdate update = MakeTwoStepUpdate();
    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    ServeTwoStepUpdate(server, update);
    if (c.part == UpdatePart::ManifestDownload) {
        server.Serve("/v/manifest.xml",
                     Manifest(GameStep("2", "p2.upd") + GameStep("3", "p3.upd")) +
                         std::string(4096, ' '));
        server.Fail("/v/manifest.xml", test::HttpFault::Stall);
    }
    if (c.part == UpdatePart::PackageDownload)
        server.Fail("/v/pkg/p2.upd", test::HttpFault::Stall);

    test::TempDir game;
    ASSERT_TRUE(test::StageLauncher(game.path()) && WriteTree(game.path(), update.oldGame) &&
                WriteTree(game.path(), UpdateSettings(server)));
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG", (game / L"boxes.log").c_str());
    SetEnvironmentVariableW(L"LAUNCHER_NO_SERVICE_COMMANDS", L"1");
    test::ChildProcess launcher;
    ASSERT_TRUE(launcher.Start(game / L"launcher.exe", L"", game.path()));
    const HWND window = test::WaitForProcessWindow(launcher.id(), L"UIMainFrame", 60000);
    ASSERT_NE(window, nullptr);

    // Until the update is in the part the case names.
    const auto reached = [&] {
        switch (c.part) {
        case UpdatePart::ManifestDownload:
            return server.AnswerCount("/v/manifest.xml") >= 1;
        case UpdatePart::PackageDownload:
            return server.AnswerCount("/v/pkg/p2.upd") >= 1;
        case UpdatePart::Unpacking:
            return test::FileExists(game / L"temp\\p2\\big.bin");
        case UpdatePart::Merge:
            return test::FileExists(game / L"merge.journal");
        }
        return false;
    };
    const DWORD begin = GetTickCount();
    while (!reached() && GetTickCount() - begin < 60000)
        Sleep(2);
    ASSERT_TRUE(reached()) << "the update never reached that part";

    const DWORD closeAt = GetTickCount();
    DWORD exitCode = 0;
    switch (c.kind) {
    case CloseKind::CloseMessage:
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(launcher.Wait(kCloseBoundMs, &exitCode)) << "still running";
        EXPECT_EQ(exitCode, 0u);
        break;
    case CloseKind::SessionEnd: {
        DWORD_PTR answer = 0;
        EXPECT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                                      SMTO_NORMAL, 5000, &answer),
                  0);
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the launcher held the session";
        EXPECT_NE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP,
                                      SMTO_NORMAL, kCloseBoundMs, &answer),
                  0)
            << "WM_ENDSESSION did not return in time";
        // The workers stopped before it returned: a transfer under way was given up.
        if (c.part == UpdatePart::ManifestDownload || c.part == UpdatePart::PackageDownload) {
            const std::string path =
                c.part == UpdatePart::ManifestDownload ? "/v/manifest.xml" : "/v/pkg/p2.upd";
            const DWORD returned = GetTickCount();
            while (server.ClosedCount(path) < 1 && GetTickCount() - returned < 2000)
                Sleep(5);
            EXPECT_EQ(server.ClosedCount(path), 1) << "the transfer went on after WM_ENDSESSION";
        }
        // Once WM_ENDSESSION has returned, the system may end the process at any moment.
        TerminateProcess(launcher.handle(), 0);
        EXPECT_TRUE(launcher.Wait(10000, &exitCode));
        break;
    }
    case CloseKind::TaskKill: {
        wchar_t system[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        test::ChildProcess taskkill;
        ASSERT_TRUE(taskkill.Start(std::wstring(system) + L"\\taskkill.exe",
                                   L"/pid " + std::to_wstring(launcher.id())));
        DWORD taskkillCode = 0;
        EXPECT_TRUE(taskkill.Wait(kCloseBoundMs, &taskkillCode));
        EXPECT_TRUE(launcher.Wait(kCloseBoundMs, &exitCode)) << "still running";
        EXPECT_EQ(exitCode, 0u);
        break;
    }
    }
    printf("%s: closed %lu ms after the update reached its part\n", c.name,
           static_cast<unsigned long>(GetTickCount() - closeAt));

    // The workers ended by themselves, inside their limits, and nothing crashed.
    const std::string log = update_test::ReadAll(game / L"run.log");
    EXPECT_EQ(log.find("still running at exit"), std::string::npos) << log;
    EXPECT_EQ(log.find("still ending at exit"), std::string::npos) << log;
    EXPECT_EQ(log.find("was still going on at exit"), std::string::npos) << log;
    WIN32_FIND_DATAW found;
    const HANDLE dump = FindFirstFileW((game / L"launcher_crash_*.dmp").c_str(), &found);
    EXPECT_EQ(dump, INVALID_HANDLE_VALUE) << "a crash dump was written";
    if (dump != INVALID_HANDLE_VALUE)
        FindClose(dump);
    EXPECT_EQ(update_test::ReadAll(game / L"boxes.log"), "") << "a box was shown at the close";
    ExpectOldOrNew(game.path(), update, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateKills, UpdateCloses,
    ::testing::Values(
        CloseCase{"closeInManifestDownload", CloseKind::CloseMessage, UpdatePart::ManifestDownload},
        CloseCase{"closeInPackageDownload", CloseKind::CloseMessage, UpdatePart::PackageDownload},
        CloseCase{"closeInUnpacking", CloseKind::CloseMessage, UpdatePart::Unpacking},
        CloseCase{"closeInMerge", CloseKind::CloseMessage, UpdatePart::Merge},
        CloseCase{"sessionEndInManifestDownload", CloseKind::SessionEnd,
                  UpdatePart::ManifestDownload},
        CloseCase{"sessionEndInPackageDownload", CloseKind::SessionEnd,
                  UpdatePart::PackageDownload},
        CloseCase{"sessionEndInUnpacking", CloseKind::SessionEnd, UpdatePart::Unpacking},
        CloseCase{"sessionEndInMerge", CloseKind::SessionEnd, UpdatePart::Merge},
        CloseCase{"taskKillInPackageDownload", CloseKind::TaskKill, UpdatePart::PackageDownload},
        CloseCase{"taskKillInMerge", CloseKind::TaskKill, UpdatePart::Merge}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

} // namespace
