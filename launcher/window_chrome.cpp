// The self-drawn frame shared by the launcher window and its panels: caption drag and outline.
#include "launcher/window_chrome.h"

#include "ui/ui.h"

// Lets a window without a system caption be dragged and shaped by the values its paint manager
// holds. The functions keep no state between calls: hit testing and the outline read the window's
// current rectangle each time, so a resize needs a fresh region.
LRESULT CaptionHitTest(HWND window, CPaintManagerUI& paintManager, LPARAM lParam,
                       std::initializer_list<const wchar_t*> notDraggable) {
    // Screen coordinates are signed: left of the primary monitor, a low word of 0xFFF6 must give
    // -10, not 65526.
    POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ScreenToClient(window, &pt);
    RECT client;
    GetClientRect(window, &client);
    const RECT caption = paintManager.GetCaptionRect();
    // The caption's left and right are insets from the client edges, while top and bottom are
    // plain y positions: with a client width of 800 and right = 60, x = 740 is already outside.
    if (pt.x < client.left + caption.left || pt.x >= client.right - caption.right ||
        pt.y < caption.top || pt.y >= caption.bottom)
        return HTCLIENT;
    CControlUI* control = paintManager.FindControl(pt);
    if (control == nullptr)
        return HTCLIENT;
    for (const wchar_t* className : notDraggable) {
        if (wcscmp(control->GetClass(), className) == 0)
            return HTCLIENT;
    }
    return HTCAPTION;
}

void SetRoundedRegion(HWND window, CPaintManagerUI& paintManager) {
    const SIZE corner = paintManager.GetRoundCorner();
    if (IsIconic(window) || (corner.cx == 0 && corner.cy == 0))
        return;
    RECT rc;
    GetWindowRect(window, &rc);
    // A window region is measured from the window's own top-left corner, not the screen's.
    OffsetRect(&rc, -rc.left, -rc.top);
    // The region leaves out its right and bottom edges, so a width of 800 is passed as 801.
    rc.right++;
    rc.bottom++;
    HRGN region = CreateRoundRectRgn(rc.left, rc.top, rc.right, rc.bottom, corner.cx, corner.cy);
    SetWindowRgn(window, region, TRUE);
}

void DropSystemCaption(HWND window) {
    LONG style = GetWindowLongW(window, GWL_STYLE);
    // WS_CAPTION includes the WS_BORDER bit, so the thin border goes too.
    style &= ~WS_CAPTION;
    style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    SetWindowLongW(window, GWL_STYLE, style);
}
