// A program that arms the launcher's crash handler and then crashes on a worker thread.
#include <windows.h>

#include "launcher/mini_dumper.h"

namespace {

DWORD WINAPI CrashingWorker(void*) {
    volatile int* nowhere = nullptr;
    *nowhere = 42;
    return 0;
}

} // namespace

int main() {
    LauncherMiniDumper crashHandler;
    crashHandler.Install();
    HANDLE worker = CreateThread(nullptr, 0, CrashingWorker, nullptr, 0, nullptr);
    WaitForSingleObject(worker, INFINITE);
    // Only reached when the handler did not end the process.
    return 3;
}
