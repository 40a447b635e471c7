// A launcher-side driver of LiveUpdate.dll that knows only the contract header (and the launcher's
// download pacer): loads the module, runs Connect and Update once, and reports. Used as a child process by the tests (a digest
// mismatch ends the process) and by scripts/bench-liveupdate.sh.
//
//   live_patch_driver.exe <dll> <manifest url> <local version> <local lversion> <events file>
//                         [cdn address]
//
// Appends "connect <0|1>", then one line per install notification ("file <path> s=<0|1>",
// "version l=<0|1> s=<0|1>", "end") to the events file, prints the elapsed time and peak memory
// to standard output, and exits with 100 + connect result + 2 * update result.
//
// With LIVE_PATCH_DRIVER_STOP_AT set to a share (for example 0.9), the driver behaves as a
// launcher that closes once an update file's transfer has passed that share of its size: from
// then on its progress function says stop. With LIVE_PATCH_DRIVER_LIMIT_MB set to a number of
// MB/s, its progress function holds update files to that rate as the launcher's download limit
// does (common/transfer_pacer.h).
#include "common/live_patch.h"
#include "common/transfer_pacer.h"

#include <windows.h>

#include <psapi.h>

#include <wx/init.h>
#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

FILE* events = nullptr;
LivePatchModule moduleRecord = {};
long fileNotifications = 0;

void AppendEvent(const std::string& line) {
    fputs((line + "\n").c_str(), events);
    fflush(events);
}

std::string Utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

void OnInstall(const wchar_t* path, int, int, bool ready, LivePatchModule*, bool lversionStep,
               bool serviceFiles) {
    if (path != nullptr) {
        ++fileNotifications;
        AppendEvent("file " + Utf8(path) + " s=" + (serviceFiles ? "1" : "0"));
    } else if (!ready) {
        AppendEvent(std::string("version l=") + (lversionStep ? "1" : "0") +
                    " s=" + (serviceFiles ? "1" : "0"));
    } else {
        AppendEvent("end");
    }
}

double stopAt = 0; // 0: never
bool stopping = false;
uint64_t limitBytesPerSecond = 0; // 0: none
TransferPacer pacer;

int OnProgress(void*, double total, double done, double, double) {
    if (stopAt > 0 && total > 0 && done >= total * stopAt)
        stopping = true;
    if (!stopping && limitBytesPerSecond > 0)
        (void)pacer.Pace(
            static_cast<uint64_t>(total), static_cast<uint64_t>(done),
            [] { return limitBytesPerSecond; },
            [](std::chrono::milliseconds slice) {
                Sleep(static_cast<DWORD>(slice.count()));
                return true;
            });
    return stopping ? 1 : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 6) {
        fputs("usage: live_patch_driver <dll> <url> <version> <lversion> <events> [cdn]\n", stderr);
        return 2;
    }
    wxInitializer host; // the launcher initialises its own copy of wxWidgets too
    wchar_t share[32] = {};
    if (GetEnvironmentVariableW(L"LIVE_PATCH_DRIVER_STOP_AT", share, 32) > 0)
        stopAt = _wtof(share);
    wchar_t limit[32] = {};
    if (GetEnvironmentVariableW(L"LIVE_PATCH_DRIVER_LIMIT_MB", limit, 32) > 0)
        limitBytesPerSecond = static_cast<uint64_t>(_wtof(limit) * 1024 * 1024);
    events = _wfopen(argv[5], L"ab");
    if (events == nullptr)
        return 3;

    moduleRecord.module = LoadLibraryW(argv[1]);
    if (moduleRecord.module == nullptr)
        return 4;
    auto get = reinterpret_cast<GetLivePatchFunction>(
        reinterpret_cast<void*>(GetProcAddress(moduleRecord.module, kGetLivePatchExport)));
    moduleRecord.patch = get != nullptr ? get() : nullptr;
    if (moduleRecord.patch == nullptr)
        return 5;
    CLivePatch* patch = moduleRecord.patch;
    patch->context = &moduleRecord;
    patch->installCallback = OnInstall;
    patch->progressCallback = OnProgress;

    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const bool connected = patch->Connect(argv[2], argv[3], wxString(argc > 6 ? argv[6] : L""));
    AppendEvent(std::string("connect ") + (connected ? "1" : "0"));
    bool updated = false;
    if (connected) {
        const wxString version(argv[3]);
        const wxString lversion(argv[4]);
        updated = patch->Update(&version, &lversion);
    }
    QueryPerformanceCounter(&stop);

    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    printf("connect=%d update=%d files=%ld elapsed_ms=%.1f peak_working_set_kb=%lu\n",
           connected ? 1 : 0, updated ? 1 : 0, fileNotifications,
           1000.0 * static_cast<double>(stop.QuadPart - start.QuadPart) /
               static_cast<double>(frequency.QuadPart),
           static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024));
    fclose(events);

    patch->Release();
    FreeLibrary(moduleRecord.module);
    return 100 + (connected ? 1 : 0) + (updated ? 2 : 0);
}
