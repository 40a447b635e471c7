// The lock that keeps one launcher per game folder: one lock for every spelling of the folder.
#include <gtest/gtest.h>

#include "launcher/system/single_instance.h"
#include "tests/support/test_support.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The folder's path through Wine's drive Z: (the host's root), another spelling of a folder on
// C:. Empty where Wine does not say where its files lie.
std::wstring ThroughDriveZ(const std::wstring& path) {
    using UnixName = char* (*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr)
        return std::wstring();
    char* name = unixName(path.c_str());
    if (name == nullptr)
        return std::wstring();
    std::wstring spelled = L"Z:";
    for (const char* c = name; *c != '\0'; ++c)
        spelled.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    HeapFree(GetProcessHeap(), 0, name);
    return spelled;
}

std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

TEST(LauncherInstanceLock, EverySpellingOfAFolderNamesOneGlobalLock) {
    test::TempDir game;
    ASSERT_TRUE(CreateDirectoryW((game / L"sub").c_str(), nullptr));
    const std::wstring path = game.path(); // with its trailing backslash
    const std::wstring plain = path.substr(0, path.size() - 1);
    const std::wstring lockName = LauncherInstanceLockName(plain);
    EXPECT_EQ(lockName.rfind(L"Global\\", 0), 0u) << test::Narrow(lockName);

    struct Spelling {
        const char* what;
        std::wstring path;
    };
    std::vector<Spelling> spellings = {
        {"with a trailing backslash", path},
        {"in capitals", Upper(plain)},
        {"through a subfolder and back", path + L"sub\\.."},
        {"with forward slashes", [&] {
             std::wstring slashed = plain;
             for (wchar_t& c : slashed)
                 c = c == L'\\' ? L'/' : c;
             return slashed;
         }()},
    };
    const std::wstring onZ = ThroughDriveZ(plain);
    if (!onZ.empty() && Upper(onZ).rfind(Upper(plain), 0) != 0)
        spellings.push_back({"through another drive letter", onZ});
    for (const Spelling& spelling : spellings)
        EXPECT_EQ(LauncherInstanceLockName(spelling.path), lockName)
            << spelling.what << ": " << test::Narrow(spelling.path);

    EXPECT_NE(LauncherInstanceLockName(path + L"sub"), lockName) << "another folder";
}

// A launcher holds its folder's lock; another, started through any other spelling of the folder,
// does not get it.
TEST(LauncherInstanceLock, ASecondLauncherThroughAnotherSpellingIsRefused) {
    test::TempDir game;
    ASSERT_TRUE(CreateDirectoryW((game / L"sub").c_str(), nullptr));
    LauncherInstanceLock first;
    ASSERT_TRUE(first.Acquire(game.path(), 0));
    std::atomic<int> second{-1};
    // Locks are held by threads: the second launcher is another thread.
    std::thread other([&] {
        LauncherInstanceLock lock;
        second = lock.Acquire(Upper(game.path() + L"sub\\..\\"), 100) ? 1 : 0;
    });
    other.join();
    EXPECT_EQ(second, 0) << "two launchers hold the same game folder";
}

} // namespace
