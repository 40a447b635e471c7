// The launcher window in-process, in a staged directory: initialisation and commands.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/panels/game_setting_wnd.h"
#include "launcher/config/setting_config.h"
#include "launcher/config/setup_config.h"
#include "launcher/launcher.h"
#include "launcher/mythread.h"
#include "launcher/panels/page_panels.h"
#include "launcher/run_log.h"
#include "common/message_box.h"
#include "tests/launcher/launcher_window_child.h"
#include "tests/support/test_support.h"

namespace {

using test::BoxRecorder;
using test::LauncherWindowChild;
using test::StageStandInGame;

TEST(LauncherWindow, FindsTheSkinControlsAndPreparesAtTheFirstPaint) {
    if (test::RanStaged())
        return;
    LauncherWindowChild child;
    LauncherFrameWnd& w = child.window();
    for (CControlUI* control : {w.closeBtn, w.minBtn, w.webBtn, w.registerBtn, w.rechargeBtn,
                                w.forumBtn, w.gameSetBtn, w.enterGameBtn, w.custServiceBtn})
        EXPECT_NE(control, nullptr);
    EXPECT_FALSE(w.prepared);
    EXPECT_TRUE(child.PumpUntilPrepared());
}

TEST(LauncherWindow, CloseButtonEndsTheMessageLoop) {
    if (test::RanStaged())
        return;
    LauncherWindowChild child;
    ASSERT_NE(child.window().closeBtn, nullptr);
    ASSERT_TRUE(child.PumpUntilPrepared());
    child.Click(child.window().closeBtn);
    EXPECT_TRUE(child.RunLoopUntilQuit(10000));
    // The window stays: only the loop ended.
    EXPECT_TRUE(IsWindow(child.window().GetHWND()));
}

// Enter Game that cannot start the game: the player is told why, nothing is started and the
// launcher stays open.
struct RefusedEnterCase {
    const char* name;
    const char* qdIni;
    bool updating;            // an update is under way
    const wchar_t* box;       // caption|text
    bool buttonStaysEnabled;
};

class RefusedEnterGame : public ::testing::TestWithParam<RefusedEnterCase> {};

void PrintTo(const RefusedEnterCase& c, std::ostream* os) { *os << c.name; }

TEST_P(RefusedEnterGame, TellsThePlayerAndStartsNothing) {
    const RefusedEnterCase& c = GetParam();
    if (test::RanStaged([&](const test::TempDir& dir) {
            ASSERT_TRUE(test::WriteFileBytes(dir / L"qd.ini", c.qdIni));
            StageStandInGame(dir);
        }))
        return;
    BoxRecorder boxes;
    LauncherWindowChild child;
    LauncherFrameWnd& w = child.window();
    ASSERT_NE(w.enterGameBtn, nullptr);
    ASSERT_TRUE(child.PumpUntilPrepared());
    w.needUpdate = c.updating;
    child.Click(w.enterGameBtn);
    child.PumpUntil([&] { return !boxes.shown.empty(); });
    EXPECT_EQ(boxes.shown, std::vector<std::wstring>{c.box});
    EXPECT_EQ(w.enterGameBtn->IsEnabled(), c.buttonStaysEnabled);
    // Nothing was started (the stand-in game writes qd_start.log when it starts) and the loop
    // goes on.
    EXPECT_FALSE(test::FileAppearsWithin(test::ProgramDirectory() + L"qd_start.log", 2000));
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

INSTANTIATE_TEST_SUITE_P(
    LauncherWindow, RefusedEnterGame,
    ::testing::Values(
        // A server is chosen and the game is there: only the update stops it from starting.
        RefusedEnterCase{"duringAnUpdate",
                         "[Setup]\r\nServerAddr=10.0.0.1\r\nServerPort=7000\r\n", true,
                         L"提示|游戏正在连接服务器，请稍候！", false},
        RefusedEnterCase{"withoutAChosenServer", "[Setup]\r\nServerPort=7000\r\n", false,
                         L"提示|请先选择服务器！", true}),
    [](const ::testing::TestParamInfo<RefusedEnterCase>& info) {
        return std::string(info.param.name);
    });

// The sign-up button opens the sign-up window of Register.dll from the launcher's folder, and
// only from there: the launcher runs elevated, and the current directory or a folder on PATH is
// anyone's to put a DLL of that name in.
struct SignUpCase {
    const char* name;
    enum Place { LauncherFolder, CurrentDirectory, FolderOnPath } place;
    bool windowOpens;
};

void PrintTo(const SignUpCase& c, std::ostream* os) { *os << c.name; }

class SignUpModule : public ::testing::TestWithParam<SignUpCase> {};

TEST_P(SignUpModule, IsLoadedFromTheLauncherFolderOnly) {
    const SignUpCase& c = GetParam();
    if (test::RanStaged([&](const test::TempDir& dir) {
            const std::wstring folder =
                c.place == SignUpCase::LauncherFolder ? dir.path() : dir / L"elsewhere\\";
            if (folder != dir.path()) {
                ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
            }
            ASSERT_TRUE(CopyFileW(test::BuildFile(L"tools\\outside\\Register.dll").c_str(),
                                  (folder + L"Register.dll").c_str(), FALSE));
        }))
        return;
    const std::wstring elsewhere = test::ProgramDirectory() + L"elsewhere";
    if (c.place == SignUpCase::CurrentDirectory) {
        ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.c_str()));
    } else if (c.place == SignUpCase::FolderOnPath) {
        std::vector<wchar_t> path(32767);
        const DWORD n = GetEnvironmentVariableW(L"PATH", path.data(), 32767);
        ASSERT_TRUE(SetEnvironmentVariableW(
            L"PATH", (elsewhere + L";" + std::wstring(path.data(), n < 32767 ? n : 0)).c_str()));
    }
    BoxRecorder boxes;
    LauncherWindowChild child;
    LauncherFrameWnd& w = child.window();
    ASSERT_NE(w.registerBtn, nullptr);
    ASSERT_TRUE(child.PumpUntilPrepared());

    // The sign-up window is modal: while the click is being handled, a watcher closes each one
    // that shows (a dialog of this process) and keeps its title.
    std::atomic<bool> clickHandled{false};
    std::vector<std::wstring> opened;
    std::thread watcher([&] {
        while (!clickHandled) {
            const HWND dialog = test::WaitForProcessWindow(GetCurrentProcessId(), L"#32770", 200);
            if (dialog == nullptr)
                continue;
            wchar_t title[256] = {};
            GetWindowTextW(dialog, title, 256);
            opened.push_back(title);
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            for (const DWORD start = GetTickCount();
                 IsWindowVisible(dialog) && GetTickCount() - start < 10000;)
                Sleep(10);
        }
    });
    child.ClickAndWait(w.registerBtn);
    clickHandled = true;
    watcher.join();

    EXPECT_EQ(opened,
              c.windowOpens ? std::vector<std::wstring>{L"账号注册"} : std::vector<std::wstring>{});
    EXPECT_EQ(GetModuleHandleW(L"Register.dll"), nullptr) << "the module stays loaded";
    EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    LauncherWindow, SignUpModule,
    ::testing::Values(SignUpCase{"besideTheLauncher", SignUpCase::LauncherFolder, true},
                      SignUpCase{"inTheCurrentDirectoryOnly", SignUpCase::CurrentDirectory, false},
                      SignUpCase{"inAFolderOnPathOnly", SignUpCase::FolderOnPath, false}),
    [](const ::testing::TestParamInfo<SignUpCase>& info) { return std::string(info.param.name); });

TEST(LauncherWindow, AddressesComeFromQdIniThenDoIniAndWebIni) {
    if (test::RanStaged([](const test::TempDir& dir) {
            ASSERT_TRUE(test::WriteFileBytes(
                dir / L"qd.ini", "[Setup]\r\nServerListUrl=http://qd/list1.xml\r\n"
                                 "ServerListUrl2=http://qd/list2.xml\r\n"
                                 "UpdateVersionUrl=http://qd/v.xml\r\n"));
            ASSERT_TRUE(test::WriteFileBytes(
                dir / L"Do.ini", "[Addr]\r\nServerListUrl2=http://do/list2.xml\r\n"));
            ASSERT_TRUE(test::WriteFileBytes(dir / L"web.ini",
                                             "[Web]\r\nWebsiteUrl=http://site.test\r\n"));
        }))
        return;
    LauncherWindowChild child;
    LauncherFrameWnd& w = child.window();
    EXPECT_EQ(w.exeDir, wxString(test::ProgramDirectory()));
    EXPECT_EQ(w.addresses.serverListUrl1, "http://qd/list1.xml");
    EXPECT_EQ(w.addresses.serverListUrl2, "http://do/list2.xml");
    EXPECT_EQ(w.addresses.updateVersionUrl1, "http://qd/v_newStyle.xml");
    EXPECT_EQ(w.webPages.websiteUrl, "http://site.test");
    // Pages web.ini does not name keep their built-in addresses.
    EXPECT_TRUE(w.webPages.rechargeUrl.EndsWith("/index.php?game_id=7"));
    EXPECT_TRUE(w.webPages.top600Url.EndsWith("/get_web/new_top_s.html"));
}

} // namespace

namespace {

std::atomic<int> workerRecords{0};

void LogFromWorker(void*) {
    RUNLOG_ERROR(" %s", "record from a worker thread");
    ++workerRecords;
}

TEST(LauncherWindow, WorkerThreadRecordsReachTheRunLogInOrderByTeardown) {
    if (test::RanStaged({}, [](const test::TempDir& dir) {
            std::string log;
            ASSERT_TRUE(test::ReadFileBytes(dir / L"run.log", &log));
            const size_t first = log.find("record from a worker thread");
            ASSERT_NE(first, std::string::npos) << log;
            EXPECT_NE(log.find("record from a worker thread", first + 1), std::string::npos)
                << log;
            EXPECT_LT(log.find("load qd.ini error"), first);
        }))
        return;
    {
        LauncherWindowChild child;
        ASSERT_NE(child.window().runLog, nullptr);
        // Two workers: one whose record the window's timer writes, one that logs right before
        // the teardown, which must not lose it.
        ASSERT_TRUE(StartWorkerThread(&child.window(), LogFromWorker, "create failed",
                                      "run failed"));
        ASSERT_TRUE(child.PumpUntil([] { return workerRecords == 1; }));
        ASSERT_TRUE(StartWorkerThread(&child.window(), LogFromWorker, "create failed",
                                      "run failed"));
        // No pumping now: the record is still waiting for the window's timer at the teardown.
        for (const DWORD start = GetTickCount();
             workerRecords < 2 && GetTickCount() - start < 10000;)
            Sleep(10);
        ASSERT_EQ(workerRecords, 2);
    }
}

} // namespace

namespace {

LRESULT HitTestAt(HWND window, POINT client) {
    ClientToScreen(window, &client);
    return SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(client.x, client.y));
}

TEST(LauncherWindow, DraggedByTheEmptyCaptionButNotByItsButtons) {
    if (test::RanStaged())
        return;
    LauncherWindowChild child;
    LauncherFrameWnd& w = child.window();
    ASSERT_TRUE(child.PumpUntilPrepared());
    const HWND hwnd = w.GetHWND();
    const RECT caption = w.paintManager.GetCaptionRect();
    ASSERT_GT(caption.bottom, 40);
    // An empty place of the caption area drags; the close button there clicks; below the
    // caption nothing drags.
    EXPECT_EQ(HitTestAt(hwnd, {400, 20}), HTCAPTION);
    const RECT& close = w.closeBtn->GetPos();
    ASSERT_LT(close.bottom, caption.bottom);
    EXPECT_EQ(HitTestAt(hwnd, {(close.left + close.right) / 2, (close.top + close.bottom) / 2}),
              HTCLIENT);
    EXPECT_EQ(HitTestAt(hwnd, {400, caption.bottom + 5}), HTCLIENT);
}

TEST(LauncherWindow, RoundedOutlineAndMaximiseOnlyFromTheSystemMenu) {
    if (test::RanStaged())
        return;
    LauncherWindowChild child;
    LauncherFrameWnd& w = child.window();
    ASSERT_TRUE(child.PumpUntilPrepared());
    const HWND hwnd = w.GetHWND();
    // The skin has round corners: the window's region leaves out its top-left pixel.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(hwnd, region), ERROR);
    EXPECT_FALSE(PtInRegion(region, 0, 0));
    EXPECT_TRUE(PtInRegion(region, 400, 286));
    DeleteObject(region);

    // A double click on the caption does not maximise.
    SendMessageW(hwnd, WM_SYSCOMMAND, 0xF032, 0);
    EXPECT_FALSE(IsZoomed(hwnd));
    // The system menu's Maximize fills the primary monitor's work area from (0, 0).
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_TRUE(child.PumpUntil([&] { return IsZoomed(hwnd) != FALSE; }));
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT rc;
    GetWindowRect(hwnd, &rc);
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.top, 0);
    EXPECT_EQ(rc.right - rc.left, monitor.rcWork.right - monitor.rcWork.left);
    EXPECT_EQ(rc.bottom - rc.top, monitor.rcWork.bottom - monitor.rcWork.top);
}

} // namespace

namespace {

POINT TopLeft(CWindowWnd* panel) {
    RECT rc;
    GetWindowRect(panel->GetHWND(), &rc);
    return {rc.left, rc.top};
}

TEST(LauncherWindow, PanelsSitAtTheirOffsetsAndFollowTheWindow) {
    if (test::RanStaged())
        return;
    LauncherWindowChild child;
    LauncherFrameWnd& w = child.window();
    ASSERT_EQ(w.screenVariant, 0) << "the test display is large";
    SetWindowPos(w.GetHWND(), nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(child.PumpUntilPrepared());
    ASSERT_NE(w.newsWnd, nullptr);
    ASSERT_NE(w.news2Wnd, nullptr);
    ASSERT_NE(w.topWnd, nullptr);

    struct Expected {
        CWindowWnd* panel;
        POINT offset;
    };
    const Expected panels[] = {{w.newsWnd, {199, 323}}, {w.news2Wnd, {499, 323}},
                               {w.topWnd, {189, 197}}};
    for (const POINT origin : {POINT{100, 50}, POINT{30, 20}}) {
        if (origin.x != 100)
            SetWindowPos(w.GetHWND(), nullptr, origin.x, origin.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER);
        child.PumpUntil([&] {
            for (const Expected& e : panels) {
                const POINT at = TopLeft(e.panel);
                if (at.x != origin.x + e.offset.x || at.y != origin.y + e.offset.y)
                    return false;
            }
            return true;
        });
        for (const Expected& e : panels) {
            const POINT at = TopLeft(e.panel);
            EXPECT_EQ(at.x, origin.x + e.offset.x) << e.panel->GetWindowClassName();
            EXPECT_EQ(at.y, origin.y + e.offset.y) << e.panel->GetWindowClassName();
        }
    }
    // Each panel takes the size of its skin.
    RECT news;
    GetWindowRect(w.newsWnd->GetHWND(), &news);
    EXPECT_GT(news.right - news.left, 100);
    EXPECT_GT(news.bottom - news.top, 100);
}

TEST(LauncherWindow, PanelsAreFreedOnceByTeardownOrByTheirOwnWindows) {
    if (test::RanStaged())
        return;
    LauncherWindowChild child;
    LauncherFrameWnd& w = child.window();
    ASSERT_TRUE(child.PumpUntilPrepared());
    ASSERT_NE(w.newsWnd, nullptr);
    // A panel window destroyed during the run frees its object and clears the member.
    DestroyWindow(w.newsWnd->GetHWND());
    EXPECT_EQ(w.newsWnd, nullptr);
    EXPECT_NE(w.news2Wnd, nullptr);
    // The teardown frees the others, once; a second teardown has nothing left to free.
    w.ReleasePanels();
    EXPECT_EQ(w.news2Wnd, nullptr);
    EXPECT_EQ(w.topWnd, nullptr);
    EXPECT_EQ(w.runLog, nullptr);
    w.ReleasePanels();
}

// A window destroyed during the run ends the loop, and its object stays for the teardown, which
// stops the workers before it frees it (and each panel once: the panels went with the window).
TEST(LauncherWindow, DestroyedDuringTheRunItEndsTheLoopAndStaysForTheTeardown) {
    if (test::RanStaged())
        return;
    LauncherWindowChild child;
    ASSERT_TRUE(child.PumpUntilPrepared());
    child.window().StartUpdateThread();
    DestroyWindow(child.window().GetHWND());
    EXPECT_EQ(g_launcherWnd, &child.window());
    // The loop ends: the window posted WM_QUIT when it was destroyed.
    EXPECT_TRUE(child.RunLoopUntilQuit(5000));
    EXPECT_TRUE(child.window().StopWorkers());
    EXPECT_EQ(child.window().newsWnd, nullptr);
    EXPECT_EQ(child.window().updateWnd, nullptr);
}

} // namespace

namespace {

// Drives the modal game settings dialog from a timer while its modal loop runs.
struct SettingsScript {
    // Clicked in this order: options, then "OkBtn" or "CancelBtn".
    std::vector<const wchar_t*> clicks;
    int step = 0;
    bool buttonDisabledWhileOpen = false;
    // The download-limit options selected when the dialog opened.
    std::vector<std::wstring> limitsShown;
    bool done = false;
};
SettingsScript* script = nullptr;

void ClickControl(HWND window, CControlUI* control) {
    const RECT& rc = control->GetPos();
    const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    PostMessageW(window, WM_MOUSEMOVE, 0, at);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window, WM_LBUTTONUP, 0, at);
}

// The top-level window of the class that belongs to this process: tests run in parallel, and
// another test's launcher may have the same dialog open.
HWND FindOwnWindow(const wchar_t* className) {
    for (HWND window = FindWindowExW(nullptr, nullptr, className, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, className, nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId())
            return window;
    }
    return nullptr;
}

void CALLBACK DriveSettingsDialog(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialogWindow = FindOwnWindow(L"UIGameSettingFrame");
    const int clicks = static_cast<int>(script->clicks.size());
    if (script->step < clicks && dialogWindow == nullptr)
        return; // not open yet
    if (script->step == clicks) {
        script->done = dialogWindow == nullptr && FindOwnWindow(L"UIBackGround") == nullptr;
        return;
    }
    auto* dialog = static_cast<UIGameSettingWnd*>(
        reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(dialogWindow, GWLP_USERDATA)));
    if (dialog == nullptr)
        return;
    CControlUI* target = dialog->paintManager.FindControl(script->clicks[script->step]);
    // A dialog that has not been laid out yet (a loaded machine) has nowhere to click: next tick.
    if (target == nullptr || IsRectEmpty(&target->GetPos()))
        return;
    if (script->step == 0) {
        script->buttonDisabledWhileOpen = !g_launcherWnd->gameSetBtn->IsEnabled();
        for (const int limit : kDownloadLimitChoices) {
            const std::wstring name = L"DownloadLimit" + std::to_wstring(limit);
            CControlUI* option = dialog->paintManager.FindControl(name.c_str());
            auto* asOption =
                option != nullptr ? static_cast<COptionUI*>(option->GetInterface(L"Option")) : nullptr;
            if (asOption != nullptr && asOption->IsSelected())
                script->limitsShown.push_back(name);
        }
    }
    ClickControl(dialogWindow, target);
    ++script->step;
}

struct SettingsCase {
    const char* name;
    const wchar_t* closeButton;
    const char* storedResolution;
    bool readOnly = false;         // resolution.ini cannot be written
    const wchar_t* box = nullptr;  // the message the player sees, if any
    // The download limit: the file's line, the option shown selected when the dialog opens, and
    // the limit transfers use once the dialog has closed (the dialog picks 5 MB/s).
    const char* limitLine = "DownloadLimit=2";
    const wchar_t* limitShown = L"DownloadLimit2";
    int limitAfter = 5;
};

class GameSettings : public ::testing::TestWithParam<SettingsCase> {};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

TEST_P(GameSettings, OnlyOkWritesTheChosenResolution) {
    const SettingsCase& c = GetParam();
    const std::string before = "[Setting]\r\nResolution=1\r\nFullScreen=0\r\nVoice=1\r\n" +
                               std::string(c.limitLine) + "\r\nBackGroundMusic=theme\r\n";
    const auto prepare = [&](const test::TempDir& dir) {
        ASSERT_TRUE(test::WriteFileBytes(dir / L"resolution.ini", before));
        if (c.readOnly)
            SetFileAttributesW((dir / L"resolution.ini").c_str(), FILE_ATTRIBUTE_READONLY);
    };
    const auto check = [&](const test::TempDir& dir) {
        SetFileAttributesW((dir / L"resolution.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
        std::string after;
        ASSERT_TRUE(test::ReadFileBytes(dir / L"resolution.ini", &after));
        if (c.storedResolution == nullptr) {
            EXPECT_EQ(after, before);
            return;
        }
        EXPECT_NE(after.find(std::string("Resolution=") + c.storedResolution), std::string::npos)
            << after;
        EXPECT_NE(after.find("BackGroundMusic=theme"), std::string::npos) << after;
        EXPECT_NE(after.find("DownloadLimit=5\r\n"), std::string::npos) << after;
    };
    if (test::RanStaged(prepare, check))
        return;
    BoxRecorder boxes;
    LauncherWindowChild child;
    LauncherFrameWnd& w = child.window();
    ASSERT_NE(w.gameSetBtn, nullptr);
    ASSERT_TRUE(child.PumpUntilPrepared());
    ASSERT_EQ(SettingConfig::Instance().downloadLimit,
              DownloadLimitFromText(wxString(c.limitLine).AfterFirst(L'=')));
    SettingsScript run;
    run.clicks = {L"pel1280_768", L"DownloadLimit5", c.closeButton};
    script = &run;
    // A timer of the launcher window: its messages reach the procedure in every modal loop.
    const UINT_PTR timer = SetTimer(w.GetHWND(), 0x5E77, 150, DriveSettingsDialog);
    child.Click(w.gameSetBtn);
    const DWORD start = GetTickCount();
    while (!run.done && GetTickCount() - start < 20000)
        child.Pump(50);
    KillTimer(w.GetHWND(), timer);
    script = nullptr;
    EXPECT_TRUE(run.done);
    EXPECT_TRUE(run.buttonDisabledWhileOpen);
    EXPECT_EQ(run.limitsShown, std::vector<std::wstring>{c.limitShown});
    EXPECT_EQ(SettingConfig::Instance().downloadLimit, c.limitAfter);
    EXPECT_TRUE(w.gameSetBtn->IsEnabled());
    EXPECT_EQ(boxes.shown, c.box == nullptr ? std::vector<std::wstring>{}
                                      : std::vector<std::wstring>{std::wstring(L"错误|") + c.box});
}

INSTANTIATE_TEST_SUITE_P(LauncherWindow, GameSettings,
                         ::testing::Values(SettingsCase{"ok", L"OkBtn", "3"},
                                           SettingsCase{"cancel", L"CancelBtn", nullptr, false,
                                                        nullptr, "DownloadLimit=2",
                                                        L"DownloadLimit2", 2},
                                           // A limit the dialog does not offer shows as none.
                                           SettingsCase{"okOverALimitNotOffered", L"OkBtn", "3",
                                                        false, nullptr, "DownloadLimit=7",
                                                        L"DownloadLimit0", 5},
                                           SettingsCase{"okOnAReadOnlyFile", L"OkBtn", nullptr,
                                                        true,
                                                        L"游戏设置保存失败，请检查 resolution.ini "
                                                        L"是否可写！"}),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
