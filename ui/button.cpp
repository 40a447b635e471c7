// CButtonUI and COptionUI: pressed/hot tracking, "click", selection and option groups.
#include "ui/button.h"

#include <cwchar>

#include "ui/paint_manager.h"
#include "ui/render.h"

// ---- CButtonUI ----

CButtonUI::CButtonUI() {
    textStyle_ = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
}

LPCTSTR CButtonUI::GetClass() const {
    return L"ButtonUI";
}

// The names are tried from the most derived class down, so a lookup for "Button" succeeds on
// derived controls too, while an unknown or null name is passed on to the label.
LPVOID CButtonUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"Button") == 0)
        return this;
    return CLabelUI::GetInterface(pstrName);
}

UINT CButtonUI::GetControlFlags() const {
    return IsEnabled() ? 1u : 0u;
}

// Common end of a click: DoEvent calls it on a release inside, and COptionUI builds its selection
// change on it. If the base refuses, no "click" is sent. A handler of "click" may destroy the
// window, so callers must not touch members afterwards unless they have checked that it still
// exists.
bool CButtonUI::Activate() {
    if (!CControlUI::Activate())
        return false;
    if (manager_ != nullptr)
        manager_->SendNotify(this, L"click");
    return true;
}

void CButtonUI::SetEnabled(bool bEnable) {
    if (ForwardToUiThread([&] { SetEnabled(bEnable); }))
        return;
    CControlUI::SetEnabled(bEnable);
    // Disabling drops a press in progress. Without UISTATE_CAPTURED the later UIEVENT_BUTTONUP is
    // ignored, so a button disabled while held down sends no "click" on release.
    if (!bEnable)
        buttonState_ &= ~(UISTATE_HOT | UISTATE_PUSHED | UISTATE_CAPTURED);
}

// UISTATE_CAPTURED records that the press began on this button and lasts until release;
// UISTATE_PUSHED says the mouse is over it right now. Press inside, drag out, release: PUSHED is
// set, then cleared, and the release only ends the capture. Dragging back in before the release
// sets PUSHED again and the release counts as a click.
void CButtonUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    // The second press of a quick double click arrives as UIEVENT_DBLCLICK instead of
    // UIEVENT_BUTTONDOWN. Treating both alike makes two fast clicks send two "click"
    // notifications.
    case UIEVENT_DBLCLICK:
        if (IsEnabled() && ::PtInRect(&rcItem_, event.ptMouse)) {
            buttonState_ |= UISTATE_PUSHED | UISTATE_CAPTURED;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEMOVE:
        if ((buttonState_ & UISTATE_CAPTURED) != 0) {
            UINT old = buttonState_;
            if (::PtInRect(&rcItem_, event.ptMouse))
                buttonState_ |= UISTATE_PUSHED;
            else
                buttonState_ &= ~UISTATE_PUSHED;
            // Repaint only when the mouse crosses the edge, not on each move inside or outside.
            if (old != buttonState_)
                Invalidate();
        }
        return;
    case UIEVENT_BUTTONUP:
        if ((buttonState_ & UISTATE_CAPTURED) != 0) {
            bool inside = ::PtInRect(&rcItem_, event.ptMouse) != FALSE;
            // The state is reset before Activate(), so handlers of "click" find the button
            // released.
            buttonState_ &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
            Invalidate();
            // Last: the "click" handler may close the window.
            if (inside)
                Activate();
        }
        return;
    case UIEVENT_MOUSEENTER:
        if (IsEnabled()) {
            buttonState_ |= UISTATE_HOT;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSELEAVE:
        // Tests the bit rather than IsEnabled(), so the hot state can be cleared whatever the
        // button's enabled state is.
        if ((buttonState_ & UISTATE_HOT) != 0) {
            buttonState_ &= ~UISTATE_HOT;
            Invalidate();
        }
        return;
    case UIEVENT_SETCURSOR:
        ::SetCursor(::LoadCursorW(nullptr, IsEnabled() ? IDC_HAND : IDC_ARROW));
        return;
    default:
        CLabelUI::DoEvent(event);
        return;
    }
}

// Makes a getter and setter pair for one image string. The lambdas capture by reference and the
// getter returns copy straight after, so both rely on ForwardToUiThread having run the lambda
// before it returns true. The setter copies the caller's text into image first, which keeps the
// forwarded call independent of the raw pointer.
#define IMAGE_ACCESSORS(Class, Name, member)                                                       \
    CStdString Class::Get##Name() const {                                                          \
        CStdString copy;                                                                           \
        if (ForwardToUiThread([&] { copy = member; }))                                             \
            return copy;                                                                           \
        return member;                                                                             \
    }                                                                                              \
    void Class::Set##Name(LPCTSTR pStrImage) {                                                     \
        CStdString image(pStrImage);                                                               \
        if (ForwardToUiThread([&] { Set##Name(image); }))                                          \
            return;                                                                                \
        member = image;                                                                            \
        Invalidate();                                                                              \
    }

IMAGE_ACCESSORS(CButtonUI, NormalImage, normalImage_)
IMAGE_ACCESSORS(CButtonUI, HotImage, hotImage_)
IMAGE_ACCESSORS(CButtonUI, PushedImage, pushedImage_)
IMAGE_ACCESSORS(CButtonUI, DisabledImage, disabledImage_)
IMAGE_ACCESSORS(COptionUI, SelectedImage, selectedImage_)
IMAGE_ACCESSORS(COptionUI, SelectedHotImage, selectedHotImage_)

#undef IMAGE_ACCESSORS

void CButtonUI::SetHotTextColor(DWORD dwArgb) {
    if (ForwardToUiThread([&] { SetHotTextColor(dwArgb); }))
        return;
    hotTextColor_ = dwArgb;
    Invalidate();
}

void CButtonUI::SetPushedTextColor(DWORD dwArgb) {
    if (ForwardToUiThread([&] { SetPushedTextColor(dwArgb); }))
        return;
    pushedTextColor_ = dwArgb;
    Invalidate();
}

void CButtonUI::SetHotBkColor(DWORD dwArgb) {
    if (ForwardToUiThread([&] { SetHotBkColor(dwArgb); }))
        return;
    hotBkColor_ = dwArgb;
    Invalidate();
}

void CButtonUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr)
        return;
    // A std::wstring makes == compare the characters; comparing the raw pointers would compare
    // addresses.
    std::wstring name = pstrName;
    if (name == L"normalimage")
        SetNormalImage(pstrValue);
    else if (name == L"hotimage")
        SetHotImage(pstrValue);
    else if (name == L"pushedimage")
        SetPushedImage(pstrValue);
    else if (name == L"disabledimage")
        SetDisabledImage(pstrValue);
    else if (name == L"hottextcolor")
        SetHotTextColor(ui::ParseColor(pstrValue));
    else if (name == L"pushedtextcolor")
        SetPushedTextColor(ui::ParseColor(pstrValue));
    else if (name == L"hotbkcolor")
        SetHotBkColor(ui::ParseColor(pstrValue));
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

void CButtonUI::PaintBkColor(ui::Renderer& renderer) {
    // A hot colour of 0 means none is set, so the label's own background is used, as it is for a
    // disabled button.
    if (IsEnabled() && (buttonState_ & UISTATE_HOT) != 0 && hotBkColor_ != 0)
        renderer.FillRect(rcItem_, hotBkColor_);
    else
        CLabelUI::PaintBkColor(renderer);
}

// Each state tries its own image and falls back to the normal one when DrawImage returns false. A
// pushed button without a pushed image goes straight to the normal image, even if it is also hot
// and has a hot image.
void CButtonUI::PaintStatusImage(ui::Renderer& renderer) {
    if (!IsEnabled()) {
        if (DrawImage(renderer, disabledImage_))
            return;
    } else if ((buttonState_ & UISTATE_PUSHED) != 0) {
        if (DrawImage(renderer, pushedImage_))
            return;
    } else if ((buttonState_ & UISTATE_HOT) != 0) {
        if (DrawImage(renderer, hotImage_))
            return;
    }
    DrawImage(renderer, normalImage_);
}

void CButtonUI::PaintText(ui::Renderer& renderer) {
    DWORD color = textColor_;
    if (!IsEnabled())
        color = disabledTextColor_;
    else if ((buttonState_ & UISTATE_PUSHED) != 0 && pushedTextColor_ != 0)
        color = pushedTextColor_;
    else if ((buttonState_ & UISTATE_HOT) != 0 && hotTextColor_ != 0)
        color = hotTextColor_;
    DrawLabelText(renderer, color);
}

// ---- COptionUI ----

COptionUI::~COptionUI() {
    // The manager's group list holds plain pointers that Selected() walks through, so an option
    // has to leave it before it dies.
    if (manager_ != nullptr && !group_.IsEmpty())
        manager_->RemoveOptionGroup(group_, this);
}

LPCTSTR COptionUI::GetClass() const {
    return L"OptionUI";
}

LPVOID COptionUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"Option") == 0)
        return this;
    return CButtonUI::GetInterface(pstrName);
}

void COptionUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    // Leave the old manager's group while manager_ still points to it; the base call below
    // replaces manager_.
    if (manager_ != nullptr && manager_ != pManager && !group_.IsEmpty())
        manager_->RemoveOptionGroup(group_, this);
    CButtonUI::SetManager(pManager, pParent, bInit);
    // Joining needs the new manager, so it comes after the base call. With bInit false the option
    // is not registered in its group here.
    if (bInit && manager_ != nullptr && !group_.IsEmpty()) {
        manager_->AddOptionGroup(group_, this);
        // Only one option of a group starts selected: the first one the skin marks.
        if (selected_) {
            for (CControlUI* other : manager_->GetOptionGroup(group_)) {
                auto* option = static_cast<COptionUI*>(other->GetInterface(L"Option"));
                if (option != nullptr && option != this && option->IsSelected()) {
                    // Set directly instead of through Selected(false), so no "selectchanged" is
                    // sent while the controls are being set up. If A and B are both marked and A
                    // joined first, B finds A selected and gives way.
                    selected_ = false;
                    break;
                }
            }
        }
    }
}

bool COptionUI::Activate() {
    if (manager_ == nullptr)
        return CButtonUI::Activate();
    // A "click" handler may close the window and destroy this option with it. The token is a
    // local, so it can be tested afterwards without reading any member.
    std::weak_ptr<int> alive = manager_->GetAliveToken();
    if (!CButtonUI::Activate())
        return false;
    if (alive.expired())
        return true;
    // The "click" handlers saw the selection as it was; now it changes.
    if (!group_.IsEmpty())
        Selected(true);
    else
        Selected(!selected_);
    return true;
}

CStdString COptionUI::GetGroup() const {
    CStdString copy;
    if (ForwardToUiThread([&] { copy = group_; }))
        return copy;
    return group_;
}

void COptionUI::SetGroup(LPCTSTR pStrGroupName) {
    CStdString group(pStrGroupName);
    if (ForwardToUiThread([&] { SetGroup(group); }))
        return;
    if (group_ == group)
        return;
    // Unregister under the old name before group_ is overwritten, or the entry in the old group
    // could no longer be found by name.
    if (manager_ != nullptr && !group_.IsEmpty())
        manager_->RemoveOptionGroup(group_, this);
    group_ = group;
    if (manager_ != nullptr && !group_.IsEmpty())
        manager_->AddOptionGroup(group_, this);
}

// Selecting B while A is selected marks B, then calls Selected(false) on A, which sends
// "selectchanged" for A, and last sends it for B. A handler called for A therefore already sees B
// as selected.
void COptionUI::Selected(bool bSelected) {
    if (ForwardToUiThread([&] { Selected(bSelected); }))
        return;
    // Besides avoiding empty notifications, this ends the work at once for the group members that
    // are not selected.
    if (selected_ == bSelected)
        return;
    selected_ = bSelected;
    Invalidate();
    // Without a manager there is no group list and nobody to notify. The bare flag is kept, and
    // SetManager settles it against the group later.
    if (manager_ == nullptr)
        return;
    // Deselecting does not enter the loop, so the Selected(false) calls below cannot set off
    // further rounds through the group.
    if (selected_ && !group_.IsEmpty()) {
        for (CControlUI* other : manager_->GetOptionGroup(group_)) {
            auto* option = static_cast<COptionUI*>(other->GetInterface(L"Option"));
            if (option != nullptr && option != this)
                option->Selected(false);
        }
    }
    manager_->SendNotify(this, L"selectchanged");
}

void COptionUI::SetSelectedTextColor(DWORD dwArgb) {
    if (ForwardToUiThread([&] { SetSelectedTextColor(dwArgb); }))
        return;
    selectedTextColor_ = dwArgb;
    Invalidate();
}

void COptionUI::SetSelectedBkColor(DWORD dwArgb) {
    if (ForwardToUiThread([&] { SetSelectedBkColor(dwArgb); }))
        return;
    selectedBkColor_ = dwArgb;
    Invalidate();
}

void COptionUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr)
        return;
    std::wstring name = pstrName;
    if (name == L"group")
        SetGroup(pstrValue);
    else if (name == L"selected")
        Selected(ui::ParseBool(pstrValue));
    else if (name == L"selectedimage")
        SetSelectedImage(pstrValue);
    else if (name == L"selectedhotimage")
        SetSelectedHotImage(pstrValue);
    else if (name == L"selectedtextcolor")
        SetSelectedTextColor(ui::ParseColor(pstrValue));
    else if (name == L"selectedbkcolor")
        SetSelectedBkColor(ui::ParseColor(pstrValue));
    else
        CButtonUI::SetAttribute(pstrName, pstrValue);
}

void COptionUI::PaintBkColor(ui::Renderer& renderer) {
    // The selected colour goes before the hot one and also applies to a disabled option; 0 means
    // none is set.
    if (selected_ && selectedBkColor_ != 0)
        renderer.FillRect(rcItem_, selectedBkColor_);
    else
        CButtonUI::PaintBkColor(renderer);
}

void COptionUI::PaintStatusImage(ui::Renderer& renderer) {
    // A selected option tries its selected images before any of the button's, so selectedImage_
    // also wins over the pushed and disabled images. Those appear only if no selected image could
    // be drawn.
    if (selected_) {
        if (IsEnabled() && (buttonState_ & UISTATE_HOT) != 0 &&
            DrawImage(renderer, selectedHotImage_))
            return;
        if (DrawImage(renderer, selectedImage_))
            return;
    }
    CButtonUI::PaintStatusImage(renderer);
}

void COptionUI::PaintText(ui::Renderer& renderer) {
    // A disabled option is left to the button code, which gives it the disabled colour even when
    // it is selected.
    if (selected_ && IsEnabled() && selectedTextColor_ != 0) {
        DrawLabelText(renderer, selectedTextColor_);
        return;
    }
    CButtonUI::PaintText(renderer);
}
