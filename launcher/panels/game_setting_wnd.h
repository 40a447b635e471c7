// UIGameSettingWnd: the modal dialog in which the player picks the game's display size, whether
// it runs full screen, and the download speed limit; only its OK button writes "resolution.ini".
#pragma once

#include <wx/string.h>

#include "ui/ui.h"

class UIGameSettingWnd : public CWindowWnd, public INotifyUI, public IMessageFilterUI {
public:
    // ownerWnd: the backdrop that opened the dialog and that closes together with it.
    explicit UIGameSettingWnd(CWindowWnd* ownerWnd);

    LPCTSTR GetWindowClassName() const override;
    UINT GetClassStyle() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;
    void Notify(TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // Binds the skin's controls and shows the current settings.
    void InitControls();

    CWindowWnd* ownerWnd;
    CPaintManagerUI paintManager;
    COptionUI* FullScreenOption = nullptr;
    COptionUI* OptionVoice = nullptr;
    COptionUI* pel800_600 = nullptr;
    COptionUI* pel1024_768 = nullptr;
    COptionUI* pel1280_800 = nullptr;
    COptionUI* pel1280_768 = nullptr;
    // The resolution chosen in the dialog ("0" to "3", or a text the settings file held).
    wxString pendingResolution;
    // The download limit chosen in the dialog (MB/s, one of kDownloadLimitChoices).
    int pendingDownloadLimit = 0;

private:
    // Re-enables the launcher's settings button and closes this dialog and its backdrop.
    void CloseWithBackdrop();
};
