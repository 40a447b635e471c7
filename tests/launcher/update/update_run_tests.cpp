// The whole update as the launcher runs it: the launcher window in a staged directory with the
// real LiveUpdate.dll, its update thread against a loopback update server, real ZIP packages.
#include <gtest/gtest.h>

// winsock2.h (the server's) must come before windows.h.
#include "tests/support/http_server.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/download.h"
#include "launcher/config/version_config.h"
#include "launcher/run_log.h"
#include "tests/launcher/launcher_window_child.h"
#include "tests/launcher/update/update_test_support.h"
#include "tests/support/import_slot.h"
#include "tests/support/test_support.h"

namespace {

using test::LauncherWindowChild;
using update_test::GameStep;
using update_test::Le32;
using update_test::Manifest;
using update_test::Md5Of;

std::string ReadText(const std::wstring& path) {
    std::string text;
    test::ReadFileBytes(path, &text);
    return text;
}

// The staged launcher directory of an update run: the patch module, the settings pointing at the
// loopback server, version.ini, the protection-service files.
struct UpdateSite {
    test::HttpServer server;

    bool Start() { return server.Start(); }

    void Stage(const test::TempDir& dir, const std::string& version,
               bool withModule = true) const {
        if (withModule) {
            ASSERT_TRUE(CopyFileW(test::PatchModuleFile().c_str(),
                                  (dir / L"LiveUpdate.dll").c_str(), FALSE));
        }
        const std::string doIni = "[Addr]\r\nUpdateVersionUrl1=" +
                                  test::Narrow(server.Url("/v/manifest.xml")) + "\r\n";
        ASSERT_TRUE(test::WriteFileBytes(dir / L"Do.ini", doIni));
        ASSERT_TRUE(test::WriteFileBytes(
            dir / L"version.ini", "[Version]\r\nVersion=" + version + "\r\nLVersion=1\r\n"));
        ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.exe", "service"));
        ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.dll", "service library"));
    }
};

// In the staged child: the launcher window with its update thread, prepared.
struct UpdatingLauncher {
    LauncherWindowChild child;

    UpdatingLauncher() {
        child.window().StartUpdateThread();
        EXPECT_TRUE(child.PumpUntilPrepared());
    }
    LauncherFrameWnd& window() { return child.window(); }
    // Pumps until the update thread has decided: Enter Game was enabled or the update ended.
    bool PumpUntilEnterGameEnabled(DWORD timeoutMs = 60000) {
        return child.PumpUntil(
            [this] { return window().enterGameBtn != nullptr && window().enterGameBtn->IsEnabled(); },
            timeoutMs);
    }
};

TEST(UpdateRun, CurrentGameEnablesEnterGameAndClearsTheTempFolder) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Serve("/v/manifest.xml", Manifest(GameStep("3", "p3.upd")));
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, "3");
                ASSERT_TRUE(CreateDirectoryW((dir / L"temp").c_str(), nullptr));
                ASSERT_TRUE(test::WriteFileBytes(dir / L"temp\\left.upd", "left over"));
            },
            [&](const test::TempDir& dir) {
                EXPECT_FALSE(test::DirectoryExists(dir / L"temp"));
                EXPECT_EQ(site.server.RequestCount("/v/pkg/p3.upd"), 0);
            }))
        return;
    UpdatingLauncher launcher;
    EXPECT_TRUE(launcher.PumpUntilEnterGameEnabled());
    EXPECT_FALSE(launcher.window().needUpdate);
}

TEST(UpdateRun, WithoutThePatchModuleTheGameCountsAsCurrent) {
    // A first run (Version "0.0") also loses its "data" folder, module or not.
    if (test::RanStaged(
            [](const test::TempDir& dir) {
                UpdateSite site; // never started: no module asks it
                site.Stage(dir, "0.0", /*withModule=*/false);
                ASSERT_TRUE(CreateDirectoryW((dir / L"data").c_str(), nullptr));
                ASSERT_TRUE(test::WriteFileBytes(dir / L"data\\stale.bin", "stale"));
            },
            [](const test::TempDir& dir) { EXPECT_FALSE(test::DirectoryExists(dir / L"data")); }))
        return;
    UpdatingLauncher launcher;
    EXPECT_TRUE(launcher.PumpUntilEnterGameEnabled());
}

TEST(UpdateRun, InstallsAPackageAndStoresTheNewVersion) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Serve("/v/manifest.xml", Manifest(GameStep("2", "p2.upd")));
    site.server.Serve("/v/pkg/p2.upd", test::ZipBytes({{"a.txt", "new a"},
                                              {"sub/", ""},
                                              {"sub/b.txt", "new b"},
                                              {"del.lst", "old.txt gone.txt\r\n"}}));
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, "1");
                ASSERT_TRUE(test::WriteFileBytes(dir / L"a.txt", "old a"));
                ASSERT_TRUE(test::WriteFileBytes(dir / L"old.txt", "to be deleted"));
            },
            [&](const test::TempDir& dir) {
                EXPECT_EQ(ReadText(dir / L"a.txt"), "new a");
                EXPECT_EQ(ReadText(dir / L"sub\\b.txt"), "new b");
                EXPECT_FALSE(test::FileExists(dir / L"old.txt"));
                EXPECT_FALSE(test::FileExists(dir / L"del.lst"));
                EXPECT_FALSE(test::DirectoryExists(dir / L"temp"));
                EXPECT_NE(ReadText(dir / L"version.ini").find("Version=2"), std::string::npos);
            }))
        return;
    UpdatingLauncher launcher;
    // No server list and so no pick: the update ends with Enter Game disabled, needUpdate clear.
    EXPECT_TRUE(launcher.child.PumpUntil(
        [&] { return VersionConfig::Instance().version == "2" && !launcher.window().needUpdate; },
        60000));
}

// The game's a.txt cannot be flushed to disk: FlushFileBuffers fails for it, as on a disk that
// reports an error, through this program's import of it (the launcher's code is linked in).
class UnflushableFile {
public:
    explicit UnflushableFile(std::wstring path) {
        // The path as the system names an open file: without its drive.
        path_ = path.substr(path.find(L'\\'));
        CharLowerBuffW(path_.data(), static_cast<DWORD>(path_.size()));
        EXPECT_TRUE(redirect_.redirected());
    }

    static int refused() { return refused_; }

private:
    static BOOL WINAPI Flush(HANDLE file) {
        alignas(FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + 2 * MAX_PATH];
        auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
        if (GetFileInformationByHandleEx(file, FileNameInfo, info, sizeof buffer)) {
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
            if (name == path_) {
                ++refused_;
                SetLastError(ERROR_IO_DEVICE);
                return FALSE;
            }
        }
        return original_(file);
    }

    static inline decltype(&FlushFileBuffers) original_ = nullptr;
    static inline std::wstring path_;
    static inline std::atomic<int> refused_{0};
    const test::ImportRedirect<decltype(&FlushFileBuffers)> redirect_{"FlushFileBuffers", &Flush,
                                                                      &original_};
};

// A staged file of the step cannot be flushed to disk: the step is not committed, nothing of the
// game changes, and the run log says why.
TEST(UpdateRun, AStepWhoseFilesCannotBeFlushedIsNotRecorded) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Serve("/v/manifest.xml", Manifest(GameStep("2", "p2.upd")));
    site.server.Serve("/v/pkg/p2.upd", test::ZipBytes({{"a.txt", "new a"}, {"b.txt", "new b"}}));
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, "1");
                ASSERT_TRUE(test::WriteFileBytes(dir / L"a.txt", "old a"));
            },
            [&](const test::TempDir& dir) {
                EXPECT_NE(ReadText(dir / L"version.ini").find("Version=1\r"), std::string::npos);
                EXPECT_EQ(ReadText(dir / L"a.txt"), "old a");
                EXPECT_FALSE(test::FileExists(dir / L"b.txt"));
                EXPECT_NE(ReadText(dir / L"run.log")
                              .find("cannot be flushed: error 1117); the game stays as it was"),
                          std::string::npos)
                    << ReadText(dir / L"run.log");
            }))
        return;
    UnflushableFile unflushable(test::ProgramDirectory() + L"update.stage\\files\\a.txt");
    UpdatingLauncher launcher;
    EXPECT_TRUE(launcher.child.PumpUntil([&] { return !launcher.window().UpdateThreadRunning(); },
                                         60000));
    EXPECT_GE(UnflushableFile::refused(), 1) << "the step's a.txt was never flushed";
    EXPECT_EQ(VersionConfig::Instance().version, "1");
    RunLogFlushPending();
}

// What a staged update run leaves in its folder besides the game's files, sorted as text: the
// test program, the launcher's and the module's files, settings and run log, the "data" folder.
std::vector<std::wstring> StagedLauncherFiles() {
    return {L"Do.ini",  L"LiveUpdate.dll", L"bt.dat",      L"data",     L"resolution.ini",
            L"run.log", L"update_run_tests.exe", L"version.ini", L"vuRuze.dll", L"vuRuze.exe"};
}

// An installed record (20 bytes) or, with a target, an update record (24 bytes).
std::string IndexRecord(uint32_t offset, uint32_t length, const std::string& target = "") {
    return Le32(offset) + Le32(length) + std::string(12, '\x07') + target;
}

TEST(UpdateRun, ADataFileIsMergedAndNothingOfTheMergeStaysOnceTheStepIsRecorded) {
    const std::string header(136, 'h');
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Serve("/v/manifest.xml", Manifest(GameStep("2", "p2.upd")));
    // Entry 1 grows from 4 to 6 bytes: its new bytes are appended.
    site.server.Serve("/v/pkg/p2.upd",
                      test::ZipBytes({{"data/", ""},
                             {"data/login.dat", "CCCCCC"},
                             {"data/login.dat.i", header + IndexRecord(0, 6, Le32(1))}}));
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, "1");
                ASSERT_TRUE(CreateDirectoryW((dir / L"data").c_str(), nullptr));
                ASSERT_TRUE(test::WriteFileBytes(dir / L"data\\login.dat", "AAAABBBB"));
                ASSERT_TRUE(test::WriteFileBytes(dir / L"data\\login.dat.i",
                                                 header + IndexRecord(0, 4) + IndexRecord(4, 4)));
            },
            [&](const test::TempDir& dir) {
                EXPECT_EQ(ReadText(dir / L"data\\login.dat"), "AAAABBBBCCCCCC");
                EXPECT_EQ(ReadText(dir / L"data\\login.dat.i"),
                          header + IndexRecord(0, 4) + IndexRecord(8, 6));
                // The merge's undo, journal, staged index and data are all gone: the folders
                // hold the game's files and the launcher's own (the module works in
                // "data\xxurlw"), nothing else.
                EXPECT_EQ(test::FolderContents(dir / L"data"),
                          (std::vector<std::wstring>{L"login.dat", L"login.dat.i", L"xxurlw"}));
                EXPECT_EQ(test::FolderContents(dir.path()), StagedLauncherFiles());
            }))
        return;
    UpdatingLauncher launcher;
    EXPECT_TRUE(launcher.child.PumpUntil([&] { return !launcher.window().UpdateThreadRunning(); },
                                         60000));
    EXPECT_EQ(VersionConfig::Instance().version, "2");
}

TEST(UpdateRun, ADamagedPackageIsReportedAndItsVersionIsNotRecorded) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Serve("/v/manifest.xml", Manifest(GameStep("2", "p2.upd")));
    std::string damaged = test::ZipBytes({{"a.txt", std::string(4096, 'a')}});
    damaged[40] ^= 0x55; // inside the deflated data of the one entry
    site.server.Serve("/v/pkg/p2.upd", damaged);
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, "1");
                ASSERT_TRUE(test::WriteFileBytes(dir / L"a.txt", "old a"));
            },
            [&](const test::TempDir& dir) {
                EXPECT_EQ(ReadText(dir / L"a.txt"), "old a");
                EXPECT_NE(ReadText(dir / L"run.log").find("unzip files failure!"),
                          std::string::npos);
                EXPECT_NE(ReadText(dir / L"version.ini").find("Version=1"), std::string::npos);
            }))
        return;
    UpdatingLauncher launcher;
    EXPECT_TRUE(launcher.child.PumpUntil([&] { return !launcher.window().UpdateThreadRunning(); },
                                         60000));
    EXPECT_FALSE(launcher.window().needUpdate);
    EXPECT_EQ(VersionConfig::Instance().version, "1");
}

// Each check of a dead server makes the module's ten attempts, themselves spaced; between two
// checks the launcher pauses, longer each time: at least 150 ms after the first check and 300 ms
// after the second (each pause is drawn between half and all of 300 ms, then 600 ms). Without
// those pauses a dead server is asked again as soon as the module is loaded once more.
TEST(UpdateRun, ADeadUpdateServerIsAskedAtAGrowingPaceAndClosingEndsTheThreadAtOnce) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Fail("/v/manifest.xml", test::HttpFault::NotFound);
    std::vector<DWORD> arrivals;
    if (test::RanStaged([&](const test::TempDir& dir) { site.Stage(dir, "1"); },
                        [&](const test::TempDir&) {
                            arrivals = site.server.Arrivals("/v/manifest.xml");
                        })) {
        ASSERT_GE(arrivals.size(), size_t{3 * kDownloadAttempts});
        for (size_t check = 1; check <= 2; ++check) {
            const size_t next = check * kDownloadAttempts; // the next check's first request
            EXPECT_GE(arrivals[next] - arrivals[next - 1], DWORD{150} << (check - 1))
                << "no pause after check " << check;
        }
        return;
    }
    UpdatingLauncher launcher;
    // Until three checks have failed, each written to the run log once its attempts are over.
    const auto failedChecks = [] {
        const std::string log = ReadText(test::ProgramDirectory() + L"run.log");
        int count = 0;
        for (size_t at = log.find("can not connect update server!"); at != std::string::npos;
             at = log.find("can not connect update server!", at + 1))
            ++count;
        return count;
    };
    EXPECT_TRUE(launcher.child.PumpUntil(
        [&] {
            RunLogFlushPending();
            return failedChecks() >= 3;
        },
        90000));
    const DWORD start = GetTickCount();
    EXPECT_TRUE(launcher.window().FinishUpdateThread());
    EXPECT_LT(GetTickCount() - start, 2000u);
}

TEST(UpdateRun, ClosingDuringAStalledDownloadEndsTheThreadWithoutInstallingAnything) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Serve("/v/manifest.xml", Manifest(GameStep("2", "p2.upd")));
    site.server.Serve("/v/pkg/p2.upd", test::ZipBytes({{"a.txt", std::string(1 << 20, 'a')}}));
    site.server.Fail("/v/pkg/p2.upd", test::HttpFault::Stall);
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, "1");
                ASSERT_TRUE(test::WriteFileBytes(dir / L"a.txt", "old a"));
            },
            [&](const test::TempDir& dir) {
                EXPECT_EQ(ReadText(dir / L"a.txt"), "old a");
                EXPECT_NE(ReadText(dir / L"version.ini").find("Version=1"), std::string::npos);
            }))
        return;
    UpdatingLauncher launcher;
    // The module downloads beside the target under a name of its own.
    ASSERT_TRUE(launcher.child.PumpUntil(
        [] { return test::FileExists(test::ProgramDirectory() + L"temp\\p2.upd.download"); },
        30000));
    launcher.child.Pump(1000);
    const DWORD start = GetTickCount();
    EXPECT_TRUE(launcher.window().FinishUpdateThread());
    EXPECT_LT(GetTickCount() - start, 10000u);
}

// A manifest that never finishes arriving does not hold the launcher's close: the module's
// transfers of documents ask the launcher whether to go on, as its package transfers do.
TEST(UpdateRun, ClosingDuringAStalledManifestEndsTheThreadAtOnce) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Serve("/v/manifest.xml", Manifest(GameStep("2", "p2.upd")) + std::string(4096, ' '));
    site.server.Fail("/v/manifest.xml", test::HttpFault::Stall);
    if (test::RanStaged([&](const test::TempDir& dir) { site.Stage(dir, "1"); },
                        [&](const test::TempDir& dir) {
                            EXPECT_EQ(ReadText(dir / L"run.log").find("still running at exit"),
                                      std::string::npos);
                            EXPECT_LE(site.server.RequestCount("/v/manifest.xml"), 1)
                                << "an abandoned transfer is not tried again";
                        }))
        return;
    UpdatingLauncher launcher;
    // The module receives the manifest into a file of its working folder, created as the
    // transfer starts; the transfer then hangs.
    ASSERT_TRUE(launcher.child.PumpUntil(
        [] { return test::FileExists(test::ProgramDirectory() + L"data\\xxurlw\\test.gps"); },
        30000));
    const DWORD start = GetTickCount();
    EXPECT_TRUE(launcher.window().FinishUpdateThread());
    EXPECT_LT(GetTickCount() - start, 5000u);
    RunLogFlushPending();
}

// An unsigned manifest of 3.85 MB of nested elements is measured and dropped before wxWidgets
// parses it: the check fails at once, as for a server that cannot be reached, and the launcher's
// usual retry follows; the thread ends at once when the launcher closes. Parsed, it held the update
// thread for a minute and more, and freeing its tree overflows the stack.
TEST(UpdateRun, AManifestNestedHalfAMillionDeepFailsTheCheckAtOnce) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    std::string nested = "<Update>";
    for (int i = 0; i < 550000; ++i)
        nested += "<a>";
    for (int i = 0; i < 550000; ++i)
        nested += "</a>";
    site.server.Serve("/v/manifest.xml", nested + Manifest(GameStep("2", "p2.upd")).substr(8));
    if (test::RanStaged([&](const test::TempDir& dir) { site.Stage(dir, "1"); },
                        [&](const test::TempDir& dir) {
                            EXPECT_NE(ReadText(dir / L"version.ini").find("Version=1"),
                                      std::string::npos);
                            EXPECT_EQ(site.server.RequestCount("/v/pkg/p2.upd"), 0);
                            EXPECT_EQ(ReadText(dir / L"run.log").find("still running at exit"),
                                      std::string::npos);
                        }))
        return;
    UpdatingLauncher launcher;
    const DWORD start = GetTickCount();
    EXPECT_TRUE(launcher.child.PumpUntil(
        [&] {
            RunLogFlushPending();
            return ReadText(test::ProgramDirectory() + L"run.log")
                       .find("can not connect update server!") != std::string::npos;
        },
        20000))
        << "the check has not failed after " << GetTickCount() - start << " ms";
    const DWORD closing = GetTickCount();
    EXPECT_TRUE(launcher.window().FinishUpdateThread());
    EXPECT_LT(GetTickCount() - closing, 5000u);
    RunLogFlushPending();
}

// A package that cannot be installed ends the run's installing: the next step's package is not
// installed (its transfer is abandoned, with no box for the player), no step is recorded, and
// Enter Game comes back only once the module's Update has returned.
TEST(UpdateRun, APackageThatFailsToInstallStopsTheRunAndEnterGameWaitsForItsEnd) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Serve("/v/manifest.xml", Manifest(GameStep("2", "p2.upd") + GameStep("3", "p3.upd")));
    const std::string p2 = test::ZipBytes({{"a.txt", "new a"}, {"b.txt", std::string(1000, 'b')}});
    site.server.Serve("/v/pkg/p2.upd", p2.substr(0, p2.size() / 2)); // does not unzip
    // Had the run gone on, the next package's transfer would hang here for a long time.
    site.server.Serve("/v/pkg/p3.upd", test::ZipBytes({{"c.txt", std::string(1 << 20, 'c')}}));
    site.server.Fail("/v/pkg/p3.upd", test::HttpFault::Stall);
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, "1");
                ASSERT_TRUE(test::WriteFileBytes(dir / L"a.txt", "old a"));
            },
            [&](const test::TempDir& dir) {
                EXPECT_EQ(ReadText(dir / L"a.txt"), "old a");
                EXPECT_FALSE(test::FileExists(dir / L"c.txt"));
                EXPECT_NE(ReadText(dir / L"version.ini").find("Version=1\r"), std::string::npos);
                const std::string log = ReadText(dir / L"run.log");
                EXPECT_NE(log.find("unzip files failure!; nothing more is installed in this run"),
                          std::string::npos)
                    << log;
                EXPECT_NE(log.find("the update stopped after a package that was not installed"),
                          std::string::npos)
                    << log;
                EXPECT_EQ(ReadText(dir / L"boxes.log"), "") << "the player saw a box";
            }))
        return;
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG",
                            (test::ProgramDirectory() + L"boxes.log").c_str());
    UpdatingLauncher launcher;
    ASSERT_TRUE(launcher.PumpUntilEnterGameEnabled(60000));
    // Enabled once Update has returned: the thread ends right after, with no transfer left.
    EXPECT_TRUE(launcher.child.PumpUntil([&] { return !launcher.window().UpdateThreadRunning(); },
                                         3000))
        << "Enter Game was enabled while the module still worked";
    EXPECT_TRUE(launcher.window().FinishUpdateThread());
    RunLogFlushPending();
}

// The step's version cannot be saved (version.ini is read-only): the step stays pending, its
// record kept, Enter Game disabled and the panel saying why, and no later step is committed on
// top of it; once version.ini can be written again, the retry records the step and the update
// goes on.
TEST(UpdateRun, AStepWhoseVersionCannotBeSavedStaysPendingUntilItCan) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Serve("/v/manifest.xml", Manifest(GameStep("2", "p2.upd") + GameStep("3", "p3.upd")));
    site.server.Serve("/v/pkg/p2.upd", test::ZipBytes({{"a.txt", "new a"}}));
    site.server.Serve("/v/pkg/p3.upd", test::ZipBytes({{"c.txt", "new c"}}));
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, "1");
                ASSERT_TRUE(test::WriteFileBytes(dir / L"a.txt", "old a"));
                ASSERT_TRUE(SetFileAttributesW((dir / L"version.ini").c_str(),
                                               FILE_ATTRIBUTE_READONLY));
            },
            [&](const test::TempDir& dir) {
                EXPECT_NE(ReadText(dir / L"version.ini").find("Version=3"), std::string::npos);
                EXPECT_EQ(ReadText(dir / L"c.txt"), "new c");
                EXPECT_FALSE(test::FileExists(dir / L"update.commit"));
                EXPECT_NE(ReadText(dir / L"run.log").find("version.ini cannot be saved"),
                          std::string::npos)
                    << ReadText(dir / L"run.log");
            }))
        return;
    UpdatingLauncher launcher;
    LauncherFrameWnd& window = launcher.window();
    const std::wstring game = test::ProgramDirectory();
    ASSERT_NE(window.updateWnd, nullptr);
    // The step's files are in place, its record stays, and the player cannot start the game.
    EXPECT_TRUE(launcher.child.PumpUntil(
        [&] {
            return !window.updateWnd->transferTxt->GetText().str().empty() &&
                   test::FileExists(game + L"update.commit");
        },
        30000))
        << "the panel does not say that the step is not in place";
    EXPECT_EQ(window.updateWnd->transferTxt->GetText().str(),
              L"更新尚未完成，正在重试");
    EXPECT_EQ(ReadText(game + L"a.txt"), "new a");
    EXPECT_NE(ReadText(game + L"version.ini").find("Version=1"), std::string::npos);
    EXPECT_FALSE(test::FileExists(game + L"c.txt")) << "a later step went in on top";
    ASSERT_NE(window.enterGameBtn, nullptr);
    EXPECT_FALSE(window.enterGameBtn->IsEnabled());
    EXPECT_TRUE(window.UpdateThreadRunning());

    ASSERT_TRUE(SetFileAttributesW((game + L"version.ini").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(launcher.child.PumpUntil([&] { return !window.UpdateThreadRunning(); }, 60000));
    EXPECT_EQ(VersionConfig::Instance().version, "3");
    EXPECT_TRUE(window.FinishUpdateThread());
    RunLogFlushPending();
}

// Waits up to timeoutMs for condition, off the UI thread; true once it holds.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(10);
    }
    return true;
}

// A step of two packages from a list, p1.upd then p2.upd, both with b.txt; the later one's wins.
struct TwoPackageStep {
    UpdateSite site;

    bool Start() {
        if (!site.Start())
            return false;
        site.server.Serve("/v/manifest.xml",
                          Manifest("<patch><version value=\"2\"/><files url=\"" +
                                   test::Narrow(site.server.Url("/v/list2.xml")) + "\"/></patch>"));
        site.server.Serve("/v/list2.xml",
                          "<list><item name=\"p1.upd\" local=\"temp\" url=\"pkg/p1.upd\"/>"
                          "<item name=\"p2.upd\" local=\"temp\" url=\"pkg/p2.upd\"/></list>");
        site.server.Serve("/v/pkg/p1.upd",
                          test::ZipBytes({{"a.txt", "first a"}, {"b.txt", "first b"}}));
        site.server.Serve("/v/pkg/p2.upd", test::ZipBytes({{"b.txt", "second b"}}));
        return true;
    }
    void Stage(const test::TempDir& dir) const {
        site.Stage(dir, "1");
        ASSERT_TRUE(test::WriteFileBytes(dir / L"a.txt", "old a"));
        ASSERT_TRUE(test::WriteFileBytes(dir / L"b.txt", "old b"));
    }
};

std::wstring TempFolder() {
    return test::ProgramDirectory() + L"temp\\";
}

// The packages of a step overlap: the next one downloads while the one before is staged. They
// are still staged in the list's order, each takes only its own unpacked folder away (the next
// one is arriving in the same folder), and the step is committed once both are staged.
TEST(UpdateRun, TheNextPackageDownloadsWhileThePackageBeforeInstalls) {
    TwoPackageStep step;
    ASSERT_TRUE(step.Start());
    if (test::RanStaged([&](const test::TempDir& dir) { step.Stage(dir); },
                        [&](const test::TempDir& dir) {
                            EXPECT_EQ(ReadText(dir / L"a.txt"), "first a");
                            EXPECT_EQ(ReadText(dir / L"b.txt"), "second b");
                            EXPECT_NE(ReadText(dir / L"version.ini").find("Version=2"),
                                      std::string::npos);
                            EXPECT_FALSE(test::DirectoryExists(dir / L"temp"));
                            EXPECT_EQ(step.site.server.RequestCount("/v/pkg/p1.upd"), 1);
                            EXPECT_EQ(step.site.server.RequestCount("/v/pkg/p2.upd"), 1);
                        }))
        return;
    LauncherWindowChild child;
    std::atomic<bool> nextArrived{false};
    std::atomic<bool> firstCleared{false};
    std::atomic<bool> secondInstalling{false};
    child.window().packageInstallStarting = [&](const wxString& package) {
        if (package.EndsWith("p1.upd")) {
            // Held until the next package has arrived whole: a module waiting for this install
            // would never bring it.
            nextArrived =
                WaitUntil([] { return test::FileExists(TempFolder() + L"p2.upd"); }, 20000);
        } else if (package.EndsWith("p2.upd")) {
            // Its unpacked folder went into the stage; the package stays until the step is
            // committed, for a start that has to stage the step again.
            firstCleared = !test::DirectoryExists(TempFolder() + L"p1") &&
                           test::FileExists(TempFolder() + L"p1.upd");
            secondInstalling = true;
        }
    };
    child.window().StartUpdateThread();
    ASSERT_TRUE(child.PumpUntilPrepared());
    EXPECT_TRUE(child.PumpUntil([&] { return !child.window().UpdateThreadRunning(); }, 60000));
    EXPECT_TRUE(nextArrived) << "the next package was not downloaded during the install before it";
    EXPECT_TRUE(secondInstalling);
    EXPECT_TRUE(firstCleared) << "the first package's folder was left behind, or its file not kept";
    EXPECT_EQ(VersionConfig::Instance().version, "2");
    child.window().packageInstallStarting = nullptr;
}

// Closing while a package is staged beside the next one's download: the close waits for that
// package to end, stages nothing after it and commits nothing: the game stays on the release it
// was, not on the step's first package.
TEST(UpdateRun, ClosingDuringABackgroundInstallLeavesTheGameAsItWas) {
    TwoPackageStep step;
    ASSERT_TRUE(step.Start());
    if (test::RanStaged([&](const test::TempDir& dir) { step.Stage(dir); },
                        [&](const test::TempDir& dir) {
                            EXPECT_EQ(ReadText(dir / L"a.txt"), "old a");
                            EXPECT_EQ(ReadText(dir / L"b.txt"), "old b");
                            EXPECT_NE(ReadText(dir / L"version.ini").find("Version=1\r"),
                                      std::string::npos);
                        }))
        return;
    LauncherWindowChild child;
    std::atomic<bool> held{false};
    std::atomic<bool> closeSeen{false};
    child.window().packageInstallStarting = [&](const wxString& package) {
        if (!package.EndsWith("p1.upd"))
            return;
        WaitUntil([] { return test::FileExists(TempFolder() + L"p2.upd"); }, 20000);
        held = true;
        closeSeen = WaitUntil([&] { return child.window().UpdateStopping(); }, 20000);
    };
    child.window().StartUpdateThread();
    ASSERT_TRUE(child.PumpUntilPrepared());
    ASSERT_TRUE(child.PumpUntil([&] { return held.load(); }, 30000));
    EXPECT_TRUE(child.window().FinishUpdateThread());
    // The install under way ended before the update thread did.
    EXPECT_TRUE(closeSeen);
    EXPECT_EQ(ReadText(test::ProgramDirectory() + L"a.txt"), "old a");
    EXPECT_EQ(ReadText(test::ProgramDirectory() + L"b.txt"), "old b");
    child.window().packageInstallStarting = nullptr;
}

// After an Update that failed part-way, the next attempt starts after the steps the first one
// recorded: their packages are not fetched, nor installed, a second time.
TEST(UpdateRun, ARetryAfterAFailedUpdateFetchesNoRecordedStepAgain) {
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    site.server.Serve("/v/manifest.xml", Manifest(GameStep("2", "p2.upd") + GameStep("3", "p3.upd")));
    site.server.Serve("/v/pkg/p2.upd", test::ZipBytes({{"a.txt", "new a"}}));
    site.server.Serve("/v/pkg/p3.upd", test::ZipBytes({{"c.txt", "new c"}}));
    // Every attempt of the first Update's transfer fails; the retry's gets the package.
    site.server.Fail("/v/pkg/p3.upd", test::HttpFault::NotFound, kDownloadAttempts);
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, "1");
                ASSERT_TRUE(test::WriteFileBytes(dir / L"a.txt", "old a"));
            },
            [&](const test::TempDir& dir) {
                EXPECT_EQ(ReadText(dir / L"a.txt"), "new a");
                EXPECT_EQ(ReadText(dir / L"c.txt"), "new c");
                EXPECT_NE(ReadText(dir / L"version.ini").find("Version=3"), std::string::npos);
                EXPECT_EQ(site.server.RequestCount("/v/pkg/p2.upd"), 1);
                EXPECT_EQ(site.server.RequestCount("/v/pkg/p3.upd"), kDownloadAttempts + 1);
            }))
        return;
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG",
                            (test::ProgramDirectory() + L"boxes.log").c_str());
    UpdatingLauncher launcher;
    EXPECT_TRUE(launcher.child.PumpUntil([&] { return !launcher.window().UpdateThreadRunning(); },
                                         60000));
    EXPECT_EQ(VersionConfig::Instance().version, "3");
}

// Faults across the whole update, one fixture site: the package route of one step meets the
// fault. Every game file ends with its old bytes or its new ones, the step's version is recorded
// only when it was installed, the launcher says what happened (run log, or the patch module's
// box) and closes at once.
struct FaultCase {
    const char* name;
    std::function<void(test::HttpServer&, const std::string& package)> fault;
    bool hashed = false;        // the manifest carries the package's MD5
    bool readOnlyTarget = false; // a.txt is read-only (it is not in the in-use table)
    const char* box = "";        // the patch module's box, "" for none
    const char* runLog = "";     // a run-log line, "" for none
    // The patch module ends the whole process after its box, before the child's own checks.
    bool endsProcess = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class UpdateFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UpdateFaults, LeaveOldOrNewFilesAndTheLauncherClosesCleanly) {
    const FaultCase& c = GetParam();
    const std::string package = test::ZipBytes({{"a.txt", "new a"}, {"b.txt", std::string(300000, 'b')}});
    UpdateSite site;
    ASSERT_TRUE(site.Start());
    const std::string hash =
        c.hashed ? " hash=\"" + Md5Of(package) + "\"" : std::string();
    site.server.Serve("/v/manifest.xml",
                      Manifest("<patch><version value=\"2\"/><filedetails name=\"p2.upd\" "
                               "local=\"temp\" url=\"pkg/p2.upd\"" + hash + "/></patch>"));
    site.server.Serve("/v/pkg/p2.upd", package);
    c.fault(site.server, package);
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, "1");
                ASSERT_TRUE(test::WriteFileBytes(dir / L"a.txt", "old a"));
                if (c.readOnlyTarget) {
                    SetFileAttributesW((dir / L"a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
                }
            },
            [&](const test::TempDir& dir) {
                SetFileAttributesW((dir / L"a.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
                const std::string a = ReadText(dir / L"a.txt");
                EXPECT_TRUE(a == "old a" || a == "new a") << a;
                const std::string b = ReadText(dir / L"b.txt");
                EXPECT_TRUE(b.empty() || b == std::string(300000, 'b')) << "b.txt cut short";
                // Recorded only when every file of the step arrived.
                const bool recorded =
                    ReadText(dir / L"version.ini").find("Version=2") != std::string::npos;
                EXPECT_EQ(recorded, a == "new a" && !b.empty());
                EXPECT_FALSE(recorded) << "the fault did not stop the step";
                if (*c.box != '\0') {
                    EXPECT_NE(ReadText(dir / L"boxes.log").find(c.box), std::string::npos);
                }
                if (*c.runLog != '\0') {
                    EXPECT_NE(ReadText(dir / L"run.log").find(c.runLog), std::string::npos);
                }
            },
            c.endsProcess ? test::StagedEnd::ProcessEnds : test::StagedEnd::Summary))
        return;
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG",
                            (test::ProgramDirectory() + L"boxes.log").c_str());
    UpdatingLauncher launcher;
    // Until the fault has shown itself: the module's box, or the thread's end after a package
    // that could not be installed; and the driver's record of it, written when Update returns.
    EXPECT_TRUE(launcher.child.PumpUntil(
        [&] {
            const bool shown = test::FileExists(test::ProgramDirectory() + L"boxes.log") ||
                               !launcher.window().UpdateThreadRunning();
            return shown && (*c.runLog == '\0' ||
                             ReadText(test::ProgramDirectory() + L"run.log").find(c.runLog) !=
                                 std::string::npos);
        },
        60000));
    const DWORD start = GetTickCount();
    EXPECT_TRUE(launcher.window().FinishUpdateThread());
    EXPECT_LT(GetTickCount() - start, 5000u);
    // The thread's records reach the file from the UI thread, which this is.
    RunLogFlushPending();
}

INSTANTIATE_TEST_SUITE_P(
    UpdateRun, UpdateFaults,
    ::testing::Values(
        FaultCase{"notFound",
                  [](test::HttpServer& s, const std::string&) {
                      s.Fail("/v/pkg/p2.upd", test::HttpFault::NotFound);
                  },
                  false, false, "下载补丁发生错误", "the update did not complete"},
        FaultCase{"redirect",
                  [](test::HttpServer& s, const std::string&) {
                      s.Redirect("/v/pkg/p2.upd", "/v/pkg/other.upd");
                  },
                  false, false, "下载补丁发生错误", "the update did not complete"},
        FaultCase{"resetMidBody",
                  [](test::HttpServer& s, const std::string&) {
                      s.Fail("/v/pkg/p2.upd", test::HttpFault::Reset);
                  },
                  false, false, "下载补丁发生错误", "the update did not complete"},
        FaultCase{"shortBody",
                  [](test::HttpServer& s, const std::string&) {
                      s.Fail("/v/pkg/p2.upd", test::HttpFault::ShortBody);
                  },
                  false, false, "下载补丁发生错误", "the update did not complete"},
        FaultCase{"wrongMd5",
                  [](test::HttpServer& s, const std::string& package) {
                      std::string changed = package;
                      changed[changed.size() / 2] ^= 1;
                      s.Serve("/v/pkg/p2.upd", changed);
                  },
                  true, false, "更新资源包校验出错", "", /*endsProcess=*/true},
        FaultCase{"truncatedZip",
                  [](test::HttpServer& s, const std::string& package) {
                      s.Serve("/v/pkg/p2.upd", package.substr(0, package.size() / 2));
                  },
                  false, false, "", "unzip files failure!"},
        FaultCase{"readOnlyGameFile", [](test::HttpServer&, const std::string&) {}, false, true, "",
                  "install update files failure!"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace
