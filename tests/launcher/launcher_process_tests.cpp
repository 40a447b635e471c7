// The staged launcher as a whole process: start-up, the window, the run log, and the ways it ends.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "rules/scramble_format.h"
#include "tests/support/test_support.h"

namespace {

// A launcher directory with the three shipped files.
class StagedLauncher : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::StageLauncher(dir_.path())); }

    // Starts the launcher and waits for its window.
    HWND Start() {
        if (!launcher_.Start(dir_ / L"launcher.exe", L"", dir_.path()))
            return nullptr;
        return test::WaitForProcessWindow(launcher_.id(), L"UIMainFrame", 30000);
    }

    // Waits for the launcher to end; its exit code, or 0xFFFFFFFF when it did not end.
    DWORD WaitForExit() {
        DWORD exitCode = 0xFFFFFFFF;
        if (!launcher_.Wait(30000, &exitCode))
            return 0xFFFFFFFF;
        return exitCode;
    }

    std::string RunLog() {
        std::string log;
        test::ReadFileBytes(dir_ / L"run.log", &log);
        return log;
    }

    std::wstring Title(HWND window) {
        wchar_t title[256] = {};
        GetWindowTextW(window, title, 256);
        return title;
    }

    test::TempDir dir_;
    test::ChildProcess launcher_;
};

TEST_F(StagedLauncher, ShowsAnUncaptionedWindowOf800By572CentredOnTheScreen) {
    HWND window = Start();
    ASSERT_NE(window, nullptr);
    // The window is created at (0, 0) and centred right after: wait for the move.
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    RECT rc;
    for (int i = 0; i < 100; ++i) {
        GetWindowRect(window, &rc);
        if (rc.left != 0 || rc.top != 0)
            break;
        Sleep(50);
    }
    EXPECT_EQ(rc.right - rc.left, 800);
    EXPECT_EQ(rc.bottom - rc.top, 572);
    EXPECT_NEAR(rc.left, (screenWidth - 800) / 2, 1);
    EXPECT_NEAR(rc.top, (screenHeight - 572) / 2, 1);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_CAPTION, 0);
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(WaitForExit(), 0u);
}

// Every way a player or the system ends the launcher leaves exit code 0.
struct CloseCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class LauncherClosePaths : public StagedLauncher,
                           public ::testing::WithParamInterface<CloseCase> {};

TEST_P(LauncherClosePaths, EndTheLoopAndExitWithZero) {
    const CloseCase& c = GetParam();
    HWND window = Start();
    ASSERT_NE(window, nullptr);
    PostMessageW(window, c.message, c.wParam, c.lParam);
    EXPECT_EQ(WaitForExit(), 0u) << c.name;
    // The crash handler would also end with 0: no dump means no crash on the way out.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir_ / L"*.dmp").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << c.name << ": a crash dump was written";
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, LauncherClosePaths,
    ::testing::Values(
        CloseCase{"system menu close", WM_SYSCOMMAND, SC_CLOSE, 0},
        // Alt+F4 as the keyboard delivers it: the default handling turns it into SC_CLOSE.
        CloseCase{"Alt+F4", WM_SYSKEYDOWN, VK_F4, (1 << 29) | 1},
        CloseCase{"close request from outside", WM_CLOSE, 0, 0}),
    [](const ::testing::TestParamInfo<CloseCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(StagedLauncher, RunLogHoldsOnlyErrorLinesInTheRecordFormat) {
    // No qd.ini: the window's initialisation logs that it could not load it.
    HWND window = Start();
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_EQ(WaitForExit(), 0u);

    const std::string log = RunLog();
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: Error: .*launcher\.cpp\(\d+\): )"
                          R"(load qd\.ini error\r\n)");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
    EXPECT_EQ(log.find("launcher started!"), std::string::npos);
    EXPECT_EQ(log.find("launcher Init!"), std::string::npos);
    // Every line is CR LF terminated.
    for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
        EXPECT_TRUE(at > 0 && log[at - 1] == '\r');
}

TEST_F(StagedLauncher, EachStartTruncatesTheRunLog) {
    ASSERT_TRUE(test::WriteFileBytes(dir_ / L"run.log", "a line of an earlier run\r\n"));
    HWND window = Start();
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_EQ(WaitForExit(), 0u);
    EXPECT_EQ(RunLog().find("earlier run"), std::string::npos);
}

TEST_F(StagedLauncher, RunsWithoutARunLogWhenTheFileCannotBeOpened) {
    // A "run.log" that cannot be opened for writing (here: a directory of that name; a read-only
    // directory does not stop an administrator) leaves the launcher without a log, and nothing
    // else changes.
    ASSERT_TRUE(CreateDirectoryW((dir_ / L"run.log").c_str(), nullptr));
    HWND window = Start();
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(WaitForExit(), 0u);
    const DWORD attributes = GetFileAttributesW((dir_ / L"run.log").c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    RemoveDirectoryW((dir_ / L"run.log").c_str());
}

struct AlertSearch {
    DWORD process;
    bool alert;
};

BOOL CALLBACK FindWxAlert(HWND candidate, LPARAM param) {
    auto* search = reinterpret_cast<AlertSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(candidate, &owner);
    wchar_t title[64] = {};
    GetWindowTextW(candidate, title, 64);
    if (owner == search->process && std::wstring(title).find(L"wxWidgets") != std::wstring::npos)
        search->alert = true;
    return TRUE;
}

// A damaged settings line that trips one of wxWidgets' own checks (an entry without a name) is
// written to the run log; the library's "Debug Alert" dialog never reaches the player.
TEST_F(StagedLauncher, ALibraryCheckTrippedByADamagedSettingsFileIsLoggedNotShown) {
    ASSERT_TRUE(
        test::WriteFileBytes(dir_ / L"qd.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\n=damaged\r\n"));
    HWND window = Start();
    ASSERT_NE(window, nullptr);
    // qd.ini is read while the window is created, so an alert would be up by now.
    AlertSearch search = {launcher_.id(), false};
    EnumWindows(FindWxAlert, reinterpret_cast<LPARAM>(&search));
    EXPECT_FALSE(search.alert) << "a wxWidgets alert is shown";
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(WaitForExit(), 0u);
    EXPECT_NE(RunLog().find("wxWidgets check"), std::string::npos) << RunLog();
}

// One launcher runs per game directory: a second start of the same game ends on its own and the
// first keeps running; a launcher of another game runs beside it; a launcher that was killed
// does not keep the next start out.
TEST_F(StagedLauncher, OneLauncherRunsPerGameDirectory) {
    HWND first = Start();
    ASSERT_NE(first, nullptr);

    // The same directory spelled in capitals, as a shortcut may spell it. The second start ends
    // before it reads or writes anything: it shows no window of its own, and the first's run log
    // (which every start empties) keeps what it held.
    // (No qd.ini: the first has written that it could not load it.)
    const DWORD logWait = GetTickCount();
    while (RunLog().empty() && GetTickCount() - logWait < 10000)
        Sleep(20);
    const std::string logBefore = RunLog();
    ASSERT_FALSE(logBefore.empty());
    std::wstring shouted = dir_.path();
    CharUpperBuffW(shouted.data(), static_cast<DWORD>(shouted.size()));
    test::ChildProcess second;
    ASSERT_TRUE(second.Start(shouted + L"launcher.exe", L"", shouted));
    bool secondShowedAWindow = false;
    const DWORD started = GetTickCount();
    while (WaitForSingleObject(second.handle(), 10) == WAIT_TIMEOUT &&
           GetTickCount() - started < 30000) {
        if (test::WaitForProcessWindow(second.id(), L"", 0) != nullptr)
            secondShowedAWindow = true;
    }
    DWORD secondExit = 0xFFFFFFFF;
    EXPECT_TRUE(second.Wait(0, &secondExit)) << "a second launcher of the game runs";
    // The crash handler also ends with 0: no dump means no crash.
    EXPECT_EQ(secondExit, 0u);
    for (const std::wstring& name : test::FolderContents(dir_.path()))
        EXPECT_EQ(name.find(L".dmp"), std::wstring::npos) << "a crash dump was written";
    EXPECT_FALSE(secondShowedAWindow) << "the second start showed a window";
    EXPECT_EQ(RunLog().compare(0, logBefore.size(), logBefore), 0)
        << "the second start wrote the run log: " << RunLog();
    EXPECT_EQ(WaitForSingleObject(launcher_.handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(IsWindow(first));

    // A launcher started in dir shows its window, and ends when closed.
    const auto runsAndCloses = [](const std::wstring& dir) {
        test::ChildProcess launcher;
        if (!launcher.Start(dir + L"launcher.exe", L"", dir))
            return false;
        HWND window = test::WaitForProcessWindow(launcher.id(), L"UIMainFrame", 30000);
        if (window != nullptr)
            PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        DWORD exitCode = 0xFFFFFFFF;
        return launcher.Wait(30000, &exitCode) && window != nullptr;
    };
    test::TempDir otherGame;
    ASSERT_TRUE(test::StageLauncher(otherGame.path()));
    EXPECT_TRUE(runsAndCloses(otherGame.path())) << "the launcher of another game does not run";

    ASSERT_TRUE(TerminateProcess(launcher_.handle(), 9));
    ASSERT_EQ(WaitForSingleObject(launcher_.handle(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(runsAndCloses(dir_.path())) << "a killed launcher keeps the next start out";
}

// The window title comes from web.ini [Setting] AppTitle, plain or scrambled.
struct TitleCase {
    const char* name;
    const char* webIni; // null: no web.ini
    bool scrambled;
    const wchar_t* title;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.name;
}

class LauncherTitle : public StagedLauncher, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(LauncherTitle, ComesFromWebIni) {
    const TitleCase& c = GetParam();
    if (c.webIni != nullptr) {
        std::string bytes = c.webIni;
        if (c.scrambled) {
            scramble::KeyStream stream("TiRamB771893dex4620");
            scramble::Scramble(stream, bytes);
        }
        ASSERT_TRUE(test::WriteFileBytes(dir_ / L"web.ini", bytes));
    }
    HWND window = Start();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Title(window), c.title);
    // No unscrambled copy outlives start-up.
    EXPECT_FALSE(test::FileExists(dir_ / L"web.ini.tmp"));
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(WaitForExit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, LauncherTitle,
    ::testing::Values(TitleCase{"missing", nullptr, false, L"Quenda游戏"},
                      TitleCase{"plain", "[Setting]\r\nAppTitle=Quenda Test Realm\r\n", false,
                                L"Quenda Test Realm"},
                      TitleCase{"plain_without_title", "[Web]\r\nTopUrl=http://x/\r\n", false,
                                L"Quenda游戏"},
                      TitleCase{"scrambled", "[Setting]\r\nAppTitle=Scrambled Realm\r\n", true,
                                L"Scrambled Realm"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

TEST(LauncherProcess, PatchModuleExportsGetLivePatch) {
    HMODULE module = LoadLibraryW(test::PatchModuleFile().c_str());
    ASSERT_NE(module, nullptr);
    using GetLivePatchFn = void* (*)();
    auto get = reinterpret_cast<GetLivePatchFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetLivePatch")));
    ASSERT_NE(get, nullptr);
    EXPECT_NE(get(), nullptr);
    EXPECT_EQ(get(), get());
    FreeLibrary(module);
}

} // namespace
