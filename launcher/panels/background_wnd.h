// UIBackGroundWnd: the modal backdrop of the game settings dialog.
#pragma once

#include "launcher/panels/panel_window.h"

class UIBackGroundWnd : public PanelWnd {
public:
    LPCTSTR GetWindowClassName() const override;
    // "windowinit": opens the game settings dialog over the backdrop.
    void Notify(TNotifyUI& msg) override;

protected:
    const wchar_t* SkinFile(int screenVariant) const override;
    // The backdrop lives only while the settings command runs; no member refers to it.
    void ForgetInOwner() override {}
};
