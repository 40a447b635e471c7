// The launcher's entry point: start-up, the message loop and the teardown.
#include <windows.h>

#include "launcher/main_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    if (FAILED(CoInitialize(nullptr)))
        return 0;
    CreateMainWindow(instance, L"Quenda游戏");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    CoUninitialize();
    return 0;
}
