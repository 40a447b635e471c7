// PanelWnd: the pattern every panel window around the launcher window follows.
//
// A panel is a skinned popup owned by the launcher window: no system caption, dragged by its
// skin's caption area, rounded like its skin, placed at an offset from the launcher window and
// moved with it. The launcher window creates the panels at its first paint and frees them after
// the message loop; a panel whose window is destroyed during the run frees itself and clears the
// launcher window's member that refers to it.
#pragma once

#include "ui/ui.h"

class LauncherFrameWnd;

class PanelWnd : public CWindowWnd, public INotifyUI, public IMessageFilterUI {
public:
    PanelWnd() = default;
    ~PanelWnd() override = default;

    // CWindowWnd
    UINT GetClassStyle() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

    // INotifyUI: nothing by default.
    void Notify(TNotifyUI& msg) override;
    // IMessageFilterUI: every message passes.
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // Set by the creator before the window is created.
    LauncherFrameWnd* owner = nullptr;
    CPaintManagerUI paintManager;

protected:
    // The skin file for the launcher's screen variant.
    virtual const wchar_t* SkinFile(int screenVariant) const = 0;
    // Runs after the skin is attached (page panels load their page here).
    virtual void OnSkinAttached() {}
    // WM_MOUSEACTIVATE beyond the default handling; only page panels have one.
    virtual bool HandlesMouseActivate() const { return false; }
    // Clears the launcher window's member that refers to this panel.
    virtual void ForgetInOwner() = 0;

private:
    LRESULT OnCreate();
};
