// launcherupdate.exe: replaces the launcher with the files of an unpacked update package.
// The launcher starts it with the command line: an opening quotation mark, the package directory,
// "*", the launcher directory (both with a trailing backslash) and no closing quotation mark.
// It takes the game's one-launcher lock (which the launcher holds until it ends), waits until
// every launcher.exe of the launcher directory has ended, copies the package's files over the launcher directory (subdirectories
// included, itself excepted; each written beside its place, flushed and renamed in) and starts
// the new launcher.exe there. Failures end it with a nonzero exit code and one line in
// "launcherupdate.log" in the launcher directory.
#include <windows.h>
#include <tlhelp32.h>

#include "launcher/system/single_instance.h"

#include <string>

namespace {

enum ExitCode : int {
    kDone = 0,
    kBadCommandLine = 2,
    kLauncherStillRunning = 3,
    kCopyFailed = 4,
    kStartFailed = 5,
};

constexpr DWORD kLauncherExitWaitMs = 60000;
constexpr DWORD kPollMs = 200;
constexpr int kCopyAttempts = 25;
constexpr wchar_t kUpdaterName[] = L"launcherupdate.exe";

std::wstring logDirectory;

void Log(const std::wstring& text) {
    if (logDirectory.empty())
        return;
    const std::wstring line = text + L"\r\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), n,
                        nullptr, nullptr);
    HANDLE file =
        CreateFileW((logDirectory + L"launcherupdate.log").c_str(), FILE_APPEND_DATA,
                    FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

// The text after the program name in the process command line.
std::wstring Arguments() {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p != 0 && *p != L'"')
            ++p;
        if (*p == L'"')
            ++p;
    } else {
        while (*p != 0 && *p != L' ' && *p != L'\t')
            ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A full directory path with one trailing backslash, or empty when text names no directory.
std::wstring DirectoryArgument(std::wstring text) {
    while (!text.empty() && (text.back() == L'"' || text.back() == L' ' || text.back() == L'\t'))
        text.pop_back();
    if (text.empty())
        return {};
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW(text.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH)
        return {};
    std::wstring dir(full, n);
    if (dir.back() != L'\\')
        dir.push_back(L'\\');
    return IsDirectory(dir) ? dir : std::wstring();
}

// Splits "<source>*<target>" after the opening quotation mark.
bool ParseArguments(const std::wstring& arguments, std::wstring* source, std::wstring* target) {
    std::wstring text = arguments;
    if (!text.empty() && text.front() == L'"')
        text.erase(0, 1);
    const size_t star = text.find(L'*');
    if (star == std::wstring::npos)
        return false;
    *source = DirectoryArgument(text.substr(0, star));
    *target = DirectoryArgument(text.substr(star + 1));
    return !source->empty() && !target->empty() &&
           CompareStringOrdinal(source->c_str(), -1, target->c_str(), -1, TRUE) != CSTR_EQUAL;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// True while a process runs the program at path.
bool ProgramRunning(const std::wstring& path) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring name = path.substr(slash + 1);
    bool running = false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !running;
         more = Process32NextW(snapshot, &entry)) {
        if (!SamePath(entry.szExeFile, name))
            continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                     entry.th32ProcessID);
        if (process == nullptr)
            continue;
        wchar_t image[MAX_PATH];
        DWORD size = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, image, &size) && SamePath(image, path))
            running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return running;
}

bool WaitForExit(const std::wstring& program) {
    const DWORD start = GetTickCount();
    while (ProgramRunning(program)) {
        if (GetTickCount() - start >= kLauncherExitWaitMs)
            return false;
        Sleep(kPollMs);
    }
    return true;
}

// Copies from beside to (to + ".new"), flushes the copy and renames it over to: a power cut
// leaves to with its old bytes or its new ones, never a part, and the new ones on disk.
bool CopyDurably(const std::wstring& from, const std::wstring& to) {
    const std::wstring beside = to + L".new";
    SetFileAttributesW(beside.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!CopyFileW(from.c_str(), beside.c_str(), FALSE))
        return false;
    SetFileAttributesW(beside.c_str(), FILE_ATTRIBUTE_NORMAL);
    const HANDLE copy = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = copy != INVALID_HANDLE_VALUE && FlushFileBuffers(copy);
    if (copy != INVALID_HANDLE_VALUE)
        CloseHandle(copy);
    SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (flushed && MoveFileExW(beside.c_str(), to.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(beside.c_str());
    return false;
}

// A file just released by the ended launcher may stay locked for a moment (Wine refuses to
// rename over a file that any process still has open, whatever its share mode). After that the
// file is copied over in place, flushed, as it was before copies went beside it.
bool CopyWithRetry(const std::wstring& from, const std::wstring& to) {
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        if (CopyDurably(from, to))
            return true;
        Sleep(kPollMs);
    }
    SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
        return false;
    const HANDLE copy = CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(copy);
        CloseHandle(copy);
    }
    return true;
}

bool CopyTree(const std::wstring& source, const std::wstring& target, bool topLevel) {
    if (!IsDirectory(target) && !CreateDirectoryW(target.c_str(), nullptr)) {
        Log(L"cannot create " + target);
        return false;
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((source + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return true;
    bool ok = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ok = CopyTree(source + name + L"\\", target + name + L"\\", false);
        } else if (!(topLevel && SamePath(name, kUpdaterName))) {
            ok = CopyWithRetry(source + name, target + name);
            if (!ok)
                Log(L"cannot copy " + source + name + L" to " + target + name);
        }
    } while (ok && FindNextFileW(find, &found));
    FindClose(find);
    return ok;
}

bool StartLauncher(const std::wstring& program, const std::wstring& directory) {
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.c_str(), &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    std::wstring source;
    std::wstring target;
    if (!ParseArguments(Arguments(), &source, &target))
        return kBadCommandLine;
    logDirectory = target;

    const std::wstring launcher = target + L"launcher.exe";
    {
        // The game's lock: the launcher that started this holds it until it has ended, and it
        // is held here while the files are copied, so that a launcher started meanwhile never
        // runs on half of them.
        LauncherInstanceLock lock;
        if (!lock.Acquire(target, kLauncherExitWaitMs)) {
            Log(L"another launcher holds the game directory: " + target);
            return kLauncherStillRunning;
        }
        if (!WaitForExit(launcher)) {
            Log(L"the launcher did not end: " + launcher);
            return kLauncherStillRunning;
        }
        if (!CopyTree(source, target, true))
            return kCopyFailed;
    }
    if (!StartLauncher(launcher, target)) {
        Log(L"cannot start " + launcher);
        return kStartFailed;
    }
    return kDone;
}
