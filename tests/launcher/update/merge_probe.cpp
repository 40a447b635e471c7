// merge_probe UPDATE_INDEX INSTALLED_INDEX [READY_FILE]: one MergeDataFiles run. It creates
// READY_FILE right before the merge starts, prints the merge's duration in milliseconds, and exits
// with 0 when the merge succeeded, 1 when it failed, 2 on bad arguments.
#include "launcher/update/data_merge.h"

#include <windows.h>
#include <wx/init.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 2;
    wxInitializer wx;
    if (argc > 3) {
        HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready == INVALID_HANDLE_VALUE)
            return 2;
        CloseHandle(ready);
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const bool merged = MergeDataFiles(argv[1], argv[2]);
    QueryPerformanceCounter(&end);
    std::printf("%.1f\n", 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                              static_cast<double>(frequency.QuadPart));
    return merged ? 0 : 1;
}
