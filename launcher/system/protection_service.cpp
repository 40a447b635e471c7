// Keeps the game's protection service installed, automatic and running, through "sc".
#include "launcher/system/protection_service.h"

#include "launcher/run_log.h"
#include "launcher/system/process_control.h"
#include "launcher/system/service_folder.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long one sc command may take before the sequence goes on without it.
constexpr DWORD kCommandTimeoutMs = 15000;

constexpr int kStateNone = 0;
constexpr int kStateRunning = SERVICE_RUNNING;
constexpr int kStartOnDemand = SERVICE_DEMAND_START;
constexpr int kStartDisabled = SERVICE_DISABLED;

class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle() {
        if (handle_ != nullptr)
            CloseServiceHandle(handle_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }

private:
    SC_HANDLE handle_;
};

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Runs the system's own sc.exe by its full path (a file of that name in the launcher's or the
// current directory must never run with the launcher's rights), with the command line as it
// stands in UTF-16 (a launcher directory outside the ANSI code page keeps its name), and waits
// for it to finish, so each command has taken effect before the next depends on it.
class SystemCommands : public ServiceCommands {
public:
    void Run(const wxString& commandLine) override {
        wchar_t systemDir[MAX_PATH];
        const UINT length = GetSystemDirectoryW(systemDir, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return;
        const std::wstring program = std::wstring(systemDir, length) + L"\\sc.exe";
        std::wstring line = commandLine.ToStdWstring();
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW, nullptr, systemDir, &startup, &process))
            return;
        WaitForSingleObject(process.hProcess, kCommandTimeoutMs);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
};

bool SamePathIgnoringCase(const wxString& a, const wxString& b) {
    return CompareStringOrdinal(a.wc_str(), static_cast<int>(a.length()), b.wc_str(),
                                static_cast<int>(b.length()), TRUE) == CSTR_EQUAL;
}

// sc splits its arguments like the C runtime: a program path with a blank must carry quotation
// marks of its own inside the quoted argument, or the Service Control Manager stores it unquoted
// and would try "C:\Program.exe" and the like first. A path without blanks keeps the plain form.
wxString BinPathArgument(const wxString& programPath) {
    if (programPath.find_first_of(L" \t") == wxString::npos)
        return L"\"" + programPath + L"\"";
    return L"\"\\\"" + programPath + L"\\\"\"";
}

void EndAndDelete(const ServiceDefinition& service, ServiceCommands& commands) {
    KillProcessesByName(service.programName, false);
    commands.Run(ServiceCommandLine(ServiceCommand::Delete, service, wxString()));
    KillProcessesByName(service.programName, false);
}

} // namespace

const ServiceDefinition& ProtectionService() {
    static const ServiceDefinition service{
        L"QuendaSafe", L"vuRuze.exe",
        L"QuendaVaro安全服务，为QuendaVaro游戏软件的正常运行提供基础保障服务，"
        L"保证QuendaVaro软件正常的运行，不受恶意外挂和木马的破坏。",
        L"vuRuze.dll"};
    return service;
}

int GetServiceState(const wxString& name) {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() == nullptr)
        return kStateNone;
    ServiceHandle handle(OpenServiceW(manager.get(), name.wc_str(), SERVICE_QUERY_STATUS));
    if (handle.get() == nullptr)
        return kStateNone;
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(handle.get(), &status))
        return kStateNone;
    return static_cast<int>(status.dwCurrentState);
}

int GetServiceStartType(const wxString& name) {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (manager.get() == nullptr)
        return 0;
    ServiceHandle handle(OpenServiceW(manager.get(), name.wc_str(), SERVICE_QUERY_CONFIG));
    if (handle.get() == nullptr)
        return 0;
    // A zero-filled buffer: a failed query leaves the start type 0.
    constexpr DWORD kConfigBytes = 4096;
    HLOCAL buffer = LocalAlloc(LMEM_ZEROINIT, kConfigBytes);
    if (buffer == nullptr)
        return 0;
    auto* config = static_cast<QUERY_SERVICE_CONFIGW*>(buffer);
    DWORD needed = 0;
    QueryServiceConfigW(handle.get(), config, kConfigBytes, &needed);
    const int startType = static_cast<int>(config->dwStartType);
    LocalFree(buffer);
    return startType;
}

wxString GetServiceImagePath(const wxString& name) {
    RegistryKey key;
    const wxString subkey = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.wc_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return wxString();
    // The whole value is read, however long: a launcher directory deep in the file system must
    // not make a correct registration look stale.
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), L"ImagePath", nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return wxString();
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.get(), L"ImagePath", nullptr, &type,
                         reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS)
        return wxString();
    wxString path(text.data());
    path.Replace(L"\"", L"");
    return path;
}

ServiceCommands& SystemServiceCommands() {
    static SystemCommands commands;
    return commands;
}

wxString ServiceCommandLine(ServiceCommand command, const ServiceDefinition& service,
                            const wxString& programDir) {
    switch (command) {
    case ServiceCommand::Delete:
        return L"sc delete " + service.name;
    case ServiceCommand::Create:
        return L"sc create " + service.name + L" binPath= " +
               BinPathArgument(programDir + service.programName) + L" displayname= " +
               service.name + L" start= auto";
    case ServiceCommand::Describe:
        return L"sc description " + service.name + L" \"" + service.description + L"\"";
    case ServiceCommand::Start:
        return L"sc start " + service.name;
    }
    return wxString();
}

std::vector<wxString> ServiceFiles(const ServiceDefinition& service) {
    return {service.programName, service.moduleName};
}

void InstallService(const ServiceDefinition& service, const wxString& launcherDir,
                    const wxString& serviceDir, ServiceCommands& commands) {
    try {
        const wxString expectedPath = serviceDir + service.programName;
        const std::vector<wxString> files = ServiceFiles(service);
        const bool folderReady = ServiceFolderIsReady(serviceDir, launcherDir, files);
        if (GetServiceState(service.name) != kStateNone) {
            // A folder to refresh holds the program the service runs: it is ended first.
            const bool stale =
                !folderReady ||
                !SamePathIgnoringCase(GetServiceImagePath(service.name), expectedPath) ||
                GetServiceStartType(service.name) == kStartDisabled ||
                GetServiceStartType(service.name) == kStartOnDemand;
            if (stale)
                EndAndDelete(service, commands);
        }
        wxString why;
        if (!folderReady && !PrepareServiceFolder(serviceDir, launcherDir, files, &why)) {
            RUNLOG_ERROR(" the protection service is not installed: %s", why);
            return;
        }
        if (GetServiceState(service.name) == kStateNone) {
            commands.Run(ServiceCommandLine(ServiceCommand::Create, service, serviceDir));
            commands.Run(ServiceCommandLine(ServiceCommand::Describe, service, serviceDir));
        }
        if (GetServiceState(service.name) != kStateRunning)
            commands.Run(ServiceCommandLine(ServiceCommand::Start, service, serviceDir));
    } catch (const std::exception&) {
        // Nothing to report: the next run decides again from the queries.
    }
}

void RemoveService(const ServiceDefinition& service, ServiceCommands& commands,
                   std::atomic<bool>& removed) {
    try {
        if (GetServiceState(service.name) != kStateNone)
            EndAndDelete(service, commands);
    } catch (const std::exception&) {
    }
    removed = true;
}

namespace {

// The protection service's folder, or empty (reported) when Program Files cannot be named.
wxString ProtectionServiceFolder(const ServiceDefinition& service) {
    const wxString folder = ProtectedServiceFolder(service.name);
    if (folder.empty())
        RUNLOG_ERROR(" the protection service is not installed: Program Files cannot be found");
    return folder;
}

} // namespace

void InstallProtectionService(const wxString& launcherDir) {
    const wxString serviceDir = ProtectionServiceFolder(ProtectionService());
    if (!serviceDir.empty())
        InstallService(ProtectionService(), launcherDir, serviceDir, SystemServiceCommands());
}

void RemoveProtectionService(std::atomic<bool>& serviceRemoved) {
    RemoveService(ProtectionService(), SystemServiceCommands(), serviceRemoved);
}

// Shared by the keeper and its thread; the last of the two to let go frees it.
struct ProtectionServiceKeeper::Run {
    enum class Phase { NotBegun, Skipped, Going, Done };

    std::wstring launcherDir;
    ServiceDefinition service;
    // Guards phase: the thread moves it from NotBegun to Going to Done, Finish from NotBegun to
    // Skipped.
    std::mutex lock;
    std::condition_variable changed;
    Phase phase = Phase::NotBegun;
    std::thread thread;
};

ProtectionServiceKeeper::~ProtectionServiceKeeper() {
    Finish(0);
}

bool ProtectionServiceKeeper::Start(const wxString& launcherDir) {
    if (run_)
        return false;
    auto run = std::make_shared<Run>();
    run->launcherDir = launcherDir.ToStdWstring();
    const ServiceDefinition& service = ProtectionService();
    run->service = {service.name.ToStdWstring(), service.programName.ToStdWstring(),
                    service.description.ToStdWstring(), service.moduleName.ToStdWstring()};
    try {
        run->thread = std::thread([run] {
            {
                std::lock_guard<std::mutex> hold(run->lock);
                if (run->phase == Run::Phase::Skipped)
                    return;
                run->phase = Run::Phase::Going;
            }
            const wxString serviceDir = ProtectionServiceFolder(run->service);
            if (!serviceDir.empty()) {
                SystemCommands commands;
                InstallService(run->service, run->launcherDir, serviceDir, commands);
            }
            std::lock_guard<std::mutex> hold(run->lock);
            run->phase = Run::Phase::Done;
            run->changed.notify_all();
        });
    } catch (const std::exception&) {
        return false;
    }
    run_ = std::move(run);
    return true;
}

bool ProtectionServiceKeeper::Finish(DWORD timeoutMs) {
    if (!run_ || !run_->thread.joinable())
        return true;
    bool finished = false;
    {
        std::unique_lock<std::mutex> hold(run_->lock);
        if (run_->phase == Run::Phase::NotBegun)
            run_->phase = Run::Phase::Skipped;
        finished = run_->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
            return run_->phase == Run::Phase::Skipped || run_->phase == Run::Phase::Done;
        });
    }
    if (finished) {
        run_->thread.join(); // it has nothing left to do but return
    } else {
        // Still going after the time allowed: the process may end under it; it owns what it uses.
        run_->thread.detach();
    }
    return finished;
}
