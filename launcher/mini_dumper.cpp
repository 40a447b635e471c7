// MiniDumper: the process's crash handler, which writes a minidump and ends the process.
#include "launcher/mini_dumper.h"

#include <ctime>

namespace {

// The registered handler; the filter does nothing while it is null.
MiniDumper* volatile registeredHandler = nullptr;

// Runs on the crashing thread once no other handler has taken the exception. With no registered
// handler the system's default handling goes on; otherwise HandleCrash ends the process, so no
// return value follows it.
LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* exception) {
    MiniDumper* handler = registeredHandler;
    if (handler == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    handler->HandleCrash(exception);
}

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

} // namespace

MiniDumper::MiniDumper() = default;

void MiniDumper::Install() {
    // The first handler wins: a later object changes neither the filter nor its own quiet flag.
    // The registration is not taken back, so the registered object has to live as long as the
    // process.
    if (registeredHandler != nullptr)
        return;
    SetUnhandledExceptionFilter(TopLevelFilter);
    quiet = 1;
    // Registered last, so that the filter sees a handler only after quiet is set. A crash just
    // before this line finds null and goes to the default handling.
    registeredHandler = this;
}

void MiniDumper::HandleCrash(EXCEPTION_POINTERS* exception) {
    // Taken once at the start, because PrepareDump builds the file name from it.
    crashTime = _time64(nullptr);
    exceptionPointers = exception;

    // The debug-help library beside the executable is preferred over the system's.
    HMODULE dbghelp = nullptr;
    const DWORD length = GetModuleFileNameW(nullptr, appDir, MAX_PATH);
    // Zero means the call failed and MAX_PATH means the path was cut short; in both cases the
    // library beside the executable is not tried.
    if (length > 0 && length < MAX_PATH) {
        wchar_t* slash = wcsrchr(appDir, L'\\');
        if (slash != nullptr) {
            // The name is copied before the cut, which overwrites its first character.
            // "C:\Game\launcher.exe" gives appName "launcher.exe" and appDir "C:\Game\"; the kept
            // backslash lets file names be appended directly.
            lstrcpynW(appName, slash + 1, MAX_PATH);
            slash[1] = L'\0';
            wchar_t local[MAX_PATH];
            // The strict comparison leaves room for the terminating null: with 11 characters for
            // the library name and a MAX_PATH of 260, the directory may have up to 248.
            if (wcslen(appDir) + wcslen(L"DBGHELP.DLL") < MAX_PATH) {
                lstrcpyW(local, appDir);
                lstrcatW(local, L"DBGHELP.DLL");
                dbghelp = LoadLibraryW(local);
            }
        }
    }
    if (dbghelp == nullptr)
        dbghelp = LoadLibraryW(L"DBGHELP.DLL");

    wchar_t errorText[MAX_PATH * 2] = {};
    bool showError = false;
    if (dbghelp == nullptr) {
        lstrcpyW(errorText, L"DBGHELP.DLL not found");
        showError = true;
    } else {
        auto writeDump = reinterpret_cast<MiniDumpWriteDumpFn>(
            reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
        if (writeDump == nullptr) {
            lstrcpyW(errorText, L"DBGHELP.DLL too old");
            showError = true;
        } else {
            BeforeDump();
            // Fills dumpPath for the question, the file and the error texts below; the returned
            // description is used in the question alone.
            const wchar_t* description = PrepareDump(dumpPath);
            bool write = true;
            if (!quiet) {
                wchar_t question[MAX_PATH * 4];
                wsprintfW(question,
                          L"There was an unexpected error:\n\n%s\nWould you like to save a "
                          L"diagnostic file?\n\nFilename: %s",
                          description, dumpPath);
                write = MessageBoxW(nullptr, question, nullptr, MB_YESNO) == IDYES;
            }
            if (write) {
                // CREATE_ALWAYS empties and reuses a file that already has this name.
                HANDLE file = CreateFileW(dumpPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file == INVALID_HANDLE_VALUE) {
                    wsprintfW(errorText, L"Failed to create dump file '%s' (error %d)", dumpPath,
                              static_cast<int>(GetLastError()));
                    showError = true;
                } else {
                    MINIDUMP_EXCEPTION_INFORMATION info;
                    // The filter runs on the thread that crashed, so the current thread is the one
                    // the exception belongs to.
                    info.ThreadId = GetCurrentThreadId();
                    info.ExceptionPointers = exceptionPointers;
                    // The process dumps itself, so the exception pointers are addresses in its own
                    // memory.
                    info.ClientPointers = FALSE;
                    const BOOL ok = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                              MiniDumpNormal, &info, GetUserStreams(), nullptr);
                    // Read before CloseHandle, which may replace the last error.
                    const DWORD error = GetLastError();
                    CloseHandle(file);
                    if (!ok) {
                        wsprintfW(errorText, L"Failed to save dump file to '%s' (error %d)",
                                  dumpPath, static_cast<int>(error));
                        showError = true;
                    }
                }
            }
        }
    }
    if (showError && !quiet)
        MessageBoxW(nullptr, errorText, nullptr, MB_OK);
    if (dbghelp != nullptr)
        FreeLibrary(dbghelp);
    TerminateProcess(GetCurrentProcess(), 0);
    // TerminateProcess is not declared as non-returning, so the endless loop keeps this method's
    // [[noreturn]] promise.
    for (;;)
        Sleep(INFINITE);
}

const wchar_t* LauncherMiniDumper::PrepareDump(wchar_t* path) {
    // appDir is filled before this slot runs. One file per crash, named by the crash time and the
    // process, so a second crash does not overwrite the first one's dump.
    tm local = {};
    _localtime64_s(&local, &crashTime);
    wchar_t name[64];
    // tm_year counts from 1900 and tm_mon from 0, so 130 and 0 give "203001". With a ten-digit
    // process id the name has 45 characters, which fits the buffer of 64.
    wsprintfW(name, L"launcher_crash_%04d%02d%02d_%02d%02d%02d_%lu.dmp", local.tm_year + 1900,
              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
              GetCurrentProcessId());
    // When directory and name do not fit together with the terminating null, path keeps what it
    // held.
    if (wcslen(appDir) + wcslen(name) < MAX_PATH) {
        lstrcpyW(path, appDir);
        lstrcatW(path, name);
    }
    return L"";
}
