// UIServerListWnd: the popup that lists the servers of one area for the player to pick from.
#include "launcher/panels/server_list_wnd.h"

#include "launcher/launcher.h"
#include "launcher/panels/update_wnd.h"

namespace {

// Keeps a popup list in step with the update panel's server button. The button's selected state
// stands for "open", so Notify and Collapse change it together with hiding the window. Relayout
// derives height and position from the row count, so it has to follow a refill of the list.
COptionUI* ServerButtonOf(LauncherFrameWnd* owner) {
    if (owner == nullptr || owner->updateWnd == nullptr)
        return nullptr;
    return owner->updateWnd->serverBtn;
}

} // namespace

LPCTSTR UIServerListWnd::GetWindowClassName() const {
    return L"UIServerListFrame";
}

const wchar_t* UIServerListWnd::SkinFile(int) const {
    return L"serverList.xml";
}

LRESULT UIServerListWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // The popup is never the active window: the update panel and the launcher window behind it
    // stay active, and a click on one of them closes the popup (see their WM_LBUTTONDOWN).
    if (uMsg == WM_MOUSEACTIVATE)
        return MA_NOACTIVATE;
    return PanelWnd::HandleMessage(uMsg, wParam, lParam);
}

void UIServerListWnd::OnSkinAttached() {
    CControlUI* list = paintManager.FindControl(L"domainlist");
    listCtrl = list != nullptr ? static_cast<CListUI*>(list->GetInterface(L"List")) : nullptr;
    anchorY = owner != nullptr ? owner->updateOffset.y : 0;
    growUp = true;
}

void UIServerListWnd::ForgetInOwner() {
    if (owner != nullptr && owner->serverListWnd == this)
        owner->serverListWnd = nullptr;
}

void UIServerListWnd::Notify(TNotifyUI& msg) {
    if (msg.sType != L"itemclick")
        return;
    if (COptionUI* serverButton = ServerButtonOf(owner)) {
        if (msg.pSender != nullptr)
            serverButton->SetText(msg.pSender->GetText());
        // The button is selected while the popup is open, so the toggle unselects it here.
        serverButton->Selected(!serverButton->IsSelected());
    }
    ShowWindow(false, true);
}

void UIServerListWnd::Relayout() {
    if (owner == nullptr || m_hWnd == nullptr)
        return;
    const int items = listCtrl != nullptr ? listCtrl->GetCount() : 0;
    const int rows = items < kMaxRows ? items : kMaxRows;
    // Eight servers give 5 rows and 5 * 27 + 4 = 139; an empty list gives 0.
    const int height = rows * kRowHeight + (items > 0 ? kMargin : 0);
    // Growing up with anchorY 400, a height of 139 puts the top at 307 and a height of 58 (two
    // rows) at 388; the bottom edge stays at 446 either way.
    owner->serverListOffset.y =
        growUp ? anchorY + kBottomBelowAnchor - height : anchorY + kTopBelowAnchor;

    RECT launcher;
    GetWindowRect(owner->GetHWND(), &launcher);
    RECT client;
    GetClientRect(m_hWnd, &client);
    // Only moves the window; ResizeClient then sets the new height and keeps the client width read
    // above.
    SetWindowPos(m_hWnd, nullptr, launcher.left + owner->serverListOffset.x,
                 launcher.top + owner->serverListOffset.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    ResizeClient(client.right - client.left, height);
}

void UIServerListWnd::Collapse() {
    COptionUI* serverButton = ServerButtonOf(owner);
    // An unselected button means the popup is closed already, so repeated calls do nothing.
    if (serverButton == nullptr || !serverButton->IsSelected())
        return;
    serverButton->Selected(false);
    ShowWindow(false, true);
}
