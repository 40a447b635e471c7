// MiniDumper: the process's crash handler, which writes a minidump and ends the process.
#pragma once

#include <windows.h>

#include <dbghelp.h>

#include <cstdint>

class MiniDumper {
public:
    MiniDumper();
    virtual ~MiniDumper() = default;

    // Installs the top-level exception filter and registers this object, unless a handler is
    // registered already. The registered handler runs quiet: no dialogs at all.
    void Install();

    // Slot 0: runs right before the dump is written.
    virtual void BeforeDump() {}
    // Slot 1: additional streams for the dump; none by default.
    virtual MINIDUMP_USER_STREAM_INFORMATION* GetUserStreams() { return nullptr; }
    // Slot 2: fills dumpPath and returns the error description of the question dialog. The
    // default leaves dumpPath unchanged and returns an empty text.
    virtual const wchar_t* PrepareDump(wchar_t* dumpPath) {
        (void)dumpPath;
        return L"";
    }

    // The crash handling; ends the process with exit code 0 and never returns.
    [[noreturn]] void HandleCrash(EXCEPTION_POINTERS* exception);

    EXCEPTION_POINTERS* exceptionPointers = nullptr;
    int64_t crashTime = 0;
    wchar_t dumpPath[MAX_PATH] = {};
    wchar_t appDir[MAX_PATH] = {};
    wchar_t appName[MAX_PATH] = {};
    int32_t quiet = 0;
};

// The launcher's handler: a dump named after the crash time, in the launcher directory.
class LauncherMiniDumper : public MiniDumper {
public:
    const wchar_t* PrepareDump(wchar_t* dumpPath) override;
};
