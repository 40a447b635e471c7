// The protection service keeper against the real Service Control Manager of the Wine prefix, with
// services made of our vuRuze.exe, run from a protected folder of their own.
#include <gtest/gtest.h>

#include "launcher/run_log.h"
#include "launcher/system/file_handle.h"
#include "launcher/system/process_control.h"
#include "launcher/system/protection_service.h"
#include "launcher/system/service_folder.h"
#include "tests/launcher/system/service_test_support.h"
#include "tests/support/test_support.h"

#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs each sc command line to completion, as the system's runner does, and records the commands
// by kind.
class RecordingCommands : public ServiceCommands {
public:
    // Short kinds in the order the commands arrived; the tests compare the whole sequence with
    // lists such as kReinstall.
    std::vector<std::wstring> log;
    std::vector<std::wstring> lines;
    // When set, a delete command is recorded but not executed, so the service stays registered as
    // if its deletion were still pending.
    bool skipDelete = false;

    // The command is logged before it is launched, so one that fails to launch still appears in
    // log. A failing ASSERT_TRUE leaves only this method; the calling test goes on.
    void Run(const wxString& commandLine) override {
        const std::wstring line = commandLine.ToStdWstring();
        lines.push_back(line);
        log.push_back(Kind(line));
        if (skipDelete && Kind(line) == L"delete")
            return;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // CreateProcessW may write into its command line buffer, so it gets a mutable copy. With
        // no application name given, the program is taken from the first word, sc.
        std::wstring mutableLine = line;
        ASSERT_TRUE(CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process));
        // Later commands build on this one's effect: a start needs the service that create
        // registers. The exit code is not read, so a failing sc shows only in the state of the
        // service.
        WaitForSingleObject(process.hProcess, 60000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

private:
    // Searching backwards from position 0 can match only at the very beginning, so "sc create X
    // ... start= auto" counts as a create although it also contains "start". "sc description X
    // ..." is shortened to "describe".
    static std::wstring Kind(const std::wstring& line) {
        for (const wchar_t* kind : {L"delete", L"create", L"description", L"start"}) {
            if (line.rfind(std::wstring(L"sc ") + kind + L" ", 0) == 0)
                return kind == std::wstring(L"description") ? L"describe" : kind;
        }
        // An unknown command keeps its full text, so a failed comparison prints what was
        // requested.
        return L"other: " + line;
    }
};

using Log = std::vector<std::wstring>;

const Log kFreshInstall = {L"create", L"describe", L"start"};
// Also tells the ExistingService test, by its length, that the service was replaced and not merely
// started.
const Log kReinstall = {L"delete", L"create", L"describe", L"start"};

// Keeps the real description but replaces both names, because the Service Control Manager is
// shared with tests running in other processes. The two calls draw successive numbers: in process
// 1234 the first definition gets QuendaSafeTest_1234_1 and vuRuzeTest_1234_2.exe.
ServiceDefinition TestDefinition() {
    ServiceDefinition service = ProtectionService();
    service.name = test::UniqueName(L"QuendaSafeTest");
    service.programName = test::UniqueName(L"vuRuzeTest") + L".exe";
    return service;
}

std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// An id that can no longer be opened counts as ended. Otherwise the process gets up to 10 seconds
// to exit, since a service can report itself stopped shortly before its process is gone.
bool ProcessEnds(DWORD processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr)
        return true;
    const bool ended = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// The service's protected folder in a temporary directory of the test's own: not there yet, so
// the installer creates it.
std::wstring ServiceFolder(const test::TempDir& parent) {
    return parent / L"QuendaSafe\\";
}

std::string Bytes(const std::wstring& path) {
    std::string bytes;
    EXPECT_TRUE(test::ReadFileBytes(path, &bytes)) << test::Narrow(path);
    return bytes;
}

// The full path of the program a process runs, or empty.
std::wstring ProcessImage(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr)
        return L"";
    wchar_t path[MAX_PATH * 4];
    DWORD length = MAX_PATH * 4;
    const bool named = QueryFullProcessImageNameW(process, 0, path, &length);
    CloseHandle(process);
    return named ? std::wstring(path, length) : L"";
}

// Checks that the service is what the installer promises: right program, automatic, described,
// running, from the protected folder that holds the launcher directory's service files and only
// administrators can change.
void ExpectInstalled(const ServiceDefinition& service, const std::wstring& launcherDir,
                     const std::wstring& serviceDir) {
    const std::wstring name = service.name.ToStdWstring();
    const std::wstring program = service.programName.ToStdWstring();
    EXPECT_EQ(test::WaitForServiceState(name, SERVICE_RUNNING, 20000), SERVICE_RUNNING);
    EXPECT_EQ(GetServiceImagePath(service.name).ToStdWstring(), serviceDir + program);
    EXPECT_EQ(Upper(ProcessImage(test::ServiceProcessId(name))), Upper(serviceDir + program));
    EXPECT_EQ(GetServiceStartType(service.name), SERVICE_AUTO_START);
    EXPECT_EQ(test::ServiceDescription(name), service.description.ToStdWstring());
    EXPECT_TRUE(OnlyAdministratorsCanChange(wxString(serviceDir)));
    for (const std::wstring& file : {program, std::wstring(L"vuRuze.dll")}) {
        EXPECT_EQ(Bytes(serviceDir + file), Bytes(launcherDir + file)) << test::Narrow(file);
        EXPECT_TRUE(OnlyAdministratorsCanChange(wxString(serviceDir + file)));
    }
    // The module writes its log beside itself: the one in the protected folder ran.
    EXPECT_TRUE(test::FileAppearsWithin(serviceDir + L"vuRuze.log", 10000));
}

TEST(ServiceCommandLine, TextsOfTheProtectionService) {
    const ServiceDefinition& service = ProtectionService();
    const wxString dir = L"C:\\Games\\Quenda\\";
    EXPECT_EQ(ServiceCommandLine(ServiceCommand::Delete, service, dir), L"sc delete QuendaSafe");
    // sc takes the blank after "binPath=" and "start=" as part of its syntax: option and value are
    // separate arguments. The quotes here only delimit the argument and are not stored with the
    // path.
    EXPECT_EQ(ServiceCommandLine(ServiceCommand::Create, service, dir),
              L"sc create QuendaSafe binPath= \"C:\\Games\\Quenda\\vuRuze.exe\" displayname= "
              L"QuendaSafe start= auto");
    EXPECT_EQ(
        ServiceCommandLine(ServiceCommand::Describe, service, dir),
        L"sc description QuendaSafe \"QuendaVaro安全服务，为QuendaVaro游戏软件的正常运行提供基础"
        L"保障服务，保证QuendaVaro软件正常的运行，不受恶意外挂和木马的破坏。\"");
    EXPECT_EQ(ServiceCommandLine(ServiceCommand::Start, service, dir), L"sc start QuendaSafe");
}

// Two layers of quotes are needed. Argument parsing removes the outer pair and turns each \" into
// a plain quote, so the stored path is itself quoted. Without the inner pair, Windows could take
// C:\Program for the executable.
TEST(ServiceCommandLine, ProgramPathWithBlankIsQuotedForTheServiceControlManager) {
    EXPECT_EQ(ServiceCommandLine(ServiceCommand::Create, ProtectionService(),
                                 L"C:\\Program Files\\Quenda\\"),
              L"sc create QuendaSafe binPath= \"\\\"C:\\Program Files\\Quenda\\vuRuze.exe\\\"\" "
              L"displayname= QuendaSafe start= auto");
}

// Zero cannot be mistaken for a real state, as SERVICE_STOPPED is already 1.
TEST(ServiceQueries, UnknownServiceGivesZeroAndEmpty) {
    const wxString name = test::UniqueName(L"QuendaSafeMissing");
    EXPECT_EQ(GetServiceState(name), 0);
    EXPECT_EQ(GetServiceStartType(name), 0);
    EXPECT_EQ(GetServiceImagePath(name), wxString());
}

TEST(ServiceQueries, ReportStateStartTypeAndPathWithoutQuotes) {
    test::TempDir dir;
    const ServiceDefinition service = TestDefinition();
    ASSERT_TRUE(test::StageServiceProgram(dir.path(), service.programName.ToStdWstring()));
    const std::wstring program = dir / service.programName.ToStdWstring();
    const std::wstring name = service.name.ToStdWstring();
    // Declared before the registration, so a failed assertion later still removes the service, and
    // after the TempDir, so the service is gone before the directory's own destructor runs.
    test::ServiceCleanup cleanup(name);
    // Registered with quotes around the path; the query below must return it without them.
    ASSERT_TRUE(test::RegisterService(name, L"\"" + program + L"\"", SERVICE_DEMAND_START));

    EXPECT_EQ(GetServiceState(service.name), SERVICE_STOPPED);
    EXPECT_EQ(GetServiceStartType(service.name), SERVICE_DEMAND_START);
    EXPECT_EQ(GetServiceImagePath(service.name).ToStdWstring(), program);
    ASSERT_TRUE(test::StartServiceAndWait(name));
    EXPECT_EQ(GetServiceState(service.name), SERVICE_RUNNING);
}

// Fresh installs into launcher directories of different shapes; a second pass finds everything
// in order and runs nothing.
struct DirectoryCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and free of
    // blanks.
    const char* label;
    std::wstring subdirectory; // below a temporary directory; empty: the directory itself
};

class FreshInstall : public testing::TestWithParam<DirectoryCase> {};

// The launcher directory of a case, with its trailing backslash: temp itself, or the case's
// subdirectory of it, created here.
std::wstring LauncherDirectory(const test::TempDir& temp, const DirectoryCase& c) {
    if (c.subdirectory.empty())
        return temp.path();
    const std::wstring dir = temp.path() + c.subdirectory + L"\\";
    // EXPECT_TRUE, because the fatal ASSERT macros can be used only in functions returning void. A
    // failure is reported and the test continues with the path.
    EXPECT_TRUE(CreateDirectoryW(dir.c_str(), nullptr)) << test::Narrow(dir);
    return dir;
}

TEST_P(FreshInstall, CreatesDescribesStartsThenLeavesItAlone) {
    test::TempDir temp;
    const std::wstring launcherDir = LauncherDirectory(temp, GetParam());
    test::TempDir protectedParent;
    const std::wstring serviceDir = ServiceFolder(protectedParent);
    const ServiceDefinition service = TestDefinition();
    ASSERT_TRUE(test::StageServiceProgram(launcherDir, service.programName.ToStdWstring()));
    test::ServiceCleanup cleanup(service.name.ToStdWstring());

    RecordingCommands first;
    InstallService(service, launcherDir, serviceDir, first);
    EXPECT_EQ(first.log, kFreshInstall);
    ExpectInstalled(service, launcherDir, serviceDir);

    RecordingCommands second;
    InstallService(service, launcherDir, serviceDir, second);
    EXPECT_EQ(second.log, Log{});
}

INSTANTIATE_TEST_SUITE_P(LauncherDirectories, FreshInstall,
                         testing::Values(DirectoryCase{"Plain", L""},
                                         DirectoryCase{"WithBlanks", L"Quenda Game Dir"},
                                         // A program path well beyond 129 characters.
                                         DirectoryCase{"Long", std::wstring(150, L'q')}),
                         [](const testing::TestParamInfo<DirectoryCase>& info) {
                             return info.param.label;
                         });

// A service that already exists when the installer runs.
struct ExistingCase {
    const char* label;
    // False registers the copy in the other temporary directory, under the same program name, so
    // just the directory differs.
    bool rightPath;
    bool inCapitals; // the right path registered in capitals: the comparison ignores case
    DWORD startType;
    bool running;
    // The commands InstallService must issue. Its size also selects the checks: none or one
    // command means the service was kept, more mean it was replaced.
    Log expected;
};

class ExistingService : public testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingService, IsKeptStartedOrReplaced) {
    const ExistingCase& c = GetParam();
    test::TempDir launcher;
    test::TempDir elsewhere;
    test::TempDir protectedParent;
    const std::wstring serviceDir = ServiceFolder(protectedParent);
    const ServiceDefinition service = TestDefinition();
    const std::wstring programName = service.programName.ToStdWstring();
    ASSERT_TRUE(test::StageServiceProgram(launcher.path(), programName));
    ASSERT_TRUE(test::StageServiceProgram(elsewhere.path(), programName));
    // The protected folder as an earlier run left it.
    ASSERT_TRUE(CreateDirectoryW(serviceDir.c_str(), nullptr));
    ASSERT_TRUE(test::StageServiceProgram(serviceDir, programName));
    const std::wstring name = service.name.ToStdWstring();
    test::ServiceCleanup cleanup(name);
    std::wstring registered = c.rightPath ? serviceDir + programName : elsewhere / programName;
    if (c.inCapitals)
        registered = Upper(registered);
    ASSERT_TRUE(test::RegisterService(name, registered, c.startType));
    DWORD oldProcess = 0;
    if (c.running) {
        ASSERT_TRUE(test::StartServiceAndWait(name));
        oldProcess = test::ServiceProcessId(name);
    }

    RecordingCommands commands;
    InstallService(service, launcher.path(), serviceDir, commands);

    EXPECT_EQ(commands.log, c.expected);
    if (c.expected.size() > 1) {
        ExpectInstalled(service, launcher.path(), serviceDir);
        if (oldProcess != 0) {
            EXPECT_TRUE(ProcessEnds(oldProcess)) << "the stale service's program still runs";
        }
    } else {
        EXPECT_EQ(test::WaitForServiceState(name, SERVICE_RUNNING, 20000), SERVICE_RUNNING);
    }
}

// The first two rows keep the service, the second only starting it. The last two have the right
// path and differ in start type alone, which is enough for a replacement, even while the service
// runs.
INSTANTIATE_TEST_SUITE_P(
    States, ExistingService,
    testing::Values(
        ExistingCase{"RightAutomaticRunning", true, true, SERVICE_AUTO_START, true, {}},
        ExistingCase{"RightAutomaticStopped", true, true, SERVICE_AUTO_START, false, {L"start"}},
        ExistingCase{"OtherPathRunning", false, false, SERVICE_AUTO_START, true, kReinstall},
        ExistingCase{"Disabled", true, false, SERVICE_DISABLED, false, kReinstall},
        ExistingCase{"OnDemandRunning", true, false, SERVICE_DEMAND_START, true, kReinstall}),
    [](const testing::TestParamInfo<ExistingCase>& info) { return info.param.label; });

TEST(InstallService, DeletionNotYetCompletedGetsOnlyTheStartCommand) {
    test::TempDir launcher;
    test::TempDir protectedParent;
    const std::wstring serviceDir = ServiceFolder(protectedParent);
    const ServiceDefinition service = TestDefinition();
    ASSERT_TRUE(test::StageServiceProgram(launcher.path(), service.programName.ToStdWstring()));
    const std::wstring name = service.name.ToStdWstring();
    test::ServiceCleanup cleanup(name);
    ASSERT_TRUE(test::RegisterService(name, serviceDir + service.programName.ToStdWstring(),
                                      SERVICE_DEMAND_START));

    RecordingCommands commands;
    commands.skipDelete = true; // the Service Control Manager has not got to it yet
    InstallService(service, launcher.path(), serviceDir, commands);

    EXPECT_EQ(commands.log, (Log{L"delete", L"start"}));
}

TEST(RemoveService, EndsAndDeletesAnInstalledService) {
    test::TempDir launcher;
    const ServiceDefinition service = TestDefinition();
    ASSERT_TRUE(test::StageServiceProgram(launcher.path(), service.programName.ToStdWstring()));
    const std::wstring name = service.name.ToStdWstring();
    test::ServiceCleanup cleanup(name);
    ASSERT_TRUE(test::RegisterService(name, launcher / service.programName.ToStdWstring(),
                                      SERVICE_AUTO_START));
    ASSERT_TRUE(test::StartServiceAndWait(name));
    // Must be taken while the service runs; once it is deleted, its name no longer gives a process
    // id.
    const DWORD process = test::ServiceProcessId(name);

    RecordingCommands commands;
    std::atomic<bool> removed{false};
    RemoveService(service, commands, removed);

    // Ending the service leaves no entry here: the deletion is the only step that goes through the
    // command runner.
    EXPECT_EQ(commands.log, Log{L"delete"});
    EXPECT_TRUE(removed);
    EXPECT_TRUE(ProcessEnds(process));
    // State 0 means that the name is unknown. The wait allows for a deletion that completes only
    // when the last open handle to the service closes.
    EXPECT_EQ(test::WaitForServiceState(name, 0, 10000), 0);
}

// Nothing is registered under the name, so no command may be issued, yet whoever watches the flag
// must still see the removal as finished.
TEST(RemoveService, SetsTheFlagAlsoWithoutService) {
    ServiceDefinition service = TestDefinition();
    RecordingCommands commands;
    std::atomic<bool> removed{false};
    RemoveService(service, commands, removed);
    EXPECT_EQ(commands.log, Log{});
    EXPECT_TRUE(removed);
}

// The launcher's own runner with the real sc, in one pass: each command has finished before the
// next depends on it. The directories include one outside the ANSI code page, whose name must
// reach the Service Control Manager as it stands.
class SystemRunner : public testing::TestWithParam<DirectoryCase> {};

TEST_P(SystemRunner, InstallsAndStartsWithRealScInOnePass) {
    test::TempDir temp;
    const std::wstring launcherDir = LauncherDirectory(temp, GetParam());
    test::TempDir protectedParent;
    const std::wstring serviceDir = protectedParent / (GetParam().subdirectory + L"Safe\\");
    ServiceDefinition service = TestDefinition();
    service.description = L"Quenda test service";
    ASSERT_TRUE(test::StageServiceProgram(launcherDir, service.programName.ToStdWstring()));
    test::ServiceCleanup cleanup(service.name.ToStdWstring());

    InstallService(service, launcherDir, serviceDir, SystemServiceCommands());

    ExpectInstalled(service, launcherDir, serviceDir);
}

INSTANTIATE_TEST_SUITE_P(LauncherDirectories, SystemRunner,
                         testing::Values(DirectoryCase{"Plain", L""},
                                         DirectoryCase{"OutsideTheAnsiCodePage", L"游戏 Ωμέγα"}),
                         [](const testing::TestParamInfo<DirectoryCase>& info) {
                             return info.param.label;
                         });

// A program named sc.exe in the current directory (the launcher's own, when started from a
// shortcut) is not the system's: it must not run.
TEST(InstallService, SystemRunnerDoesNotRunAnScFromTheCurrentDirectory) {
    test::TempDir launcher;
    test::TempDir protectedParent;
    ASSERT_TRUE(CopyFileW(test::BuildFile(L"tools\\outside\\qd.exe").c_str(),
                          (launcher / L"sc.exe").c_str(), FALSE));
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(launcher.path().c_str()));
    ServiceDefinition service = TestDefinition();
    // The service's files are there, so the sc commands are run.
    ASSERT_TRUE(test::StageServiceProgram(launcher.path(), service.programName.ToStdWstring()));
    test::ServiceCleanup cleanup(service.name.ToStdWstring());

    InstallService(service, launcher.path(), ServiceFolder(protectedParent),
                   SystemServiceCommands());
    SetCurrentDirectoryW(previous);

    // The stand-in writes "sc_start.log" beside itself when it runs.
    const bool ran = test::FileAppearsWithin(launcher / L"sc_start.log", 2000);
    EXPECT_FALSE(ran);
    if (ran)
        KillProcessesByName(L"sc.exe", false); // the stand-in stays up otherwise
}

// ---- The protected folder ----

// A security descriptor from its SDDL text, freed at scope exit.
class Descriptor {
public:
    explicit Descriptor(const wchar_t* sddl) {
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                         &descriptor_, nullptr))
            << test::Narrow(sddl);
    }
    ~Descriptor() { LocalFree(descriptor_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Sets the owner and DACL that sddl gives on path, as someone careless or hostile would have.
bool SetAccessRules(const std::wstring& path, const wchar_t* sddl) {
    Descriptor rules(sddl);
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(rules.get(), &owner, &defaulted) && owner != nullptr)
        what |= OWNER_SECURITY_INFORMATION;
    return SetFileSecurityW(path.c_str(), what, rules.get()) != FALSE;
}

// Everyone may do anything: the DACL a careless installer leaves on a game folder.
constexpr wchar_t kOpenToEveryone[] = L"D:P(A;OICI;FA;;;WD)";

// The rule that decides who may change the service's folder and files, on Windows' own terms.
struct RulesCase {
    const char* label;
    const wchar_t* sddl;
    bool onlyAdministrators;
};

class WhoMayChange : public testing::TestWithParam<RulesCase> {};

TEST_P(WhoMayChange, OnlySystemAdministratorsAndTrustedInstaller) {
    const Descriptor rules(GetParam().sddl);
    EXPECT_EQ(OnlyAdministratorsCanChange(rules.get()), GetParam().onlyAdministrators);
}

#define TRUSTED_INSTALLER L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

INSTANTIATE_TEST_SUITE_P(
    AccessRules, WhoMayChange,
    testing::Values(
        RulesCase{"TheServiceFoldersOwn",
                  L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},
        RulesCase{"ProgramFiles",
                  L"O:" TRUSTED_INSTALLER L"D:P(A;;FA;;;" TRUSTED_INSTALLER L")"
                  L"(A;OICIIO;GA;;;CO)(A;;0x1301bf;;;SY)(A;;0x1301bf;;;BA)"
                  L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;;0x1200a9;;;AC)",
                  true},
        RulesCase{"DeniedToUsersAllowedToSystem", L"O:SYD:(D;;FA;;;BU)(A;;FA;;;SY)", true},
        RulesCase{"UsersAddFiles", L"O:BAD:(A;;FA;;;BA)(A;;0x1200ab;;;BU)", false},
        RulesCase{"UsersAddFolders", L"O:BAD:(A;;FA;;;BA)(A;;0x1200ad;;;BU)", false},
        RulesCase{"UsersDeleteChildren", L"O:BAD:(A;;FA;;;BA)(A;;0x1200e9;;;BU)", false},
        RulesCase{"UsersDelete", L"O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", false},
        RulesCase{"AuthenticatedUsersChangeTheRules", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;AU)", false},
        RulesCase{"EveryoneTakesOwnership", L"O:BAD:(A;;FA;;;BA)(A;;WO;;;WD)", false},
        RulesCase{"UsersGenericWrite", L"O:BAD:(A;;FA;;;BA)(A;;GW;;;BU)", false},
        RulesCase{"UsersFullControlInherited", L"O:BAD:(A;ID;FA;;;BU)", false},
        RulesCase{"AnotherAccount", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1001)", false},
        RulesCase{"OwnedByUsers", L"O:BUD:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
        RulesCase{"NoDacl", L"O:BA", false}),
    [](const testing::TestParamInfo<RulesCase>& info) { return info.param.label; });

// A present but null DACL lets everyone in; made by hand, since Wine's SDDL reader turns
// "NO_ACCESS_CONTROL" into an empty DACL, which lets no one in.
TEST(AccessRules, NullDaclLetsEveryoneIn) {
    const Descriptor owner(L"O:BA");
    PSID administrators = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(owner.get(), &administrators, &defaulted));
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    EXPECT_FALSE(OnlyAdministratorsCanChange(&descriptor));

    const Descriptor empty(L"O:BAD:P");
    EXPECT_TRUE(OnlyAdministratorsCanChange(empty.get())) << "an empty DACL lets no one in";
}

// The folder below Program Files as the system names it: a ProgramFiles variable that the user
// set to a folder of theirs moves nothing.
TEST(ServiceFolder, LiesBelowTheSystemsProgramFilesWhateverTheEnvironmentSays) {
    const std::wstring name = test::UniqueName(L"QuendaSafeTest");
    const std::wstring before = ProtectedServiceFolder(name).ToStdWstring();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(Upper(before).rfind(L"\\PROGRAM FILES", 2), 2u) << test::Narrow(before);
    EXPECT_EQ(before.substr(before.size() - name.size() - 2), L"\\" + name + L"\\");

    test::TempDir users;
    wchar_t previous[MAX_PATH] = {};
    const DWORD kept = GetEnvironmentVariableW(L"ProgramFiles", previous, MAX_PATH);
    ASSERT_TRUE(SetEnvironmentVariableW(L"ProgramFiles", users.path().c_str()));
    const std::wstring after = ProtectedServiceFolder(name).ToStdWstring();
    SetEnvironmentVariableW(L"ProgramFiles", kept > 0 && kept < MAX_PATH ? previous : nullptr);
    EXPECT_EQ(after, before);
}

// A protected folder that everyone could change, with a planted module and another program: its
// access rules are set and read back, what was put in it goes, and the service runs from the
// launcher directory's files copied into it.
TEST(ServiceFolder, OpenToEveryoneIsProtectedEmptiedAndServedFrom) {
    test::TempDir launcher;
    test::TempDir protectedParent;
    const std::wstring serviceDir = ServiceFolder(protectedParent);
    const ServiceDefinition service = TestDefinition();
    const std::wstring programName = service.programName.ToStdWstring();
    ASSERT_TRUE(test::StageServiceProgram(launcher.path(), programName));
    ASSERT_TRUE(CreateDirectoryW(serviceDir.c_str(), nullptr));
    ASSERT_TRUE(SetAccessRules(serviceDir, kOpenToEveryone));
    ASSERT_FALSE(OnlyAdministratorsCanChange(wxString(serviceDir)));
    ASSERT_TRUE(test::WriteFileBytes(serviceDir + L"version.dll", "planted"));
    ASSERT_TRUE(CopyFileW(test::BuildFile(L"tools\\outside\\qd.exe").c_str(),
                          (serviceDir + programName).c_str(), FALSE));
    test::ServiceCleanup cleanup(service.name.ToStdWstring());

    RecordingCommands commands;
    InstallService(service, launcher.path(), serviceDir, commands);

    EXPECT_EQ(commands.log, kFreshInstall);
    EXPECT_FALSE(test::FileExists(serviceDir + L"version.dll"));
    ExpectInstalled(service, launcher.path(), serviceDir);
}

// New service files in the launcher directory (a launcher update): the service is ended and
// deleted, its folder gets the new files, and it is created and started again from there.
TEST(ServiceFolder, NewFilesInTheLauncherDirectoryAreCopiedBeforeTheServiceRunsAgain) {
    test::TempDir launcher;
    test::TempDir protectedParent;
    const std::wstring serviceDir = ServiceFolder(protectedParent);
    const ServiceDefinition service = TestDefinition();
    ASSERT_TRUE(test::StageServiceProgram(launcher.path(), service.programName.ToStdWstring()));
    test::ServiceCleanup cleanup(service.name.ToStdWstring());
    RecordingCommands first;
    InstallService(service, launcher.path(), serviceDir, first);
    ASSERT_EQ(first.log, kFreshInstall);
    const std::wstring name = service.name.ToStdWstring();
    ASSERT_EQ(test::WaitForServiceState(name, SERVICE_RUNNING, 20000), SERVICE_RUNNING);
    const DWORD oldProcess = test::ServiceProcessId(name);
    ASSERT_NE(oldProcess, 0u);

    // Bytes after the image: the module still loads, and it is another file.
    ASSERT_TRUE(test::WriteFileBytes(launcher / L"vuRuze.dll",
                                     Bytes(launcher / L"vuRuze.dll") + "release 2"));
    RecordingCommands second;
    InstallService(service, launcher.path(), serviceDir, second);

    EXPECT_EQ(second.log, kReinstall);
    EXPECT_TRUE(ProcessEnds(oldProcess));
    ExpectInstalled(service, launcher.path(), serviceDir);
}

// A launcher directory that lost the service's files (a release without them): the protected
// copy, which only administrators made, stays and the service keeps running from it.
TEST(ServiceFolder, ServiceFilesGoneFromTheLauncherDirectoryLeaveTheCopyRunning) {
    test::TempDir launcher;
    test::TempDir protectedParent;
    const std::wstring serviceDir = ServiceFolder(protectedParent);
    const ServiceDefinition service = TestDefinition();
    const std::wstring programName = service.programName.ToStdWstring();
    ASSERT_TRUE(test::StageServiceProgram(launcher.path(), programName));
    test::ServiceCleanup cleanup(service.name.ToStdWstring());
    RecordingCommands first;
    InstallService(service, launcher.path(), serviceDir, first);
    ASSERT_EQ(first.log, kFreshInstall);
    const std::wstring name = service.name.ToStdWstring();
    ASSERT_EQ(test::WaitForServiceState(name, SERVICE_RUNNING, 20000), SERVICE_RUNNING);
    const DWORD process = test::ServiceProcessId(name);
    ASSERT_NE(process, 0u);

    ASSERT_TRUE(DeleteFileW((launcher / programName).c_str()));
    ASSERT_TRUE(DeleteFileW((launcher / L"vuRuze.dll").c_str()));
    RecordingCommands second;
    InstallService(service, launcher.path(), serviceDir, second);

    EXPECT_EQ(second.log, Log{});
    EXPECT_EQ(test::ServiceProcessId(name), process);
    EXPECT_TRUE(test::FileExists(serviceDir + programName));
    EXPECT_TRUE(test::FileExists(serviceDir + L"vuRuze.dll"));
}

// States the protected folder cannot be brought out of: the service is not created, a
// registration of the launcher directory's program (as earlier launchers made it) is deleted,
// and the run log says why in one line.
struct RefusedCase {
    const char* label;
    // Spoils the state, given the launcher directory and the service folder; a file it holds
    // open goes into held.
    bool (*spoil)(const std::wstring& launcherDir, const std::wstring& serviceDir,
                  const std::wstring& programName, test::TempDir& protectedParent,
                  std::unique_ptr<FileHandle>& held);
    const char* logged;
};

class RefusedFolder : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFolder, TheServiceIsNotCreatedAndTheRunLogSaysWhy) {
    const RefusedCase& c = GetParam();
    test::TempDir launcher;
    test::TempDir protectedParent;
    const std::wstring serviceDir = ServiceFolder(protectedParent);
    const ServiceDefinition service = TestDefinition();
    const std::wstring programName = service.programName.ToStdWstring();
    ASSERT_TRUE(test::StageServiceProgram(launcher.path(), programName));
    const std::wstring name = service.name.ToStdWstring();
    test::ServiceCleanup cleanup(name);
    ASSERT_TRUE(test::RegisterService(name, launcher / programName, SERVICE_AUTO_START));
    std::unique_ptr<FileHandle> held; // closed before the directories go
    ASSERT_TRUE(c.spoil(launcher.path(), serviceDir, programName, protectedParent, held));

    test::TempDir logDir;
    wxLogStderr* log = OpenRunLog(wxString(logDir.path()));
    ASSERT_NE(log, nullptr);
    RecordingCommands commands;
    InstallService(service, launcher.path(), serviceDir, commands);
    CloseRunLog(log);

    EXPECT_EQ(commands.log, Log{L"delete"});
    EXPECT_EQ(test::WaitForServiceState(name, 0, 10000), 0);
    std::string runLog;
    ASSERT_TRUE(test::ReadFileBytes(logDir / L"run.log", &runLog));
    const std::string lead = "the protection service is not installed: ";
    const size_t start = runLog.find(lead);
    ASSERT_NE(start, std::string::npos) << runLog;
    EXPECT_EQ(start, runLog.rfind(lead)) << runLog;
    const std::string line = runLog.substr(start, runLog.find('\n', start) - start);
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    States, RefusedFolder,
    testing::Values(
        RefusedCase{"LauncherDirectoryWithoutTheModule",
                    [](const std::wstring& launcherDir, const std::wstring&, const std::wstring&,
                       test::TempDir&, std::unique_ptr<FileHandle>&) {
                        return DeleteFileW((launcherDir + L"vuRuze.dll").c_str()) != FALSE;
                    },
                    "the launcher directory has no vuRuze.dll"},
        RefusedCase{"FileInPlaceOfTheFolder",
                    [](const std::wstring&, const std::wstring& serviceDir, const std::wstring&,
                       test::TempDir&, std::unique_ptr<FileHandle>&) {
                        return test::WriteFileBytes(serviceDir.substr(0, serviceDir.size() - 1),
                                                    "not a folder");
                    },
                    "is not a plain folder"},
        RefusedCase{"ParentOpenToEveryone",
                    [](const std::wstring&, const std::wstring&, const std::wstring&,
                       test::TempDir& protectedParent, std::unique_ptr<FileHandle>&) {
                        return SetAccessRules(protectedParent.path(), kOpenToEveryone);
                    },
                    "others can change the folder above"},
        RefusedCase{"FolderPutInTheOpenFolder",
                    [](const std::wstring&, const std::wstring& serviceDir, const std::wstring&,
                       test::TempDir&, std::unique_ptr<FileHandle>&) {
                        return CreateDirectoryW(serviceDir.c_str(), nullptr) &&
                               CreateDirectoryW((serviceDir + L"plugins").c_str(), nullptr) &&
                               SetAccessRules(serviceDir, kOpenToEveryone);
                    },
                    "holds the folder plugins, which others could change"},
        RefusedCase{"OtherProgramHeldOpen",
                    [](const std::wstring&, const std::wstring& serviceDir,
                       const std::wstring& programName, test::TempDir&,
                       std::unique_ptr<FileHandle>& held) {
                        // Open without sharing, as a program of another user would hold it.
                        if (!CreateDirectoryW(serviceDir.c_str(), nullptr) ||
                            !test::WriteFileBytes(serviceDir + programName, "another program"))
                            return false;
                        held = std::make_unique<FileHandle>(
                            CreateFileW((serviceDir + programName).c_str(), GENERIC_READ, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
                        return held->valid();
                    },
                    "cannot be removed"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.label; });

} // namespace
