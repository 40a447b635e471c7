// LauncherFrameWnd: the launcher's one main window and the launcher's run-time state.
#pragma once

#include <wx/string.h>

#include <functional>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "launcher/config/settings_files.h"
#include "launcher/panels/update_wnd.h"
#include "launcher/screen_variant.h"
#include "launcher/system/protection_service.h"
#include "launcher/update/install_queue.h"
#include "launcher/update/release_step.h"
#include "launcher/update/win_step_file_system.h"
#include "ui/ui.h"

class wxLogStderr;
class UINewsWnd;
class UINews2Wnd;
class UITopWnd;
class UIServerListWnd;
struct LivePatchModule;
struct ServerListFile;

// The window class of the launcher's main window.
inline constexpr wchar_t kLauncherWindowClass[] = L"UIMainFrame";

class LauncherFrameWnd : public CWindowWnd, public INotifyUI, public UpdatePanelHost {
public:
    LauncherFrameWnd();
    ~LauncherFrameWnd() override;

    // CWindowWnd
    LPCTSTR GetWindowClassName() const override;
    UINT GetClassStyle() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

    // INotifyUI
    void Notify(TNotifyUI& msg) override;

    // Teardown after the message loop: frees the panels and detaches the run log.
    void ReleasePanels();
    // The one way out, for every way the launcher ends (its loop ended, or the session ends):
    // stops the update, protection-service and server-list threads, each within its time limit,
    // and writes out the run log. True when all have ended; false when one still runs, which may
    // still use the window, the panels and the libraries: nothing may then be freed. Runs once;
    // later calls only repeat the answer. UI thread.
    bool StopWorkers();
    // Part of StopWorkers: lets the protection-service thread finish the installation it has
    // begun (up to a time limit) or skips it when not yet begun, with the window already hidden.
    // False when it still runs.
    bool FinishServiceThread();

    // Window initialisation, run once by OnCreate: controls, run log, settings, addresses.
    void Init();
    void SetAddressDefaults();
    // Opens run.log in the launcher directory; runLog stays null when that fails.
    void SetLogFile();
    // "windowinit": the panels, the cached server list, and the background threads.
    void OnPrepare();
    // Hides the server list popup when it is open (every click and mouse activation does).
    void CollapseServerList() override;

    // UpdatePanelHost: what the update panel asks of the window.
    wxString GameDirectory() const override { return exeDir; }
    CStdString ServerListFileName() const override { return serverListFile; }
    UIServerListWnd* ServerListPopup() const override { return serverListWnd; }
    int ScreenVariant() const override { return screenVariant; }
    void ForgetUpdatePanel(const UIUpdateWnd* panel) override;

    // ---- Server list: the server-list thread and the update panel's list ----
    // The server-list thread's body (ThreadFunction): downloads a fresh ServerList.xml and hands
    // the list to the update panel on the UI thread. param: a heap copy of the thread's
    // shared_ptr<ServerListJob>, freed by the thread.
    static void LoadServerListFromXml(void* param);
    // The size of a local file in bytes; 1 when it is missing or unreadable (see QueryFileSize).
    uint32_t GetFileSize(const wxString& path);

    // ---- Window and controls (UI thread) ----
    CPaintManagerUI paintManager;
    CControlUI* closeBtn = nullptr;
    CControlUI* minBtn = nullptr;
    CControlUI* webBtn = nullptr;
    CControlUI* registerBtn = nullptr;
    CControlUI* rechargeBtn = nullptr;
    CControlUI* forumBtn = nullptr;
    CControlUI* gameSetBtn = nullptr;
    CControlUI* enterGameBtn = nullptr;
    CControlUI* custServiceBtn = nullptr;

    // ---- Panels: created by OnPrepare, owned here, freed by ReleasePanels ----
    UINewsWnd* newsWnd = nullptr;
    UINews2Wnd* news2Wnd = nullptr;
    UITopWnd* topWnd = nullptr;
    UIUpdateWnd* updateWnd = nullptr;
    UIServerListWnd* serverListWnd = nullptr;

    // ---- Layout, fixed at construction ----
    int screenVariant = 0;
    POINT newsOffset = {};
    POINT news2Offset = {};
    POINT topOffset = {};
    POINT updateOffset = {};
    POINT serverListOffset = {};

    // ---- Addresses and paths: written by Init before any worker thread starts ----
    wxString exeDir;
    CStdString serverListFile;
    DoIniAddresses addresses;   // serverListUrl1/2, updateVersionUrl1/2, cdnUpdateVersionUrl
    WebPageAddresses webPages; // websiteUrl, rechargeUrl, ..., left600Url
    wxString weiServer1;
    wxString weiServer2;

    // ---- Coordination between the UI thread and the workers ----
    // Written by the UI thread in OnPrepare (prepared, serverListRequested set together before
    // the server-list and service threads start); read by the update thread, which waits for
    // prepared; serverListRequested is cleared by the server-list thread.
    std::atomic<bool> prepared{false};
    std::atomic<bool> serverListRequested{false};
    // GetTickCount at construction, refreshed by OnPrepare; the update thread's time limits count
    // from it.
    std::atomic<DWORD> prepareTick{0};
    // Written by the update thread; read by the Enter Game command on the UI thread.
    std::atomic<bool> needUpdate{false};
    // Written by the update thread: the last version check reached a server.
    std::atomic<bool> connected{false};
    // Written by the protection-service code when it removed the service during this run; read
    // by the update thread, which installs the service again at the end of an update.
    std::atomic<bool> serviceRemoved{false};
    // The protection-service thread, started by OnPrepare.
    ProtectionServiceKeeper serviceKeeper;

    // ---- Update: the update thread and the patch module's install callback ----
    // Start-up: starts the update thread (LinkUpdate), which waits for the preparation.
    void StartUpdateThread();
    // Teardown, right after the message loop: tells the update thread to stop and waits for it up
    // to a time limit. False when it is still running (inside the patch module, say); the window
    // object must then stay allocated, because the thread may still reach it.
    bool FinishUpdateThread();
    // The update thread's body: the version check, then the update, each within its time limit.
    void LinkUpdate();
    // Loads the patch module, asks the update servers for their versions and decides needUpdate.
    // False when no update server answered, or when the module did not confirm the update key
    // (then updateKeyNotConfirmed is set).
    bool CheckVersion();
    // The patch module's install callback (progress, package, version and end notifications).
    static void liveUpdateProcess(const wchar_t* path, int done, int total, bool ready,
                                  LivePatchModule* record, bool lversionStep, bool serviceFiles);
    // Installs the unpacked package tree at dir (below base) into the launcher directory.
    bool FileTranvers(const wxString& dir, const wxString& base, bool isTreePackage);
    // Any thread: the update panel's progress (percentage, text, bar and image).
    void ShowUpdateProgress(float percentage);
    // Any thread, never waits: the update panel's line about the download under way (empty:
    // none). A download's progress function calls it, and must not wait for a UI thread that
    // may be busy; the latest text is kept and at most one call to show it is queued at a time.
    void ShowTransferStatus(const std::wstring& text);
    // True while the update thread runs.
    bool UpdateThreadRunning() const;
    // True once the launcher is closing: waits end, downloads are abandoned.
    bool UpdateStopping() const;
    // Waits up to ms or until the launcher closes; false when it closes. The update thread (its
    // pauses between attempts, and the download limit's waits inside a transfer).
    bool PauseUpdate(DWORD ms);

    // Set together with prepared (created with the window object); the update thread waits for
    // it.
    HANDLE preparedEvent = nullptr;
    // The record of the loaded patch module while one may be loaded, else null.
    LivePatchModule* patchModule = nullptr;
    // qd.ini's UpdatePublicKey, read by the update thread when it starts; empty when updates are
    // not signed. Update thread only.
    wxString updateKey;
    // The loaded patch module did not confirm updateKey (an older module, or a key it cannot
    // read): nothing is updated in this run. Update thread only.
    bool updateKeyNotConfirmed = false;
    // The module's patch state at its last progress notification.
    std::atomic<int> patchState{0};
    // The package installs: game packages install here, in order, while the module downloads
    // the next ones (as far as kPackagesAheadBytes allows); everything else the install callback
    // does waits for them first (FinishInstalls). The update thread hands over and drains; the
    // members below marked "installing thread" are used by the package's install, on the worker
    // or on the update thread, never both at once.
    InstallQueue installQueue{kPackagesAheadBytes};
    // The install walk's byte counters (installed so far of the package's total), in 64 bits as
    // a package may unpack to 4 GiB and more. Installing thread.
    uint64_t installTotalBytes = 0;
    uint64_t installedBytes = 0;
    // The game directory's files as the step engine sees them (release_step.h); set with exeDir.
    std::unique_ptr<WinStepFileSystem> gameFiles;
    // What the staged packages of the current step do to the game, committed at the step's
    // version notification. Installing thread; the update thread commits it once drained.
    release_step::StepPlan stepPlan;
    // The step's downloaded packages, kept until it is committed: a start that finds the step
    // not committed stages them again without downloading them. Installing thread.
    std::vector<wxString> stagedPackages;
    // The folder a game package was downloaded to and installed from in this step, removed once
    // the step's installs have ended; empty when there is none to remove. Installing thread.
    wxString installedDownloadDir;
    // A package brought the launcher's replacement program: the next version notification starts
    // it and ends the launcher. Installing thread; read by the update thread once drained.
    bool selfUpdatePending = false;
    // A package of this run failed to unpack or install: nothing more is installed or recorded in
    // this run (the module's transfers are abandoned), so the next start applies the update
    // again. Set by the installing thread; read by the progress callback on the update thread.
    std::atomic<bool> packageFailed{false};
    // Tests: called on the installing thread as a package's install begins.
    std::function<void(const wxString& package)> packageInstallStarting;
    // The replacement program has been started: it replaces the launcher's and the protection
    // service's files once the launcher has ended, so the service stays removed. Update thread only.
    bool handedOver = false;
    wxString selfUpdateSource;

    // The run-log target; null when no run log is written. Set by SetLogFile on the UI thread
    // before any worker starts; cleared by ReleasePanels after the message loop.
    wxLogStderr* runLog = nullptr;

private:
    // Runs call on the UI thread and waits for it; false when the loop has ended (the change is
    // dropped). Every change a worker makes to the window's controls and panels goes through it.
    bool OnUiThread(const std::function<void()>& call);
    // Any thread (UpdatePanelHost).
    void SetEnterGameEnabled(bool enabled) override;
    // The package, version and end notifications of the install callback. OnPackage hands a game
    // package to installQueue and installs any other package itself once the queue is drained.
    void OnPackage(const wxString& path, bool serviceFiles);
    // Unpacks and installs one package; false when it failed (packageFailed is then set).
    bool InstallPackage(const wxString& path, bool serviceFiles);
    // Update thread, at the version and end notifications: waits for the package install under
    // way, then removes the folder the step's game packages came from.
    void FinishInstalls();
    // The install's progress on the bar: from the worker only while the update thread waits for
    // it, since the bar shows the download under way otherwise.
    void ShowInstallProgress(float percentage);
    void OnNewVersion(LivePatchModule* record, bool lversionStep);
    void OnUpdateEnd();
    // The merge journal (merge_journal.h): an index about to be merged, false when it cannot be
    // noted (the merge must not begin); the merges let go once their step is recorded. With
    // onlyWhenRecorded (at start), the versions tell whether it was, and the merges of a step that
    // was not are rolled back instead.
    bool NoteIndexMerge(const wxString& index);
    void CommitIndexMerges(bool onlyWhenRecorded);
    // The step engine's hooks: the game ended and the service removed before a commit changes
    // files, the versions saved durably, the merges let go once they are.
    release_step::CommitHooks StepCommitHooks();
    // Commits the staged step, bringing the game to versions; tries again with pauses while a
    // file is held. False, with a run-log line, when the step is not in place (nothing more is
    // installed in this run then).
    bool CommitStagedStep(const release_step::Versions& versions);
    // At start, before the version check: finishes a commit an earlier run left (trying again
    // with pauses, Enter Game disabled and the panel saying why, for as long as the launcher
    // runs), or throws away a stage that was never committed. False when the launcher closes
    // first.
    bool FinishPendingCommit();
    // At start: a hand-over an earlier run began. The LVersion it brings is recorded when its
    // files are in place; otherwise it is started again (true: the launcher ends for it).
    bool ResumeHandover();
    // Starts the replacement program on the hand-over folder and ends the launcher; false when
    // it cannot be started.
    bool StartHandover();
    // The path relative to the game directory, or empty when path is not below it.
    std::wstring GameRelative(const wxString& path) const;
    // The protection service around an update: removed before its files are replaced, installed
    // again at the end (not in automated runs that leave the machine's service alone).
    void RemoveServiceForUpdate();
    void InstallServiceAfterUpdate();

    HANDLE updateStopEvent = nullptr;
    HANDLE updateThreadDone = nullptr;
    // The line ShowTransferStatus shows next. transferStatusLock guards transferStatusText
    // (written by the transfer's thread, read by the UI thread); transferStatusQueued is set by
    // the writer when it queues the call to show it and cleared by that call on the UI thread.
    std::mutex transferStatusLock;
    std::wstring transferStatusText;
    std::atomic<bool> transferStatusQueued{false};
    // ---- Server list (see LoadServerListFromXml) ----
    struct ServerListJob;
    // The server-list thread's job while it may run; UI thread.
    std::shared_ptr<ServerListJob> serverListJob;
    void StartServerListThread();
    // Tells the server-list thread to stop and waits for it a bounded time; afterwards it never
    // touches this window. False when it was still ending. UI thread; called before the panels
    // are freed.
    bool StopServerListThread();
    // StopWorkers has run, and its answer.
    bool workersStopped_ = false;
    bool workersEnded_ = false;
    // The server-list thread's result, on the UI thread: logs it and shows a fresh list.
    void OnServerListDownloaded(bool downloaded, ServerListFile fresh);

    LRESULT OnCreate();
    void MovePanels();
    void FillMaximisedGeometry(MINMAXINFO* info);
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
    void OpenPage(const wxString& address);
    void SignUp();
    void OpenGameSettings();
    void EnterGame();
};

// The one launcher window: set by start-up right after construction, cleared at teardown (or
// when the window object frees itself). Worker threads and panels reach the launcher through it.
extern LauncherFrameWnd* g_launcherWnd;
