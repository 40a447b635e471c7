// The self-drawn frame shared by the launcher window and its panels: caption drag and outline.
#pragma once

#include <windows.h>

#include <initializer_list>

class CPaintManagerUI;

// WM_NCHITTEST of a window without a system caption: HTCAPTION when the screen point in lParam lies
// in the skin's caption area over a control whose class is none of notDraggable, else HTCLIENT.
LRESULT CaptionHitTest(HWND window, CPaintManagerUI& paintManager, LPARAM lParam,
                       std::initializer_list<const wchar_t*> notDraggable);

// WM_SIZE: gives a window that is not minimised the rounded outline of its skin (none when the
// skin's corners are 0, 0). The window owns the region afterwards.
void SetRoundedRegion(HWND window, CPaintManagerUI& paintManager);

// Clears WS_CAPTION and adds WS_CLIPSIBLINGS and WS_CLIPCHILDREN: the skin draws the frame.
void DropSystemCaption(HWND window);
