// One launcher per game directory: two launchers of the same game would download, unpack and
// record the same steps at once and leave the game on a mix of their files.
#pragma once

#include <windows.h>

#include <string>

// The lock of a game directory, held for the whole run of the launcher that took it and released
// by the system when that process ends, however it ends.
class LauncherInstanceLock {
public:
    LauncherInstanceLock() = default;
    ~LauncherInstanceLock();
    LauncherInstanceLock(const LauncherInstanceLock&) = delete;
    LauncherInstanceLock& operator=(const LauncherInstanceLock&) = delete;

    // Takes the lock of the directory (full path, with or without its trailing backslash; case
    // does not matter). Waits up to waitMs for a launcher that is ending; false when another
    // launcher of the directory still runs.
    bool Acquire(const std::wstring& directory, DWORD waitMs);

private:
    HANDLE mutex_ = nullptr;
};

// The name of the lock of a directory, in the global namespace: the same for every path that
// leads to the same folder (by its volume and file ID), whatever its spelling.
std::wstring LauncherInstanceLockName(const std::wstring& directory);

// Brings the main window of the other launcher running from the directory to the front; false
// when none is found.
bool ActivateRunningLauncher(const std::wstring& directory, const wchar_t* windowClass);
