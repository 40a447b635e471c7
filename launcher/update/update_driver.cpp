// The update driver: the update thread's version check and update loop around the patch module
// LiveUpdate.dll, and the install callback's progress, version and end notifications.
//
// The thread waits for the window's preparation, then asks the update servers for their versions
// until one answers (first time limit, counted from the preparation), then lets the module update
// until it reports the update complete (second time limit, counted from the successful check).
// Failed attempts are spaced by a pause that grows from a few hundred milliseconds to a few
// seconds, so a dead network costs a few requests a minute, not a busy core. Closing the launcher
// ends every wait at once and abandons a running download (the progress callback says so to
// libcurl); the teardown waits for the thread before it frees the window.
//
// The same progress callback paces the update files' downloads to the player's download limit
// (resolution.ini, read again at every call so a change in the settings dialog applies at once)
// by waiting inside it, in short slices that a close ends, and shows the download's size, speed
// and time left under the progress bar without ever waiting for the UI thread.
#include "launcher/launcher.h"

#include <wx/filefn.h>
#include <wx/xml/xml.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>

#include "common/live_patch.h"
#include "common/message_box.h"
#include "common/retry_pause.h"
#include "common/transfer_pacer.h"
#include "launcher/config/setting_config.h"
#include "launcher/config/update_key.h"
#include "launcher/config/version_config.h"
#include "launcher/mythread.h"
#include "launcher/run_log.h"
#include "launcher/update/delete_directory.h"
#include "launcher/update/transfer_status.h"
#include "launcher/panels/update_wnd.h"
#include "ui/ui_thread.h"

namespace {

// The one record of the loaded patch module; lives for the whole process.
LivePatchModule g_livePatch = {};

// Driver state, written by the update thread.
std::atomic<bool> versionChecked{false};
std::atomic<bool> updateFinished{false};
std::atomic<DWORD> versionCheckedTick{0};

// Both time limits: the version check from the preparation, the update from the check.
constexpr DWORD kCheckLimitMs = 360000;
constexpr DWORD kUpdateLimitMs = 360000;

// The pause after a failed attempt: doubles from the first to the last value, each drawn between
// half and all of it, so launchers that a release started together do not retry in step.
constexpr DWORD kFirstPauseMs = 300;
constexpr DWORD kLongestPauseMs = 4000;

// How long the teardown waits for the update thread to notice that the launcher is closing. A
// download is abandoned at libcurl's next progress call (about once a second); an installation
// step under way is finished first.
constexpr DWORD kUpdateThreadFinishMs = 15000;

// Set by FinishUpdateThread; read by the progress callback on the update thread.
std::atomic<bool> g_updateStopping{false};

// The last percentage shown for the download progress: the callback comes with every block that
// arrives, the display changes only with the whole percentage.
std::atomic<int> g_shownDownloadPercent{-1};

// The pace of the module's downloads and the line that shows them. Update thread only (the
// progress callback and the install callback run there).
TransferPacer g_patchPacer;
TransferSpeedMeter g_patchSpeed;
std::chrono::steady_clock::time_point g_transferShownAt;
bool g_transferShown = false;

// The line under the progress bar changes at most this often.
constexpr std::chrono::milliseconds kTransferLineInterval{250};

// Blanks the download line (a download ended, an install begins, the update ends).
void ClearTransferLine(LauncherFrameWnd& window) {
    if (!g_transferShown)
        return;
    g_transferShown = false;
    window.ShowTransferStatus(std::wstring());
}

// Shows a download's amounts: size, speed and time left. Every amount 0 is the module asking
// whether to go on (between transfers, for its documents), and a download that has everything
// has ended: neither is shown.
void ShowTransferLine(LauncherFrameWnd& window, double total, double done) {
    const auto received = done > 0.0 ? static_cast<uint64_t>(done) : 0;
    const auto size = total > 0.0 ? static_cast<uint64_t>(total) : 0;
    const auto now = std::chrono::steady_clock::now();
    // The reports before the body are the start of the transfer the speed is measured over.
    double speed = g_patchSpeed.Sample(size, received, now);
    // Held by the limit, a transfer takes its bytes in bursts as large as the connection's
    // buffers, and a burst just taken reads as a speed above the limit the transfer keeps to.
    const uint64_t cap = SettingConfig::Instance().DownloadCapBytesPerSecond();
    if (cap > 0)
        speed = std::min(speed, static_cast<double>(cap));
    if ((size == 0 && received == 0) || (size > 0 && received >= size)) {
        ClearTransferLine(window);
        return;
    }
    if (g_transferShown && now - g_transferShownAt < kTransferLineInterval)
        return;
    g_transferShown = true;
    g_transferShownAt = now;
    window.ShowTransferStatus(FormatTransferStatus(received, size, speed));
}

void ReleasePatch(LivePatchModule& record) {
    if (record.patch != nullptr) {
        record.patch->Release();
        record.patch = nullptr;
    }
    if (record.module != nullptr) {
        FreeLibrary(record.module);
        record.module = nullptr;
    }
}

wxString ServerVersion(CLivePatch* patch) { return patch != nullptr ? patch->GetServerVersion() : wxString("0"); }
wxString ServerLVersion(CLivePatch* patch) { return patch != nullptr ? patch->GetServerLVersion() : wxString("0"); }

// Hands the update key to a freshly loaded module, so that it refuses what does not verify and
// says why in record.refusal (it needs the context for that before Connect). False when there is
// a key and the module does not confirm it: such a module (an older one, or one that cannot read
// the key) would update unsigned, so it must not update at all.
[[nodiscard]] bool ConfigurePatch(LivePatchModule& record, const wxString& updateKey) {
    record.refusal[0] = L'\0';
    record.patch->context = &record;
    if (updateKey.empty())
        return true;
    wxXmlNode configuration(wxXML_ELEMENT_NODE, "LiveUpdate");
    configuration.AddAttribute("publickey", updateKey);
    return record.patch->Initialize(&configuration);
}

// Whether the loaded module shows, by its capabilities export, that it checks signed sites as
// this launcher requires. A module from before that accepts an update key and checks nothing
// of what came later.
bool ChecksPinnedSites(HMODULE module) {
    const auto capabilities = reinterpret_cast<LivePatchCapabilitiesFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, kLivePatchCapabilitiesExport)));
    return capabilities != nullptr &&
           (capabilities() & kLivePatchCapabilities) == kLivePatchCapabilities;
}

// Writes the module's last refusal, if any, to the run log and empties it.
void LogRefusal(LivePatchModule& record) {
    if (record.refusal[0] == L'\0')
        return;
    record.refusal[std::size(record.refusal) - 1] = L'\0';
    RUNLOG_ERROR(" %s", wxString(record.refusal));
    record.refusal[0] = L'\0';
}

void CopyCheckUrl(LivePatchModule& record, const wxString& url) {
    const std::wstring text = url.ToStdWstring();
    const size_t count = std::min(text.size(), std::size(record.checkUrl) - 1);
    std::copy_n(text.c_str(), count, record.checkUrl);
    record.checkUrl[count] = L'\0';
}

// libcurl's progress function for the module's downloads of update files. Runs on the update
// thread, inside Update.
int OnPatchProgress(void*, double total, double done, double, double) {
    if (g_updateStopping)
        return 1; // abandons the transfer: the launcher is closing
    LauncherFrameWnd* window = g_launcherWnd;
    if (window != nullptr && window->packageFailed)
        return 1; // abandons the transfer: nothing more is installed in this run
    if (window == nullptr)
        return 0;
    ShowTransferLine(*window, total, done);
    if (total > 0.0) {
        const int percent = static_cast<int>(done / total * 100.0);
        if (g_shownDownloadPercent.exchange(percent) != percent)
            window->ShowUpdateProgress(static_cast<float>(percent));
    }
    const bool goOn = g_patchPacer.Pace(
        total > 0.0 ? static_cast<uint64_t>(total) : 0, done > 0.0 ? static_cast<uint64_t>(done) : 0,
        [] { return SettingConfig::Instance().DownloadCapBytesPerSecond(); },
        [window, total, done](std::chrono::milliseconds slice) {
            // The line goes on with the clock while the transfer is held: its speed is what has
            // arrived over the last seconds, the wait included.
            ShowTransferLine(*window, total, done);
            return !g_updateStopping && window->PauseUpdate(static_cast<DWORD>(slice.count()));
        });
    return goOn ? 0 : 1; // a close while waiting abandons the transfer
}

} // namespace

// ---- The update thread ----

void LauncherFrameWnd::StartUpdateThread() {
    updateStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    updateThreadDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const auto body = [](void* window) {
        auto* launcher = static_cast<LauncherFrameWnd*>(window);
        launcher->LinkUpdate();
        // No install is left running when the thread ends: the teardown waits for the thread, not
        // for the worker, and then frees what the install uses.
        (void)launcher->installQueue.Drain();
        ClearTransferLine(*launcher);
        g_patchSpeed.Reset();
        SetEvent(launcher->updateThreadDone);
    };
    if (!StartWorkerThread(this, body, "Can't create the update thread!",
                           "The UpdateThread run Error!"))
        SetEvent(updateThreadDone);
}

bool LauncherFrameWnd::FinishUpdateThread() {
    g_updateStopping = true;
    SuppressMessageBoxesForClosing();
    // The UI thread waits here and runs no more calls for workers: a worker's call to the
    // controls is dropped instead of waiting for it (after the message loop this already holds).
    ui::CrossThreadQueue::SetLoopEnded(true);
    if (updateStopEvent != nullptr)
        SetEvent(updateStopEvent);
    if (updateThreadDone == nullptr)
        return true;
    if (WaitForSingleObject(updateThreadDone, kUpdateThreadFinishMs) != WAIT_OBJECT_0) {
        RUNLOG_ERROR(" the update thread was still running at exit");
        return false;
    }
    return true;
}

bool LauncherFrameWnd::UpdateStopping() const { return g_updateStopping; }

bool LauncherFrameWnd::UpdateThreadRunning() const {
    return updateThreadDone != nullptr && WaitForSingleObject(updateThreadDone, 0) != WAIT_OBJECT_0;
}

bool LauncherFrameWnd::PauseUpdate(DWORD ms) {
    if (updateStopEvent == nullptr) {
        Sleep(ms);
        return !g_updateStopping;
    }
    return WaitForSingleObject(updateStopEvent, ms) == WAIT_TIMEOUT;
}

void LauncherFrameWnd::ShowUpdateProgress(float percentage) {
    // The install walk reports after every file: steps too small to move the bar or its image
    // by a pixel are not handed to the UI thread one by one.
    static std::atomic<float> shown{-1.0f};
    const float last = shown.load();
    if (percentage > 0.0f && percentage < 100.0f && last >= 0.0f && percentage >= last &&
        percentage - last < 0.2f)
        return;
    shown = percentage;
    OnUiThread([this, percentage] {
        if (updateWnd != nullptr)
            updateWnd->SetProgress(percentage);
    });
}

void LauncherFrameWnd::ShowTransferStatus(const std::wstring& text) {
    {
        std::lock_guard<std::mutex> hold(transferStatusLock);
        transferStatusText = text;
    }
    // A call already queued shows this text too: it reads the text when it runs.
    if (transferStatusQueued.exchange(true))
        return;
    const bool queued = paintManager.PostToUiThread([this] {
        transferStatusQueued = false;
        std::wstring latest;
        {
            std::lock_guard<std::mutex> hold(transferStatusLock);
            latest = transferStatusText;
        }
        if (updateWnd != nullptr)
            updateWnd->SetTransferText(latest);
    });
    if (!queued)
        transferStatusQueued = false;
}

bool LauncherFrameWnd::OnUiThread(const std::function<void()>& call) {
    return paintManager.RunOnUiThread(call);
}

void LauncherFrameWnd::SetEnterGameEnabled(bool enabled) {
    OnUiThread([this, enabled] {
        if (enterGameBtn != nullptr)
            enterGameBtn->SetEnabled(enabled);
    });
}

void LauncherFrameWnd::LinkUpdate() {
    HANDLE waits[] = {updateStopEvent, preparedEvent};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
        return;
    // A step an earlier run began to commit is finished before anything else looks at the game;
    // one it only staged is thrown away. Then the merges it left: let go when their step was
    // recorded, else rolled back, so the game is on the release version.ini names.
    if (!FinishPendingCommit())
        return;
    CommitIndexMerges(/*onlyWhenRecorded=*/true);
    // A hand-over to a new launcher that an earlier run began: recorded once its files are in
    // place, else started again (and this launcher ends for it).
    if (ResumeHandover())
        return;

    updateKey = ReadUpdatePublicKey(exeDir);
    if (updateKey.empty())
        RUNLOG_ERROR(" updates are unsigned: qd.ini [Setup] has no UpdatePublicKey, update files "
                     "are checked only against the manifest's MD5 digests");

    int failures = 0;
    const auto pauseAfterFailure = [this, &failures] {
        return PauseUpdate(RetryPauseMs(++failures, kFirstPauseMs, kLongestPauseMs, RetryRandom()));
    };
    const auto timedOut = [this] {
        RUNLOG_ERROR(" The network is busy,please update again later!");
        needUpdate = false;
        SetEnterGameEnabled(true);
    };

    while (!UpdateStopping()) {
        RUNLOG_MESSAGE(" Please later is connect to the server... ");
        if (!versionChecked) {
            if (GetTickCount() - prepareTick > kCheckLimitMs) {
                timedOut();
                return;
            }
            if (!CheckVersion()) {
                if (updateKeyNotConfirmed) {
                    // The same module would not confirm the key on the next attempt either.
                    needUpdate = false;
                    SetEnterGameEnabled(true);
                    return;
                }
                if (!pauseAfterFailure())
                    return;
                continue;
            }
            versionChecked = true;
            versionCheckedTick = GetTickCount();
            OnUiThread([this] {
                if (updateWnd != nullptr) {
                    updateWnd->SetProgressValue(100);
                    updateWnd->SetProgressImage(1.0f);
                }
            });
            if (!needUpdate) {
                RUNLOG_MESSAGE(" The current is the latest version... ");
                // Nothing is left to continue: what earlier downloads left goes.
                if (wxDirExists(exeDir + "temp"))
                    (void)DeleteDirectory(exeDir + "temp");
                SetEnterGameEnabled(true);
                return;
            }
            RUNLOG_MESSAGE(" Connect the server and update... ");
            SetEnterGameEnabled(false);
            failures = 0;
            continue;
        }

        // The install callback clears needUpdate when a package fails to install or the update
        // has ended; the window stays as it left it.
        if (updateFinished || !needUpdate)
            return;
        if (GetTickCount() - versionCheckedTick > kUpdateLimitMs) {
            timedOut();
            return;
        }
        LivePatchModule* record = patchModule;
        VersionConfig& versions = VersionConfig::Instance();
        const bool updated = record != nullptr && record->patch != nullptr &&
                             record->patch->Update(&versions.version, &versions.lVersion);
        // A download that failed or was abandoned leaves the package before it installing: its
        // end decides whether the run stopped after a package that was not installed. The
        // download folder stays, with what a retry continues.
        (void)installQueue.Drain();
        if (packageFailed) {
            // The module has given up what was left (its transfers were abandoned); the game
            // stays at the last recorded step, and the next start tries again.
            SetMessageBoxesQuiet(false);
            if (record != nullptr)
                LogRefusal(*record);
            RUNLOG_ERROR(" the update stopped after a package that was not installed");
            SetEnterGameEnabled(true);
            return;
        }
        if (updated) {
            LogRefusal(*record); // the service files' restoring step may have been refused
            ReleasePatch(*record);
            patchModule = nullptr;
            updateFinished = true;
            SetEnterGameEnabled(IsServerPickComplete());
            return;
        }
        if (UpdateStopping())
            return;
        // The module has shown what went wrong (a download, a step or a verification error), or
        // says why it refused what the server sent.
        if (record != nullptr)
            LogRefusal(*record);
        RUNLOG_ERROR(" the update did not complete, trying again");
        if (!pauseAfterFailure())
            return;
    }
}

bool LauncherFrameWnd::CheckVersion() {
    // "temp" stays: the module continues what an earlier run downloaded there, and a step that
    // run did not commit finds its packages again. It goes once the game is current.
    patchModule = &g_livePatch;
    LivePatchModule& record = g_livePatch;
    ReleasePatch(record);

    const VersionConfig& versions = VersionConfig::Instance();
    // By its full path in the launcher's folder: a module missing there is never taken from the
    // current directory or PATH, where anyone can put one.
    record.module = LoadLibraryExW((exeDir + L"LiveUpdate.dll").wc_str(), nullptr,
                                   LOAD_WITH_ALTERED_SEARCH_PATH);
    const auto getLivePatch =
        record.module != nullptr
            ? reinterpret_cast<GetLivePatchFunction>(
                  reinterpret_cast<void*>(GetProcAddress(record.module, kGetLivePatchExport)))
            : nullptr;
    record.patch = getLivePatch != nullptr ? getLivePatch() : nullptr;
    if (record.patch == nullptr) {
        // No module: the decision stays as it was (the game counts as current on a first run).
        ReleasePatch(record);
    } else if (!updateKey.empty() && !ChecksPinnedSites(record.module)) {
        RUNLOG_ERROR(" update refused: LiveUpdate.dll: the patch module cannot show that it "
                     "checks signed sites (no \"%s\" export with every capability: a module from "
                     "before pinned lists and bounded transfers); nothing is updated",
                     kLivePatchCapabilitiesExport);
        ReleasePatch(record);
        patchModule = nullptr;
        updateKeyNotConfirmed = true;
        return false;
    } else if (!ConfigurePatch(record, updateKey)) {
        RUNLOG_ERROR(" update refused: LiveUpdate.dll: the patch module did not confirm the update "
                     "key of qd.ini [Setup] UpdatePublicKey (an older module, or a key that is "
                     "not 64 hexadecimal digits); nothing is updated");
        ReleasePatch(record);
        patchModule = nullptr;
        updateKeyNotConfirmed = true;
        return false;
    } else {
        // Before Connect: the manifest's transfer asks it whether the launcher is closing.
        record.patch->progressCallback = &OnPatchProgress;
        bool answered = record.patch->Connect(addresses.updateVersionUrl1.wc_str(),
                                              versions.version.wc_str(),
                                              addresses.cdnUpdateVersionUrl);
        LogRefusal(record);
        connected = answered;
        if (answered) {
            CopyCheckUrl(record, addresses.updateVersionUrl1);
        } else if (!addresses.updateVersionUrl2.empty()) {
            answered = record.patch->Connect(addresses.updateVersionUrl2.wc_str(),
                                             versions.version.wc_str(),
                                             addresses.cdnUpdateVersionUrl);
            LogRefusal(record);
            connected = answered;
            if (answered)
                CopyCheckUrl(record, addresses.updateVersionUrl2);
        }
        if (!answered) {
            RUNLOG_ERROR(" can not connect update server! may be update server not open! ");
            return false;
        }
        needUpdate = versions.version != ServerVersion(record.patch) ||
                     versions.lVersion != ServerLVersion(record.patch) ||
                     !wxFileExists(exeDir + "vuRuze.dll") || !wxFileExists(exeDir + "vuRuze.exe");
    }

    if (versions.version == "0.0" && wxDirExists(exeDir + "data"))
        (void)DeleteDirectory(exeDir + "data");

    if (record.patch != nullptr) {
        record.patch->context = &record;
        record.patch->owner = this;
        record.patch->installCallback = &LauncherFrameWnd::liveUpdateProcess;
        record.patch->progressCallback = &OnPatchProgress;
    }
    return true;
}

// ---- The install callback ----

void LauncherFrameWnd::liveUpdateProcess(const wchar_t* path, int done, int total, bool ready,
                                         LivePatchModule* record, bool lversionStep,
                                         bool serviceFiles) {
    if (record == nullptr)
        return;
    // Once the launcher is closing nothing more is installed or recorded: a package that arrived
    // is installed at the next start, together with the version it brings.
    if (g_updateStopping)
        return;
    LauncherFrameWnd* window = g_launcherWnd;
    if (path != nullptr) {
        if (window == nullptr)
            return;
        if (ready) {
            ClearTransferLine(*window);
            window->OnPackage(path, serviceFiles);
            return;
        }
        window->patchState = record->patch != nullptr ? record->patch->GetPatchState() : 0;
        if (total > 0)
            window->ShowUpdateProgress(static_cast<float>(
                static_cast<int>(static_cast<double>(done) / total * 100.0)));
        return;
    }
    if (window == nullptr)
        return;
    ClearTransferLine(*window);
    // A step is recorded, and the update ended, only once every package before has installed.
    window->FinishInstalls();
    if (ready)
        window->OnUpdateEnd();
    else
        window->OnNewVersion(record, lversionStep);
}

void LauncherFrameWnd::OnNewVersion(LivePatchModule* record, bool lversionStep) {
    VersionConfig& versions = VersionConfig::Instance();
    if (packageFailed) {
        // A package of this step was not staged: the step is not whole, and recording it would
        // make the next start skip it for good.
        RUNLOG_ERROR(" a package was not installed, the new version is not recorded");
        return;
    }
    release_step::Versions target{versions.version.ToStdWstring(), versions.lVersion.ToStdWstring()};
    wxString shown;
    if (lversionStep) {
        shown = ServerLVersion(record->patch);
        target.lVersion = shown.ToStdWstring();
    } else {
        shown = record->patch != nullptr ? record->patch->GetNewVersion() : wxString("0");
        target.version = shown.ToStdWstring();
    }

    if (selfUpdatePending) {
        // The launcher step: its LVersion is recorded by the launcher that finds its files in
        // place, since this one cannot see the replacement program end.
        selfUpdatePending = false;
        release_step::Handover handover{target.lVersion, 1};
        release_step::Handover earlier;
        if (release_step::ReadHandover(*gameFiles, &earlier) &&
            earlier.lVersion == handover.lVersion)
            handover.attempts = earlier.attempts + 1;
        if (handover.attempts > release_step::kHandoverAttempts) {
            RUNLOG_ERROR(" the launcher step to LVersion %s was handed over %d times without its "
                         "files arriving; it is not handed over again",
                         shown, earlier.attempts);
            return;
        }
        std::wstring failure;
        if (!release_step::StageHandover(*gameFiles, GameRelative(selfUpdateSource), handover,
                                         &failure)) {
            RUNLOG_ERROR(" the new launcher cannot be staged (%s); the launcher stays as it is",
                         wxString(failure));
            return;
        }
        (void)StartHandover();
        return;
    }

    // The step's files go into the game in one commit, with its version.
    if (!CommitStagedStep(target)) {
        packageFailed = true;
        SetMessageBoxesQuiet(true); // as after any package that was not installed
        return;
    }
    OnUiThread([this, &shown] {
        if (updateWnd != nullptr)
            updateWnd->SetVersionText(shown.wc_str());
    });
}

void LauncherFrameWnd::OnUpdateEnd() {
    needUpdate = false;
    const wxString version = VersionConfig::Instance().version;
    // After a package that was not installed, LinkUpdate enables Enter Game once Update returns.
    const bool decides = !packageFailed;
    const bool pickComplete = IsServerPickComplete();
    OnUiThread([this, &version, decides, pickComplete] {
        if (updateWnd != nullptr) {
            updateWnd->SetProgress(100.0f);
            updateWnd->SetVersionText(version.wc_str());
        }
        if (enterGameBtn != nullptr && decides)
            enterGameBtn->SetEnabled(pickComplete);
    });
    // After the hand-over, a service started again from the old files would hold them while the
    // replacement program copies the new ones over them.
    if (serviceRemoved && !handedOver)
        InstallServiceAfterUpdate();
    // The game is current: what the downloads left has nothing more to continue.
    if (!handedOver && !packageFailed && wxDirExists(exeDir + "temp"))
        (void)DeleteDirectory(exeDir + "temp");
}
