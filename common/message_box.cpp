// Message boxes of the launcher and of its patch module, with a seam that automated runs observe.
#include "common/message_box.h"

#include <mutex>

namespace {

// Guards observer: tests may install it while worker threads show boxes.
std::mutex observerLock;
MessageBoxObserver observer;

// Set in the process's environment when the launcher closes, or while it is quiet; every copy of
// this code (the launcher's and the patch module's) reads them.
const wchar_t kClosingVariable[] = L"LAUNCHER_CLOSING";
const wchar_t kQuietVariable[] = L"LAUNCHER_BOXES_QUIET";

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
    const std::string line =
        Utf8(caption != nullptr ? caption : L"") + "\t" + Utf8(escaped) + "\n";
    HANDLE file = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

void SuppressMessageBoxesForClosing() {
    SetEnvironmentVariableW(kClosingVariable, L"1");
}

void SetMessageBoxesQuiet(bool quiet) {
    SetEnvironmentVariableW(kQuietVariable, quiet ? L"1" : nullptr);
}

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    {
        std::lock_guard<std::mutex> hold(observerLock);
        if (observer)
            return observer(owner, text != nullptr ? text : L"", caption != nullptr ? caption : L"",
                            type);
    }
    if (!Environment(kClosingVariable).empty() || !Environment(kQuietVariable).empty())
        return IDOK; // the launcher is closing (nobody is left to answer), or quiet
    const std::wstring logPath = Environment(L"LAUNCHER_MESSAGEBOX_LOG");
    if (!logPath.empty()) {
        AppendObservation(logPath, text, caption);
        const std::wstring answer = Environment(L"LAUNCHER_MESSAGEBOX_ANSWER");
        return answer.empty() ? IDOK : _wtoi(answer.c_str());
    }
    return MessageBoxW(owner, text, caption, type);
}

void SetMessageBoxObserver(MessageBoxObserver newObserver) {
    std::lock_guard<std::mutex> hold(observerLock);
    observer = std::move(newObserver);
}
