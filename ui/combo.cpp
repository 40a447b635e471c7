// CComboUI and its drop-down window (a popup list of copies of the combo's rows).
#include "ui/combo.h"

#include <algorithm>
#include <cwchar>

#include "ui/paint_manager.h"
#include "ui/render.h"
#include "ui/window.h"

// The drop-down: a popup owned by the combo's window, showing one row per combo row. It closes
// when a row is chosen, when it loses activation, or when the combo goes away.
class ComboDropDownWnd : public CWindowWnd, public INotifyUI {
public:
    explicit ComboDropDownWnd(CComboUI* owner) : owner_(owner) {}

    void Open() {
        CPaintManagerUI* ownerManager = owner_->GetManager();
        RECT pos = owner_->GetPos();
        // The combo's position is in client coordinates of its window, while a WS_POPUP window is
        // placed in screen coordinates, hence the conversion.
        POINT topLeft = {pos.left, pos.bottom};
        ClientToScreen(ownerManager->GetPaintWindow(), &topLeft);
        int rows = owner_->GetCount();
        // Height of all rows plus 2 for the one-pixel border above and below, capped by
        // dropHeight_. With rows of 24 and the default cap of 150, three rows give 74, while ten
        // would need 242 and get 150.
        int height = std::min(owner_->dropHeight_, rows * owner_->look_.height + 2);
        // Windows sends WM_CREATE during this call, so Build() has already filled the list when
        // Create returns.
        Create(ownerManager->GetPaintWindow(), L"", WS_POPUP, WS_EX_TOOLWINDOW, topLeft.x,
               topLeft.y, pos.right - pos.left, height);
        if (GetHWND() == nullptr)
            return;
        ::ShowWindow(GetHWND(), SW_SHOW);
        ::SetForegroundWindow(GetHWND());
        ::SetFocus(GetHWND());
    }

    // The combo is going away: forget it and close.
    void Detach() {
        // Cleared before the window is destroyed, because destroying it sends more messages and
        // ends in OnFinalMessage, which must not reach into a combo that is being destroyed.
        // OnFinalMessage deletes this object, so nothing may follow DestroyWindow here.
        owner_ = nullptr;
        if (GetHWND() != nullptr)
            ::DestroyWindow(GetHWND());
    }

    LPCTSTR GetWindowClassName() const override { return L"ComboDropDownFrame"; }
    UINT GetClassStyle() const override { return CS_DROPSHADOW; }

    void Notify(TNotifyUI& msg) override {
        if (msg.sType == L"itemclick" && owner_ != nullptr) {
            // The owner and index are copied first, since closing leads to the deletion of this
            // object. After Close() only the locals are used. The row index fits the combo as it
            // is, because Build() copies the rows in order.
            CComboUI* owner = owner_;
            int index = static_cast<int>(msg.wParam);
            Close();
            owner->SelectItem(index);
        }
    }

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        switch (uMsg) {
        case WM_CREATE:
            // The paint manager is set up here, so this message ends here and is not passed on to
            // it.
            Build();
            return 0;
        case WM_KILLFOCUS:
            // Losing the focus or the activation closes the list, so a click elsewhere dismisses
            // it. These cases break instead of returning, and the message still goes to the paint
            // manager and then to the base class.
            Close();
            break;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE)
                Close();
            break;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE)
                Close();
            break;
        default:
            break;
        }
        LRESULT result = 0;
        if (paintManager_.MessageHandler(uMsg, wParam, lParam, result))
            return result;
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }

    void OnFinalMessage(HWND) override {
        // The combo's pointer is cleared only if it still refers to this window; after
        // CloseDropDown() it no longer does.
        if (owner_ != nullptr && owner_->dropDown_ == this)
            owner_->dropDown_ = nullptr;
        // The window owns itself once it is created, so it must be allocated with new, as
        // CComboUI::Activate does.
        delete this;
    }

private:
    // Fills the popup with new row controls that copy only the text. The combo's own rows stay
    // where they are, so closing the popup leaves them untouched.
    void Build() {
        paintManager_.Init(GetHWND());
        paintManager_.SetSharedResources(owner_->GetManager());
        auto* list = new CListUI;
        list->ItemLook() = owner_->look_;
        list->SetBkColor(owner_->dropBkColor_);
        list->SetBorderColor(owner_->dropBorderColor_);
        list->SetBorderSize(1);
        // Keeps the rows clear of the one-pixel border.
        list->SetInset(RECT{1, 1, 1, 1});
        for (int i = 0; i < owner_->GetCount(); ++i) {
            auto* row = new CListLabelElementUI;
            row->SetText(owner_->GetItemAt(i)->GetText());
            list->Add(row);
        }
        paintManager_.AttachDialog(list);
        paintManager_.AddNotifier(this);
        // Shows the current choice in the list. Notify() reacts to "itemclick" alone, so selecting
        // here cannot close the popup.
        if (owner_->curSel_ >= 0)
            list->SelectItem(owner_->curSel_);
    }

    CComboUI* owner_;
    CPaintManagerUI paintManager_;
};

CComboUI::CComboUI() = default;

CComboUI::~CComboUI() {
    // Otherwise the popup would outlive the combo and keep a pointer to it.
    CloseDropDown();
}

LPCTSTR CComboUI::GetClass() const {
    return L"ComboUI";
}

LPVOID CComboUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"Combo") == 0)
        return static_cast<CComboUI*>(this);
    return CListRowsUI::GetInterface(pstrName);
}

UINT CComboUI::GetControlFlags() const {
    return IsEnabled() ? 1u : 0u;
}

CStdString CComboUI::GetText() const {
    CStdString copy;
    if (ForwardToUiThread([&] { copy = GetText(); }))
        return copy;
    // With no valid selection the combo shows its own text_, which can serve as a prompt. The
    // upper bound matters because curSel_ can be set from an attribute without a check.
    if (curSel_ < 0 || curSel_ >= static_cast<int>(items_.size()))
        return text_;
    return items_[static_cast<size_t>(curSel_)]->GetText();
}

void CComboUI::OnSelectionMoved() {
    Invalidate();
}

void CComboUI::OnItemPressed(CListElementUI* item, const TEventUI&) {
    SelectItem(item->GetIndex());
}

bool CComboUI::Activate() {
    if (!CControlUI::Activate() || manager_ == nullptr || items_.empty())
        return false;
    // Already open counts as success and no second window is made.
    if (dropDown_ != nullptr)
        return true;
    dropDown_ = new ComboDropDownWnd(this);
    ComboDropDownWnd* dropDown = dropDown_;
    dropDown->Open();
    if (dropDown->GetHWND() == nullptr) {
        // Without a window the object is given up and dropDown_ reset, so the next click can try
        // again.
        if (dropDown_ == dropDown)
            dropDown_ = nullptr;
        delete dropDown;
        return false;
    }
    return true;
}

void CComboUI::CloseDropDown() {
    ComboDropDownWnd* dropDown = dropDown_;
    // Reset before Detach(), so IsDropDownOpen() is already false while the window is being
    // destroyed.
    dropDown_ = nullptr;
    if (dropDown != nullptr)
        dropDown->Detach();
}

void CComboUI::SetPos(RECT rc) {
    // The rows live in the drop-down; the combo itself only shows the chosen one.
    CControlUI::SetPos(rc);
}

void CComboUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
        if (IsEnabled()) {
            buttonState_ |= UISTATE_PUSHED;
            Invalidate();
            // The list opens on the press, not on the release as a button's click does.
            Activate();
        }
        return;
    case UIEVENT_BUTTONUP:
        buttonState_ &= ~UISTATE_PUSHED;
        Invalidate();
        return;
    case UIEVENT_MOUSEENTER:
        if (IsEnabled()) {
            buttonState_ |= UISTATE_HOT;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSELEAVE:
        buttonState_ &= ~UISTATE_HOT;
        Invalidate();
        return;
    case UIEVENT_SCROLLWHEEL: {
        // The wheel delta is the signed high word of wParam; without the cast to short, a turn
        // towards the user would come out as a large positive number.
        int delta = static_cast<short>(HIWORD(event.wParam));
        // One row per event, whatever the size of the delta. With nothing selected (-1), turning
        // down selects row 0, while turning up gives -2 and is refused by the range check.
        int next = curSel_ + (delta > 0 ? -1 : 1);
        if (IsEnabled() && next >= 0 && next < static_cast<int>(items_.size()))
            SelectItem(next);
        return;
    }
    default:
        CControlUI::DoEvent(event);
        return;
    }
}

// Paints the closed combo by itself instead of using the container's painting, which would draw
// the rows too.
void CComboUI::DoPaint(ui::Renderer& renderer, const RECT& rcPaint) {
    RECT overlap;
    if (!::IntersectRect(&overlap, &rcPaint, &rcItem_))
        return;
    renderer.PushClip(rcItem_);
    PaintBkColor(renderer);
    PaintBkImage(renderer);
    bool drawn = false;
    if (!IsEnabled())
        drawn = DrawImage(renderer, disabledImage_);
    else if ((buttonState_ & UISTATE_PUSHED) != 0)
        drawn = DrawImage(renderer, pushedImage_);
    else if ((buttonState_ & UISTATE_HOT) != 0)
        drawn = DrawImage(renderer, hotImage_);
    // Covers both the plain state and a state whose own image could not be drawn.
    if (!drawn)
        DrawImage(renderer, normalImage_);
    CStdString text = text_;
    if (curSel_ >= 0 && curSel_ < static_cast<int>(items_.size()))
        text = items_[static_cast<size_t>(curSel_)]->GetText();
    RECT textRect = {rcItem_.left + textPadding_.left, rcItem_.top + textPadding_.top,
                     rcItem_.right - textPadding_.right, rcItem_.bottom - textPadding_.bottom};
    renderer.DrawText(textRect, text, font_, IsEnabled() ? textColor_ : disabledTextColor_,
                      textStyle_);
    PaintBorder(renderer);
    renderer.PopClip();
}

void CComboUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr)
        return;
    // Row look attributes are tried first; they go into look_, which the drop-down copies when it
    // opens.
    if (ui::SetItemLookAttribute(look_, pstrName, pstrValue))
        return;
    std::wstring name = pstrName;
    if (name == L"dropboxsize" || name == L"dropheight") {
        SIZE size = ui::ParseSize(pstrValue);
        // The height is preferred, then the width, then the old value: {180, 200} gives 200, {180,
        // 0} gives 180, and {0, 0} changes nothing.
        dropHeight_ = size.cy > 0 ? size.cy : (size.cx > 0 ? size.cx : dropHeight_);
    } else if (name == L"normalimage") {
        normalImage_ = pstrValue;
    } else if (name == L"hotimage") {
        hotImage_ = pstrValue;
    } else if (name == L"pushedimage") {
        pushedImage_ = pstrValue;
    } else if (name == L"disabledimage") {
        disabledImage_ = pstrValue;
    } else if (name == L"font") {
        font_ = _wtoi(pstrValue);
    } else if (name == L"textcolor") {
        textColor_ = ui::ParseColor(pstrValue);
    } else if (name == L"disabledtextcolor") {
        disabledTextColor_ = ui::ParseColor(pstrValue);
    } else if (name == L"textpadding") {
        textPadding_ = ui::ParseRect(pstrValue);
    } else if (name == L"align") {
        // DT_LEFT is 0, so it is the clearing of the other two bits that makes the text left
        // aligned.
        textStyle_ &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        std::wstring value = pstrValue;
        textStyle_ |= value == L"center" ? DT_CENTER : (value == L"right" ? DT_RIGHT : DT_LEFT);
    } else if (name == L"dropbkcolor") {
        dropBkColor_ = ui::ParseColor(pstrValue);
    } else if (name == L"dropbordercolor") {
        dropBorderColor_ = ui::ParseColor(pstrValue);
    } else if (name == L"selectedid" || name == L"cursel") {
        // Stored unchecked and without a notification, since the rows may not have been added yet.
        // GetText and DoPaint check the range when they use it.
        curSel_ = _wtoi(pstrValue);
    } else {
        CContainerUI::SetAttribute(pstrName, pstrValue);
    }
}
