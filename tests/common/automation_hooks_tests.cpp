// The automation hooks (common/automation_hooks.h) exist in the programs built for the tests and
// nowhere else: a whole launcher run of each build with the hooks' variables set, and with the
// message-box states a closing launcher leaves in the environment of what it starts.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>

#include "tests/support/test_support.h"

namespace {

const wchar_t kServiceName[] = L"QuendaSafe";

bool ServiceExists() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return false;
    SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS);
    if (service != nullptr)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

// Ends and deletes the protection service of this test's private prefix; true when none is left.
bool RemoveProtectionService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return false;
    SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_STOP | DELETE);
    if (service != nullptr) {
        SERVICE_STATUS status;
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(50)) {
        if (!ServiceExists())
            return true;
    }
    return !ServiceExists();
}

// The middle of Enter Game in the large skin, in the window's coordinates.
bool EnterGamePoint(POINT* at) {
    std::string skin;
    if (!test::ReadFileBytes(test::SourceFile(L"skin\\src\\launcherSkin.xml"), &skin))
        return false;
    std::smatch match;
    if (!std::regex_search(
            skin, match,
            std::regex("name=\"EnterGameBtn\"[^>]* pos=\"(\\d+),(\\d+),(\\d+),(\\d+)\"")))
        return false;
    at->x = (std::stoi(match[1]) + std::stoi(match[3])) / 2;
    at->y = (std::stoi(match[2]) + std::stoi(match[4])) / 2;
    return true;
}

struct HookCase {
    const char* name;
    test::LauncherBuild build;
    // The environment also says that message boxes are quiet and the launcher is closing, as a
    // launcher that was closing hands it to what it starts (or anyone may set it).
    bool givenQuietBoxes;
    // The build observes its boxes through the log (else it shows them) and leaves the protection
    // service alone when told to (else it installs it).
    bool hooked;
};

void PrintTo(const HookCase& c, std::ostream* os) {
    *os << c.name;
}

class AutomationHooks : public ::testing::TestWithParam<HookCase> {};

TEST_P(AutomationHooks, SteerOnlyTheProgramsBuiltForTheTests) {
    const HookCase& c = GetParam();
    wchar_t ownServer[64];
    ASSERT_NE(GetEnvironmentVariableW(L"LAUNCHER_OWN_WINESERVER", ownServer, 64), 0u)
        << "installs the protection service: runs only in a Wine prefix of its own";
    ASSERT_TRUE(RemoveProtectionService());
    POINT enterGame = {};
    ASSERT_TRUE(EnterGamePoint(&enterGame));

    test::TempDir dir;
    ASSERT_TRUE(test::StageLauncher(dir.path(), c.build));
    for (const wchar_t* file : {L"vuRuze.exe", L"vuRuze.dll"})
        ASSERT_TRUE(CopyFileW(test::BuildFile(std::wstring(L"tools\\outside\\") + file).c_str(),
                              (dir / file).c_str(), FALSE));
    // No server chosen: Enter Game tells the player so in a box.
    ASSERT_TRUE(test::WriteFileBytes(dir / L"qd.ini", "[Setup]\r\nServerPort=7000\r\n"));
    const std::wstring boxLog = dir / L"boxes.log";
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG", boxLog.c_str());
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_ANSWER", L"1");
    SetEnvironmentVariableW(L"LAUNCHER_NO_SERVICE_COMMANDS", L"1");
    SetEnvironmentVariableW(L"LAUNCHER_CLOSING", c.givenQuietBoxes ? L"1" : nullptr);
    SetEnvironmentVariableW(L"LAUNCHER_BOXES_QUIET", c.givenQuietBoxes ? L"1" : nullptr);

    test::ChildProcess launcher;
    ASSERT_TRUE(launcher.Start(dir / L"launcher.exe", L"", dir.path()));
    for (const wchar_t* name :
         {L"LAUNCHER_MESSAGEBOX_LOG", L"LAUNCHER_MESSAGEBOX_ANSWER",
          L"LAUNCHER_NO_SERVICE_COMMANDS", L"LAUNCHER_CLOSING", L"LAUNCHER_BOXES_QUIET"})
        SetEnvironmentVariableW(name, nullptr);
    const HWND window = test::WaitForProcessWindow(launcher.id(), L"UIMainFrame", 30000);
    ASSERT_NE(window, nullptr);

    // Enter Game is enabled once the update has nothing to do: clicked until a box comes, in the
    // log or on the screen.
    HWND shown = nullptr;
    bool logged = false;
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 60000 && !shown && !logged;) {
        const LPARAM at = MAKELPARAM(enterGame.x, enterGame.y);
        PostMessageW(window, WM_MOUSEMOVE, 0, at);
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(window, WM_LBUTTONUP, 0, at);
        for (const DWORD click = GetTickCount(); GetTickCount() - click < 2000; Sleep(20)) {
            logged = test::FileExists(boxLog);
            shown = test::WaitForProcessWindow(launcher.id(), L"#32770", 0);
            if (logged || shown)
                break;
        }
    }
    if (c.hooked) {
        EXPECT_TRUE(logged) << "the box did not reach the log";
        EXPECT_EQ(shown, nullptr) << "the box was shown as well";
        std::string lines;
        EXPECT_TRUE(test::ReadFileBytes(boxLog, &lines));
        EXPECT_EQ(lines.rfind("提示\t", 0), 0u) << lines;
    } else {
        EXPECT_NE(shown, nullptr) << "the box was not shown";
        EXPECT_FALSE(logged) << "the shipped launcher wrote the hooks' log";
    }
    if (shown != nullptr) {
        wchar_t caption[64] = {};
        GetWindowTextW(shown, caption, 64);
        EXPECT_EQ(std::wstring(caption), L"提示");
        PostMessageW(shown, WM_COMMAND, IDOK, 0);
    }

    // The shipped launcher installs the protection service whatever the environment says.
    if (!c.hooked) {
        bool installed = false;
        for (const DWORD start = GetTickCount(); GetTickCount() - start < 60000 && !installed;
             Sleep(100))
            installed = ServiceExists();
        EXPECT_TRUE(installed) << "the shipped launcher left the protection service alone";
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 0xFFFFFFFF;
    EXPECT_TRUE(launcher.Wait(90000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    // Once it has ended, whatever its service thread began has finished.
    if (c.hooked) {
        EXPECT_FALSE(ServiceExists()) << "the launcher for the tests installed the service";
    }
    EXPECT_TRUE(RemoveProtectionService());
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, AutomationHooks,
    ::testing::Values(HookCase{"shipped", test::LauncherBuild::Shipped, false, false},
                      HookCase{"shippedGivenQuietBoxes", test::LauncherBuild::Shipped, true, false},
                      HookCase{"forTests", test::LauncherBuild::ForTests, false, true},
                      HookCase{"forTestsGivenQuietBoxes", test::LauncherBuild::ForTests, true,
                               true}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

} // namespace
