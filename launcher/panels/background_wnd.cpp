// UIBackGroundWnd: the modal backdrop of the game settings dialog.
#include "launcher/panels/background_wnd.h"

#include "launcher/panels/game_setting_wnd.h"
#include "launcher/launcher.h"

// Opens the game settings dialog as soon as the backdrop's own window is initialised. Notify stays
// inside ShowModal while the dialog is open, and the dialog's buttons close the backdrop too.
LPCTSTR UIBackGroundWnd::GetWindowClassName() const { return L"UIBackGround"; }

const wchar_t* UIBackGroundWnd::SkinFile(int) const { return L"backGround.xml"; }

void UIBackGroundWnd::Notify(TNotifyUI& msg) {
    if (msg.sType != L"windowinit")
        return;
    // Not deleted here: the dialog deletes itself in OnFinalMessage.
    auto* dialog = new UIGameSettingWnd(this);
    if (owner != nullptr && owner->gameSetBtn != nullptr)
        owner->gameSetBtn->SetEnabled(false);
    dialog->Create(m_hWnd, L"",
                   WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS |
                       WS_CLIPCHILDREN,
                   0, 0, 0, 0, 0);
    dialog->CenterWindow();
    dialog->ShowModal();
}
