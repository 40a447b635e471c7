// The launcher's main window (skeleton until the skinned-window layer lands).
#include "launcher/main_window.h"

namespace {

// Ends the program's message loop when the window is destroyed: the quit message makes GetMessage
// return zero. Other messages get the default handling, which also turns a WM_CLOSE into the
// destruction that leads here.
LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

HWND CreateMainWindow(HINSTANCE instance, const wchar_t* title) {
    WNDCLASSW wc = {};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A class background given as a system colour is the colour's index plus one, so that index 0
    // is not taken for a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"UIMainFrame";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, L"UIMainFrame", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                800, 572, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr)
        return nullptr;
    RECT rc;
    GetWindowRect(hwnd, &rc);
    // The outer size, frame included, is centred on the primary screen: on 1920 x 1080, 800 x 572
    // lands at (560, 254).
    const int x = (GetSystemMetrics(SM_CXSCREEN) - (rc.right - rc.left)) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - (rc.bottom - rc.top)) / 2;
    SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return hwnd;
}
