// merge_probe UPDATE_INDEX INSTALLED_INDEX [EVENT]: one MergeDataFiles run. It sets the named
// event EVENT right before the merge starts, prints the merge's duration in milliseconds, and
// exits with 0 when the merge succeeded, 1 when it failed, 2 on bad arguments.
#include "launcher/update/data_merge.h"

#include <windows.h>
#include <wx/init.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 2;
    wxInitializer wx;
    if (argc > 3) {
        HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
        if (started == nullptr)
            return 2;
        SetEvent(started);
        CloseHandle(started);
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
