// LauncherFrameWnd: state and lifetime, controls and commands, messages, chrome and skins.
#include "launcher/launcher.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <shellapi.h>

#include <mutex>
#include <string>

#include "build_config.h"
#include "launcher/config/setting_config.h"
#include "launcher/config/settings_migration.h"
#include "launcher/config/update_key.h"
#include "launcher/config/setup_config.h"
#include "launcher/mythread.h"
#include "launcher/panels/background_wnd.h"
#include "launcher/panels/page_panels.h"
#include "launcher/panels/server_list_wnd.h"
#include "launcher/serverlist/server_list.h"
#include "launcher/update/file_size.h"
#include "launcher/panels/update_wnd.h"
#include "ui/ui_thread.h"
#include "launcher/run_log.h"
#include "launcher/system/game_launch.h"
#include "launcher/system/display_mode.h"
#include "common/automation_hooks.h"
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
// switch the service commands off: each launcher would otherwise recreate the one service with
// its own path, and their "sc" commands would queue behind each other. Only the programs built
// for the tests can (common/automation_hooks.h).
bool ProtectionServiceThreadEnabled() {
    return !automation::ServiceCommandsOff();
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
    // Also when an object is freed without the teardown (the tests' windows).
    (void)StopServerListThread();
    // Only reached once the update thread has ended (or never started).
    for (HANDLE event : {preparedEvent, updateStopEvent, updateThreadDone}) {
        if (event != nullptr)
            CloseHandle(event);
    }
}

LPCTSTR LauncherFrameWnd::GetWindowClassName() const { return kLauncherWindowClass; }

UINT LauncherFrameWnd::GetClassStyle() const { return CS_DBLCLKS; }

void LauncherFrameWnd::OnFinalMessage(HWND) {
    // The object outlives its window: the workers may still use it, and start-up frees it once
    // they have stopped (StopWorkers).
}

bool LauncherFrameWnd::StopWorkers() {
    if (!workersStopped_) {
        workersStopped_ = true;
        const bool updateEnded = FinishUpdateThread();
        const bool serviceEnded = FinishServiceThread();
        // The server-list thread hands its list to the update panel: stopped before the panels go.
        const bool serverListEnded = StopServerListThread();
        workersEnded_ = updateEnded && serviceEnded && serverListEnded;
    }
    RunLogFlushPending();
    return workersEnded_;
}

void LauncherFrameWnd::ReleasePanels() {
    // The server-list thread hands its list to the update panel: it is stopped first.
    (void)StopServerListThread();
    // The panel windows stay until the process ends; only their objects are freed, each once.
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
    // The popup goes before the update panel: its rows point into the panel's server list.
    if (serverListWnd != nullptr) {
        delete serverListWnd;
        serverListWnd = nullptr;
    }
    if (runLog != nullptr) {
        CloseRunLog(runLog);
        runLog = nullptr;
    }
    if (updateWnd != nullptr) {
        delete updateWnd;
        updateWnd = nullptr;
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
    gameFiles = std::make_unique<WinStepFileSystem>(exeDir.ToStdWstring());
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

constexpr DWORD kPanelStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
// The server list popup comes and goes with the server button: it starts hidden, so it is never
// shown on the way, and it has no system menu, so the desktop's window manager does not take it
// for a top-level window of its own (one that it would have to map and unmap on every click).
constexpr DWORD kPopupStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// Creates a panel owned by the launcher window at the window's corner plus offset; the panel
// sizes itself from its skin. Null when the window could not be created (the object may then
// have freed itself already).
template <typename Panel>
Panel* CreatePanel(LauncherFrameWnd* launcher, const RECT& launcherRect, POINT offset,
                   DWORD style = kPanelStyle) {
    auto* panel = new Panel();
    panel->owner = launcher;
    if (panel->Create(launcher->GetHWND(), L"", style, 0, launcherRect.left + offset.x,
                      launcherRect.top + offset.y, 0, 0) == nullptr)
        return nullptr;
    return panel;
}

} // namespace

void LauncherFrameWnd::OnPrepare() {
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    newsWnd = CreatePanel<UINewsWnd>(this, rc, newsOffset);
    news2Wnd = CreatePanel<UINews2Wnd>(this, rc, news2Offset);
    topWnd = CreatePanel<UITopWnd>(this, rc, topOffset);
    // ---- Server list: the update panel, the popup, the cached list ----
    updateWnd = CreatePanel<UIUpdateWnd>(this, rc, updateOffset);
    serverListWnd = CreatePanel<UIServerListWnd>(this, rc, serverListOffset, kPopupStyle);
    // The list of the last run is offered at once; the server-list thread fetches a fresh one.
    const wxString cachedList = exeDir + "ServerList.xml";
    if (wxFileExists(cachedList) && GetFileSize(cachedList) > 3) {
        serverListFile = L"ServerList.xml";
        if (updateWnd != nullptr)
            (void)updateWnd->LoadServers();
    }
    // ---- end server list ----
    // The update thread, already waiting, is released by these flags; its first time limit
    // counts from here.
    prepareTick = GetTickCount();
    serverListRequested = true;
    prepared = true;
    SetEvent(preparedEvent);
    RUNLOG_MESSAGE(" %s", "finish  launcher OnPrepare!");
    StartServerListThread();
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
    // By its full path in the launcher's folder, as the patch module: the launcher runs elevated,
    // and a module missing there is never taken from the current directory or PATH.
    HMODULE module =
        LoadLibraryExW((exeDir + L"Register.dll").wc_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
    // The player's pick; without one the server stored in qd.ini (no list has been shown), else
    // the first server of the list.
    SetupConfig& setup = SetupConfig::Instance();
    const ServerPick pick = CurrentServerPick();
    if (!pick.address.IsEmpty()) {
        setup.serverAddr = pick.address.GetData();
        setup.serverPort = pick.port.GetData();
        setup.chargeUrl = pick.chargeIp.GetData();
        setup.serverSid = pick.sid.GetData();
    } else if (setup.serverAddr.empty()) {
        const ServerEntry* first = updateWnd != nullptr ? updateWnd->FirstServer() : nullptr;
        if (first == nullptr) {
            ShowMessageBox(m_hWnd, L"请先选择服务器！", L"提示", MB_OK);
            return;
        }
        setup.serverAddr = first->address;
        setup.serverPort = first->port;
        setup.chargeUrl = first->chargeIp;
        setup.serverSid = first->sid;
    }
    LaunchGame(m_hWnd, exeDir);
}

bool LauncherFrameWnd::FinishServiceThread() {
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        ShowWindow(m_hWnd, SW_HIDE);
    if (serviceKeeper.Finish(kServiceThreadFinishMs))
        return true;
    RUNLOG_ERROR(" the protection service installation was still going on at exit");
    return false;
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
    if (serverListWnd != nullptr)
        serverListWnd->Collapse();
}

void LauncherFrameWnd::ForgetUpdatePanel(const UIUpdateWnd* panel) {
    if (updateWnd == panel)
        updateWnd = nullptr;
}

// ---- Server list thread ----
//
// The server-list thread downloads a fresh list once per run while the player already sees the
// list of the last run. It never touches a control: it reads the fresh file itself (off the UI
// thread) and hands the records to the UI thread, where the update panel takes them in one go. The
// thread reaches the launcher window only through its job, under the job's lock, and the window
// clears itself out of the job before it goes away; the thread's own reference keeps the job
// alive as long as the thread needs it.

namespace {

// How long the teardown waits for the server-list thread once told to stop: a pause ends at once,
// a transfer within about a second (libcurl's progress function looks at the stop event).
constexpr DWORD kServerListThreadStopMs = 5000;

struct EventHandle {
    EventHandle() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~EventHandle() {
        if (handle != nullptr)
            CloseHandle(handle);
    }
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    HANDLE handle;
};

} // namespace

struct LauncherFrameWnd::ServerListJob {
    // Copies taken on the UI thread before the thread starts.
    wxString dir;
    wxString primaryUrl;
    wxString secondaryUrl;
    wxString updateKey; // qd.ini's UpdatePublicKey; empty when updates are not signed
    EventHandle stop;     // set by the UI thread when the window goes away
    EventHandle finished; // set by the thread as its last act
    // Guards launcher and handingOver.
    std::mutex lock;
    // The window, until it goes away (then null). Written by the UI thread, read by the thread.
    LauncherFrameWnd* launcher = nullptr;
    // The thread is running a call on the UI thread with launcher (the window waits for it).
    bool handingOver = false;
};

uint32_t LauncherFrameWnd::GetFileSize(const wxString& path) {
    return QueryFileSize(path);
}

void LauncherFrameWnd::StartServerListThread() {
    auto job = std::make_shared<ServerListJob>();
    // Deep copies: the thread must not share string buffers with the window.
    job->dir = wxString(exeDir.wc_str());
    job->primaryUrl = wxString(addresses.serverListUrl1.wc_str());
    job->secondaryUrl = wxString(addresses.serverListUrl2.wc_str());
    job->updateKey = ReadUpdatePublicKey(exeDir);
    job->launcher = this;
    if (job->stop.handle == nullptr || job->finished.handle == nullptr) {
        wxLogError("%s", "Can't create the Load  server list thread!");
        return;
    }
    serverListJob = job;
    auto* reference = new std::shared_ptr<ServerListJob>(job);
    if (!StartWorkerThread(reference, &LauncherFrameWnd::LoadServerListFromXml,
                           "Can't create the Load  server list thread!",
                           "Load  server list Thread run Error!")) {
        delete reference;
        serverListJob.reset();
    }
}

void LauncherFrameWnd::LoadServerListFromXml(void* param) {
    const std::unique_ptr<std::shared_ptr<ServerListJob>> reference(
        static_cast<std::shared_ptr<ServerListJob>*>(param));
    if (!reference || !*reference)
        return;
    ServerListJob& job = **reference;
    struct SignalFinished {
        HANDLE event;
        ~SignalFinished() { SetEvent(event); }
    } signalFinished{job.finished.handle};

    bool downloaded = false;
    ServerListFile fresh;
    try {
        ServerListDownload download;
        download.primaryUrl = job.primaryUrl;
        download.secondaryUrl = job.secondaryUrl;
        download.stopEvent = job.stop.handle;
        download.updateKey = job.updateKey;
        download.capBytesPerSecond = [] {
            return SettingConfig::Instance().DownloadCapBytesPerSecond();
        };
        // Only a usable list replaces the one on disk; it is read here, off the UI thread.
        download.acceptable = [&fresh](const wxString& dir, const wxString& fileName) {
            fresh = ReadServerListFile(dir, fileName);
            return fresh.outcome == ServerListOutcome::Read;
        };
        downloaded = DownLoadServerListFile(job.dir, download);
    } catch (const std::exception& error) {
        RUNLOG_ERROR(" the server list download failed: %s", error.what());
        downloaded = false;
    }
    if (!downloaded)
        fresh = ServerListFile();

    LauncherFrameWnd* launcher = nullptr;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        launcher = job.launcher;
        if (launcher == nullptr)
            return; // the window is going away
        job.handingOver = true;
    }
    // Waits until the UI thread has run it; dropped when the window or its loop has ended.
    (void)launcher->paintManager.RunOnUiThread(
        [&] { launcher->OnServerListDownloaded(downloaded, std::move(fresh)); });
    std::lock_guard<std::mutex> hold(job.lock);
    job.handingOver = false;
}

void LauncherFrameWnd::OnServerListDownloaded(bool downloaded, ServerListFile fresh) {
    if (downloaded) {
        wxLogMessage("%s", "DownLoadServerListFile success!");
        serverListFile = L"ServerList.xml";
        if (updateWnd == nullptr || !updateWnd->LoadServers(std::move(fresh)))
            RUNLOG_ERROR(" %s", "Connect to the server list of errors!");
    } else {
        wxLogError("%s", "DownLoadServerListFile faiure!");
        if (updateWnd == nullptr || updateWnd->areas.empty())
            RUNLOG_ERROR(" %s", "Connect to the server list of errors!");
    }
    serverListRequested = false;
}

bool LauncherFrameWnd::StopServerListThread() {
    const std::shared_ptr<ServerListJob> job = std::move(serverListJob);
    if (!job)
        return true;
    {
        std::lock_guard<std::mutex> hold(job->lock);
        job->launcher = nullptr;
    }
    SetEvent(job->stop.handle);
    // A hand-over under way waits for this thread: its call is run here. After the time limit the
    // thread may still be ending (it no longer reaches this window), but never inside a hand-over.
    const DWORD start = GetTickCount();
    for (;;) {
        if (WaitForSingleObject(job->finished.handle, 20) == WAIT_OBJECT_0)
            return true;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, ui::CrossThreadQueue::Message(),
                            ui::CrossThreadQueue::Message(), PM_REMOVE))
            DispatchMessageW(&msg);
        bool handingOver = false;
        {
            std::lock_guard<std::mutex> hold(job->lock);
            handingOver = job->handingOver;
        }
        if (!handingOver && GetTickCount() - start >= kServerListThreadStopMs) {
            RUNLOG_ERROR(" the server list thread was still ending at exit");
            return false;
        }
    }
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
    case WM_CLOSE:
        // Every request to end the window ("End task", taskkill, the Restart Manager) ends the
        // loop, and start-up stops the workers before anything they use goes. The default
        // handling would destroy the window under them.
        PostQuitMessage(0);
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The session ends: the process may be ended as soon as this returns, so the workers are
        // stopped (and the run log written) now; the loop then ends as for any close.
        if (wParam != FALSE) {
            StopWorkers();
            PostQuitMessage(0);
        }
        return 0;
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
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
        // Also when this window is active already (the popup never takes the activation).
        CollapseServerList();
        break;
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
    place(serverListWnd, serverListOffset,
          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    place(updateWnd, updateOffset, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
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
