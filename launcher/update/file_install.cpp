// Installing the unpacked files of an update package into the launcher directory.
#include "launcher/update/file_install.h"

#include "launcher/run_log.h"
#include "launcher/update/data_merge.h"
#include "launcher/update/delete_directory.h"
#include "launcher/update/file_size.h"
#include "launcher/update/path_rules.h"

#include <windows.h>
#include <shellapi.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

// A file or directory the walk installs is written under this name beside its destination and
// takes the destination's place in one rename: a walk cut short (the launcher killed, the disk
// full) leaves each destination with its old bytes or its new ones, never a part.
const wchar_t kStagingSuffix[] = L".updating";

// Files that running programs (the protection service, the game's helpers, the runtime) may hold
// open: a failed copy of one of them leaves the installed file as it is and the walk goes on.
const wchar_t* const kInUseFiles[] = {
    L"linkgate.dll",
    L"linkgate64.dll",
    L"linkgate32.dll",
    L"linkgate2.dll",
    L"vaultcore.dll",
    L"postguard.dll",
    L"pindrv.dll",
    L"vuruze.exe",
    L"vuruze.dll",
    L"linkgate3.dll",
    L"msvcp140.dll",
    L"vcruntime140.dll",
    L"api-ms-win-crt-runtime-l1-1-0.dll",
};

// The protection service's program and library: the service is removed before they are copied.
const wchar_t* const kServiceFiles[] = {L"vuruze.exe", L"vuruze.dll"};

// fscanf's "%255s" would cut a longer word into pieces and read each piece as a name of its own;
// a longer word is passed over whole instead.
constexpr size_t kMaxDeleteWordBytes = 255;

bool EndsWithAny(const wxString& path, const wchar_t* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (path.EndsWith(names[i]))
            return true;
    }
    return false;
}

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

bool IsDeleteListSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void DeleteListedFile(const std::string& word, const wxString& exeDir) {
    const wxString name = wxString::FromUTF8(word.data(), word.size());
    if (name.empty())
        return; // not UTF-8
    const std::wstring wide = name.ToStdWstring();
    if (path_rules::IsRooted(wide) || wide.find(L':') != std::wstring::npos ||
        path_rules::FindParentSegmentEnd(wide) != std::wstring::npos)
        return;
    const wxString path = exeDir + name;
    if (wxFileExists(path))
        DeleteFileW(path.wc_str());
}

} // namespace

bool IsInUseFile(const wxString& lowerPath) {
    return EndsWithAny(lowerPath, kInUseFiles, sizeof kInUseFiles / sizeof kInUseFiles[0]);
}

bool IsProtectionServiceFile(const wxString& lowerPath) {
    return EndsWithAny(lowerPath, kServiceFiles, sizeof kServiceFiles / sizeof kServiceFiles[0]);
}

FileInstaller::FileInstaller(const wxString& exeDir, InstallCounters& counters, InstallHooks hooks)
    : exeDir_(exeDir), counters_(counters), hooks_(std::move(hooks)) {}

void FileInstaller::Count(const wxString& path) {
    counters_.installedBytes += QueryFileSize(path);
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
            if (!destinationExists && !CopyDirectoryInOneStep(fullPath, destination))
                return false;
            continue;
        }

        const wxString path = fullPath.Lower();
        RUNLOG_MESSAGE("process file is %s!", path);
        Count(path);
        if (!isTreePackage && path.EndsWith(".i")) {
            if (hooks_.beforeIndexMerge)
                hooks_.beforeIndexMerge(destination);
            const bool done = path.EndsWith("\\login.dat.i") ? MergeDataFiles(path, destination)
                                                             : PatchIndexFile(path, destination);
            if (!done)
                return false;
        } else if (path.EndsWith("\\login.dat")) {
            // Its bytes reach the installed copy through the merge of its index.
        } else if (path.EndsWith("\\del.lst")) {
            ApplyDeleteList(path, exeDir_);
        } else {
            if (IsProtectionServiceFile(path) && hooks_.removeProtectionService)
                hooks_.removeProtectionService();
            if (!InstallFileCopy(path, destination) && !IsInUseFile(path))
                return false;
        }
    }
    return true;
}

bool InstallFileCopy(const wxString& source, const wxString& target) {
    // A read-only file is not replaced (as a copy over it would not be); the rename alone would
    // not refuse it everywhere.
    const DWORD attributes = GetFileAttributesW(target.wc_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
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

bool CopyDirectoryInOneStep(const wxString& source, const wxString& target) {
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
    std::string word;
    bool tooLong = false;
    auto finishWord = [&]() {
        if (!word.empty() && !tooLong)
            DeleteListedFile(word, exeDir);
        word.clear();
        tooLong = false;
    };
    for (int c = std::fgetc(list); c != EOF; c = std::fgetc(list)) {
        if (IsDeleteListSpace(c)) {
            finishWord();
        } else if (word.size() < kMaxDeleteWordBytes) {
            word.push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
    }
    finishWord();
    std::fclose(list);
}
