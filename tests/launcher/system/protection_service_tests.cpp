// The protection service keeper against the real Service Control Manager of the Wine prefix, with
// services made of our vuRuze.exe.
#include <gtest/gtest.h>

#include "launcher/system/process_control.h"
#include "launcher/system/protection_service.h"
#include "tests/launcher/system/service_test_support.h"
#include "tests/support/test_support.h"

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

// Checks that the service is what the installer promises: right program, automatic, described,
// running.
void ExpectInstalled(const ServiceDefinition& service, const std::wstring& launcherDir) {
    const std::wstring name = service.name.ToStdWstring();
    // Comes first because a start request returns while the service may still be starting.
    EXPECT_EQ(test::WaitForServiceState(name, SERVICE_RUNNING, 20000), SERVICE_RUNNING);
    // The two parts are joined without a separator, so launcherDir must end in a backslash. The
    // queried path comes without quotes, which lets the same comparison serve directories with
    // blanks.
    EXPECT_EQ(GetServiceImagePath(service.name).ToStdWstring(),
              launcherDir + service.programName.ToStdWstring());
    EXPECT_EQ(GetServiceStartType(service.name), SERVICE_AUTO_START);
    EXPECT_EQ(test::ServiceDescription(name), service.description.ToStdWstring());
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
    const ServiceDefinition service = TestDefinition();
    ASSERT_TRUE(test::StageServiceProgram(launcherDir, service.programName.ToStdWstring()));
    test::ServiceCleanup cleanup(service.name.ToStdWstring());

    RecordingCommands first;
    InstallService(service, launcherDir, first);
    EXPECT_EQ(first.log, kFreshInstall);
    // Waits until the service runs, so the second pass meets a settled service and not one still
    // starting.
    ExpectInstalled(service, launcherDir);

    RecordingCommands second;
    InstallService(service, launcherDir, second);
    // An empty log shows that a correct, running service is left untouched: not even a start is
    // sent.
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
    const ServiceDefinition service = TestDefinition();
    const std::wstring programName = service.programName.ToStdWstring();
    ASSERT_TRUE(test::StageServiceProgram(launcher.path(), programName));
    // The other copy must be a working program too, since one case runs the service from there.
    ASSERT_TRUE(test::StageServiceProgram(elsewhere.path(), programName));
    const std::wstring name = service.name.ToStdWstring();
    test::ServiceCleanup cleanup(name);
    std::wstring registered = c.rightPath ? launcher / programName : elsewhere / programName;
    if (c.inCapitals)
        registered = Upper(registered);
    ASSERT_TRUE(test::RegisterService(name, registered, c.startType));
    DWORD oldProcess = 0;
    if (c.running) {
        ASSERT_TRUE(test::StartServiceAndWait(name));
        // Read before InstallService, because afterwards the name belongs to the new service and
        // no longer leads to the old process.
        oldProcess = test::ServiceProcessId(name);
    }

    RecordingCommands commands;
    InstallService(service, launcher.path(), commands);

    EXPECT_EQ(commands.log, c.expected);
    // An empty list or a lone start has size 0 or 1, kReinstall has 4. A kept service gets only
    // the state check: it was registered without a description and with its path in capitals, so
    // ExpectInstalled would reject it.
    if (c.expected.size() > 1) {
        ExpectInstalled(service, launcher.path());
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
    const ServiceDefinition service = TestDefinition();
    ASSERT_TRUE(test::StageServiceProgram(launcher.path(), service.programName.ToStdWstring()));
    const std::wstring name = service.name.ToStdWstring();
    test::ServiceCleanup cleanup(name);
    // The path is right, but the on-demand start type makes InstallService want a replacement, so
    // it issues the delete.
    ASSERT_TRUE(test::RegisterService(name, launcher / service.programName.ToStdWstring(),
                                      SERVICE_DEMAND_START));

    RecordingCommands commands;
    commands.skipDelete = true; // the Service Control Manager has not got to it yet
    InstallService(service, launcher.path(), commands);

    // With the old registration still present after the delete, create and describe are left out
    // and the existing service is started.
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
    ServiceDefinition service = TestDefinition();
    // An ASCII description leaves the directory as the only text in these commands that can lie
    // outside the ANSI code page.
    service.description = L"Quenda test service";
    ASSERT_TRUE(test::StageServiceProgram(launcherDir, service.programName.ToStdWstring()));
    test::ServiceCleanup cleanup(service.name.ToStdWstring());

    // This runner keeps no log, so the test judges by the resulting service alone.
    InstallService(service, launcherDir, SystemServiceCommands());

    ExpectInstalled(service, launcherDir);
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
    ASSERT_TRUE(CopyFileW(test::BuildFile(L"tools\\outside\\qd.exe").c_str(),
                          (launcher / L"sc.exe").c_str(), FALSE));
    // The current directory belongs to the whole process, so it is saved here and restored before
    // the checks, and before the temporary directory goes away.
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(launcher.path().c_str()));
    ServiceDefinition service = TestDefinition();
    test::ServiceCleanup cleanup(service.name.ToStdWstring());

    // No service program is staged: whether the installation succeeds does not matter here, only
    // which sc.exe gets started.
    InstallService(service, launcher.path(), SystemServiceCommands());
    SetCurrentDirectoryW(previous);

    // The stand-in writes "sc_start.log" beside itself when it runs.
    const bool ran = test::FileAppearsWithin(launcher / L"sc_start.log", 2000);
    // The passing case takes the full two seconds, as absence can be established only by waiting.
    EXPECT_FALSE(ran);
    if (ran)
        KillProcessesByName(L"sc.exe", false); // the stand-in stays up otherwise
}

} // namespace
