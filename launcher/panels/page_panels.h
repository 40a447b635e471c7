// The page panels: the left and right news panels and the top banner, each showing a web page of
// the publisher's page server in the system web browser control of its skin ("IE").
#pragma once

#include <wx/string.h>

#include "launcher/panels/page_load_watch.h"
#include "launcher/panels/panel_window.h"

// A panel whose skin hosts a web page. A click in it, or activating it with the mouse, collapses
// the launcher's server list popup.
//
// The browser stays hidden until its page has loaded. A page that cannot be shown (no browser,
// a failed navigation, nothing loaded within PageTimeoutMs) gives way to the skin's offline face
// ("OfflineFace"), so the panel never shows an empty white box; see PageLoadWatch. Everything
// here runs on the UI thread: the browser calls its event listener there, and the timeout is a
// timer of the panel's window.
class PagePanelWnd : public PanelWnd {
public:
    static constexpr UINT PageTimeoutMs = 5000;

    ~PagePanelWnd() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void Notify(TNotifyUI& msg) override;

    // What the panel shows now.
    PageFace face() const { return watch_.face(); }

protected:
    void OnSkinAttached() override;
    bool HandlesMouseActivate() const override { return true; }
    // The page for the launcher's screen variant.
    virtual wxString PageAddress(int screenVariant) const = 0;
    // An event of the browser (DWebBrowserEvents2), as its connection point delivers it.
    void OnBrowserEvent(DISPID id, const DISPPARAMS& params);

private:
    bool IsTopLevel(const VARIANTARG& frame) const;
    // Shows the browser or the offline face as the watch decides.
    void ApplyFace();
    // Ends the timer and the event listener and lets the browser go (window destruction, or the
    // object freed while its window stays).
    void StopWatching();

    PageLoadWatch watch_;
    CActiveXUI* browserHost_ = nullptr;
    CControlUI* offlineFace_ = nullptr;
    // Kept for telling the top-level page's events from those of its frames.
    IUnknown* browserIdentity_ = nullptr;
    bool timerRunning_ = false;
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
