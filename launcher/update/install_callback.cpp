// The install callback's package notification: unpack a downloaded package and install it into
// the launcher directory, install new protection-service files, or prepare the launcher's
// replacement by "launcherupdate.exe".
#include "launcher/launcher.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <utility>

#include "common/message_box.h"
#include "launcher/run_log.h"
#include "launcher/system/process_control.h"
#include "launcher/config/version_config.h"
#include "launcher/update/delete_directory.h"
#include "launcher/update/file_install.h"
#include "launcher/update/file_size.h"
#include "launcher/update/merge_journal.h"
#include "launcher/update/package_reader.h"
#include "launcher/update/data_merge.h"
#include "common/retry_pause.h"

#include <shellapi.h>

namespace {

// True when dir lies strictly below root (both full paths; root ends with a separator). What a
// package leaves in its download directory is removed after its installation: a package the
// module put straight into the launcher directory must not take the launcher directory, or a
// game folder of its name, with it.
bool LiesBelow(const wxString& dir, const wxString& root) {
    wxFileName path = wxFileName::DirName(dir);
    wxFileName top = wxFileName::DirName(root);
    path.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG);
    top.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG);
    const wxString inner = path.GetFullPath().Lower();
    const wxString outer = top.GetFullPath().Lower();
    return inner.length() > outer.length() && inner.StartsWith(outer);
}

bool IsPackage(const wxString& path) {
    return path.EndsWith(".upd") || path.EndsWith(".tre");
}

} // namespace

void LauncherFrameWnd::OnPackage(const wxString& path, bool serviceFiles) {
    if (!IsPackage(path))
        return; // not a package
    // Game packages install on the worker, in order, while the module downloads the next ones.
    // Service files and the launcher's replacement install here, once every package before them
    // has.
    if (!serviceFiles && !PackageHoldsFile(path, "launcherupdate.exe")) {
        // The hand-over waits while the packages handed over before and not yet installed fill
        // the queue's room; a close meanwhile installs nothing more (see InstallPackage).
        if (UpdateStopping())
            return;
        if (!installQueue.Submit([this, path] { return InstallPackage(path, false); },
                                 QueryFileSize64(path)))
            RUNLOG_ERROR(" %s is not installed: an earlier package of this run was not", path);
        return;
    }
    // The download folder stays: this package lies in it.
    (void)installQueue.Drain();
    (void)InstallPackage(path, serviceFiles);
}

void LauncherFrameWnd::FinishInstalls() {
    (void)installQueue.Drain();
    // The next step's packages may come to the same folder: removed only between steps, when no
    // download is under way in it.
    if (installedDownloadDir.empty() || packageFailed || selfUpdatePending)
        return;
    if (!DeleteDirectory(installedDownloadDir))
        RUNLOG_ERROR("delete temp directory failure because %d !",
                     static_cast<int>(GetLastError()));
    installedDownloadDir.clear();
}

void LauncherFrameWnd::ShowInstallProgress(float percentage) {
    if (installQueue.OnWorker() && !installQueue.OwnerWaiting())
        return;
    ShowUpdateProgress(percentage);
}

bool LauncherFrameWnd::InstallPackage(const wxString& path, bool serviceFiles) {
    installTotalBytes = 0;
    installedBytes = 0;

    bool treePackage = false;
    if (path.EndsWith(".upd"))
        treePackage = false;
    else if (path.EndsWith(".tre"))
        treePackage = true;
    else
        return true; // not a package

    // After a package that was not staged nothing more is staged or committed in this run: the
    // step cannot be whole. The module's remaining transfers are abandoned (OnPatchProgress), and
    // Enter Game waits for Update to return.
    if (packageFailed) {
        RUNLOG_ERROR(" %s is not installed: an earlier package of this run was not", path);
        return false;
    }
    const auto failed = [this](const wxString& what) {
        RUNLOG_ERROR(" %s; nothing more is installed in this run, the next start tries again",
                     what);
        // The module reports the abandoned transfers as download errors: not to the player. Quiet
        // before the progress callback, on the update thread, sees the failure and abandons them.
        SetMessageBoxesQuiet(true);
        needUpdate = false;
        packageFailed = true;
        return false;
    };
    // A package that was waiting on the worker when the launcher began to close is not
    // installed, and neither is any after it.
    if (installQueue.OnWorker() && UpdateStopping())
        return failed("the launcher is closing");
    if (packageInstallStarting)
        packageInstallStarting(path);

    const wxString base = path.BeforeLast('.');
    const std::wstring unpacked = GameRelative(base);
    if (unpacked.empty() || gameFiles == nullptr)
        return failed(path + " is not below the launcher directory");
    // The first package of a step: what an earlier step that did not commit left in the stage
    // is not this step's.
    if (stepPlan.empty() && stagedPackages.empty())
        (void)release_step::RemoveTree(*gameFiles, release_step::kStageFolder);
    if (!UnzipPackage(base, treePackage,
                      [this](float percentage) { ShowInstallProgress(percentage); }))
        return failed("unzip files failure!");

    if (wxFileExists(base + "\\launcherupdate.exe")) {
        if (serviceFiles) {
            // The service files alone, committed with the step like any game file.
            std::wstring failure;
            if (!release_step::StageNamedFiles(*gameFiles, unpacked, {L"vuRuze.dll", L"vuRuze.exe"},
                                               stepPlan, &failure))
                return failed(failure);
            stagedPackages.push_back(path);
            (void)DeleteDirectory(base);
            return true;
        }
        // Staged in the hand-over folder at the step's version notification.
        selfUpdatePending = true;
        selfUpdateSource = base;
        return true;
    }

    if (!FileTranvers(base, base, treePackage))
        return failed("install update files failure!");
    stagedPackages.push_back(path);
    // What is left unpacked (the index files merged from it) goes; the package itself stays until
    // its step is committed.
    if (wxDirExists(base) && !DeleteDirectory(base))
        RUNLOG_ERROR("delete temp directory failure because %d !", static_cast<int>(GetLastError()));
    const wxString downloadDir = path.BeforeLast('\\');
    if (LiesBelow(downloadDir, exeDir))
        installedDownloadDir = downloadDir;
    return true;
}

std::wstring LauncherFrameWnd::GameRelative(const wxString& path) const {
    if (!LiesBelow(path, exeDir))
        return std::wstring();
    wxFileName full = wxFileName::DirName(path);
    full.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG);
    wxFileName top = wxFileName::DirName(exeDir);
    top.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG);
    wxString relative = full.GetFullPath().Mid(top.GetFullPath().length());
    while (!relative.empty() && (relative.Last() == '\\' || relative.Last() == '/'))
        relative.RemoveLast();
    relative.Replace("/", "\\");
    return relative.ToStdWstring();
}

bool LauncherFrameWnd::FileTranvers(const wxString& dir, const wxString& base, bool isTreePackage) {
    (void)base; // the package is staged from its unpacked root
    const std::wstring unpacked = GameRelative(dir);
    if (unpacked.empty() || gameFiles == nullptr)
        return false;
    wxArrayString entries;
    {
        wxLogNull quiet;
        wxDir::GetAllFiles(dir, &entries, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    }
    const uint64_t total = entries.size();
    installTotalBytes = total;
    release_step::StageHooks hooks;
    // A merge changes the game's own pair, under its undo: the game ends first. An index merged
    // or copied into the stage changes nothing of the game.
    const auto inStage = [](const std::wstring& installed) {
        return release_step::FoldCase(installed).rfind(
                   release_step::FoldCase(release_step::kStageFolder) + L"\\", 0) == 0;
    };
    const auto prepare = [this, inStage](const std::wstring& installed) {
        if (inStage(installed))
            return true;
        if (!KillProcessesByName("qd.exe", true)) {
            // The game could not be ended: its files are not changed under it, and the launcher
            // ends (the player closes the game and starts again).
            ::PostMessageW(m_hWnd, WM_QUIT, 0, 0);
            RUNLOG_ERROR(" qd.exe could not be ended, install update files failure!");
            return false;
        }
        return NoteIndexMerge(exeDir + installed);
    };
    hooks.mergeLoginData = [this, prepare](const std::wstring& update,
                                           const std::wstring& installed) {
        return prepare(installed) && MergeDataFiles(exeDir + update, exeDir + installed);
    };
    hooks.patchIndex = [this, prepare](const std::wstring& update, const std::wstring& installed) {
        return prepare(installed) && PatchIndexFile(exeDir + update, exeDir + installed);
    };
    hooks.progress = [this, total](uint64_t handled) {
        installedBytes = handled;
        ShowInstallProgress(total == 0 ? 100.0f
                                       : static_cast<float>(handled) / static_cast<float>(total) *
                                             100.0f);
    };
    std::wstring failure;
    if (!release_step::StagePackage(*gameFiles, unpacked, isTreePackage, stepPlan, hooks,
                                    &failure)) {
        RUNLOG_ERROR(" %s", wxString(failure));
        return false;
    }
    return true;
}

// ---- The merge journal and the step's commit ----

namespace {

const char kJournalName[] = "merge.journal";

wxString VersionsLine() {
    const VersionConfig& versions = VersionConfig::Instance();
    return versions.version + "\t" + versions.lVersion;
}

// The lines under the progress bar while a step cannot be put in place.
const wchar_t kCommitWaitingText[] = L"更新尚未完成，正在重试";

} // namespace

bool LauncherFrameWnd::NoteIndexMerge(const wxString& index) {
    return merge_journal::Note(exeDir + kJournalName, VersionsLine(), index);
}

void LauncherFrameWnd::CommitIndexMerges(bool onlyWhenRecorded) {
    const wxString path = exeDir + kJournalName;
    if (onlyWhenRecorded)
        merge_journal::Settle(path, VersionsLine());
    else
        merge_journal::Commit(path);
}

release_step::CommitHooks LauncherFrameWnd::StepCommitHooks() {
    release_step::CommitHooks hooks;
    hooks.beforeChanges = [this](const std::vector<release_step::Operation>& operations) {
        // The protection service holds its own files and the libraries of the in-use table.
        for (const release_step::Operation& operation : operations) {
            const wxString lowerPath(L"\\" + release_step::FoldCase(operation.target));
            if (IsProtectionServiceFile(lowerPath) || IsInUseFile(lowerPath)) {
                RemoveServiceForUpdate();
                break;
            }
        }
        // The game's files are not replaced under it.
        return KillProcessesByName("qd.exe", true);
    };
    hooks.saveVersions = [](const release_step::Versions& versions) {
        VersionConfig& config = VersionConfig::Instance();
        const InstalledVersions before = config.Snapshot();
        config.SetVersion(versions.version);
        config.SetLVersion(versions.lVersion);
        if (config.Save())
            return true;
        RUNLOG_ERROR(" save version.ini error");
        config.SetVersion(before.version);
        config.SetLVersion(before.lVersion);
        return false;
    };
    hooks.commitMerge = [this](const std::wstring&) { CommitIndexMerges(false); };
    return hooks;
}

bool LauncherFrameWnd::CommitStagedStep(const release_step::Versions& versions) {
    const release_step::CommitHooks hooks = StepCommitHooks();
    std::wstring failure;
    release_step::CommitResult result =
        release_step::CommitStep(*gameFiles, stepPlan, versions, hooks, &failure);
    stepPlan.Clear();
    if (result == release_step::CommitResult::NotStarted) {
        RUNLOG_ERROR(" the update step cannot be put in place (%s); the game stays as it was",
                     wxString(failure));
        (void)release_step::RemoveTree(*gameFiles, release_step::kStageFolder);
        stagedPackages.clear();
        return false;
    }
    if (result == release_step::CommitResult::Pending) {
        RUNLOG_ERROR(" the update step is not yet in place (%s); tried again until it is",
                     wxString(failure));
        ShowTransferStatus(kCommitWaitingText);
        if (!FinishPendingCommit())
            return false; // closing: the next start finishes the step
    }
    ShowTransferStatus(std::wstring());
    for (const wxString& package : stagedPackages)
        DeleteFileW(package.wc_str());
    stagedPackages.clear();
    return true;
}

bool LauncherFrameWnd::FinishPendingCommit() {
    if (gameFiles == nullptr)
        return true;
    const release_step::CommitHooks hooks = StepCommitHooks();
    bool told = false;
    for (int attempt = 1;; ++attempt) {
        release_step::Versions recorded;
        std::wstring failure;
        switch (release_step::Recover(*gameFiles, hooks, &recorded, &failure)) {
        case release_step::RecoverResult::Nothing:
            return true;
        case release_step::RecoverResult::Finished:
            RUNLOG_ERROR(" the update step to Version %s, LVersion %s is in place",
                         wxString(recorded.version), wxString(recorded.lVersion));
            ShowTransferStatus(std::wstring());
            OnUiThread([this] {
                if (updateWnd != nullptr)
                    updateWnd->SetVersionText(VersionConfig::Instance().version.wc_str());
            });
            return true;
        case release_step::RecoverResult::Pending:
            break;
        }
        // The game is on no one release until the step is in place.
        SetEnterGameEnabled(false);
        if (!told) {
            RUNLOG_ERROR(" an update step is not yet in place (%s); the game stays closed and the "
                         "step is tried again until it is",
                         wxString(failure));
            ShowTransferStatus(kCommitWaitingText);
            told = true;
        }
        if (!PauseUpdate(RetryPauseMs(attempt, 500, 8000, RetryRandom())))
            return false;
    }
}

bool LauncherFrameWnd::ResumeHandover() {
    if (gameFiles == nullptr)
        return false;
    const auto saveLVersion = [](const std::wstring& lVersion) {
        VersionConfig& config = VersionConfig::Instance();
        const InstalledVersions before = config.Snapshot();
        config.SetLVersion(lVersion);
        if (config.Save())
            return true;
        config.SetLVersion(before.lVersion);
        return false;
    };
    release_step::Handover handover;
    std::wstring detail;
    switch (release_step::SettleHandover(*gameFiles, saveLVersion, &handover, &detail)) {
    case release_step::HandoverState::None:
        return false;
    case release_step::HandoverState::Recorded: {
        RUNLOG_ERROR(" the new launcher is in place: LVersion %s", wxString(handover.lVersion));
        // The replacement program that started this launcher may still be ending, and its file
        // cannot go before it has.
        for (int attempt = 0;
             attempt < 50 && !release_step::RemoveTree(*gameFiles, release_step::kHandoverFolder);
             ++attempt) {
            if (!PauseUpdate(200))
                break;
        }
        return false;
    }
    case release_step::HandoverState::GivenUp:
        RUNLOG_ERROR(" the launcher step to LVersion %s was handed over %d times and %s is still "
                     "not in place; it is not handed over again",
                     wxString(handover.lVersion), handover.attempts, wxString(detail));
        return false;
    case release_step::HandoverState::Failed:
        RUNLOG_ERROR(" the hand-over to LVersion %s cannot be settled (%s); tried again at the next "
                     "start",
                     wxString(handover.lVersion), wxString(detail));
        return false;
    case release_step::HandoverState::StartAgain:
        break;
    }
    RUNLOG_ERROR(" the hand-over to the new launcher did not complete (%s is not in place), "
                 "started again",
                 wxString(detail));
    return StartHandover();
}

bool LauncherFrameWnd::StartHandover() {
    const wxString source = exeDir + release_step::kHandoverFolder + "\\";
    const wxString updater = source + "launcherupdate.exe";
    // It takes the staged files and the launcher directory in one argument:
    // "<source>\*<launcher dir>\ (with no closing quote).
    const wxString commandLine = "\"" + source + "*" + exeDir;
    if (!KillProcessesByName("qd.exe", true)) {
        RUNLOG_ERROR(" qd.exe could not be ended; the launcher is replaced at the next start");
        return false;
    }
    RemoveServiceForUpdate();
    const auto started = reinterpret_cast<INT_PTR>(ShellExecuteW(
        m_hWnd, L"open", updater.wc_str(), commandLine.wc_str(), nullptr, SW_SHOW));
    if (started <= 32) {
        RUNLOG_ERROR(" launcherupdate.exe cannot be started (%d); the launcher is replaced at the "
                     "next start",
                     static_cast<int>(started));
        return false;
    }
    handedOver = true;
    ::PostMessageW(m_hWnd, WM_QUIT, 0, 0);
    return true;
}
