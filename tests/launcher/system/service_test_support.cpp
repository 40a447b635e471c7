// Real services for the tests, registered in the Wine prefix and always cleaned up.
#include "tests/launcher/system/service_test_support.h"

#include "tests/support/test_support.h"

#include <vector>

namespace test {

namespace {

// Closes a service or manager handle at scope exit; null is allowed. It must not be copied, since
// both copies would close the same handle. Prompt closing matters because a deleted service
// persists while a handle to it is open.
struct Handle {
    explicit Handle(SC_HANDLE h) : h(h) {}
    ~Handle() {
        if (h != nullptr)
            CloseServiceHandle(h);
    }
    SC_HANDLE h;
};

} // namespace

// The process id separates parallel test processes, the counter separates calls within one.
// InterlockedIncrement returns the new value, so numbering starts at 1 and stays unique across
// threads.
std::wstring UniqueName(const std::wstring& prefix) {
    static LONG counter = 0;
    return prefix + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(InterlockedIncrement(&counter));
}

// dir must end in a backslash, as the names are simply appended. FALSE lets a copy overwrite an
// existing file. Only the program is renamed; the DLL keeps its name.
bool StageServiceProgram(const std::wstring& dir, const std::wstring& programName) {
    return CopyFileW(BuildFile(L"tools\\outside\\vuRuze.exe").c_str(), (dir + programName).c_str(),
                     FALSE) &&
           CopyFileW(BuildFile(L"tools\\outside\\vuRuze.dll").c_str(),
                     (dir + L"vuRuze.dll").c_str(), FALSE);
}

bool RegisterService(const std::wstring& name, const std::wstring& imagePath, DWORD startType) {
    Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (manager.h == nullptr)
        return false;
    // Fails, giving false, if the name is already registered. The path is not quoted here, so a
    // caller whose path has blanks must add the quotes.
    Handle service(CreateServiceW(manager.h, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                                  imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    return service.h != nullptr;
}

bool StartServiceAndWait(const std::wstring& name) {
    Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Handle service(OpenServiceW(manager.h, name.c_str(), SERVICE_START));
    // StartServiceW only requests the start, hence the wait below. It fails for a service that is
    // already running, so this returns false then.
    if (service.h == nullptr || !StartServiceW(service.h, 0, nullptr))
        return false;
    return WaitForServiceState(name, SERVICE_RUNNING, 20000) == SERVICE_RUNNING;
}

int WaitForServiceState(const std::wstring& name, int wanted, DWORD timeoutMs) {
    // The unsigned difference of tick counts stays right when the counter wraps: from 0xFFFFFFF0
    // to 0x10 gives 0x20, 32 ms.
    const DWORD start = GetTickCount();
    for (;;) {
        int state = 0;
        // Opened anew in each round, so a service created or deleted meanwhile is noticed and no
        // handle is held for the whole wait.
        Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        Handle service(OpenServiceW(manager.h, name.c_str(), SERVICE_QUERY_STATUS));
        SERVICE_STATUS status = {};
        if (service.h != nullptr && QueryServiceStatus(service.h, &status))
            state = static_cast<int>(status.dwCurrentState);
        // Tested after the query, so even a timeout of 0 yields one real reading.
        if (state == wanted || GetTickCount() - start >= timeoutMs)
            return state;
        Sleep(50);
    }
}

namespace {

// The service's process in any state but stopped, or 0.
DWORD AnyServiceProcessId(const std::wstring& name, DWORD* state) {
    Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Handle service(OpenServiceW(manager.h, name.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (service.h == nullptr ||
        !QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed)) {
        *state = 0;
        return 0;
    }
    *state = status.dwCurrentState;
    return status.dwProcessId;
}

} // namespace

DWORD ServiceProcessId(const std::wstring& name) {
    DWORD state = 0;
    const DWORD processId = AnyServiceProcessId(name, &state);
    // A service that is starting or stopping may have a process too, but gives 0 here.
    return state == SERVICE_RUNNING ? processId : 0;
}

std::wstring ServiceDescription(const std::wstring& name) {
    Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Handle service(OpenServiceW(manager.h, name.c_str(), SERVICE_QUERY_CONFIG));
    if (service.h == nullptr)
        return L"";
    // 8192 bytes is the largest buffer QueryServiceConfig2W accepts, so no first call for the size
    // is needed.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    if (!QueryServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed))
        return L"";
    const auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
    // lpDescription points into buffer, so the text is copied into the returned string before
    // buffer is freed. A service without a description gives an empty string.
    return description->lpDescription != nullptr ? description->lpDescription : L"";
}

void DeleteServiceNow(const std::wstring& name) {
    Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    Handle service(OpenServiceW(manager.h, name.c_str(), SERVICE_ALL_ACCESS));
    if (service.h == nullptr)
        return;
    // A service still starting takes no stop request: let it settle first.
    DWORD state = 0;
    DWORD processId = 0;
    // At most 200 rounds of 50 ms, about 10 seconds. The process id of the last round is kept for
    // the forced end below.
    for (int i = 0; i < 200; ++i) {
        processId = AnyServiceProcessId(name, &state);
        if (state == 0 || state == SERVICE_STOPPED || state == SERVICE_RUNNING)
            break;
        Sleep(50);
    }
    SERVICE_STATUS status = {};
    ControlService(service.h, SERVICE_CONTROL_STOP, &status);
    // A service that was already stopped passes at once. One that ignores the request for 5
    // seconds has its process terminated.
    if (WaitForServiceState(name, SERVICE_STOPPED, 5000) != SERVICE_STOPPED && processId != 0) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
        if (process != nullptr) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
    DeleteService(service.h);
    // DeleteService only marks the service; it disappears once its handles are closed. Left open,
    // this one would make the final wait run to its timeout. Clearing h keeps the destructor from
    // closing it again.
    CloseServiceHandle(service.h);
    service.h = nullptr;
    WaitForServiceState(name, 0, 10000);
}

} // namespace test
