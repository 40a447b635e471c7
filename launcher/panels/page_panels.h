// The page panels: the left and right news panels and the top banner, each showing a web page of
// the publisher's page server in the system web browser control of its skin ("IE").
#pragma once

#include <wx/string.h>

#include "launcher/panels/panel_window.h"

// A panel whose skin hosts a web page. A click in it, or activating it with the mouse, collapses
// the launcher's server list popup.
class PagePanelWnd : public PanelWnd {
public:
    void Notify(TNotifyUI& msg) override;

protected:
    void OnSkinAttached() override;
    bool HandlesMouseActivate() const override { return true; }
    // The page for the launcher's screen variant.
    virtual wxString PageAddress(int screenVariant) const = 0;
};

class UINewsWnd : public PagePanelWnd {
public:
    LPCTSTR GetWindowClassName() const override;

protected:
    const wchar_t* SkinFile(int screenVariant) const override;
    wxString PageAddress(int screenVariant) const override;
    void ForgetInOwner() override;
};

class UINews2Wnd : public PagePanelWnd {
public:
    LPCTSTR GetWindowClassName() const override;

protected:
    const wchar_t* SkinFile(int screenVariant) const override;
    wxString PageAddress(int screenVariant) const override;
    void ForgetInOwner() override;
};

class UITopWnd : public PagePanelWnd {
public:
    LPCTSTR GetWindowClassName() const override;

protected:
    const wchar_t* SkinFile(int screenVariant) const override;
    wxString PageAddress(int screenVariant) const override;
    void ForgetInOwner() override;
};
