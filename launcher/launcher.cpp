// LauncherFrameWnd: state and lifetime, controls and commands, messages, chrome and skins.
#include "launcher/launcher.h"

#include <wx/app.h>
#include <wx/log.h>

#include <shellapi.h>

#include "build_config.h"
#include "launcher/config/settings_migration.h"
#include "launcher/config/setup_config.h"
#include "launcher/panels/background_wnd.h"
#include "launcher/panels/page_panels.h"
#include "launcher/run_log.h"
#include "launcher/system/game_launch.h"
#include "launcher/system/display_mode.h"
#include "common/message_box.h"
#include "launcher/system/protection_service.h"
#include "launcher/window_chrome.h"

LauncherFrameWnd* g_launcherWnd = nullptr;

namespace {

// Writes the worker threads' buffered run-log records out from the UI thread.
constexpr UINT_PTR kLogFlushTimer = 0x4C47;
constexpr UINT kLogFlushIntervalMs = 250;

const wchar_t* SkinFileForVariant(int variant) {
    switch (variant) {
    case 1:
        return L"launcherSkin_720.xml";
    case 2:
        return L"launcherSkin_600.xml";
    default:
        return L"launcherSkin.xml";
    }
}

wxString HttpAddress(const wchar_t* host, const wchar_t* pathAndQuery) {
    return wxString(L"http://") + host + pathAndQuery;
}

// How long the teardown waits for an installation of the protection service under way; a normal
// one takes a second or two.
constexpr DWORD kServiceThreadFinishMs = 60000;

// Automated runs of many launchers against one machine's Service Control Manager (the test suite)
// set LAUNCHER_NO_SERVICE_COMMANDS: each launcher would otherwise recreate the one service with
// its own path, and their "sc" commands would queue behind each other.
bool ProtectionServiceThreadEnabled() {
    wchar_t value[8];
    return GetEnvironmentVariableW(L"LAUNCHER_NO_SERVICE_COMMANDS", value, 8) == 0;
}

} // namespace

LauncherFrameWnd::LauncherFrameWnd() {
    prepareTick = GetTickCount();
    preparedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    screenVariant = CurrentScreenVariant();
    const PanelOffsets offsets = PanelOffsetsForVariant(screenVariant);
    newsOffset = {offsets.news.x, offsets.news.y};
    news2Offset = {offsets.news2.x, offsets.news2.y};
    topOffset = {offsets.top.x, offsets.top.y};
    updateOffset = {offsets.update.x, offsets.update.y};
    serverListOffset = {offsets.serverList.x, offsets.serverList.y};
    // The base library stays initialised for the rest of the process.
    wxInitialize();
}

LauncherFrameWnd::~LauncherFrameWnd() {
    // Only reached once the update thread has ended (or never started).
    for (HANDLE event : {preparedEvent, updateStopEvent, updateThreadDone}) {
        if (event != nullptr)
            CloseHandle(event);
    }
}

LPCTSTR LauncherFrameWnd::GetWindowClassName() const { return L"UIMainFrame"; }

UINT LauncherFrameWnd::GetClassStyle() const { return CS_DBLCLKS; }

void LauncherFrameWnd::OnFinalMessage(HWND) {
    // The window went away during the run (a close that reached the default handling): the
    // object frees itself, and the teardown must not free it a second time.
    if (g_launcherWnd == this)
        g_launcherWnd = nullptr;
    delete this;
}

void LauncherFrameWnd::ReleasePanels() {
    // The panel windows stay until the process ends; only their objects are freed, each once.
    // (The update panel and the server list popup join with their subsystems.)
    if (newsWnd != nullptr) {
        delete newsWnd;
        newsWnd = nullptr;
    }
    if (news2Wnd != nullptr) {
        delete news2Wnd;
        news2Wnd = nullptr;
    }
    if (topWnd != nullptr) {
        delete topWnd;
        topWnd = nullptr;
    }
    if (runLog != nullptr) {
        CloseRunLog(runLog);
        runLog = nullptr;
    }
}

void LauncherFrameWnd::SetLogFile() {
    runLog = OpenRunLog(wxString(CPaintManagerUI::GetInstancePath().GetData()));
}

void LauncherFrameWnd::Init() {
    struct NamedControl {
        const wchar_t* name;
        CControlUI** member;
    };
    const NamedControl controls[] = {
        {L"CloseBtn", &closeBtn},       {L"MinBtn", &minBtn},
        {L"WebBtn", &webBtn},           {L"RegisterBtn", &registerBtn},
        {L"RechargeBtn", &rechargeBtn}, {L"ForumBtn", &forumBtn},
        {L"GameSetBtn", &gameSetBtn},   {L"EnterGameBtn", &enterGameBtn},
        {L"CustServiceBtn", &custServiceBtn},
    };
    for (const NamedControl& control : controls)
        *control.member = paintManager.FindControl(control.name);

    SetLogFile();
    exeDir = CPaintManagerUI::GetInstancePath().GetData();
    if (!SetupConfig::Instance().Load(exeDir + "qd.ini"))
        RUNLOG_ERROR(" load qd.ini error");
    // The migrations report their own failures to the player; start-up goes on either way.
    (void)MigrateResolutionIni(exeDir);
    (void)MigrateVersionIni(exeDir);
    SetAddressDefaults();
    LoadDoIni(exeDir, addresses);
    LoadWebIni(exeDir, webPages);
    RUNLOG_MESSAGE(" %s", "launcher Init!");
}

void LauncherFrameWnd::SetAddressDefaults() {
    const SetupConfig& setup = SetupConfig::Instance();
    addresses.serverListUrl1 = setup.serverListUrl;
    addresses.serverListUrl2 = setup.serverListUrl2;
    addresses.updateVersionUrl1 = setup.newUpdateVersionUrl1;
    addresses.updateVersionUrl2 = setup.newUpdateVersionUrl2;
    weiServer1 = setup.weiServer;
    weiServer2 = setup.weiServer2;

    webPages.websiteUrl = HttpAddress(LAUNCHER_WEB_SITE_HOST, L"");
    webPages.rechargeUrl = HttpAddress(LAUNCHER_PAYMENT_SITE_HOST, L"/index.php?game_id=7");
    webPages.registerUrl = HttpAddress(LAUNCHER_WEB_SITE_HOST, L"/reg.php");
    webPages.bbsUrl = HttpAddress(LAUNCHER_FORUM_SITE_HOST, L"/");
    webPages.web404Url = HttpAddress(LAUNCHER_WEB_SITE_HOST, L"/down/?sp=404");
    webPages.topUrl = HttpAddress(LAUNCHER_PAGE_SERVER_HOST, L"/get_web/new_top.html");
    webPages.leftUrl = HttpAddress(LAUNCHER_PAGE_SERVER_HOST, L"/get_web/new_left.html");
    webPages.rightUrl = HttpAddress(LAUNCHER_PAGE_SERVER_HOST, L"/get_web/new_right.html");
    webPages.left600Url = HttpAddress(LAUNCHER_PAGE_SERVER_HOST, L"/get_web/new_left_s.html");
    webPages.top600Url = HttpAddress(LAUNCHER_PAGE_SERVER_HOST, L"/get_web/new_top_s.html");
    webPages.right600Url = HttpAddress(LAUNCHER_PAGE_SERVER_HOST, L"/get_web/new_right_s.html");
}

namespace {

// Creates a panel owned by the launcher window at the window's corner plus offset; the panel
// sizes itself from its skin.
template <typename Panel>
Panel* CreatePanel(LauncherFrameWnd* launcher, const RECT& launcherRect, POINT offset) {
    auto* panel = new Panel();
    panel->owner = launcher;
    panel->Create(launcher->GetHWND(), L"",
                  WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS |
                      WS_CLIPCHILDREN,
                  0, launcherRect.left + offset.x, launcherRect.top + offset.y, 0, 0);
    return panel;
}

} // namespace

void LauncherFrameWnd::OnPrepare() {
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    newsWnd = CreatePanel<UINewsWnd>(this, rc, newsOffset);
    news2Wnd = CreatePanel<UINews2Wnd>(this, rc, news2Offset);
    topWnd = CreatePanel<UITopWnd>(this, rc, topOffset);
    // The update panel, the server list popup and the cached server list join here with their
    // subsystems, and the server-list thread with the server list reader. The update thread,
    // already waiting, is released by the flags below.
    prepareTick = GetTickCount();
    prepared = true;
    serverListRequested = true;
    SetEvent(preparedEvent);
    RUNLOG_MESSAGE(" %s", "finish  launcher OnPrepare!");
    if (ProtectionServiceThreadEnabled() && !serviceKeeper.Start(exeDir))
        wxLogError("%s", "Can't create the TOLM thread!");
}

// ---- Commands ----

void LauncherFrameWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == L"windowinit") {
        OnPrepare();
        return;
    }
    if (msg.sType != L"click")
        return;
    CollapseServerList();
    CControlUI* sender = msg.pSender;
    if (sender == nullptr)
        return;
    if (sender == closeBtn) {
        PostQuitMessage(0);
    } else if (sender == minBtn) {
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (sender == webBtn) {
        OpenPage(webPages.websiteUrl);
    } else if (sender == registerBtn) {
        SignUp();
    } else if (sender == rechargeBtn) {
        OpenPage(webPages.rechargeUrl);
    } else if (sender == forumBtn) {
        OpenPage(webPages.bbsUrl);
    } else if (sender == custServiceBtn) {
        OpenPage(HttpAddress(LAUNCHER_WEB_SITE_HOST, L"/kefu.php"));
    } else if (sender == gameSetBtn) {
        OpenGameSettings();
    } else if (sender == enterGameBtn) {
        EnterGame();
    }
}

void LauncherFrameWnd::OpenPage(const wxString& address) {
    if (!IsWebPageAddress(address)) {
        RUNLOG_ERROR(" not a web page address, not opened: %s", address);
        return;
    }
    ShellExecuteW(m_hWnd, nullptr, address.wc_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
}

void LauncherFrameWnd::SignUp() {
    HMODULE module = LoadLibraryW(L"Register.dll");
    if (module == nullptr)
        return;
    using CreateRegisterWindowFn = void (*)(void*);
    auto create = reinterpret_cast<CreateRegisterWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateRegisterWindow")));
    if (create != nullptr)
        create(nullptr);
    FreeLibrary(module);
}

void LauncherFrameWnd::OpenGameSettings() {
    // The backdrop opens the settings dialog itself at its first paint; both close together.
    struct Placement {
        POINT offset;
        SIZE client; // 0, 0: the size the skin gives
    };
    const Placement placement = screenVariant == 1   ? Placement{{180, 180}, {615, 370}}
                                : screenVariant == 2 ? Placement{{130, 140}, {510, 310}}
                                                     : Placement{{190, 200}, {0, 0}};
    auto* backdrop = new UIBackGroundWnd();
    backdrop->owner = this;
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    if (backdrop->Create(m_hWnd, L"",
                         WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS |
                             WS_CLIPCHILDREN,
                         0, rc.left + placement.offset.x, rc.top + placement.offset.y, 0,
                         0) == nullptr)
        return; // a window that failed in its creation has freed its object already

    if (placement.client.cx != 0)
        backdrop->ResizeClient(placement.client.cx, placement.client.cy);
    backdrop->ShowModal();
}

void LauncherFrameWnd::EnterGame() {
    if (needUpdate) {
        if (enterGameBtn != nullptr)
            enterGameBtn->SetEnabled(false);
        ShowMessageBox(m_hWnd, L"游戏正在连接服务器，请稍候！", L"提示", MB_OK);
        return;
    }
    // The server pick of the update panel, or the first server of its list, join here with the
    // update panel; until then the server stored in qd.ini is used.
    SetupConfig& setup = SetupConfig::Instance();
    if (setup.serverAddr.empty()) {
        ShowMessageBox(m_hWnd, L"请先选择服务器！", L"提示", MB_OK);
        return;
    }
    LaunchGame(m_hWnd, exeDir);
}

void LauncherFrameWnd::FinishServiceThread() {
    if (m_hWnd != nullptr)
        ShowWindow(m_hWnd, SW_HIDE);
    if (!serviceKeeper.Finish(kServiceThreadFinishMs))
        RUNLOG_ERROR(" the protection service installation was still going on at exit");
}

void LauncherFrameWnd::RemoveServiceForUpdate() {
    if (ProtectionServiceThreadEnabled())
        RemoveProtectionService(serviceRemoved);
}

void LauncherFrameWnd::InstallServiceAfterUpdate() {
    if (ProtectionServiceThreadEnabled())
        InstallProtectionService(exeDir);
}

void LauncherFrameWnd::CollapseServerList() {
    // The server list popup joins with the server list panel.
}

// ---- Messages, chrome and skins ----

LRESULT LauncherFrameWnd::OnCreate() {
    DropSystemCaption(m_hWnd);
    paintManager.Init(m_hWnd);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(SkinFileForVariant(screenVariant), nullptr, nullptr,
                                      &paintManager, nullptr);
    if (root != nullptr)
        paintManager.AttachDialog(root);
    paintManager.AddNotifier(this);
    Init();
    SetTimer(m_hWnd, kLogFlushTimer, kLogFlushIntervalMs, nullptr);
    return 0;
}

LRESULT LauncherFrameWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_CREATE:
        return OnCreate();
    case WM_DESTROY:
        PostQuitMessage(0);
        break;
    case WM_MOVE:
        MovePanels();
        return 0;
    case WM_SIZE:
        SetRoundedRegion(m_hWnd, paintManager);
        break;
    case WM_MOUSEACTIVATE: {
        const LRESULT result = CWindowWnd::HandleMessage(uMsg, wParam, lParam);
        CollapseServerList();
        return result;
    }
    case WM_GETMINMAXINFO:
        FillMaximisedGeometry(reinterpret_cast<MINMAXINFO*>(lParam));
        break;
    case WM_NCCALCSIZE:
        return 0;
    case WM_NCHITTEST:
        return CaptionHitTest(m_hWnd, paintManager, lParam, {L"ButtonUI", L"OptionUI", L"TextUI"});
    case WM_NCPAINT:
        ForceTrueColorDisplay();
        return 0;
    case WM_NCACTIVATE:
        if (IsIconic(m_hWnd))
            break;
        return wParam == 0 ? 1 : 0;
    case WM_SYSCOMMAND:
        return OnSysCommand(wParam, lParam);
    case WM_TIMER:
        if (wParam == kLogFlushTimer) {
            RunLogFlushPending();
            return 0;
        }
        break;
    default:
        break;
    }
    LRESULT result = 0;
    if (paintManager.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void LauncherFrameWnd::MovePanels() {
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    const auto place = [&rc](CWindowWnd* panel, POINT offset, UINT flags) {
        if (panel != nullptr)
            SetWindowPos(panel->GetHWND(), nullptr, rc.left + offset.x, rc.top + offset.y, 0, 0,
                         flags);
    };
    place(newsWnd, newsOffset, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    place(news2Wnd, news2Offset, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    place(topWnd, topOffset, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    // The server list popup (SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED) and
    // the update panel (SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) follow here once they exist.
}

void LauncherFrameWnd::FillMaximisedGeometry(MINMAXINFO* info) {
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT work = monitor.rcWork;
    OffsetRect(&work, -work.left, -work.top);
    info->ptMaxPosition.x = work.left;
    info->ptMaxPosition.y = work.top;
    info->ptMaxSize.x = work.right;
    info->ptMaxSize.y = work.bottom;
}

LRESULT LauncherFrameWnd::OnSysCommand(WPARAM wParam, LPARAM lParam) {
    const UINT command = static_cast<UINT>(wParam);
    if (command == SC_CLOSE) {
        // The window stays; the loop ends and start-up tears down.
        PostQuitMessage(0);
        return 0;
    }
    if (command == 0xF032) // maximise by a double click on the caption: ignored
        return 0;
    if (command == SC_RESTORE)
        ForceTrueColorDisplay();
    const bool wasZoomed = IsZoomed(m_hWnd) != FALSE;
    const LRESULT result = CWindowWnd::HandleMessage(WM_SYSCOMMAND, wParam, lParam);
    const bool zoomed = IsZoomed(m_hWnd) != FALSE;
    if (zoomed != wasZoomed) {
        CControlUI* maxButton = paintManager.FindControl(L"maxbtn");
        CControlUI* restoreButton = paintManager.FindControl(L"restorebtn");
        if (maxButton != nullptr)
            maxButton->SetVisible(!zoomed);
        if (restoreButton != nullptr)
            restoreButton->SetVisible(zoomed);
    }
    return result;
}
