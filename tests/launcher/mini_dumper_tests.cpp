// The crash handler: a crash on any thread ends the process quietly with exit code 0 and a dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

std::vector<std::wstring> DumpsIn(const std::wstring& dir) {
    std::vector<std::wstring> dumps;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"launcher_crash_*.dmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return dumps;
    do {
        dumps.push_back(dir + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return dumps;
}

TEST(MiniDumper, WorkerThreadCrashEndsProcessWithZeroAndLeavesADump) {
    test::TempDir dir;
    ASSERT_TRUE(CopyFileW(test::BuildFile(L"tests\\launcher\\crash_probe.exe").c_str(),
                          (dir / L"crash_probe.exe").c_str(), FALSE));
    test::ChildProcess probe;
    ASSERT_TRUE(probe.Start(dir / L"crash_probe.exe", L"", dir.path()));
    DWORD exitCode = 1234;
    ASSERT_TRUE(probe.Wait(60000, &exitCode));
    EXPECT_EQ(exitCode, 0u);

    const std::vector<std::wstring> dumps = DumpsIn(dir.path());
    ASSERT_EQ(dumps.size(), 1u);
    std::string dump;
    ASSERT_TRUE(test::ReadFileBytes(dumps[0], &dump));
    ASSERT_GE(dump.size(), 4u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
}

TEST(MiniDumper, PrefersTheDebugHelpLibraryBesideTheProgram) {
    // A DBGHELP.DLL in the program's directory that lacks MiniDumpWriteDump is the one used:
    // the handler then finds the library too old, writes nothing, and still ends quietly.
    test::TempDir dir;
    ASSERT_TRUE(CopyFileW(test::BuildFile(L"tests\\launcher\\crash_probe.exe").c_str(),
                          (dir / L"crash_probe.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(test::BuildFile(L"tests\\launcher\\fake_dbghelp.dll").c_str(),
                          (dir / L"DBGHELP.DLL").c_str(), FALSE));
    // Under Wine, a library that Wine also provides is taken from Wine unless the program's load
    // order says otherwise; Windows itself loads the file the full path names.
    HKEY overrides = nullptr;
    const wchar_t* key = L"Software\\Wine\\AppDefaults\\crash_probe.exe\\DllOverrides";
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &overrides, nullptr),
              ERROR_SUCCESS);
    const wchar_t order[] = L"native,builtin";
    RegSetValueExW(overrides, L"dbghelp", 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                   sizeof order);
    RegCloseKey(overrides);
    test::ChildProcess probe;
    const bool started = probe.Start(dir / L"crash_probe.exe", L"", dir.path());
    ASSERT_TRUE(started);
    DWORD exitCode = 1234;
    ASSERT_TRUE(probe.Wait(60000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(DumpsIn(dir.path()).empty());
    RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

} // namespace
