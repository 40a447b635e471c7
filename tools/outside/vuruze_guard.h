// The interface between the protection service program vuRuze.exe and its module vuRuze.dll.
#pragma once

#include <windows.h>

// Exported by vuRuze.dll (plain C names, __cdecl).
// VuRuzeGuardStart: the service is running; the module records that in "vuRuze.log" in dir
// (the service's own directory, with a trailing backslash). Returns nonzero on success.
// VuRuzeGuardStop: the service is stopping; recorded in the same log.
using VuRuzeGuardStartFn = int(__cdecl*)(const wchar_t* dir);
using VuRuzeGuardStopFn = void(__cdecl*)();
