// UIUpdateWnd: the update panel: installed version, update progress, and the server pick.
#pragma once

#include <memory>
#include <vector>

#include "ui/ui.h"

class LauncherFrameWnd;
struct AreaEntry;
struct ServerEntry;

class UIUpdateWnd : public CWindowWnd, public INotifyUI {
public:
    UIUpdateWnd();
    ~UIUpdateWnd() override;

    // CWindowWnd
    LPCTSTR GetWindowClassName() const override; // "UIUpdateFrame"
    UINT GetClassStyle() const override;         // CS_DBLCLKS
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

    // INotifyUI
    void Notify(TNotifyUI& msg) override;

    // Any thread. percentage 0-100: the percentage text (whole part), the bar and the image.
    void SetProgress(float percentage);
    // Any thread. fraction 0.0-1.0 of the bar: moves the travelling image only.
    void SetProgressImage(float fraction);
    // Any thread: the progress bar's own value (no text, no image).
    void SetProgressValue(int value);
    // Any thread: the installed-version text.
    void SetVersionText(const CStdString& text);

    // Shows the installed version, parses the server list named by the launcher's serverListFile,
    // shows area 0 in the popup and restores the pick. Runs on the UI thread (a worker's call is
    // handed over to it). False when the list cannot be parsed or area 0 cannot be shown.
    bool LoadServers();

    // Set before the window is created.
    LauncherFrameWnd* owner = nullptr;
    CPaintManagerUI paintManager;
    CControlUI* curVersionTxt = nullptr;
    CControlUI* progressTxt = nullptr;
    CProgressUI* progressCtrl = nullptr;
    COptionUI* serverBtn = nullptr;
    CControlUI* progressImg = nullptr;
};

// The server pick: the address, port, chargeIp and sid of the chosen server. Complete when none
// is empty. Written and read on the UI thread; IsServerPickComplete may be asked from any thread.
struct ServerPick {
    CStdString address;
    CStdString port;
    CStdString chargeIp;
    CStdString sid;
};
ServerPick CurrentServerPick();
bool IsServerPickComplete();
