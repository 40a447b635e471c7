// The launcher's update pipeline without its window, for scripts/bench-update.sh: the patch module
// downloads and verifies the packages, each package is unpacked and staged (extraction, the
// staging walk with its delete list, data-file merge) the way the install callback does it, on the
// install worker, in order, while the module downloads the next ones, and each step is committed
// at its version notification.
//
//   update_pipeline_driver.exe pipeline <dll> <manifest url> <game dir>
//   update_pipeline_driver.exe merge <update index> <installed index>
//   update_pipeline_driver.exe digest <file>...
//
// Prints one line "ok=<0|1> packages=<n> <phase>_ms=<ms>... elapsed_ms=<ms>
// peak_working_set_kb=<kb>", the phases being where the time went: download (the module's
// transfers, its MD5 running beside them on a worker thread, without the waits for an install to
// end), digest (digest mode only: the module's MD5 over the files, one after another), extraction,
// walk (the staging walk without the merges, and the steps' commits), merge and clean-up. Downloads and installs overlap,
// so the phases add up to more than elapsed.
#include "common/live_patch.h"

#include <windows.h>

#include <psapi.h>

#include <wx/init.h>
#include <wx/string.h>

#include <cstdio>

#include "launcher/update/data_merge.h"
#include "launcher/update/delete_directory.h"
#include "launcher/update/file_install.h"
#include "launcher/update/install_queue.h"
#include "launcher/update/package_reader.h"
#include "launcher/update/release_step.h"
#include "launcher/update/win_step_file_system.h"
#include "liveupdate/md5_digest.h"

#include <memory>
#include <vector>

namespace {

wxString gameDir;
std::unique_ptr<WinStepFileSystem> gameFiles;
// The step being staged (install worker) and committed (the update thread, once drained).
release_step::StepPlan plan;
std::vector<wxString> stepPackages;
long packages = 0;
bool installFailed = false;
InstallQueue* installs = nullptr;
double unzipMs = 0;
double walkMs = 0;
double mergeMs = 0;
double cleanupMs = 0;
double digestMs = 0; // digest mode only
// The update thread's time waiting for the install before (downloads and installs overlap), and
// when the module's transfers ended.
double waitMs = 0;
double downloadsEnd = 0;
double NowMs();
bool InstallOne(const wxString& package);

// What hashing a file costs, measured with the module's own MD5.
bool TimeDigest(const wchar_t* path) {
    const double start = NowMs();
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    Md5Digest digest;
    bool hashed = digest.Restart();
    if (hashed) {
        static char block[256 * 1024];
        DWORD read = 0;
        while (ReadFile(file, block, sizeof block, &read, nullptr) && read > 0)
            digest.Add(block, read);
        hashed = !digest.FinishHex().empty();
    }
    CloseHandle(file);
    digestMs += NowMs() - start;
    return hashed;
}

// The path relative to the game directory (below it, as the module's downloads are).
std::wstring GameRelative(const wxString& path) {
    return path.Mid(gameDir.length()).ToStdWstring();
}

// At a step's version notification: the staged step goes into the game in one commit.
void CommitStep() {
    const double handOver = NowMs();
    if (!installs->Drain())
        installFailed = true;
    waitMs += NowMs() - handOver;
    if (installFailed)
        return;
    const double start = NowMs();
    release_step::CommitHooks hooks;
    hooks.saveVersions = [](const release_step::Versions&) { return true; };
    std::wstring failure;
    if (release_step::CommitStep(*gameFiles, plan, {L"1", L"1"}, hooks, &failure) !=
        release_step::CommitResult::Done) {
        fprintf(stderr, "the step cannot be committed: %ls\n", failure.c_str());
        installFailed = true;
    }
    plan.Clear();
    walkMs += NowMs() - start;
    const double cleanupStart = NowMs();
    for (const wxString& package : stepPackages)
        DeleteFileW(package.wc_str());
    stepPackages.clear();
    cleanupMs += NowMs() - cleanupStart;
}

void OnInstall(const wchar_t* path, int, int, bool ready, LivePatchModule*, bool, bool) {
    if (path == nullptr && !ready) {
        CommitStep();
        return;
    }
    if (path == nullptr || !ready)
        return;
    const wxString package(path);
    if (!package.EndsWith(".upd"))
        return;
    ++packages;
    const double handOver = NowMs();
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    const uint64_t size = GetFileAttributesExW(path, GetFileExInfoStandard, &data)
                              ? (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow
                              : 0;
    if (!installs->Submit([package] { return InstallOne(package); }, size))
        installFailed = true;
    waitMs += NowMs() - handOver;
}

// On the install worker; the counters are read once the queue is drained.
bool InstallOne(const wxString& package) {
    bool installed = true;
    const wxString base = package.BeforeLast('.');
    release_step::StageHooks hooks;
    hooks.mergeLoginData = [](const std::wstring& update, const std::wstring& target) {
        const double start = NowMs();
        const bool merged = MergeDataFiles(gameDir + update, gameDir + target) &&
                            CommitDataMerge(gameDir + target);
        mergeMs += NowMs() - start;
        return merged;
    };
    hooks.patchIndex = [](const std::wstring& update, const std::wstring& target) {
        const double start = NowMs();
        const bool patched = PatchIndexFile(gameDir + update, gameDir + target) &&
                             CommitDataMerge(gameDir + target);
        mergeMs += NowMs() - start;
        return patched;
    };
    const double start = NowMs();
    const bool unpacked = UnzipPackage(base, false, {});
    const double unpackedAt = NowMs();
    const double mergedBefore = mergeMs;
    std::wstring failure;
    if (!unpacked || !release_step::StagePackage(*gameFiles, GameRelative(base), false, plan, hooks,
                                                 &failure))
        installed = false;
    unzipMs += unpackedAt - start;
    walkMs += NowMs() - unpackedAt - (mergeMs - mergedBefore);
    const double cleanupStart = NowMs();
    // Only this package's unpacked folder: the next one is arriving in the same folder, and the
    // package stays until its step is committed.
    (void)DeleteDirectory(base);
    stepPackages.push_back(package);
    cleanupMs += NowMs() - cleanupStart;
    return installed;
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
    const double elapsed = NowMs() - startMs;
    // Installs overlap the next download: the download phase is the update thread's time in the
    // module, less its waits for an install to end (merge mode: none).
    const double download = downloadsEnd > 0 ? downloadsEnd - startMs - waitMs : 0.0;
    printf("ok=%d packages=%ld download_ms=%.0f digest_ms=%.0f extraction_ms=%.0f walk_ms=%.0f "
           "merge_ms=%.0f cleanup_ms=%.0f elapsed_ms=%.1f peak_working_set_kb=%lu\n",
           ok ? 1 : 0, packages, download < 0 ? 0.0 : download, digestMs, unzipMs, walkMs, mergeMs,
           cleanupMs, elapsed, static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024));
}

int Pipeline(const wchar_t* dll, const wchar_t* url, const wchar_t* dir) {
    gameDir = dir;
    if (!gameDir.EndsWith("\\"))
        gameDir += "\\";
    gameFiles = std::make_unique<WinStepFileSystem>(gameDir.ToStdWstring());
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

    InstallQueue queue(kPackagesAheadBytes);
    installs = &queue;
    const double start = NowMs();
    const wxString version("1");
    const bool updated =
        record.patch->Connect(url, L"1", wxString()) && record.patch->Update(&version, &version);
    downloadsEnd = NowMs();
    const bool ok = queue.Drain() && updated && !installFailed;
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
    if (argc >= 3 && wxString(argv[1]) == "digest") {
        const double start = NowMs();
        bool ok = true;
        for (int i = 2; i < argc; ++i)
            ok = TimeDigest(argv[i]) && ok;
        packages = argc - 2;
        Report(ok, start);
        return ok ? 0 : 1;
    }
    fputs("usage: update_pipeline_driver pipeline <dll> <manifest url> <game dir>\n"
          "       update_pipeline_driver merge <update index> <installed index>\n"
          "       update_pipeline_driver digest <file>...\n",
          stderr);
    return 2;
}
