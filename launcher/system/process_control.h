// Ending processes by executable name, with the debug privilege that opening them may need.
#pragma once

#include <windows.h>
#include <wx/string.h>

#include <functional>

// Enables SeDebugPrivilege in the token of process. True when the adjustment call succeeded, also
// when the token did not hold the privilege (ERROR_NOT_ALL_ASSIGNED).
bool EnableDebugPrivilege(HANDLE process);

// Ends every running process whose executable file name equals name exactly (case-sensitive,
// without directory, such as "qd.exe"). With wait set, waits up to 10 s for each to have ended
// and pauses 500 ms after ending at least one, so the files of the ended processes are released.
// Returns false when the process list cannot be taken, or with wait when a process was still
// running after its wait; processes that cannot be opened are passed over. Any thread.
bool KillProcessesByName(const wxString& name, bool wait);

// The same with the pause handed to pause (milliseconds) instead of Sleep; for tests.
bool KillProcessesByName(const wxString& name, bool wait, const std::function<void(DWORD)>& pause);
