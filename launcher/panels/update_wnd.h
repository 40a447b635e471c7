// UIUpdateWnd: the update panel: installed version, update progress, and the server pick.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "launcher/serverlist/server_list.h"
#include "ui/ui.h"

#include <wx/string.h>

class UIServerListWnd;
class UIUpdateWnd;

// What the update panel asks of the launcher window it belongs to. The window implements it, so
// the panel needs nothing of the window's own header. UI thread.
class UpdatePanelHost {
public:
    // The game directory, ending with a separator.
    virtual wxString GameDirectory() const = 0;
    // The server list file in the game directory; empty while there is none.
    virtual CStdString ServerListFileName() const = 0;
    // The server list popup, or null.
    virtual UIServerListWnd* ServerListPopup() const = 0;
    // The screen variant whose skin the panels use (0, 1 or 2).
    virtual int ScreenVariant() const = 0;
    // Enter Game is enabled once a complete server is picked.
    virtual void SetEnterGameEnabled(bool enabled) = 0;
    // Hides the server list popup when it is open.
    virtual void CollapseServerList() = 0;
    // The panel's window is gone: the host no longer refers to it.
    virtual void ForgetUpdatePanel(const UIUpdateWnd* panel) = 0;

protected:
    ~UpdatePanelHost() = default;
};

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
    // UI thread: the line under the bar about the download under way (empty: none); see
    // LauncherFrameWnd::ShowTransferStatus.
    void SetTransferText(const std::wstring& text);
    // Any thread: the installed-version text.
    void SetVersionText(const CStdString& text);

    // Shows the installed version, parses the server list named by the launcher's serverListFile,
    // shows area 0 in the popup and restores the pick. Runs on the UI thread (a worker's call is
    // handed over to it). False when the list cannot be parsed or area 0 cannot be shown.
    bool LoadServers();
    // The same with a list already read (on whichever thread read it). UI thread.
    bool LoadServers(ServerListFile list);
    // Reads the launcher's serverListFile into areas: false when there is no file name or the
    // file is not a usable list (areas and popup keep what they held); true when it was read, and
    // also when its root is another element (then nothing changes). UI thread.
    bool ParseServerList();
    // Fills the popup's list with the servers of area index (each row's tag is its ServerEntry).
    // True when index is the area already shown or its servers were put in; false when there is
    // no popup, no such area or no server in it (the list is then empty). UI thread.
    bool ShowServerArea(int index);
    // Handler of every server row's events: a press picks the row's server, saves it in qd.ini and
    // enables Enter Game. Always true. UI thread.
    static bool OnServerItemEvent(void* event);
    // The first server of the first area, or null. UI thread.
    const ServerEntry* FirstServer() const;

    // Set before the window is created.
    UpdatePanelHost* owner = nullptr;
    CPaintManagerUI paintManager;
    CControlUI* curVersionTxt = nullptr;
    CControlUI* progressTxt = nullptr;
    CProgressUI* progressCtrl = nullptr;
    COptionUI* serverBtn = nullptr;
    CControlUI* progressImg = nullptr;
    CControlUI* transferTxt = nullptr;

    // The parsed server list, in file order, and the area the popup shows (-1: none). Read and
    // replaced on the UI thread only; the popup's rows point into it.
    std::vector<AreaEntry> areas;
    int shownArea = -1;

private:
    LRESULT OnCreate();
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
    // Takes a read list as areas (emptying the popup first); see ParseServerList.
    bool AdoptServerList(ServerListFile list);
    // Restores the pick from qd.ini's stored server and saves or clears it.
    void RestorePick();
    void ShowInstalledVersion();
    // The popup's list control, or null.
    CListUI* PopupList() const;
    // Marks the popup's row of the picked server, if the popup shows it.
    void MarkPickedRow();
    void RelayoutPopup();
};

// The server pick: the address, port, chargeIp and sid of the chosen server. Complete when none
// is empty. Written on the UI thread (the list's restore and a click on a server row); both may be
// asked from any thread.
struct ServerPick {
    CStdString address;
    CStdString port;
    CStdString chargeIp;
    CStdString sid;
};
ServerPick CurrentServerPick();
bool IsServerPickComplete();
