// merge_probe UPDATE_INDEX INSTALLED_INDEX [EVENT [STOP_AT]]: one MergeDataFiles run.
// merge_probe --roll-back INSTALLED_INDEX [EVENT [STOP_AT]]: one RollBackDataMerge run.
//
// Its first line, "merge_probe", written as soon as it runs, tells that it reached its own code.
// It sets the named event EVENT ("-" for none) right before the run starts, prints the run's
// duration in milliseconds and the number of file writes it made, and exits with 0 when the run
// succeeded, 1 when it failed, 2 on bad arguments. A write is a call of WriteFile, SetEndOfFile,
// MoveFileExW or DeleteFileW: the probe points its own imports of them at counters. With STOP_AT,
// the process ends itself (exit code 99) at its STOP_AT-th write of the run, as a kill would; a
// WriteFile it ends at writes the first half of its bytes first, as a process killed while the
// system copies a write can leave it.
#include "launcher/update/data_merge.h"
#include "tests/support/import_slot.h"

#include <windows.h>
#include <wx/init.h>

#include <cstdio>
#include <cwchar>

namespace {

long g_writes = 0;
long g_stopAt = 0; // 0: never
bool g_counting = false;

decltype(&WriteFile) g_writeFile = nullptr;
decltype(&SetEndOfFile) g_setEndOfFile = nullptr;
decltype(&MoveFileExW) g_moveFileEx = nullptr;
decltype(&DeleteFileW) g_deleteFile = nullptr;

// Counts one write; true when the process is to end at it.
bool StopsHere() {
    return g_counting && ++g_writes == g_stopAt;
}

void End() {
    TerminateProcess(GetCurrentProcess(), 99);
}

BOOL WINAPI CountedWriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written,
                             LPOVERLAPPED overlapped) {
    if (StopsHere()) {
        DWORD half = 0;
        g_writeFile(file, buffer, length / 2, &half, overlapped);
        End();
    }
    return g_writeFile(file, buffer, length, written, overlapped);
}

BOOL WINAPI CountedSetEndOfFile(HANDLE file) {
    if (StopsHere())
        End();
    return g_setEndOfFile(file);
}

BOOL WINAPI CountedMoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (StopsHere())
        End();
    return g_moveFileEx(from, to, flags);
}

BOOL WINAPI CountedDeleteFile(LPCWSTR path) {
    if (StopsHere())
        End();
    return g_deleteFile(path);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::fputs("merge_probe\n", stdout);
    std::fflush(stdout); // before any end the test may cause
    if (argc < 3)
        return 2;
    const bool rollBack = std::wcscmp(argv[1], L"--roll-back") == 0;
    constexpr int extra = 3; // the first optional argument
    wxInitializer wx;
    if (!test::WatchImport("WriteFile", &CountedWriteFile, &g_writeFile) ||
        !test::WatchImport("SetEndOfFile", &CountedSetEndOfFile, &g_setEndOfFile) ||
        !test::WatchImport("MoveFileExW", &CountedMoveFileEx, &g_moveFileEx) ||
        !test::WatchImport("DeleteFileW", &CountedDeleteFile, &g_deleteFile)) {
        std::fprintf(stderr, "merge_probe: cannot watch the file writes\n");
        return 2;
    }
    if (argc > extra && std::wcscmp(argv[extra], L"-") != 0) {
        HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[extra]);
        if (started == nullptr)
            return 2;
        SetEvent(started);
        CloseHandle(started);
    }
    if (argc > extra + 1)
        g_stopAt = std::wcstol(argv[extra + 1], nullptr, 10);
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    g_counting = true;
    const bool done = rollBack ? RollBackDataMerge(argv[2]) : MergeDataFiles(argv[1], argv[2]);
    g_counting = false;
    QueryPerformanceCounter(&end);
    std::printf("%.1f %ld\n",
                1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                    static_cast<double>(frequency.QuadPart),
                g_writes);
    return done ? 0 : 1;
}
