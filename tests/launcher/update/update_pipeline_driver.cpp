// The launcher's update pipeline without its window, for scripts/bench-update.sh: the patch module
// downloads and verifies the packages, and each package is unpacked and installed (extraction,
// install walk, delete list, data-file merge) the way the install callback does it.
//
//   update_pipeline_driver.exe pipeline <dll> <manifest url> <game dir>
//   update_pipeline_driver.exe merge <update index> <installed index>
//
// Prints one line "ok=<0|1> packages=<n> <phase>_ms=<ms>... elapsed_ms=<ms>
// peak_working_set_kb=<kb>", the phases being where the time went: download (the module's
// transfers, its MD5 running beside them on a worker thread), digest (the same MD5 of each package
// measured apart, not part of elapsed), extraction, walk (the install walk without the merges),
// merge and clean-up.
#include "common/live_patch.h"

#include <windows.h>

#include <psapi.h>

#include <wx/init.h>
#include <wx/string.h>

#include <cstdio>

#include "launcher/update/data_merge.h"
#include "launcher/update/delete_directory.h"
#include "launcher/update/file_install.h"
#include "launcher/update/package_reader.h"
#include "liveupdate/md5_digest.h"

namespace {

wxString gameDir;
long packages = 0;
bool installFailed = false;
double unzipMs = 0;
double walkMs = 0;
double mergeMs = 0;
double cleanupMs = 0;
double digestMs = 0; // measured apart and taken out of the elapsed time
double NowMs();

// What hashing a package costs, measured with the module's own MD5 over the file as it arrived.
void TimeDigest(const wxString& package) {
    const double start = NowMs();
    const HANDLE file = CreateFileW(package.wc_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    Md5Digest digest;
    if (digest.Restart()) {
        static char block[256 * 1024];
        DWORD read = 0;
        while (ReadFile(file, block, sizeof block, &read, nullptr) && read > 0)
            digest.Add(block, read);
        (void)digest.FinishHex();
    }
    CloseHandle(file);
    digestMs += NowMs() - start;
}

void OnInstall(const wchar_t* path, int, int, bool ready, LivePatchModule*, bool, bool) {
    if (path == nullptr || !ready)
        return;
    const wxString package(path);
    if (!package.EndsWith(".upd"))
        return;
    ++packages;
    const wxString base = package.BeforeLast('.');
    TimeDigest(package);
    // A merge lasts from the hook before it to the next file the walk counts, or the walk's end.
    double mergeStart = 0;
    const auto endMerge = [&mergeStart] {
        if (mergeStart > 0)
            mergeMs += NowMs() - mergeStart;
        mergeStart = 0;
    };
    InstallHooks hooks;
    hooks.beforeIndexMerge = [&mergeStart](const wxString&) {
        mergeStart = NowMs();
        return true;
    };
    hooks.progress = [&endMerge](float) { endMerge(); };
    InstallCounters counters;
    FileInstaller installer(gameDir, counters, std::move(hooks));
    installer.MoveUnpackedFiles(true);
    const double start = NowMs();
    const bool unpacked = UnzipPackage(base, false, {});
    const double unpackedAt = NowMs();
    const double mergedBefore = mergeMs;
    if (!unpacked || !installer.FileTranvers(base, base, false))
        installFailed = true;
    endMerge();
    unzipMs += unpackedAt - start;
    walkMs += NowMs() - unpackedAt - (mergeMs - mergedBefore);
    const double cleanupStart = NowMs();
    (void)DeleteDirectory(package.BeforeLast('\\'));
    cleanupMs += NowMs() - cleanupStart;
}

int OnProgress(void*, double, double, double, double) {
    return 0;
}

double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void Report(bool ok, double startMs) {
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    const double elapsed = NowMs() - startMs - digestMs;
    const double download = elapsed - unzipMs - walkMs - mergeMs - cleanupMs;
    printf("ok=%d packages=%ld download_ms=%.0f digest_ms=%.0f extraction_ms=%.0f walk_ms=%.0f "
           "merge_ms=%.0f cleanup_ms=%.0f elapsed_ms=%.1f peak_working_set_kb=%lu\n",
           ok ? 1 : 0, packages, download < 0 ? 0.0 : download, digestMs, unzipMs, walkMs, mergeMs,
           cleanupMs, elapsed, static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024));
}

int Pipeline(const wchar_t* dll, const wchar_t* url, const wchar_t* dir) {
    gameDir = dir;
    if (!gameDir.EndsWith("\\"))
        gameDir += "\\";
    LivePatchModule record = {};
    record.module = LoadLibraryW(dll);
    const auto get = record.module != nullptr
                         ? reinterpret_cast<GetLivePatchFunction>(reinterpret_cast<void*>(
                               GetProcAddress(record.module, kGetLivePatchExport)))
                         : nullptr;
    record.patch = get != nullptr ? get() : nullptr;
    if (record.patch == nullptr)
        return 4;
    record.patch->context = &record;
    record.patch->installCallback = OnInstall;
    record.patch->progressCallback = OnProgress;

    const double start = NowMs();
    const wxString version("1");
    const bool ok = record.patch->Connect(url, L"1", wxString()) &&
                    record.patch->Update(&version, &version) && !installFailed;
    Report(ok, start);
    record.patch->Release();
    FreeLibrary(record.module);
    return ok ? 0 : 1;
}

int Merge(const wchar_t* updateIndex, const wchar_t* installedIndex) {
    const double start = NowMs();
    const bool ok = MergeDataFiles(updateIndex, installedIndex);
    mergeMs = NowMs() - start;
    Report(ok, start);
    return ok ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    wxInitializer host;
    if (argc == 5 && wxString(argv[1]) == "pipeline")
        return Pipeline(argv[2], argv[3], argv[4]);
    if (argc == 4 && wxString(argv[1]) == "merge")
        return Merge(argv[2], argv[3]);
    fputs("usage: update_pipeline_driver pipeline <dll> <manifest url> <game dir>\n"
          "       update_pipeline_driver merge <update index> <installed index>\n",
          stderr);
    return 2;
}
