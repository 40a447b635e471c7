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

    // After a package that was not installed nothing more is installed in this run: a later
    // step on top of a missing one would give the game a mix of releases. The module's remaining
    // transfers are abandoned (OnPatchProgress), and Enter Game waits for Update to return.
    if (packageFailed) {
        RUNLOG_ERROR(" %s is not installed: an earlier package of this run was not", path);
        return false;
    }
    const auto failed = [this](const char* what) {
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
    if (!UnzipPackage(base, treePackage,
                      [this](float percentage) { ShowInstallProgress(percentage); }))
        return failed("unzip files failure!");

    if (wxFileExists(base + "\\launcherupdate.exe")) {
        if (serviceFiles) {
            RemoveServiceForUpdate();
            for (const char* name : {"vuRuze.dll", "vuRuze.exe"}) {
                const wxString source = base + "\\" + name;
                if (!wxFileExists(source))
                    continue;
                if (wxCopyFile(source, exeDir + name, true))
                    stepWrites.Add(exeDir + name);
                else
                    RUNLOG_ERROR(" copy %s failure!", name);
            }
            return true;
        }
        if (!KillProcessesByName("qd.exe", true))
            ::PostMessageW(m_hWnd, WM_QUIT, 0, 0);
        selfUpdatePending = true;
        selfUpdaterPath = base + "\\launcherupdate.exe";
        selfUpdateSource = base + "\\";
        return true;
    }

    const wxULongLong size = wxDir::GetTotalSize(base);
    if (size == wxInvalidSize)
        return failed("the unpacked package's size cannot be read, install update files failure!");
    installTotalBytes = size.GetValue();
    RemoveServiceForUpdate();
    if (!KillProcessesByName("qd.exe", true)) {
        // The game could not be ended: its files are not replaced under it, and the launcher
        // ends (the player closes the game and starts again).
        ::PostMessageW(m_hWnd, WM_QUIT, 0, 0);
        return failed("qd.exe could not be ended, install update files failure!");
    }
    if (!FileTranvers(base, base, treePackage))
        return failed("install update files failure!");

    if (selfUpdatePending || treePackage)
        return true;
    const wxString downloadDir = path.BeforeLast('\\');
    if (!LiesBelow(downloadDir, exeDir)) {
        RUNLOG_ERROR(" %s is not below the launcher directory, not removed", downloadDir);
        return true;
    }
    // Only what this package left: the module may be downloading the next package into the same
    // folder. The folder itself goes once the step's installs have ended (FinishInstalls).
    if (!DeleteFileW(path.wc_str()) || (wxDirExists(base) && !DeleteDirectory(base)))
        RUNLOG_ERROR("delete temp directory failure because %d !", static_cast<int>(GetLastError()));
    installedDownloadDir = downloadDir;
    return true;
}

bool LauncherFrameWnd::FileTranvers(const wxString& dir, const wxString& base, bool isTreePackage) {
    InstallCounters counters;
    counters.installTotalBytes = installTotalBytes;
    counters.installedBytes = installedBytes;
    InstallHooks hooks;
    hooks.progress = [this](float percentage) { ShowInstallProgress(percentage); };
    hooks.removeProtectionService = [this] { RemoveServiceForUpdate(); };
    hooks.beforeIndexMerge = [this](const wxString& index) { return NoteIndexMerge(index); };
    hooks.installed = [this](const wxString& path) { stepWrites.Add(path); };
    FileInstaller installer(exeDir, counters, std::move(hooks));
    // An update package's unpacked directory is removed after the walk: its files move into place.
    installer.MoveUnpackedFiles(!isTreePackage);
    const bool installed = installer.FileTranvers(dir, base, isTreePackage);
    installedBytes = counters.installedBytes;
    return installed;
}

// ---- The merge journal and the step's durability ----

namespace {

const char kJournalName[] = "merge.journal";

wxString VersionsLine() {
    const VersionConfig& versions = VersionConfig::Instance();
    return versions.version + "\t" + versions.lVersion;
}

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

bool LauncherFrameWnd::MakeStepDurable() {
    wxString failedPath;
    DWORD error = 0;
    if (stepWrites.FlushAll(&failedPath, &error))
        return true;
    RUNLOG_ERROR(" %s cannot be flushed to disk because %d, the new version is not recorded",
                 failedPath, static_cast<int>(error));
    return false;
}
