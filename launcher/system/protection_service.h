// Keeps the game's protection service installed with the right program, set to start
// automatically and running, through the system's "sc" command; removes it while its files are
// replaced. The service runs from a protected copy of its files (see service_folder.h), never
// from the launcher directory, which ordinary users can often change. The launcher never talks
// to the service itself.
#pragma once

#include <windows.h>
#include <wx/string.h>

#include <atomic>
#include <memory>
#include <vector>

// A service kept by these operations: its name (also the display name), the name of its program
// file in the launcher directory, its description, and the module the program loads from its own
// folder.
struct ServiceDefinition {
    wxString name;
    wxString programName;
    wxString description;
    wxString moduleName;
};

// "QuendaSafe", program "vuRuze.exe" with its module "vuRuze.dll", with its description.
const ServiceDefinition& ProtectionService();

// The service's state as QueryServiceStatus reports it (1 stopped ... 4 running ... 7 paused), or 0
// when the service cannot be opened (not installed, no access) or queried.
int GetServiceState(const wxString& name);
// The service's start type (2 automatic, 3 on demand, 4 disabled), or 0 when it cannot be queried
// (not installed, or no full access to the Service Control Manager).
int GetServiceStartType(const wxString& name);
// The service's registered program path ("ImagePath") with every quotation mark removed, or empty.
wxString GetServiceImagePath(const wxString& name);

// Runs the sc command lines, each to its end. The system's runner (SystemServiceCommands) starts
// the system directory's sc.exe hidden with the line as it stands and waits for it, up to a time
// limit, without looking at its result: the next decision is taken from the state queries.
class ServiceCommands {
public:
    virtual ~ServiceCommands() = default;
    virtual void Run(const wxString& commandLine) = 0;
};
ServiceCommands& SystemServiceCommands();

enum class ServiceCommand { Delete, Create, Describe, Start };

// The sc command line of command for service; programDir (with a trailing backslash) gives the
// program path of the create command.
wxString ServiceCommandLine(ServiceCommand command, const ServiceDefinition& service,
                            const wxString& programDir);

// The files the service runs with: its program and its module.
std::vector<wxString> ServiceFiles(const ServiceDefinition& service);

// Makes sure service is installed with program serviceDir + programName, automatic and running,
// where serviceDir (with a trailing backslash) is a protected folder holding the launcher
// directory's service files (PrepareServiceFolder). A stale registration (other program,
// disabled, on demand) is ended and deleted first, and so is the service when its folder must be
// refreshed (new files in the launcher directory after an update, access rules others could
// change). When the folder cannot be brought to that state the service is not created or
// started, and the run log says why in one line. Each decision is taken afresh from the queries.
void InstallService(const ServiceDefinition& service, const wxString& launcherDir,
                    const wxString& serviceDir, ServiceCommands& commands);
// Ends the service's program and deletes the service when it is installed; then sets removed, in
// every case.
void RemoveService(const ServiceDefinition& service, ServiceCommands& commands,
                   std::atomic<bool>& removed);

// The launcher's entry points for the protection service, with the system's command runner and
// the service's folder below Program Files (ProtectedServiceFolder).
// launcherDir: the launcher directory with a trailing backslash. serviceRemoved: the launcher
// window's flag, written here (also when no service was installed) and read by the end of an
// update to install the service again. Both run on worker threads and block while the sc commands
// run (each up to a time limit).
void InstallProtectionService(const wxString& launcherDir);
void RemoveProtectionService(std::atomic<bool>& serviceRemoved);

// The launcher's protection-service thread: one InstallProtectionService run on a thread of its
// own, which holds its own copies of everything it uses, so it outlives neither the launcher
// window nor the statics destroyed at exit. The run is one sequence (end, delete, create,
// describe, start) that must not stop half-way, or the service would stay deleted: Finish, at
// teardown, skips a run that has not begun and waits for one under way.
class ProtectionServiceKeeper {
public:
    ProtectionServiceKeeper() = default;
    ~ProtectionServiceKeeper();
    ProtectionServiceKeeper(const ProtectionServiceKeeper&) = delete;
    ProtectionServiceKeeper& operator=(const ProtectionServiceKeeper&) = delete;

    // Starts the run for launcherDir (with a trailing backslash); false when no thread could be
    // started. At most one run per keeper.
    [[nodiscard]] bool Start(const wxString& launcherDir);
    // Skips a run that has not begun, or waits up to timeoutMs for the one under way. True when
    // no run is left going on. UI thread.
    bool Finish(DWORD timeoutMs);

private:
    struct Run;
    std::shared_ptr<Run> run_;
};
