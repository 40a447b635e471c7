// vuRuze.dll: the protection module that the service program loads. It keeps a small state log
// beside itself so the demo and the tests can see that the service really ran.
#include "tools/outside/vuruze_guard.h"

#include <string>

namespace {

std::wstring logPath;

void AppendLog(const char* line) {
    if (logPath.empty())
        return;
    HANDLE file = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    char text[128];
    const int n = wsprintfA(text, "%lu %s\r\n", GetCurrentProcessId(), line);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(file);
}

} // namespace

extern "C" __declspec(dllexport) int __cdecl VuRuzeGuardStart(const wchar_t* dir) {
    if (dir == nullptr)
        return 0;
    logPath = std::wstring(dir) + L"vuRuze.log";
    AppendLog("running");
    return 1;
}

extern "C" __declspec(dllexport) void __cdecl VuRuzeGuardStop() {
    AppendLog("stopped");
}
