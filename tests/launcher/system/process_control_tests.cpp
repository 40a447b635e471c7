// Ending processes by exact executable name, with real processes of the stand-in game.
#include <gtest/gtest.h>

#include "launcher/system/process_control.h"
#include "tests/support/test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// A name no other test's processes have: the prefix is shared and tests run in parallel.
std::wstring UniqueProgramName() {
    return L"qdkill" + std::to_wstring(GetCurrentProcessId()) + L".exe";
}

std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool Ended(test::ChildProcess& process) {
    DWORD exitCode = 0;
    return process.Wait(10000, &exitCode);
}

bool StillRunning(test::ChildProcess& process) {
    return WaitForSingleObject(process.handle(), 0) == WAIT_TIMEOUT;
}

// The state of SeDebugPrivilege in this process's token: -1 absent, 0 held but off, 1 enabled.
int DebugPrivilegeState() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return -1;
    LUID debug = {};
    LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &debug);
    DWORD bytes = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &bytes);
    std::vector<unsigned char> buffer(bytes);
    int state = -1;
    if (GetTokenInformation(token, TokenPrivileges, buffer.data(), bytes, &bytes)) {
        const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const LUID& luid = privileges->Privileges[i].Luid;
            if (luid.LowPart == debug.LowPart && luid.HighPart == debug.HighPart)
                state = (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) ? 1 : 0;
        }
    }
    CloseHandle(token);
    return state;
}

// Switches SeDebugPrivilege off in this process's token.
void DisableDebugPrivilege() {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid);
    privileges.Privileges[0].Attributes = 0;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

TEST(EnableDebugPrivilege, EnablesThePrivilegeInTheTokenAndFailsForNoProcess) {
    // The launcher runs elevated, with the privilege in its token but switched off. The result of
    // the adjustment alone says nothing (it is true also when nothing was granted): the token
    // itself must show the privilege enabled.
    DisableDebugPrivilege();
    ASSERT_EQ(DebugPrivilegeState(), 0) << "the test process's token does not hold the privilege";
    EXPECT_TRUE(EnableDebugPrivilege(GetCurrentProcess()));
    EXPECT_EQ(DebugPrivilegeState(), 1);
    EXPECT_FALSE(EnableDebugPrivilege(nullptr));
}

TEST(KillProcessesByName, EndsEveryExactMatchAndPausesOnce) {
    test::TempDir lower;
    test::TempDir upper;
    const std::wstring name = UniqueProgramName();
    const std::wstring game = test::BuildFile(L"tools\\outside\\qd.exe");
    ASSERT_TRUE(CopyFileW(game.c_str(), (lower / name).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(game.c_str(), (upper / Upper(name)).c_str(), FALSE));

    std::vector<std::unique_ptr<test::ChildProcess>> matching;
    for (int i = 0; i < 3; ++i) {
        matching.push_back(std::make_unique<test::ChildProcess>());
        ASSERT_TRUE(matching.back()->Start(lower / name));
    }
    test::ChildProcess capitals;
    ASSERT_TRUE(capitals.Start(upper / Upper(name)));
    for (auto& process : matching)
        ASSERT_NE(test::WaitForProcessWindow(process->id(), L"QuendaGameFrame", 20000), nullptr);
    ASSERT_NE(test::WaitForProcessWindow(capitals.id(), L"QuendaGameFrame", 20000), nullptr);

    std::vector<DWORD> pauses;
    EXPECT_TRUE(KillProcessesByName(name, true, [&](DWORD ms) { pauses.push_back(ms); }));

    for (auto& process : matching)
        EXPECT_TRUE(Ended(*process));
    EXPECT_TRUE(StillRunning(capitals)) << "the comparison must be case-sensitive";
    EXPECT_EQ(pauses, std::vector<DWORD>{500});
}

TEST(KillProcessesByName, PausesOnlyWhenAskedAndSomethingWasEnded) {
    test::TempDir dir;
    const std::wstring name = UniqueProgramName();
    ASSERT_TRUE(
        CopyFileW(test::BuildFile(L"tools\\outside\\qd.exe").c_str(), (dir / name).c_str(), FALSE));
    std::vector<DWORD> pauses;
    auto record = [&](DWORD ms) { pauses.push_back(ms); };

    EXPECT_TRUE(KillProcessesByName(name, true, record)); // nothing runs
    EXPECT_TRUE(pauses.empty());

    test::ChildProcess process;
    ASSERT_TRUE(process.Start(dir / name));
    ASSERT_NE(test::WaitForProcessWindow(process.id(), L"QuendaGameFrame", 20000), nullptr);
    EXPECT_TRUE(KillProcessesByName(name, false, record));
    EXPECT_TRUE(Ended(process));
    EXPECT_TRUE(pauses.empty());
}

} // namespace
