// Helpers shared by the tests: scratch directories, staged launcher directories, child processes.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <shellapi.h>

namespace test {

namespace {

// Gives tests scratch directories, file helpers, child processes and a window search. In the
// parent, RanStaged makes a TempDir, and RunCurrentTestStaged copies the test program there and
// starts it through ChildProcess with a filter for the current test and an environment variable
// set. IsStagedChild sees that variable in the child, so RanStaged returns false there and the
// test body runs. The child's output goes through a temporary file into output_, which
// StagedChildPassed judges together with the exit code.
void RemoveTree(const std::wstring& dir) {
    // SHFileOperationW wants a double-terminated list and no trailing backslash.
    std::wstring from = dir;
    if (!from.empty() && from.back() == L'\\')
        from.pop_back();
    // This null and the one c_str() adds make the double terminator; without it the shell would
    // read past the string for more names.
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    // These flags keep the shell from opening a dialog, which would hold up an unattended test
    // run.
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    SHFileOperationW(&op);
}

} // namespace

// GetTempPathW ends its path with a backslash, so the format adds none in front of the name.
// Process 1234 at tick 5000 gets "lt1234_5000_1\" for its first directory. CreateDirectoryW fails
// on a name that exists, so a directory left by someone else is not taken over; the next round
// tries the next counter value.
TempDir::TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static LONG counter = 0;
    for (;;) {
        wchar_t name[MAX_PATH];
        wsprintfW(name, L"%slt%lu_%lu_%ld\\", base, GetCurrentProcessId(), GetTickCount(),
                  InterlockedIncrement(&counter));
        if (CreateDirectoryW(name, nullptr)) {
            path_ = name;
            return;
        }
    }
}

TempDir::~TempDir() { RemoveTree(path_); }

std::wstring BuildFile(const std::wstring& relative) {
    return std::wstring(LAUNCHER_TEST_BINARY_DIR) + L"\\" + relative;
}

std::wstring SourceFile(const std::wstring& relative) {
    return std::wstring(LAUNCHER_TEST_SOURCE_DIR) + L"\\" + relative;
}

std::wstring LauncherFile(LauncherBuild build) {
    return BuildFile(build == LauncherBuild::Shipped ? L"launcher\\launcher.exe"
                                                     : L"tests\\programs\\launcher.exe");
}

std::wstring PatchModuleFile(LauncherBuild build) {
    return BuildFile(build == LauncherBuild::Shipped ? L"liveupdate\\LiveUpdate.dll"
                                                     : L"tests\\programs\\LiveUpdate.dll");
}

bool StageLauncher(const std::wstring& dir, LauncherBuild build) {
    const std::pair<std::wstring, const wchar_t*> outputs[] = {
        {LauncherFile(build), L"launcher.exe"},
        {PatchModuleFile(build), L"LiveUpdate.dll"},
        {BuildFile(L"skin\\bt.dat"), L"bt.dat"},
    };
    for (const auto& [from, to] : outputs) {
        if (!CopyFileW(from.c_str(), (dir + to).c_str(), FALSE))
            return false;
    }
    return true;
}

// An existing file is emptied first, and the share mode of 0 keeps other openers out until the
// handle is closed.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                              nullptr);
    CloseHandle(file);
    // Success needs the full count too, so a partial write is reported as a failure.
    return ok && written == bytes.size();
}

bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
    // A test that reads a file while the launcher works never keeps it from replacing the file
    // (version.ini, say, renamed over while the test watches it).
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Cleared only once the file is open: after a failed open the caller's bytes are unchanged.
    bytes->clear();
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes->append(buffer, got);
    CloseHandle(file);
    return true;
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
    // test a missing path would pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> FolderContents(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The search returns names in the file system's order; sorting lets a test compare them with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

bool FileAppearsWithin(const std::wstring& path, DWORD timeoutMs) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    for (const DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(50)) {
        if (FileExists(path))
            return true;
    }
    // One last look catches a file that appeared during the final sleep, and gives a timeout of 0
    // its single check.
    return FileExists(path);
}

std::wstring Widen(const std::string& utf8) {
    // The conversion call rejects a length of 0, so empty text is answered here.
    if (utf8.empty())
        return {};
    // The first call only measures, the second fills. Passing the length instead of -1 keeps a
    // terminator out of the count and carries embedded nulls over.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    // Measured first as in Widen, since the lengths differ: U+00E9 is one wide character but two
    // bytes of UTF-8.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

ChildProcess::~ChildProcess() {
    if (process_ != nullptr) {
        // A wait of 0 ms only asks whether the process still runs.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
    // Shows the output of a child that Wait never saw end; after a successful Wait this does
    // nothing.
    ShowOutput();
}

bool ChildProcess::Start(const std::wstring& program, const std::wstring& arguments,
                         const std::wstring& workDir) {
    // The quotes keep a program path with spaces together as one argument; the arguments are
    // appended as given, so the caller quotes those that need it.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty())
        commandLine += L" " + arguments;
    // The child writes into a file of its own, shown when it ends, not into the test's output:
    // programs the child starts and does not wait for (the stand-in game, Wine's desktop process)
    // would otherwise hold the test runner's pipe open long after the test.
    wchar_t tempDir[MAX_PATH];
    GetTempPathW(MAX_PATH, tempDir);
    wchar_t outputName[MAX_PATH];
    if (GetTempFileNameW(tempDir, L"out", 0, outputName) == 0)
        return false;
    // GetTempFileNameW has already created the file under this unique name. Keeping the path
    // before the process is started lets ShowOutput delete the file even when the start fails.
    outputPath_ = outputName;
    // The TRUE makes the handles opened with it inheritable; the child can use them as its
    // standard handles only with this and the inherit flag of CreateProcessW.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE output = CreateFileW(outputName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A child that reads its standard input meets the end of the file at once instead of waiting.
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input;
    si.hStdOutput = output;
    si.hStdError = output;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, hence the string's own mutable buffer.
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                                        TRUE, DETACHED_PROCESS, nullptr,
                                        workDir.empty() ? nullptr : workDir.c_str(), &si, &pi);
    // The child holds its own inherited copies, so closing these does not cut off its output.
    CloseHandle(output);
    CloseHandle(input);
    if (!started)
        return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    processId_ = pi.dwProcessId;
    return true;
}

std::string RelabelChildOutput(std::string output) {
    // A test passes on its own verdict only (see tests/CMakeLists.txt): GoogleTest's summary
    // lines of a child, a staged copy of the same test above all, must not read as the test's.
    static const std::pair<std::string, std::string> labels[] = {
        {"[  PASSED  ]", "[  child passed  ]"},
        {"[  FAILED  ]", "[  child failed  ]"},
    };
    for (const auto& [label, relabelled] : labels) {
        // The search resumes behind the replacement, which is longer than the label: a
        // 12-character label at 0 becomes 18 characters, and the next search starts at 18.
        for (size_t at = output.find(label); at != std::string::npos;
             at = output.find(label, at + relabelled.size()))
            output.replace(at, label.size(), relabelled);
    }
    return output;
}

void ChildProcess::ShowOutput() {
    if (outputPath_.empty())
        return;
    std::string output;
    if (ReadFileBytes(outputPath_, &output) && !output.empty()) {
        // The text is kept as printed, because StagedChildPassed looks for the very labels that
        // relabelling replaces.
        output_ = output;
        output = RelabelChildOutput(std::move(output));
        fwrite(output.data(), 1, output.size(), stdout);
        fflush(stdout);
    }
    DeleteFileW(outputPath_.c_str());
    // The empty path marks the output as shown, so a later call returns at once.
    outputPath_.clear();
}

bool ChildProcess::Wait(DWORD timeoutMs, DWORD* exitCode) {
    // After a timeout the process is left running and its output unread; a later Wait or the
    // destructor deals with both.
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(process_, exitCode);
    ShowOutput();
    return true;
}

bool IsStagedChild() {
    wchar_t value[8];
    // The call returns 0 for a variable that is not set, so its presence counts and not its value.
    return GetEnvironmentVariableW(L"LAUNCHER_TEST_STAGED_CHILD", value, 8) > 0;
}

bool RanStaged(const std::function<void(const TempDir&)>& prepare,
               const std::function<void(const TempDir&)>& check, StagedEnd end) {
    // This has to come first: a child that went on would stage and start itself again without end.
    if (IsStagedChild())
        return false;
    // Lives until RanStaged returns, so check still finds what the child left.
    TempDir dir;
    if (prepare)
        prepare(dir);
    // A failed ASSERT inside prepare only leaves prepare itself. Returning true here skips the
    // child and also keeps the test body from running in the parent.
    if (::testing::Test::HasFatalFailure())
        return true;
    // EXPECT rather than ASSERT, so check still runs after a failed child.
    EXPECT_TRUE(StagedChildPassed(RunCurrentTestStaged(dir), end))
        << "the test failed in its staged directory";
    if (check)
        check(dir);
    return true;
}

::testing::AssertionResult StagedChildPassed(const StagedRun& run, StagedEnd end) {
    if (!run.ended)
        return ::testing::AssertionFailure() << "the staged child did not run to its end";
    if (run.exitCode != 0)
        return ::testing::AssertionFailure()
               << "the staged child ended with exit code " << run.exitCode;
    const auto printed = [&run](const char* text) {
        return run.output.find(text) != std::string::npos;
    };
    // GoogleTest prints ": Failure" at the failed check itself, so this also finds a failure in a
    // process that ended before any summary.
    if (printed("[  FAILED  ]") || printed(": Failure"))
        return ::testing::AssertionFailure() << "a check of the staged child failed";
    switch (end) {
    case StagedEnd::Summary:
        // The count matters: a filter that matched nothing would report 0 tests passed and could
        // still end with code 0.
        if (!printed("[  PASSED  ] 1 test"))
            return ::testing::AssertionFailure()
                   << "the staged child ended with code 0 before GoogleTest's summary";
        break;
    case StagedEnd::ProcessEnds:
        if (!printed("[ RUN      ]"))
            return ::testing::AssertionFailure() << "the staged child's test never began";
        // Either line means that control came back from the test body, so the process did not end
        // inside it.
        if (printed("[       OK ]") || printed("[  PASSED  ]"))
            return ::testing::AssertionFailure()
                   << "the staged child's test ran to its end; the process was to end in it";
        break;
    }
    return ::testing::AssertionSuccess();
}

std::wstring ProgramDirectory() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    // The + 1 keeps the backslash: "C:\t\a.exe" has its last one at index 4, and the first 5
    // characters give "C:\t\".
    return dir.substr(0, dir.rfind(L'\\') + 1);
}

StagedRun RunCurrentTestStaged(const TempDir& dir, DWORD timeoutMs) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring selfPath = self;
    const std::wstring name = selfPath.substr(selfPath.rfind(L'\\') + 1);
    if (!CopyFileW(self, (dir / name).c_str(), FALSE)) {
        ADD_FAILURE() << "the test program could not be copied into its staged directory (error "
                      << GetLastError() << ")";
        return {};
    }
    // A bt.dat that prepare put into the directory is kept.
    if (!FileExists(dir / L"bt.dat"))
        CopyFileW(BuildFile(L"skin\\bt.dat").c_str(), (dir / L"bt.dat").c_str(), FALSE);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::wstring filter =
        L"--gtest_filter=" + Widen(info->test_suite_name()) + L"." + Widen(info->name());
    // A staged child always prints GoogleTest's first line. One that printed nothing at all never
    // reached its own code, which Wine on a loaded machine has been seen to do once in thousands
    // of starts: it is started once more, and its first end is named.
    for (int start = 1;; ++start) {
        // The child inherits this program's environment, so the variable is set just for the start
        // and removed right after; otherwise IsStagedChild would be true in the parent as well.
        SetEnvironmentVariableW(L"LAUNCHER_TEST_STAGED_CHILD", L"1");
        ChildProcess child;
        const bool started = child.Start(dir / name, filter, dir.path());
        // Read before the next system call, which could overwrite the error code.
        const DWORD startError = GetLastError();
        SetEnvironmentVariableW(L"LAUNCHER_TEST_STAGED_CHILD", nullptr);
        DWORD exitCode = 0xFFFFFFFF;
        if (started && !child.Wait(timeoutMs, &exitCode)) {
            ADD_FAILURE() << "the staged child did not end within " << timeoutMs << " ms";
            return {};
        }
        // A silent end with code 0 is returned too, not retried; StagedChildPassed then refuses
        // it, as the lines it looks for are absent.
        if (started && (exitCode == 0 || !child.output().empty()))
            return {true, exitCode, child.output()};
        if (start == 2) {
            ADD_FAILURE() << "the staged child "
                          << (started ? "printed nothing" : "could not be started")
                          << " twice (last: "
                          << (started ? "exit code " + std::to_string(exitCode)
                                      : "error " + std::to_string(startError))
                          << ")";
            return {};
        }
        printf("the staged child %s; started again\n",
               started ? ("printed nothing and ended with code " + std::to_string(exitCode)).c_str()
                       : ("could not be started (error " + std::to_string(startError) + ")").c_str());
    }
}

namespace {

struct WindowSearch {
    DWORD processId;
    const std::wstring* className;
    HWND found;
};

// Returning TRUE goes on to the next window, FALSE ends the enumeration. found therefore holds the
// first match and stays null when there is none.
BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<WindowSearch*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search->processId || !IsWindowVisible(hwnd))
        return TRUE;
    if (!search->className->empty()) {
        wchar_t name[256];
        GetClassNameW(hwnd, name, 256);
        if (*search->className != name)
            return TRUE;
    }
    search->found = hwnd;
    return FALSE;
}

} // namespace

HWND WaitForProcessWindow(DWORD processId, const std::wstring& className, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    // The check comes after the search, so even a timeout of 0 looks once. Each round starts a new
    // search, since windows may have appeared in the meantime.
    do {
        WindowSearch search{processId, &className, nullptr};
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr)
            return search.found;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

} // namespace test
