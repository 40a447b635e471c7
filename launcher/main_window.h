// The launcher's main window (skeleton until the skinned-window layer lands).
#pragma once

#include <windows.h>

// Creates the 800 x 572 launcher window with the given title, centred on the screen.
HWND CreateMainWindow(HINSTANCE instance, const wchar_t* title);
