// vuRuze.exe: the game's protection service. It registers with the Service Control Manager,
// loads vuRuze.dll from its own directory, reports running and stops when asked to.
// Started by hand (not by the Service Control Manager) it exits with code 1.
#include "tools/outside/vuruze_guard.h"

#include <string>

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = nullptr;

void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwWaitHint = waitHint;
    SetServiceStatus(statusHandle, &status);
}

// Runs on the dispatcher thread of the Service Control Manager connection.
DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        Report(SERVICE_STOP_PENDING, NO_ERROR, 3000);
        SetEvent(stopEvent);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The directory of this program, with a trailing backslash.
std::wstring ProgramDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

void* Export(HMODULE module, const char* name) {
    return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

// The service name is whatever the Service Control Manager passes: an own-process service may be
// registered under any name.
void WINAPI ServiceMain(DWORD, wchar_t** argv) {
    statusHandle = RegisterServiceCtrlHandlerExW(
        argv != nullptr && argv[0] != nullptr ? argv[0] : L"", Control, nullptr);
    if (statusHandle == nullptr)
        return;
    Report(SERVICE_START_PENDING, NO_ERROR, 3000);

    const std::wstring dir = ProgramDirectory();
    HMODULE guard = LoadLibraryW((dir + L"vuRuze.dll").c_str());
    auto start = reinterpret_cast<VuRuzeGuardStartFn>(Export(guard, "VuRuzeGuardStart"));
    auto stop = reinterpret_cast<VuRuzeGuardStopFn>(Export(guard, "VuRuzeGuardStop"));
    if (start == nullptr || stop == nullptr || !start(dir.c_str())) {
        if (guard != nullptr)
            FreeLibrary(guard);
        Report(SERVICE_STOPPED, ERROR_MOD_NOT_FOUND);
        return;
    }

    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Report(SERVICE_RUNNING);
    WaitForSingleObject(stopEvent, INFINITE);
    stop();
    FreeLibrary(guard);
    CloseHandle(stopEvent);
    Report(SERVICE_STOPPED);
}

} // namespace

int wmain() {
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
