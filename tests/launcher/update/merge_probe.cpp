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

#include <windows.h>
#include <wx/init.h>

#include <cstdio>
#include <cstring>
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

// Points this program's import of the function name (the merge code is linked in statically, so
// every call of it goes through that one slot) at replacement; the original, or null when the
// program does not import it.
void* Redirect(const char* name, void* replacement) {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    void* original = nullptr;
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (library->OriginalFirstThunk == 0)
            continue; // no names to go by
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0)
                continue;
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                           &protection);
            original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<decltype(slots->u1.Function)>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        }
    }
    return original;
}

template <typename Function>
bool Watch(const char* name, Function replacement, Function* original) {
    *original = reinterpret_cast<Function>(Redirect(name, reinterpret_cast<void*>(replacement)));
    return *original != nullptr;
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
    if (!Watch("WriteFile", &CountedWriteFile, &g_writeFile) ||
        !Watch("SetEndOfFile", &CountedSetEndOfFile, &g_setEndOfFile) ||
        !Watch("MoveFileExW", &CountedMoveFileEx, &g_moveFileEx) ||
        !Watch("DeleteFileW", &CountedDeleteFile, &g_deleteFile)) {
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
