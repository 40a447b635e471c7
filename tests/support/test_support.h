// Helpers shared by the tests: scratch directories, staged launcher directories, child processes.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace test {

// A fresh empty directory under %TEMP%, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory with a trailing backslash.
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }

private:
    std::wstring path_;
};

// Path of a file in the build tree, e.g. BuildFile(L"launcher\\launcher.exe").
std::wstring BuildFile(const std::wstring& relative);
// Path of a file in the source tree, e.g. SourceFile(L"tests\\fixtures\\x.ini").
std::wstring SourceFile(const std::wstring& relative);

// Which launcher and patch module a test runs: the twins built for the tests, which have the
// automation hooks (common/automation_hooks.h), or the deliverables as they ship, which have none.
enum class LauncherBuild { ForTests, Shipped };
// The build tree's launcher.exe and LiveUpdate.dll of that build.
std::wstring LauncherFile(LauncherBuild build = LauncherBuild::ForTests);
std::wstring PatchModuleFile(LauncherBuild build = LauncherBuild::ForTests);

// Copies launcher.exe and LiveUpdate.dll of that build, and bt.dat, from the build tree into dir.
bool StageLauncher(const std::wstring& dir, LauncherBuild build = LauncherBuild::ForTests);

bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool ReadFileBytes(const std::wstring& path, std::string* bytes);
// True for a file, false for a folder or nothing; DirectoryExists is the other way round. A check
// that something is gone tests it with the one that matches what it was.
bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);
// The names in a folder (without "." and ".."), sorted as text; empty when it cannot be listed.
// Catches a file written under another name than the one asked for.
std::vector<std::wstring> FolderContents(const std::wstring& folder);
// True as soon as the file exists; false when it has not appeared within timeoutMs. For checking
// that something did not happen which, had it happened, would have left the file behind.
bool FileAppearsWithin(const std::wstring& path, DWORD timeoutMs);

// Converts between UTF-8 and UTF-16.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// A child's output as this test shows it: GoogleTest's "[  PASSED  ]" and "[  FAILED  ]" become
// "[  child passed  ]" and "[  child failed  ]", so that they never decide this test's verdict.
std::string RelabelChildOutput(std::string output);

// A started child process; the destructor terminates it if it still runs. What the child writes
// is shown in this program's output, relabelled, when it ends.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with the given argument text in the directory workDir (empty: the program's).
    bool Start(const std::wstring& program, const std::wstring& arguments = L"",
               const std::wstring& workDir = L"");
    // Waits up to timeoutMs; true when the process ended, its exit code then in *exitCode.
    bool Wait(DWORD timeoutMs, DWORD* exitCode);
    DWORD id() const { return processId_; }
    HANDLE handle() const { return process_; }
    // What the child wrote, once Wait saw it end.
    const std::string& output() const { return output_; }

private:
    // Copies what the child wrote to this program's output, once.
    void ShowOutput();

    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    std::wstring outputPath_;
    std::string output_;
};

// In-process tests of code that works in "its own directory" (the instance path) run in a staged
// copy: the test copies this test program (and what else it needs) into a TempDir and runs the
// same test there in a child process, which does the real work and checks.
//
//   TEST(X, Y) {
//       if (test::RanStaged(prepare, check))   // in the parent: fixtures, the child, checks
//           return;
//       ... the test body, in the staged directory ...
//   }
bool IsStagedChild();

// How a staged child's test ends when it passes.
enum class StagedEnd {
    // GoogleTest's own summary: the child printed "[  PASSED  ] 1 test" and ended with code 0.
    Summary,
    // The code under test ends the whole process with exit code 0 before the test's end, as the
    // patch module does after its box for a package that fails its check: the test began, no
    // check failed on the way, and the process ended before any summary.
    ProcessEnds,
};

// The usual form: in the parent, makes a fresh directory, lets prepare put fixtures into it, runs
// the current test there, expects it to end as `end` says, lets check look at what it left, and
// returns true (the test returns); in the staged child it returns false and the test body runs.
//
//   if (test::RanStaged())
//       return;
bool RanStaged(const std::function<void(const TempDir&)>& prepare = {},
               const std::function<void(const TempDir&)>& check = {},
               StagedEnd end = StagedEnd::Summary);

// One run of a staged child: whether it ended in time, its exit code, and what it printed as it
// printed it (not relabelled).
struct StagedRun {
    bool ended = false;
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};
// Copies this program and bt.dat into dir and runs the current test there.
StagedRun RunCurrentTestStaged(const TempDir& dir, DWORD timeoutMs = 120000);
// Whether a staged child's run passed, ended as `end` says; the reason when it did not. The exit
// code alone never passes a child: under Wine a program that crashed can end with 0.
::testing::AssertionResult StagedChildPassed(const StagedRun& run, StagedEnd end);
// The directory of this test program, with a trailing backslash.
std::wstring ProgramDirectory();

// The first visible top-level window of the process with the given class name (any when empty),
// waiting up to timeoutMs for it to appear.
HWND WaitForProcessWindow(DWORD processId, const std::wstring& className, DWORD timeoutMs);

} // namespace test
