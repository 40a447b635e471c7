// A debug-help library without MiniDumpWriteDump, to show which library the crash handler loads.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI SymInitialize(HANDLE, PCSTR, BOOL) { return TRUE; }
