// The staged launcher as a whole process: it starts, shows its window and exits cleanly.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(LauncherProcess, ShowsItsWindowAndExitsWithZeroWhenClosed) {
    test::TempDir dir;
    ASSERT_TRUE(test::StageLauncher(dir.path()));
    test::ChildProcess launcher;
    ASSERT_TRUE(launcher.Start(dir / L"launcher.exe", L"", dir.path()));

    HWND window = test::WaitForProcessWindow(launcher.id(), L"UIMainFrame", 20000);
    ASSERT_NE(window, nullptr);
    wchar_t title[256];
    GetWindowTextW(window, title, 256);
    EXPECT_STREQ(title, L"Quenda游戏");
    RECT rc;
    GetWindowRect(window, &rc);
    EXPECT_EQ(rc.right - rc.left, 800);
    EXPECT_EQ(rc.bottom - rc.top, 572);

    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD exitCode = 1234;
    ASSERT_TRUE(launcher.Wait(20000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
}

TEST(LauncherProcess, PatchModuleExportsGetLivePatch) {
    HMODULE module = LoadLibraryW(test::BuildFile(L"liveupdate\\LiveUpdate.dll").c_str());
    ASSERT_NE(module, nullptr);
    using GetLivePatchFn = void* (*)();
    auto get = reinterpret_cast<GetLivePatchFn>(GetProcAddress(module, "GetLivePatch"));
    ASSERT_NE(get, nullptr);
    EXPECT_NE(get(), nullptr);
    EXPECT_EQ(get(), get());
    FreeLibrary(module);
}

} // namespace
