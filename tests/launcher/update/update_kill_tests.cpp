// The launcher killed at any moment of an update (download, extraction, install walk, merge) and
// started again: the next start finishes the update, and the game directory ends exactly as the
// new release, with every index record inside its data file and nothing left over.
#include <gtest/gtest.h>

// winsock2.h (the server's) must come before windows.h.
#include "tests/support/http_server.h"

#include <wx/init.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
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

// The installed index is whole (its header, then whole records) and every record points inside
// the data file. An index that is missing, empty or only a header is not.
bool RecordsInsideData(const std::string& index, const std::string& data) {
    if (index.size() < kHeader.size() + 20 || (index.size() - kHeader.size()) % 20 != 0)
        return false;
    for (size_t at = kHeader.size(); at + 20 <= index.size(); at += 20) {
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

constexpr int kWalkedFiles = 300;

// bigFileSize: the large file of step 2, which sets how long its transfer and unpacking take.
TwoStepUpdate MakeTwoStepUpdate(size_t bigFileSize) {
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
        {L"big.bin", update_test::Pattern(bigFileSize, 7)},
        {L"sub\\b.txt", "new b"},
        {L"del.lst", "old.txt\r\n"},
        {L"data\\login.dat", first.data},
        {L"data\\login.dat.i", first.index},
    };
    // Into a folder the old release has, so that the walk puts them in place one by one.
    for (int i = 0; i < kWalkedFiles; ++i)
        update.step2[L"sub\\f" + std::to_wstring(i) + L".txt"] = "walked " + std::to_string(i);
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
    server.Serve("/list.xml",
                 "<quenda><area name=\"a\"><server name=\"s\" sid=\"1\" "
                 "address=\"10.0.0.1\" port=\"7000\" chargeIp=\"c\"/></area></quenda>");
}

// The recorded Version of a game directory; 0 when version.ini names none of the three.
int RecordedVersion(const std::wstring& game) {
    const std::string versions = update_test::ReadAll(game + L"version.ini");
    // "Version=" at the start of a line: LVersion's line ends with it too.
    const size_t at = versions.find("\nVersion=");
    if (at == std::string::npos)
        return 0;
    const std::string value =
        versions.substr(at + 9, versions.find_first_of("\r\n", at + 9) - at - 9);
    return value == "1" || value == "2" || value == "3" ? std::stoi(value) : 0;
}

// RecordedVersion for a loop that waits while a launcher runs: version.ini is read again only once
// its size or times have changed. Wine refuses to rename a file over one that any process has
// open, whatever its share mode, so each read is a moment in which the launcher's save of
// version.ini would fail.
class VersionWatch {
public:
    explicit VersionWatch(std::wstring game) : game_(std::move(game)) {}

    int Recorded() {
        WIN32_FILE_ATTRIBUTE_DATA now = {};
        if (!GetFileAttributesExW((game_ + L"version.ini").c_str(), GetFileExInfoStandard, &now))
            return version_ = 0;
        if (!read_ || std::memcmp(&now, &seen_, sizeof now) != 0) {
            version_ = RecordedVersion(game_);
            seen_ = now;
            read_ = true;
        }
        return version_;
    }

private:
    const std::wstring game_;
    WIN32_FILE_ATTRIBUTE_DATA seen_ = {};
    bool read_ = false;
    int version_ = 0;
};

// How the launcher ended.
enum class Ending {
    Closed, // asked to close: the install under way ends first
    Killed, // ended from outside at any instruction
};

// What a kill or a close may leave: every file the update replaces holds its old bytes or its new
// ones, the index is whole with every record inside the data file, and a recorded step has its
// files. Only a kill may land between the two renames that put a merged index in place, which
// leave the index as "login.dat.i.prev" alone: the next start puts it back (checked after it).
void ExpectOldOrNew(const std::wstring& game, const TwoStepUpdate& update,
                    const std::string& when, Ending ending) {
    SCOPED_TRACE(when);
    const std::wstring index = game + L"data\\login.dat.i";
    if (!(ending == Ending::Killed && !test::FileExists(index) &&
          test::FileExists(index + L".prev"))) {
        EXPECT_TRUE(RecordsInsideData(update_test::ReadAll(index),
                                      update_test::ReadAll(game + L"data\\login.dat")));
    }
    const std::string a = update_test::ReadAll(game + L"a.txt");
    EXPECT_TRUE(a == "old a" || a == "new a") << a;
    const std::wstring big = game + L"big.bin";
    if (test::FileExists(big)) {
        EXPECT_TRUE(update_test::ReadAll(big) == update.step2.at(L"big.bin"))
            << "big.bin cut short";
    }
    if (RecordedVersion(game) != 1) {
        EXPECT_EQ(a, "new a") << "a step was recorded without its files";
        EXPECT_TRUE(test::FileExists(big)) << "a step was recorded without its files";
    }
}

// Starts the game directory's launcher. Under Wine, a start right after a kill can be refused
// now and then (the killed process is still being torn down); that is not what the test is
// about, so a refused start is tried again a few times, each refusal named in the output.
bool StartLauncher(test::ChildProcess& launcher, const std::wstring& game) {
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (launcher.Start(game + L"launcher.exe", L"", game))
            return true;
        printf("starting the launcher was refused (attempt %d, error %lu)\n", attempt,
               static_cast<unsigned long>(GetLastError()));
        fflush(stdout);
        Sleep(500 * attempt);
    }
    return false;
}

// The parts of an update a kill is aimed at, all in step 2: its package's transfer, the unpacking
// of its large file, the walk through its many small files, and the merge of its index.
enum class KillPart { Download, Extraction, Walk, Merge };

const char* PartName(KillPart part) {
    switch (part) {
    case KillPart::Download:
        return "download";
    case KillPart::Extraction:
        return "extraction";
    case KillPart::Walk:
        return "walk";
    case KillPart::Merge:
        return "merge";
    }
    return "";
}

uint64_t SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

int FilesIn(const std::wstring& dir) {
    int count = 0;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((dir + L"*.txt").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do
        ++count;
    while (FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

// The installed index and data file of each release, by version: 1, the old one; 2 and 3, after
// each step's merge by the launcher's own merge on a clean copy.
struct ReleasePairs {
    std::map<int, std::pair<std::string, std::string>> byVersion;
};

// The pairs of the update's releases; reference is left holding the last release's game files.
ReleasePairs PairsOf(const TwoStepUpdate& update, const test::TempDir& reference) {
    ReleasePairs pairs;
    EXPECT_TRUE(WriteTree(reference.path(), update.oldGame));
    const auto keepPair = [&](int version) {
        pairs.byVersion[version] = {update_test::ReadAll(reference / L"data\\login.dat.i"),
                                    update_test::ReadAll(reference / L"data\\login.dat")};
    };
    keepPair(1);
    int version = 1;
    for (const Files* step : {&update.step2, &update.step3}) {
        test::TempDir unpacked;
        EXPECT_TRUE(WriteTree(unpacked.path(), *step));
        EXPECT_TRUE(MergeDataFiles(wxString(unpacked / L"data\\login.dat.i"),
                                   wxString(reference / L"data\\login.dat.i")));
        EXPECT_TRUE(CommitDataMerge(wxString(reference / L"data\\login.dat.i")));
        keepPair(++version);
    }
    return pairs;
}

// The index and the data file are exactly the pair of the recorded release: every record points
// at its own bytes of that release, none at another's.
void ExpectPairOfRecordedRelease(const std::wstring& game, const ReleasePairs& pairs,
                                 const std::string& when) {
    SCOPED_TRACE(when);
    const int version = RecordedVersion(game);
    ASSERT_NE(pairs.byVersion.count(version), 0u) << "no known version recorded";
    const std::string index = update_test::ReadAll(game + L"data\\login.dat.i");
    const std::string data = update_test::ReadAll(game + L"data\\login.dat");
    const auto& [releaseIndex, releaseData] = pairs.byVersion.at(version);
    EXPECT_TRUE(index == releaseIndex)
        << "the index is not release " << version << "'s (" << index.size() << " bytes, "
        << releaseIndex.size() << " expected)";
    EXPECT_TRUE(data == releaseData)
        << "the data file is not release " << version << "'s (" << data.size() << " bytes, "
        << releaseData.size() << " expected)";
}

// Every game file of the update (the data pair aside, which ExpectPairOfRecordedRelease reads
// through its index) holds exactly what the recorded release gives it: no file of a later step,
// none of an earlier one left.
void ExpectFilesOfRecordedRelease(const std::wstring& game, const TwoStepUpdate& update,
                                  const std::string& when) {
    SCOPED_TRACE(when);
    const int version = RecordedVersion(game);
    Files release = update.oldGame;
    const Files* steps[] = {&update.step2, &update.step3};
    for (int step = 0; step + 1 < version && step < 2; ++step) {
        for (const auto& [name, bytes] : *steps[step])
            release[name] = bytes;
        if (step == 0)
            release.erase(L"old.txt"); // step 2's delete list
    }
    std::set<std::wstring> names;
    for (const Files* files : {&update.oldGame, &update.step2, &update.step3}) {
        for (const auto& [name, bytes] : *files)
            names.insert(name);
    }
    for (const std::wstring& name : names) {
        if (name.rfind(L"data\\", 0) == 0 || name == L"del.lst")
            continue;
        const auto wanted = release.find(name);
        const bool present = test::FileExists(game + name);
        if (wanted == release.end()) {
            EXPECT_FALSE(present) << test::Narrow(name) << " is there at release " << version;
        } else {
            EXPECT_TRUE(present && update_test::ReadAll(game + name) == wanted->second)
                << test::Narrow(name) << " is not release " << version << "'s";
        }
    }
}

TEST(UpdateKills, AKilledLauncherRestartsOnExactlyOneReleaseAndLaterFinishesTheUpdate) {
    wxInitializer wx;
    // Kills are aimed by the bytes received and unpacked: a large file of 16 MB does.
    const TwoStepUpdate update = MakeTwoStepUpdate(16u << 20);
    const Files& oldGame = update.oldGame;
    const Files& step2 = update.step2;
    const Files& step3 = update.step3;

    // The new release, and the index pair of each release on the way.
    test::TempDir reference;
    const ReleasePairs pairs = PairsOf(update, reference);
    ASSERT_FALSE(HasFailure());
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
    const uint64_t packageSize = ZipOf(step2).size();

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

    // Each kill is aimed at a part of step 2, at a random point of it: a share of the package
    // received, of the large file unpacked, of the small files walked, of the data file's growth.
    const uint64_t oldDataSize = pairs.byVersion.at(1).second.size();
    const uint64_t newDataSize = pairs.byVersion.at(2).second.size();
    const auto inPart = [&](KillPart part, double share) {
        switch (part) {
        case KillPart::Download:
            return SizeOf(game + L"temp\\p2.upd.download") >= share * packageSize;
        case KillPart::Extraction:
            return SizeOf(game + L"temp\\p2\\big.bin") >= share * step2.at(L"big.bin").size();
        case KillPart::Walk:
            // The old release's b.txt, and the walked files so far.
            return FilesIn(game + L"sub\\") >= 1 + std::max(1, int(share * kWalkedFiles));
        case KillPart::Merge:
            return test::FileExists(game + L"merge.journal") &&
                   SizeOf(game + L"data\\login.dat") >=
                       oldDataSize + share * (newDataSize - oldDataSize);
        }
        return false;
    };

    std::mt19937 random(20261217);
    std::uniform_real_distribution<double> shares(0.02, 0.98);
    constexpr int kKillsPerPart = 8;
    std::map<KillPart, int> landed;
    for (int kill = 0; kill < 4 * kKillsPerPart; ++kill) {
        const KillPart part = static_cast<KillPart>(kill % 4);
        const double share = shares(random);
        // Every kill meets step 2: a directory past it starts again from the old release.
        if (RecordedVersion(game) != 1) {
            ASSERT_TRUE(stageOldGame());
        }
        ServeTwoStepUpdate(server, update);
        test::ChildProcess launcher;
        ASSERT_TRUE(StartLauncher(launcher, game));
        const DWORD start = GetTickCount();
        bool reached = false;
        VersionWatch versions(game);
        while (!(reached = inPart(part, share)) && versions.Recorded() == 1 &&
               WaitForSingleObject(launcher.handle(), 0) == WAIT_TIMEOUT &&
               GetTickCount() - start < 120000)
            Sleep(1);
        TerminateProcess(launcher.handle(), 9);
        DWORD exitCode = 0;
        ASSERT_TRUE(launcher.Wait(30000, &exitCode));
        landed[part] += reached;
        const std::string when = std::string("after the kill in the ") + PartName(part) + " at " +
                                 std::to_string(int(share * 100)) + "%";
        printf("kill %d in the %s at %d%%: %s\n", kill, PartName(part), int(share * 100),
               reached ? "landed" : "missed (the part was over before it was seen)");
        fflush(stdout);
        ExpectOldOrNew(game, update, when, Ending::Killed);

        // The next start, with the update's data unreadable: what the kill left is settled
        // before anything else, and the update then stops at its first package; Enter Game
        // comes back right after the run log says so, on the pair of the recorded release.
        for (const char* package : {"/v/pkg/p2.upd", "/v/pkg/p3.upd"})
            server.Serve(package, "this is not an update package");
        DeleteFileW((game + L"run.log").c_str());
        test::ChildProcess restarted;
        ASSERT_TRUE(StartLauncher(restarted, game));
        const DWORD restart = GetTickCount();
        bool stopped = false;
        while (!(stopped = update_test::ReadAll(game + L"run.log")
                               .find("the update stopped after a package that was not installed") !=
                           std::string::npos) &&
               GetTickCount() - restart < 60000)
            Sleep(20);
        EXPECT_TRUE(stopped) << "the restart did not stop at the unreadable package: "
                             << update_test::ReadAll(game + L"run.log");
        ExpectPairOfRecordedRelease(game, pairs, "restarted " + when);
        ExpectFilesOfRecordedRelease(game, update, "restarted " + when);
        const HWND window = test::WaitForProcessWindow(restarted.id(), L"UIMainFrame", 10000);
        EXPECT_NE(window, nullptr);
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(restarted.Wait(30000, &exitCode)) << "the restarted launcher did not close";
        if (HasFailure())
            break;
    }
    for (const auto& [part, count] : landed) {
        printf("%d kills landed in the %s\n", count, PartName(part));
        EXPECT_GE(count, kKillsPerPart / 2) << "too few kills landed in the " << PartName(part);
    }

    // The last start finishes, however the kills left the directory, and is closed as a player
    // closes it once the update is over and the server list has arrived.
    ServeTwoStepUpdate(server, update);
    {
        test::ChildProcess launcher;
        ASSERT_TRUE(StartLauncher(launcher, game));
        const DWORD start = GetTickCount();
        VersionWatch versions(game);
        while (!(versions.Recorded() == 3 && test::FileExists(game + L"ServerList.xml")) &&
               GetTickCount() - start < 120000)
            Sleep(100);
        EXPECT_EQ(RecordedVersion(game), 3) << update_test::ReadAll(game + L"run.log");
        const HWND window = test::WaitForProcessWindow(launcher.id(), L"UIMainFrame", 10000);
        EXPECT_NE(window, nullptr);
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        DWORD exitCode = 0;
        EXPECT_TRUE(launcher.Wait(60000, &exitCode)) << "the launcher did not close";
    }

    Files after;
    ListFiles(game, L"", &after);
    // The launcher's own files.
    for (const wchar_t* own :
         {L"launcher.exe", L"LiveUpdate.dll", L"bt.dat", L"Do.ini", L"version.ini", L"vuRuze.exe",
          L"vuRuze.dll", L"run.log", L"ServerList.xml", L"qd.ini", L"resolution.ini"})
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

// A step of two packages, killed while the second one downloads: the first is staged and nothing
// of the step is in the game, which stays on its release. The next start stages the first again
// from the package it kept (not fetched again), continues the second where the kill cut it, and
// commits the whole step.
TEST(UpdateKills, AStepKilledInItsSecondDownloadResumesItAndCommitsTheWholeStep) {
    const std::string first = ZipOf({{L"a.txt", "new a"}, {L"sub\\b.txt", "new b"}});
    // The pattern does not deflate: the second package is as large as its file.
    const std::string second = ZipOf({{L"big.bin", update_test::Pattern(6u << 20, 11)}});
    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    const auto item = [](const char* name, const std::string& bytes) {
        return std::string("<item name=\"") + name + "\" local=\"temp\" url=\"pkg/" + name +
               "\" hash=\"" + update_test::Md5Of(bytes) + "\" size=\"" +
               std::to_string(bytes.size()) + "\"/>";
    };
    server.Serve("/v/manifest.xml",
                 Manifest("<patch><version value=\"2\"/><files url=\"" +
                          test::Narrow(server.Url("/v/list2.xml")) + "\"/></patch>"));
    server.Serve("/v/list2.xml", "<list>" + item("p1.upd", first) + item("p2.upd", second) +
                                     "</list>");
    server.Serve("/v/pkg/p1.upd", first);
    server.Serve("/v/pkg/p2.upd", second);

    test::TempDir game;
    Files settings = UpdateSettings(server);
    // 1 MB/s: the second package takes six seconds, long enough to be cut in its middle.
    settings[L"resolution.ini"] =
        "[Setting]\r\nResolution=1\r\nFullScreen=0\r\nDownloadLimit=1\r\n";
    ASSERT_TRUE(test::StageLauncher(game.path()) &&
                WriteTree(game.path(), {{L"a.txt", "old a"}, {L"sub\\b.txt", "old b"}}) &&
                WriteTree(game.path(), settings));
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG", (game / L"boxes.log").c_str());
    SetEnvironmentVariableW(L"LAUNCHER_NO_SERVICE_COMMANDS", L"1");

    test::ChildProcess launcher;
    ASSERT_TRUE(StartLauncher(launcher, game.path()));
    const std::wstring partial = game / L"temp\\p2.upd.download";
    const DWORD start = GetTickCount();
    while (SizeOf(partial) < second.size() * 2 / 5 &&
           WaitForSingleObject(launcher.handle(), 0) == WAIT_TIMEOUT &&
           GetTickCount() - start < 60000)
        Sleep(5);
    TerminateProcess(launcher.handle(), 9);
    DWORD exitCode = 0;
    ASSERT_TRUE(launcher.Wait(30000, &exitCode));
    const uint64_t cutAt = SizeOf(partial);
    ASSERT_GE(cutAt, second.size() * 2 / 5) << "the kill did not land in the second download";
    ASSERT_LT(cutAt, second.size()) << "the second package had arrived whole";
    // The first package was staged, and is not in the game.
    EXPECT_EQ(update_test::ReadAll(game / L"a.txt"), "old a");
    EXPECT_EQ(update_test::ReadAll(game / L"sub\\b.txt"), "old b");
    EXPECT_FALSE(test::FileExists(game / L"big.bin"));
    EXPECT_EQ(RecordedVersion(game.path()), 1);
    const uint64_t sentBefore = server.BodyBytesSent("/v/pkg/p2.upd");

    test::ChildProcess restarted;
    ASSERT_TRUE(StartLauncher(restarted, game.path()));
    VersionWatch versions(game.path());
    const DWORD restart = GetTickCount();
    while (versions.Recorded() != 2 && GetTickCount() - restart < 120000)
        Sleep(20);
    EXPECT_EQ(RecordedVersion(game.path()), 2) << update_test::ReadAll(game / L"run.log");
    EXPECT_EQ(update_test::ReadAll(game / L"a.txt"), "new a");
    EXPECT_EQ(update_test::ReadAll(game / L"sub\\b.txt"), "new b");
    EXPECT_TRUE(update_test::ReadAll(game / L"big.bin") == update_test::Pattern(6u << 20, 11));
    EXPECT_EQ(server.RequestCount("/v/pkg/p1.upd"), 1) << "the kept first package was fetched again";
    // The restart asks for what the disk did not hold; of what it held, at most a tenth of the
    // package and a megabyte is sent again.
    const uint64_t sentAfter = server.BodyBytesSent("/v/pkg/p2.upd") - sentBefore;
    printf("the second package: %llu of %zu bytes on disk at the kill, %llu sent after the "
           "restart\n",
           static_cast<unsigned long long>(cutAt), second.size(),
           static_cast<unsigned long long>(sentAfter));
    EXPECT_LE(sentAfter, (second.size() - cutAt) + second.size() / 10 + (1u << 20))
        << "the second package was not continued";
    const HWND window = test::WaitForProcessWindow(restarted.id(), L"UIMainFrame", 10000);
    EXPECT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(restarted.Wait(30000, &exitCode));
    EXPECT_EQ(update_test::ReadAll(game / L"boxes.log"), "")
        << "a box was shown; run.log: " << update_test::ReadAll(game / L"run.log");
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

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateCloses : public ::testing::TestWithParam<CloseCase> {};

// The release pairs of the close cases' update, computed once: they do not depend on the size of
// its large file.
const ReleasePairs& ClosePairs() {
    static const ReleasePairs pairs = [] {
        test::TempDir reference;
        return PairsOf(MakeTwoStepUpdate(1), reference);
    }();
    return pairs;
}

// How long a close may take: the update thread's own limit (an installation step under way is
// finished first) and the rest of the teardown.
constexpr DWORD kCloseBoundMs = 30000;

TEST_P(UpdateCloses, EndTheLauncherWithinTheBoundWithNothingHalfWritten) {
    const CloseCase& c = GetParam();
    wxInitializer wx;
    // Closes are sent when a part begins: a large file of 48 MB keeps its transfer and unpacking
    // going while the close arrives.
    const TwoStepUpdate update = MakeTwoStepUpdate(48u << 20);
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
        EXPECT_NE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_NORMAL,
                                      kCloseBoundMs, &answer),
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
    ExpectOldOrNew(game.path(), update, c.name, Ending::Closed);
    // A close lets the install under way end and starts none after it: the index pair is the
    // old release's, or step 2's once its merge ended (recorded or not), never a mix.
    const std::string index = update_test::ReadAll(game / L"data\\login.dat.i");
    const std::string data = update_test::ReadAll(game / L"data\\login.dat");
    const ReleasePairs& pairs = ClosePairs();
    const bool oldPair = std::make_pair(index, data) == pairs.byVersion.at(1);
    const bool newPair = std::make_pair(index, data) == pairs.byVersion.at(2);
    EXPECT_TRUE(oldPair || newPair) << "the index pair (" << index.size() << " and " << data.size()
                                    << " bytes) is neither the old release's nor step 2's";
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
