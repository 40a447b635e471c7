#include "launcher/system/single_instance.h"

#include <cstdint>
#include <cwchar>

namespace {

std::wstring NormalisedDirectory(std::wstring directory) {
    while (!directory.empty() && (directory.back() == L'\\' || directory.back() == L'/'))
        directory.pop_back();
    for (wchar_t& ch : directory)
        ch = ch == L'/' ? L'\\' : ch;
    if (!directory.empty())
        CharLowerBuffW(directory.data(), static_cast<DWORD>(directory.size()));
    return directory;
}

struct LauncherSearch {
    std::wstring directory; // normalised
    const wchar_t* windowClass;
    HWND found;
};

BOOL CALLBACK MatchLauncherWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<LauncherSearch*>(data);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == GetCurrentProcessId() || !IsWindowVisible(window))
        return TRUE;
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (wcscmp(className, search->windowClass) != 0)
        return TRUE;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr)
        return TRUE;
    wchar_t image[MAX_PATH * 2] = {};
    DWORD length = MAX_PATH * 2;
    const bool named = QueryFullProcessImageNameW(process, 0, image, &length) != 0;
    CloseHandle(process);
    if (!named)
        return TRUE;
    std::wstring directory(image, length);
    const size_t slash = directory.find_last_of(L'\\');
    directory.resize(slash == std::wstring::npos ? 0 : slash);
    if (NormalisedDirectory(directory) != search->directory)
        return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

std::wstring LauncherInstanceLockName(const std::wstring& directory) {
    // The directory's identity, not its spelling: a junction, a SUBST drive, an 8.3 name or
    // another drive letter of the same folder all name one lock. In the global namespace, so that
    // launchers of other sessions (fast user switching, a remote session) are held too.
    const HANDLE opened =
        CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION information = {};
        const bool known = GetFileInformationByHandle(opened, &information) != 0;
        CloseHandle(opened);
        if (known) {
            wchar_t name[96];
            swprintf(name, 96, L"Global\\launcher-of-game-folder-%08lx-%08lx%08lx",
                     static_cast<unsigned long>(information.dwVolumeSerialNumber),
                     static_cast<unsigned long>(information.nFileIndexHigh),
                     static_cast<unsigned long>(information.nFileIndexLow));
            return name;
        }
    }
    // A folder that cannot be opened is named by a 64-bit FNV-1a digest of its normalised path (a
    // lock's name may not hold a backslash and is limited in length).
    uint64_t digest = 0xcbf29ce484222325ull;
    for (const wchar_t ch : NormalisedDirectory(directory)) {
        for (const unsigned byte : {unsigned(ch) & 0xFFu, (unsigned(ch) >> 8) & 0xFFu}) {
            digest ^= byte;
            digest *= 0x100000001b3ull;
        }
    }
    wchar_t name[64];
    swprintf(name, 64, L"Global\\launcher-of-game-directory-%016llx",
             static_cast<unsigned long long>(digest));
    return name;
}

LauncherInstanceLock::~LauncherInstanceLock() {
    if (mutex_ != nullptr) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}

bool LauncherInstanceLock::Acquire(const std::wstring& directory, DWORD waitMs) {
    if (mutex_ != nullptr)
        return true;
    std::wstring name = LauncherInstanceLockName(directory);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    // Without the right to make global objects (a launcher started without administrator
    // rights), the lock holds within the session.
    if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED)
        mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + name.substr(name.find(L'\\') + 1)).c_str());
    if (mutex == nullptr)
        return true; // no lock can be made: the launcher runs as it would without one
    // An abandoned lock belonged to a launcher that was ended without closing: it is ours now.
    const DWORD waited = WaitForSingleObject(mutex, waitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return false;
    }
    mutex_ = mutex;
    return true;
}

bool ActivateRunningLauncher(const std::wstring& directory, const wchar_t* windowClass) {
    LauncherSearch search{NormalisedDirectory(directory), windowClass, nullptr};
    EnumWindows(MatchLauncherWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr)
        return false;
    if (IsIconic(search.found))
        ShowWindow(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
    return true;
}
