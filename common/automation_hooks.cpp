// The hooks of automated runs (see automation_hooks.h): compiled with LAUNCHER_AUTOMATION_HOOKS
// for the programs of the tests, and without it, answering "not asked for", for all others.
#include "common/automation_hooks.h"

#if LAUNCHER_AUTOMATION_HOOKS

#include <string>

namespace {

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    if (n == 0 || n >= 1024)
        return {};
    return std::wstring(value, n);
}

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Appends one line to the observation file; the append is one write so lines from several
// processes or threads do not interleave.
void AppendObservation(const std::wstring& logPath, const wchar_t* text, const wchar_t* caption) {
    std::wstring body = text != nullptr ? text : L"";
    std::wstring escaped;
    for (wchar_t c : body) {
        if (c == L'\n')
            escaped += L"\\n";
        else if (c != L'\r')
            escaped += c;
    }
    const std::string line = Utf8(caption != nullptr ? caption : L"") + "\t" + Utf8(escaped) + "\n";
    HANDLE file = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

namespace automation {

bool ObservedMessageBox(const wchar_t* text, const wchar_t* caption, int* answer) {
    const std::wstring logPath = Environment(L"LAUNCHER_MESSAGEBOX_LOG");
    if (logPath.empty())
        return false;
    AppendObservation(logPath, text, caption);
    const std::wstring given = Environment(L"LAUNCHER_MESSAGEBOX_ANSWER");
    *answer = given.empty() ? IDOK : _wtoi(given.c_str());
    return true;
}

bool ServiceCommandsOff() {
    wchar_t value[8];
    return GetEnvironmentVariableW(L"LAUNCHER_NO_SERVICE_COMMANDS", value, 8) != 0;
}

} // namespace automation

#else

namespace automation {

bool ObservedMessageBox(const wchar_t*, const wchar_t*, int*) {
    return false;
}

bool ServiceCommandsOff() {
    return false;
}

} // namespace automation

#endif
