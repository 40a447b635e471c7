// Ending processes by executable name, with the debug privilege that opening them may need.
#include "launcher/system/process_control.h"

#include <tlhelp32.h>

#include <cwchar>

namespace {

// Gives the processes just ended time to release their files before they are overwritten.
constexpr DWORD kReleasePauseMs = 500;
// How long an ended process may take to go (a game flushing its own files, a debugger attached).
constexpr DWORD kEndWaitMs = 10000;

// Closes its handle on every way out of a function. The destructor does not test the handle, so
// construct one only after the call that yielded the handle has been checked.
class HandleCloser {
public:
    explicit HandleCloser(HANDLE handle) : handle_(handle) {}
    ~HandleCloser() { CloseHandle(handle_); }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    HANDLE handle_;
};

} // namespace

bool EnableDebugPrivilege(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_ADJUST_PRIVILEGES, &token))
        return false;
    HandleCloser closeToken(token);
    TOKEN_PRIVILEGES privileges = {};
    if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid))
        return false;
    // The zeroed structure starts with a count of 0, which would make the adjustment below change
    // nothing.
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    return AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) != FALSE;
}

bool KillProcessesByName(const wxString& name, bool wait) {
    return KillProcessesByName(name, wait, [](DWORD ms) { Sleep(ms); });
}

bool KillProcessesByName(const wxString& name, bool wait, const std::function<void(DWORD)>& pause) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    HandleCloser closeSnapshot(snapshot);

    bool endedAny = false;
    bool stillRunning = false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (std::wcscmp(entry.szExeFile, name.wc_str()) != 0)
            continue;
        EnableDebugPrivilege(GetCurrentProcess());
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        TerminateProcess(process, 0);
        // Termination only begins here: the process holds its files until it has ended.
        if (wait && WaitForSingleObject(process, kEndWaitMs) != WAIT_OBJECT_0)
            stillRunning = true;
        CloseHandle(process);
        endedAny = true;
    }
    if (wait && endedAny)
        pause(kReleasePauseMs);
    return !stillRunning;
}
