// Flushing what an update step put in place, in one pass before its version is recorded: files,
// whole directories, read-only files, paths gone since; a file that cannot be flushed stops the
// pass and names itself.
#include <gtest/gtest.h>

#include "launcher/update/step_writes.h"
#include "tests/support/test_support.h"

#include <wx/init.h>

#include <functional>
#include <string>

namespace {

struct FlushCase {
    const char* what;
    std::function<std::wstring(const test::TempDir&)> make; // the path to add
    bool flushed;
};

TEST(StepWrites, FlushesWhatTheStepPutInPlaceOrNamesWhatItCannot) {
    wxInitializer wx;
    const FlushCase cases[] = {
        {"a file",
         [](const test::TempDir& dir) {
             test::WriteFileBytes(dir / L"qd.exe", "game");
             return dir / L"qd.exe";
         },
         true},
        {"a directory tree",
         [](const test::TempDir& dir) {
             CreateDirectoryW((dir / L"data").c_str(), nullptr);
             CreateDirectoryW((dir / L"data\\sub").c_str(), nullptr);
             test::WriteFileBytes(dir / L"data\\a.pak", "a");
             test::WriteFileBytes(dir / L"data\\sub\\b.pak", "b");
             return dir / L"data";
         },
         true},
        {"a read-only file",
         [](const test::TempDir& dir) {
             test::WriteFileBytes(dir / L"ro.dll", "ro");
             SetFileAttributesW((dir / L"ro.dll").c_str(), FILE_ATTRIBUTE_READONLY);
             return dir / L"ro.dll";
         },
         true},
        {"a file a later delete list removed",
         [](const test::TempDir& dir) { return dir / L"gone.txt"; }, true},
        {"a file held open without sharing its writing",
         [](const test::TempDir& dir) {
             test::WriteFileBytes(dir / L"held.bin", "held");
             return dir / L"held.bin";
         },
         false},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::wstring path = c.make(dir);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (!c.flushed)
            held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        StepWrites writes;
        writes.Add(wxString(path));
        wxString failedPath;
        DWORD error = 0;
        EXPECT_EQ(writes.FlushAll(&failedPath, &error), c.flushed);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        if (c.flushed) {
            EXPECT_EQ(writes.size(), 0u) << "flushed files are forgotten";
        } else {
            EXPECT_EQ(failedPath.ToStdWstring(), path);
            EXPECT_NE(error, 0u);
            EXPECT_EQ(writes.size(), 1u) << "kept for another pass";
            EXPECT_TRUE(writes.FlushAll(&failedPath, &error)) << "once it is free";
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0,
                      std::string(c.what) == "a read-only file")
                << "attributes kept";
        }
        SetFileAttributesW((dir / L"ro.dll").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

} // namespace
