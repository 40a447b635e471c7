// The outside programs of the demo and the end-to-end tests, each run for real under Wine: the
// stand-in game, the protection service with its module, the sign-up module and the launcher
// replacement program.
#include <gtest/gtest.h>

#include "tests/launcher/system/service_test_support.h"
#include "tests/support/test_support.h"

#include <string>
#include <thread>

namespace {

// Starts the helper programs as processes, as a service or as a loaded module, and judges them by
// what shows from outside: exit codes, windows, log lines and copied files. The tests take the
// built programs through Outside, some of them copied to temporary folders first, and wait with
// time limits for windows, log lines and exits. ReadText and WaitForLine read the logs;
// RegisterModule runs a blocking export on a second thread.
std::wstring Outside(const wchar_t* name) {
    return test::BuildFile(std::wstring(L"tools\\outside\\") + name);
}

std::string ReadText(const std::wstring& path) {
    std::string text;
    test::ReadFileBytes(path, &text);
    return text;
}

// Polls until the file holds a complete line.
std::string WaitForLine(const std::wstring& path) {
    // 400 rounds of 50 ms give the writer about 20 seconds. The text must end in a newline to
    // count, since a read can catch a line half written; after the last round the text is returned
    // as it is, so that the caller's comparison shows it.
    for (int i = 0; i < 400; ++i) {
        const std::string text = ReadText(path);
        if (!text.empty() && text.back() == '\n')
            return text;
        Sleep(50);
    }
    return ReadText(path);
}

std::wstring WithoutTrailingBackslash(std::wstring dir) {
    dir.pop_back();
    return dir;
}

TEST(StandInGame, RecordsCommandLineAndDirectoryAndShowsAWindow) {
    test::TempDir game;
    test::TempDir cwd;
    ASSERT_TRUE(CopyFileW(Outside(L"qd.exe").c_str(), (game / L"qd.exe").c_str(), FALSE));
    test::ChildProcess process;
    ASSERT_TRUE(process.Start(game / L"qd.exe", L"ws", cwd.path()));
    HWND window = test::WaitForProcessWindow(process.id(), L"QuendaGameFrame", 20000);
    ASSERT_NE(window, nullptr);

    // Three fields with tabs between them: process id, current directory, full command line.
    // Process 312 gives 312, the folder without its last backslash, then the quoted program path
    // and ws.
    const std::string expected = std::to_string(process.id()) + "\t" +
                                 test::Narrow(WithoutTrailingBackslash(cwd.path())) + "\t\"" +
                                 test::Narrow(game / L"qd.exe") + "\" ws\n";
    EXPECT_EQ(WaitForLine(game / L"qd_start.log"), expected);

    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 1;
    ASSERT_TRUE(process.Wait(20000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
}

TEST(ProtectionServiceProgram, RunsUnderTheServiceControlManagerAndStopsOnRequest) {
    test::TempDir dir;
    const std::wstring name = test::UniqueName(L"QuendaSafeProgramTest");
    const std::wstring program = test::UniqueName(L"vuRuzeProgram") + L".exe";
    ASSERT_TRUE(test::StageServiceProgram(dir.path(), program));
    // Declared before the registration so that its destructor also runs when a later ASSERT leaves
    // the test, and after dir so that it runs before the folder's.
    test::ServiceCleanup cleanup(name);
    ASSERT_TRUE(test::RegisterService(name, dir / program, SERVICE_DEMAND_START));

    ASSERT_TRUE(test::StartServiceAndWait(name));
    const DWORD processId = test::ServiceProcessId(name);
    EXPECT_EQ(WaitForLine(dir / L"vuRuze.log"), std::to_string(processId) + " running\r\n");

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_STOP);
    SERVICE_STATUS status = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // ControlService does not wait for the service to end, so the state is awaited here. The log
    // is then read without polling: its second line must be there by the time the service counts
    // as stopped.
    EXPECT_EQ(test::WaitForServiceState(name, SERVICE_STOPPED, 20000), SERVICE_STOPPED);
    EXPECT_EQ(ReadText(dir / L"vuRuze.log"), std::to_string(processId) + " running\r\n" +
                                                 std::to_string(processId) + " stopped\r\n");
}

TEST(ProtectionServiceProgram, StartedByHandExitsWithOne) {
    test::ChildProcess process;
    ASSERT_TRUE(process.Start(Outside(L"vuRuze.exe")));
    DWORD exitCode = 0;
    ASSERT_TRUE(process.Wait(20000, &exitCode));
    EXPECT_EQ(exitCode, 1u);
}

// The sign-up window, driven from this thread while another thread sits in the export.
class RegisterModule : public testing::Test {
protected:
    using CreateRegisterWindowFn = INT_PTR(__cdecl*)(void*);

    void SetUp() override {
        module_ = LoadLibraryW(Outside(L"Register.dll").c_str());
        ASSERT_NE(module_, nullptr);
        create_ = reinterpret_cast<CreateRegisterWindowFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "CreateRegisterWindow")));
        ASSERT_NE(create_, nullptr);
    }
    // Runs even when an ASSERT in SetUp has failed, so the module may still be null here.
    void TearDown() override {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }

    // Runs the export on a thread, waits for its window and hands the window to drive; returns
    // the export's result once the window is finished.
    template <typename Drive> INT_PTR RunWindow(Drive drive) {
        INT_PTR result = 0;
        // The export blocks until its window is finished, so it gets its own thread, and drive has
        // to finish the window or join would go on waiting. The checks below do not leave the
        // function, because destroying a joinable std::thread ends the whole program. result is
        // read only after join, when the thread has written it.
        std::thread caller([&] { result = create_(nullptr); });
        HWND dialog = test::WaitForProcessWindow(GetCurrentProcessId(), L"#32770", 20000);
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            wchar_t title[64];
            GetWindowTextW(dialog, title, 64);
            EXPECT_STREQ(title, L"账号注册");
            drive(dialog);
        }
        caller.join();
        return result;
    }

    HMODULE module_ = nullptr;
    CreateRegisterWindowFn create_ = nullptr;
};

constexpr int kAccountEdit = 101;
constexpr int kPasswordEdit = 102;
constexpr int kStatusText = 103;

// The buffer starts zeroed, so a control that is not there reads as empty text; longer text is cut
// to 127 characters.
std::wstring ControlText(HWND dialog, int id) {
    wchar_t text[128] = {};
    GetWindowTextW(GetDlgItem(dialog, id), text, 128);
    return text;
}

TEST_F(RegisterModule, SignUpNeedsAccountAndPasswordAndReturnsWhenFinished) {
    const INT_PTR result = RunWindow([](HWND dialog) {
        // SendMessageW returns only after the dialog's thread has handled the click, so the window
        // and its status text can be checked at once.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        EXPECT_TRUE(IsWindow(dialog)) << "an empty form must not close the window";
        EXPECT_EQ(ControlText(dialog, kStatusText), L"请输入账号和密码。");
        SetWindowTextW(GetDlgItem(dialog, kAccountEdit), L"player1");
        SetWindowTextW(GetDlgItem(dialog, kPasswordEdit), L"secret");
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(RegisterModule, ClosingTheWindowReturnsCancel) {
    EXPECT_EQ(RunWindow([](HWND dialog) { PostMessageW(dialog, WM_CLOSE, 0, 0); }), IDCANCEL);
}

// The replacement program with a running stand-in launcher in the launcher directory.
TEST(LauncherReplacement, WaitsForTheLauncherCopiesTheFilesAndStartsTheNewLauncher) {
    test::TempDir package;
    test::TempDir launcherDir;
    const std::wstring game = Outside(L"qd.exe");
    // The old launcher: the stand-in program named launcher.exe, running.
    ASSERT_TRUE(CopyFileW(game.c_str(), (launcherDir / L"launcher.exe").c_str(), FALSE));
    ASSERT_TRUE(test::WriteFileBytes(launcherDir / L"bt.dat", "old skin"));
    ASSERT_TRUE(test::WriteFileBytes(launcherDir / L"keep.ini", "kept"));
    test::ChildProcess oldLauncher;
    ASSERT_TRUE(oldLauncher.Start(launcherDir / L"launcher.exe", L"", launcherDir.path()));
    ASSERT_NE(test::WaitForProcessWindow(oldLauncher.id(), L"QuendaGameFrame", 20000), nullptr);
    // Without the removal, the line the old launcher logged at its start could pass for the new
    // launcher's further down.
    DeleteFileW((launcherDir / L"launcher_start.log").c_str());

    // The package: a new launcher (the same program), files and a subdirectory, and the updater.
    ASSERT_TRUE(CopyFileW(game.c_str(), (package / L"launcher.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Outside(L"launcherupdate.exe").c_str(),
                          (package / L"launcherupdate.exe").c_str(), FALSE));
    ASSERT_TRUE(test::WriteFileBytes(package / L"bt.dat", "new skin"));
    ASSERT_TRUE(CreateDirectoryW((package / L"data").c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(package / L"data\\login.dat", "data"));

    // The launcher's command line: opening quote, package dir, "*", launcher dir; no closing quote.
    test::ChildProcess updater;
    ASSERT_TRUE(updater.Start(package / L"launcherupdate.exe",
                              L"\"" + package.path() + L"*" + launcherDir.path()));
    DWORD exitCode = 99;
    // The old launcher is still open, so running out of the 1.5 seconds is the wanted result, and
    // bt.dat must still have its old content.
    EXPECT_FALSE(updater.Wait(1500, &exitCode)) << "it must wait while the launcher runs";
    EXPECT_EQ(ReadText(launcherDir / L"bt.dat"), "old skin");

    PostMessageW(test::WaitForProcessWindow(oldLauncher.id(), L"QuendaGameFrame", 1000), WM_CLOSE,
                 0, 0);
    ASSERT_TRUE(updater.Wait(60000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(ReadText(launcherDir / L"bt.dat"), "new skin");
    EXPECT_EQ(ReadText(launcherDir / L"data\\login.dat"), "data");
    EXPECT_EQ(ReadText(launcherDir / L"keep.ini"), "kept");
    EXPECT_FALSE(test::FileExists(launcherDir / L"launcherupdate.exe"));

    // The new launcher runs in the launcher directory.
    const std::string started = WaitForLine(launcherDir / L"launcher_start.log");
    ASSERT_FALSE(started.empty());
    const DWORD newLauncher = std::stoul(started.substr(0, started.find('\t')));
    EXPECT_NE(
        started.find("\t" + test::Narrow(WithoutTrailingBackslash(launcherDir.path())) + "\t"),
        std::string::npos);
    // The updater started this process, so the test knows it only by the id in the log. It is
    // ended and awaited before the temporary folders are removed, as Windows does not delete the
    // file of a running program.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, newLauncher);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

TEST(LauncherReplacement, RefusesACommandLineWithoutTwoDirectories) {
    test::TempDir package;
    ASSERT_TRUE(CopyFileW(Outside(L"launcherupdate.exe").c_str(),
                          (package / L"launcherupdate.exe").c_str(), FALSE));
    // In order: no arguments, one directory without the "*", the same directory on both sides, and
    // a second directory that does not exist. exitCode starts at 0 in each round, so the expected
    // 2 has to come from the program.
    for (const std::wstring& arguments :
         {std::wstring(L""), L"\"" + package.path(), L"\"" + package.path() + L"*" + package.path(),
          L"\"" + package.path() + L"*C:\\no such dir\\"}) {
        test::ChildProcess updater;
        ASSERT_TRUE(updater.Start(package / L"launcherupdate.exe", arguments));
        DWORD exitCode = 0;
        ASSERT_TRUE(updater.Wait(20000, &exitCode));
        EXPECT_EQ(exitCode, 2u) << test::Narrow(arguments);
    }
}

} // namespace
