// CListUI and its rows: row look, selection, "itemclick"/"itemselect", scrolling into view.
#include "ui/list.h"

#include <cwchar>

#include "ui/paint_manager.h"
#include "ui/render.h"

namespace ui {

// Changes look and returns true for a name it knows; false tells the caller to try the name
// elsewhere. Both strings must be non-null, as they are copied before any test.
bool SetItemLookAttribute(ListItemLook& look, LPCTSTR pstrName, LPCTSTR pstrValue) {
    std::wstring name = pstrName;
    std::wstring value = pstrValue;
    if (name == L"itemheight") {
        look.height = _wtoi(pstrValue);
    } else if (name == L"itemfont") {
        look.font = _wtoi(pstrValue);
    } else if (name == L"itemalign") {
        // The old alignment bits go first so that only one remains; anything but "center" and
        // "right" means left.
        look.textStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        look.textStyle |= value == L"center" ? DT_CENTER : (value == L"right" ? DT_RIGHT : DT_LEFT);
    } else if (name == L"itemtextpadding") {
        look.textPadding = ParseRect(pstrValue);
    } else if (name == L"itemtextcolor") {
        look.textColor = ParseColor(pstrValue);
    } else if (name == L"itembkcolor") {
        look.bkColor = ParseColor(pstrValue);
    } else if (name == L"itemhottextcolor") {
        look.hotTextColor = ParseColor(pstrValue);
    } else if (name == L"itemhotbkcolor") {
        look.hotBkColor = ParseColor(pstrValue);
    } else if (name == L"itemselectedtextcolor") {
        look.selectedTextColor = ParseColor(pstrValue);
    } else if (name == L"itemselectedbkcolor") {
        look.selectedBkColor = ParseColor(pstrValue);
    } else if (name == L"itemdisabledtextcolor") {
        look.disabledTextColor = ParseColor(pstrValue);
    } else if (name == L"itemimage") {
        look.image = pstrValue;
    } else if (name == L"itemhotimage") {
        look.hotImage = pstrValue;
    } else if (name == L"itemselectedimage") {
        look.selectedImage = pstrValue;
    } else {
        return false;
    }
    return true;
}

} // namespace ui

// ---- CListElementUI ----

LPCTSTR CListElementUI::GetClass() const {
    return L"ListElementUI";
}

LPVOID CListElementUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"ListItem") == 0)
        return this;
    return CControlUI::GetInterface(pstrName);
}

UINT CListElementUI::GetControlFlags() const {
    return 0;
}

// Changes only this row's own flag and look; the other rows and the list's current selection are
// left as they are. When the call is forwarded, done brings the result back from the UI thread.
bool CListElementUI::Select(bool bSelect) {
    bool done = false;
    if (ForwardToUiThread([&] { done = Select(bSelect); }))
        return done;
    // Already in the wanted state counts as success and costs no repaint.
    if (selected_ == bSelect)
        return true;
    selected_ = bSelect;
    Invalidate();
    return true;
}

// The row's own fixed height wins over the list's "itemheight". With itemheight 24, a row without
// a height gets 24 and one fixed at 40 stays 40. A row with neither a height nor an owner stays at
// 0.
SIZE CListElementUI::EstimateSize(SIZE) {
    SIZE size = cxyFixed_;
    if (size.cy == 0 && owner_ != nullptr)
        size.cy = owner_->GetItemLook().height;
    return size;
}

void CListElementUI::SetVisible(bool bVisible) {
    CControlUI::SetVisible(bVisible);
}

void CListElementUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
        // OnEvent handlers have seen the press already (CControlUI::Event); now the owner selects.
        if (IsEnabled() && owner_ != nullptr)
            owner_->OnItemPressed(this, event);
        return;
    case UIEVENT_MOUSEENTER:
        if (IsEnabled()) {
            hot_ = true;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSELEAVE:
        // Does not ask IsEnabled, so a row disabled under the mouse still loses its hot state when
        // the mouse leaves.
        if (hot_) {
            hot_ = false;
            Invalidate();
        }
        return;
    default:
        CControlUI::DoEvent(event);
        return;
    }
}

// ---- CListLabelElementUI ----

LPCTSTR CListLabelElementUI::GetClass() const {
    return L"ListLabelElementUI";
}

LPVOID CListLabelElementUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"ListLabelElement") == 0)
        return this;
    return CListElementUI::GetInterface(pstrName);
}

// Paints from back to front: background colour, state colour and image, the row's own image, text,
// border. The row's look comes from its owner, so a change there reaches every row without a look
// of its own to update.
void CListLabelElementUI::DoPaint(ui::Renderer& renderer, const RECT& rcPaint) {
    RECT overlap;
    if (!::IntersectRect(&overlap, &rcPaint, &rcItem_))
        return;
    // Stands in for rows without an owner; being static, it is built once and the reference below
    // stays valid.
    static const ListItemLook kDefaultLook;
    const ListItemLook& look = owner_ != nullptr ? owner_->GetItemLook() : kDefaultLook;
    renderer.PushClip(rcItem_);
    // A colour of 0 counts as not set, so the row's own background is used only when it has one.
    renderer.FillRect(rcItem_, bkColor_ != 0 ? bkColor_ : look.bkColor);
    DWORD textColor = look.textColor;
    // The order of the tests ranks the states: disabled beats selected, and selected beats hot. A
    // disabled row gets no image from the look.
    if (!IsEnabled()) {
        textColor = look.disabledTextColor;
    } else if (selected_) {
        renderer.FillRect(rcItem_, look.selectedBkColor);
        // When the state's image is not drawn, the normal row image takes its place.
        if (!DrawImage(renderer, look.selectedImage))
            DrawImage(renderer, look.image);
        // 0 means no special colour, and the normal text colour chosen above stays.
        if (look.selectedTextColor != 0)
            textColor = look.selectedTextColor;
    } else if (hot_) {
        renderer.FillRect(rcItem_, look.hotBkColor);
        if (!DrawImage(renderer, look.hotImage))
            DrawImage(renderer, look.image);
        if (look.hotTextColor != 0)
            textColor = look.hotTextColor;
    } else {
        DrawImage(renderer, look.image);
    }
    DrawImage(renderer, bkImage_);
    RECT text = {rcItem_.left + look.textPadding.left, rcItem_.top + look.textPadding.top,
                 rcItem_.right - look.textPadding.right, rcItem_.bottom - look.textPadding.bottom};
    renderer.DrawText(text, text_, look.font, textColor, look.textStyle);
    // Drawn after the text so that the border stays on top, and before PopClip so that it cannot
    // leave the row.
    PaintBorder(renderer);
    renderer.PopClip();
}

// ---- CListUI ----

CListUI::CListUI() {
    // Scrolling is on from the start, which EnsureVisible depends on to bring rows into view.
    vScroll_ = true;
}

LPCTSTR CListUI::GetClass() const {
    return L"ListUI";
}

LPVOID CListUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"List") == 0)
        return static_cast<CListUI*>(this);
    return CListRowsUI::GetInterface(pstrName);
}

// A negative index means that nothing is selected, so there is no row to scroll to.
void CListUI::OnSelectionMoved() {
    if (curSel_ >= 0)
        EnsureVisible(curSel_);
}

void CListUI::OnItemPressed(CListElementUI* item, const TEventUI&) {
    // Read before SelectItem, because a selection handler may change the rows and with them this
    // row's index.
    int index = item->GetIndex();
    if (manager_ == nullptr) {
        SelectItem(index);
        return;
    }
    // Selecting can run handlers that close the window. The weak token shows whether the manager
    // still exists; once it has expired, neither manager_ nor any other member may be touched.
    std::weak_ptr<int> alive = manager_->GetAliveToken();
    SelectItem(index);
    // Sent after the selection, so a handler of "itemclick" already finds the clicked row
    // selected.
    if (!alive.expired())
        manager_->SendNotify(item, L"itemclick", static_cast<WPARAM>(index));
}

void CListUI::EnsureVisible(int iIndex) {
    if (ForwardToUiThread([&] { EnsureVisible(iIndex); }))
        return;
    if (iIndex < 0 || iIndex >= static_cast<int>(items_.size()))
        return;
    // Row positions are valid only after a layout. Without this, a row added or resized just
    // before would be measured at its old place.
    if (manager_ != nullptr)
        manager_->UpdateLayout();
    const RECT& itemPos = items_[iIndex]->GetPos();
    // The visible band is the list's rectangle less its inset, in the same coordinates as the row
    // positions.
    int top = rcItem_.top + rcInset_.top;
    int bottom = rcItem_.bottom - rcInset_.bottom;
    // Scrolls by just the hidden part and leaves a fully visible row alone. With top 100, a row at
    // 80 and scrollY_ 50, the new position is 30; with bottom 300 and a row ending at 324 it is
    // 74. A row that sticks out on both sides is aligned at its top.
    if (itemPos.top < top)
        SetScrollPos(scrollY_ - (top - itemPos.top));
    else if (itemPos.bottom > bottom)
        SetScrollPos(scrollY_ + (itemPos.bottom - bottom));
}

void CListUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr)
        return;
    // Row look names are tried first and do not reach the layout class. They ask for a new layout
    // and not just a repaint, since "itemheight" moves the rows.
    if (ui::SetItemLookAttribute(look_, pstrName, pstrValue)) {
        NeedUpdate();
        return;
    }
    CVerticalLayoutUI::SetAttribute(pstrName, pstrValue);
}
