// PanelWnd: the pattern every panel window around the launcher window follows.
#include "launcher/panels/panel_window.h"

#include "launcher/launcher.h"
#include "launcher/window_chrome.h"

// Runs the life of a skinned popup window. WM_CREATE strips the caption, binds the paint manager,
// attaches the skin and then calls OnSkinAttached. Later messages go through HandleMessage, where
// a case that returns ends the message and one that breaks hands it to the paint manager and then
// to CWindowWnd. Destruction ends in OnFinalMessage, which frees the object, so nothing may touch
// it afterwards.
UINT PanelWnd::GetClassStyle() const {
    return CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS;
}

void PanelWnd::OnFinalMessage(HWND) {
    paintManager.RemovePreMessageFilter(this);
    ForgetInOwner();
    delete this;
}

void PanelWnd::Notify(TNotifyUI&) {}

LRESULT PanelWnd::MessageHandler(UINT, WPARAM, LPARAM, bool&) { return 0; }

LRESULT PanelWnd::OnCreate() {
    DropSystemCaption(m_hWnd);
    paintManager.Init(m_hWnd);
    paintManager.AddPreMessageFilter(this);
    CDialogBuilder builder;
    const int variant = owner != nullptr ? owner->screenVariant : 0;
    CControlUI* root = builder.Create(SkinFile(variant), nullptr, nullptr, &paintManager, nullptr);
    // OnSkinAttached below runs even when the skin gave no root, so overrides must cope with
    // controls that are not found.
    if (root != nullptr)
        paintManager.AttachDialog(root);
    paintManager.AddNotifier(this);
    OnSkinAttached();
    return 0;
}

LRESULT PanelWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_CREATE:
        return OnCreate();
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
        return 0;
    case WM_NCACTIVATE:
        // A minimised window gets the default handling. Otherwise deactivation (wParam 0) answers
        // 1, which lets it proceed without a standard caption being redrawn.
        if (IsIconic(m_hWnd))
            break;
        return wParam == 0 ? 1 : 0;
    case WM_NCHITTEST:
        return CaptionHitTest(m_hWnd, paintManager, lParam, {L"ButtonUI"});
    case WM_SIZE:
        SetRoundedRegion(m_hWnd, paintManager);
        break;
    case WM_MOUSEACTIVATE:
        if (HandlesMouseActivate()) {
            const LRESULT result = CWindowWnd::HandleMessage(uMsg, wParam, lParam);
            if (owner != nullptr)
                owner->CollapseServerList();
            return result;
        }
        break;
    default:
        break;
    }
    LRESULT result = 0;
    if (paintManager.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}
