// Message boxes of the launcher and of its patch module, with a seam that automated runs observe.
#include "common/message_box.h"

#include "common/automation_hooks.h"

#include <mutex>
#include <string>

namespace {

// Guards observer: tests may install it while worker threads show boxes.
std::mutex observerLock;
MessageBoxObserver observer;

// Set in the process's environment when the launcher closes, or while it is quiet; every copy of
// this code (the launcher's and the patch module's) reads them. Values inherited from outside
// are cleared at the launcher's start (ClearInheritedMessageBoxState).
const wchar_t kClosingVariable[] = L"LAUNCHER_CLOSING";
const wchar_t kQuietVariable[] = L"LAUNCHER_BOXES_QUIET";

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    if (n == 0 || n >= 1024)
        return {};
    return std::wstring(value, n);
}

} // namespace

void ClearInheritedMessageBoxState() {
    SetEnvironmentVariableW(kClosingVariable, nullptr);
    SetEnvironmentVariableW(kQuietVariable, nullptr);
}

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
    int answer = IDOK;
    if (automation::ObservedMessageBox(text, caption, &answer))
        return answer; // only in the programs built for the tests
    return MessageBoxW(owner, text, caption, type);
}

void SetMessageBoxObserver(MessageBoxObserver newObserver) {
    std::lock_guard<std::mutex> hold(observerLock);
    observer = std::move(newObserver);
}
