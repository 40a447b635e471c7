// Installing the unpacked files of an update package into the launcher directory.
#include "launcher/update/file_install.h"

#include "launcher/run_log.h"
#include "launcher/update/data_merge.h"
#include "launcher/update/delete_directory.h"
#include "launcher/update/file_size.h"
#include "rules/install_rules.h"

#include <windows.h>
#include <shellapi.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace {

// A file or directory the walk installs is written under this name beside its destination and
// takes the destination's place in one rename: a walk cut short (the launcher killed, the disk
// full) leaves each destination with its old bytes or its new ones, never a part.
const wchar_t kStagingSuffix[] = L".updating";

wxString WithoutTrailingSeparator(wxString path) {
    while (path.length() > 1 && (path.Last() == '\\' || path.Last() == '/'))
        path.RemoveLast();
    return path;
}

// At least one file or directory, hidden ones included.
bool HasEntries(const wxString& path) {
    wxLogNull quiet;
    wxDir listing(path);
    wxString name;
    return listing.IsOpened() &&
           listing.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
}

void DeleteListedFile(const std::string& word, const wxString& exeDir) {
    const wxString name = wxString::FromUTF8(word.data(), word.size());
    if (name.empty())
        return; // not UTF-8
    if (!install_rules::IsDeletableName(name.ToStdWstring()))
        return;
    const wxString path = exeDir + name;
    if (wxFileExists(path))
        DeleteFileW(path.wc_str());
}

} // namespace

bool IsInUseFile(const wxString& lowerPath) {
    return install_rules::IsInUseFile(lowerPath.ToStdWstring());
}

bool IsProtectionServiceFile(const wxString& lowerPath) {
    return install_rules::IsProtectionServiceFile(lowerPath.ToStdWstring());
}

FileInstaller::FileInstaller(const wxString& exeDir, InstallCounters& counters, InstallHooks hooks)
    : exeDir_(exeDir), counters_(counters), hooks_(std::move(hooks)) {}

void FileInstaller::Count(const wxString& path) {
    counters_.installedBytes += QueryFileSize64(path);
    if (!hooks_.progress)
        return;
    // Without a total there is nothing left to wait for.
    if (counters_.installTotalBytes == 0) {
        hooks_.progress(100.0f);
        return;
    }
    hooks_.progress(static_cast<float>(counters_.installedBytes) /
                    static_cast<float>(counters_.installTotalBytes) * 100.0f);
}

bool FileInstaller::FileTranvers(const wxString& dirPath, const wxString& basePath,
                                 bool isTreePackage) {
    const wxString dir = WithoutTrailingSeparator(dirPath);
    const wxString base = WithoutTrailingSeparator(basePath);
    wxDir listing;
    {
        wxLogNull quiet; // a directory that cannot be listed is the caller's to report
        if (!wxDirExists(dir) || !listing.Open(dir))
            return false;
    }
    wxString name;
    for (bool more =
             listing.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
         more; more = listing.GetNext(&name)) {
        const wxString fullPath = dir + "\\" + name;
        const wxString destination = exeDir_ + fullPath.Mid(base.length() + 1);

        if (wxDirExists(fullPath)) {
            const bool destinationExists = wxDirExists(destination);
            if (HasEntries(fullPath) && destinationExists) {
                if (!FileTranvers(fullPath, base, isTreePackage))
                    return false;
                continue;
            }
            Count(fullPath);
            // An empty directory adds nothing to one that exists; the shell would copy it into
            // that one as a nested directory of the same name.
            if (destinationExists)
                continue;
            if (!CopyDirectoryInOneStep(fullPath, destination, moveFiles_))
                return false;
            if (hooks_.installed)
                hooks_.installed(destination);
            continue;
        }

        const wxString path = fullPath.Lower();
        RUNLOG_MESSAGE("process file is %s!", path);
        Count(path);
        const install_rules::FileAction action =
            install_rules::ActionFor(path.ToStdWstring(), isTreePackage);
        if ((action == install_rules::FileAction::MergeLoginData ||
             action == install_rules::FileAction::PatchIndex) &&
            hooks_.beforeIndexMerge && !hooks_.beforeIndexMerge(destination))
            return false;
        switch (action) {
        case install_rules::FileAction::MergeLoginData:
            if (!MergeDataFiles(path, destination))
                return false;
            break;
        case install_rules::FileAction::PatchIndex:
            if (!PatchIndexFile(path, destination))
                return false;
            break;
        case install_rules::FileAction::SkipLoginData:
            // Its bytes reach the installed copy through the merge of its index.
            break;
        case install_rules::FileAction::ApplyDeleteList:
            ApplyDeleteList(path, exeDir_);
            break;
        case install_rules::FileAction::Copy: {
            if (IsProtectionServiceFile(path) && hooks_.removeProtectionService)
                hooks_.removeProtectionService();
            if (InstallFileCopy(path, destination, moveFiles_)) {
                if (hooks_.installed)
                    hooks_.installed(destination);
            } else if (!IsInUseFile(path)) {
                return false;
            }
            break;
        }
        }
    }
    return true;
}

bool InstallFileCopy(const wxString& source, const wxString& target, bool move) {
    // A read-only file is not replaced (as a copy over it would not be); the rename alone would
    // not refuse it everywhere.
    const DWORD attributes = GetFileAttributesW(target.wc_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
    if (move && MoveFileExW(source.wc_str(), target.wc_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    const wxString staging = target + kStagingSuffix;
    SetFileAttributesW(staging.wc_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(staging.wc_str());
    if (!CopyFileW(source.wc_str(), staging.wc_str(), FALSE))
        return false;
    if (!MoveFileExW(staging.wc_str(), target.wc_str(), MOVEFILE_REPLACE_EXISTING)) {
        SetFileAttributesW(staging.wc_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(staging.wc_str());
        return false;
    }
    return true;
}

bool CopyDirectoryInOneStep(const wxString& source, const wxString& target, bool move) {
    if (move && MoveFileExW(source.wc_str(), target.wc_str(), 0))
        return true;
    const wxString staging = target + kStagingSuffix;
    if (wxDirExists(staging))
        (void)DeleteDirectory(staging);
    if (!ShellCopy(source, staging))
        return false;
    if (!MoveFileExW(staging.wc_str(), target.wc_str(), 0)) {
        (void)DeleteDirectory(staging);
        return false;
    }
    return true;
}

bool ShellCopy(const wxString& source, const wxString& target) {
    // Lists of one name, each ended by two null characters (the string's own and one more).
    std::wstring from = source.ToStdWstring();
    from.push_back(L'\0');
    std::wstring to = target.ToStdWstring();
    to.push_back(L'\0');
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_COPY;
    operation.pFrom = from.c_str();
    operation.pTo = to.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;
    return SHFileOperationW(&operation) == 0;
}

void ApplyDeleteList(const wxString& listPath, const wxString& exeDir) {
    FILE* list = _wfopen(listPath.wc_str(), L"rb");
    if (list == nullptr)
        return;
    // fscanf's "%255s" would cut a longer word into pieces and read each piece as a name of its
    // own; the splitter passes a longer word over whole instead.
    install_rules::DeleteListSplitter words;
    const auto remove = [&exeDir](const std::string& word) { DeleteListedFile(word, exeDir); };
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, list)) > 0)
        words.Add(std::string_view(buffer, read), remove);
    words.Finish(remove);
    std::fclose(list);
}
