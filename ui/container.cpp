// CContainerUI and the vertical and horizontal layouts: child ownership, layout, scrolling.
#include "ui/container.h"

#include <algorithm>

#include "ui/paint_manager.h"
#include "ui/render.h"

namespace {

// Pixels one notch of the mouse wheel scrolls.
const int kWheelStep = 27;
const int kScrollThumbWidth = 6;

} // namespace

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
    // The list is emptied before the children are deleted, so code run from their destructors does
    // not find half-destroyed siblings in items_.
    std::vector<CControlUI*> items;
    items.swap(items_);
    // The container owns its children only while autoDestroy_ is set; otherwise whoever added them
    // has to delete them.
    if (autoDestroy_) {
        for (CControlUI* item : items)
            delete item;
    }
}

LPCTSTR CContainerUI::GetClass() const {
    return L"ContainerUI";
}

LPVOID CContainerUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"Container") == 0)
        return this;
    return CControlUI::GetInterface(pstrName);
}

CControlUI* CContainerUI::GetItemAt(int iIndex) const {
    CControlUI* item = nullptr;
    // On a forwarded call the result comes back through the local that the lambda captured by
    // reference.
    if (ForwardToUiThread([&] { item = GetItemAt(iIndex); }))
        return item;
    if (iIndex < 0 || iIndex >= static_cast<int>(items_.size()))
        return nullptr;
    return items_[static_cast<size_t>(iIndex)];
}

int CContainerUI::GetItemIndex(CControlUI* pControl) const {
    int index = -1;
    if (ForwardToUiThread([&] { index = GetItemIndex(pControl); }))
        return index;
    auto found = std::find(items_.begin(), items_.end(), pControl);
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

bool CContainerUI::SetItemIndex(CControlUI* pControl, int iIndex) {
    bool done = false;
    if (ForwardToUiThread([&] { done = SetItemIndex(pControl, iIndex); }))
        return done;
    auto found = std::find(items_.begin(), items_.end(), pControl);
    if (found == items_.end() || iIndex < 0 || iIndex >= static_cast<int>(items_.size()))
        return false;
    // iIndex is the position after the move. In [A, B, C], moving A to 2 first leaves [B, C] and
    // then gives [B, C, A]. As iIndex is below the old count, it is at most the end of the
    // shortened list, so the insertion is valid.
    items_.erase(found);
    items_.insert(items_.begin() + iIndex, pControl);
    NeedUpdate();
    return true;
}

int CContainerUI::GetCount() const {
    int count = 0;
    if (ForwardToUiThread([&] { count = GetCount(); }))
        return count;
    return static_cast<int>(items_.size());
}

bool CContainerUI::Add(CControlUI* pControl) {
    return AddAt(pControl, -1);
}

bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
    bool done = false;
    if (ForwardToUiThread([&] { done = AddAt(pControl, iIndex); }))
        return done;
    if (pControl == nullptr)
        return false;
    // A negative index or one past the end appends, which is how Add() works with -1.
    if (iIndex < 0 || iIndex > static_cast<int>(items_.size()))
        iIndex = static_cast<int>(items_.size());
    items_.insert(items_.begin() + iIndex, pControl);
    // With a manager the new child is initialised at once. Without one it just learns its parent,
    // and the manager reaches it later through SetManager.
    if (manager_ != nullptr)
        manager_->InitControls(pControl, this);
    else
        pControl->SetManager(nullptr, this, false);
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* pControl) {
    bool done = false;
    if (ForwardToUiThread([&] { done = Remove(pControl); }))
        return done;
    auto found = std::find(items_.begin(), items_.end(), pControl);
    if (found == items_.end())
        return false;
    items_.erase(found);
    // With a manager the deletion is handed over instead of done on the spot, because Remove may
    // be called from an event handler of this very control. Without a manager the control is
    // deleted at once, so the caller's pointer is dead on return.
    if (autoDestroy_) {
        if (manager_ != nullptr)
            manager_->AddDelayedCleanup(pControl);
        else
            delete pControl;
    } else if (manager_ != nullptr) {
        // The control lives on with its owner, but the manager has to let go of it.
        manager_->ReapObjects(pControl);
    }
    NeedUpdate();
    return true;
}

bool CContainerUI::RemoveAt(int iIndex) {
    CControlUI* item = GetItemAt(iIndex);
    return item != nullptr && Remove(item);
}

void CContainerUI::RemoveAll() {
    if (ForwardToUiThread([&] { RemoveAll(); }))
        return;
    std::vector<CControlUI*> items;
    // The children are taken out before any of them is cleaned up, so calls back into this
    // container see it empty.
    items.swap(items_);
    for (CControlUI* item : items) {
        if (autoDestroy_) {
            if (manager_ != nullptr)
                manager_->AddDelayedCleanup(item);
            else
                delete item;
        } else if (manager_ != nullptr) {
            manager_->ReapObjects(item);
        }
    }
    scrollY_ = 0;
    NeedUpdate();
}

void CContainerUI::SetInset(RECT rcInset) {
    if (ForwardToUiThread([&] { SetInset(rcInset); }))
        return;
    rcInset_ = rcInset;
    NeedUpdate();
}

void CContainerUI::SetChildPadding(int iPadding) {
    if (ForwardToUiThread([&] { SetChildPadding(iPadding); }))
        return;
    childPadding_ = iPadding;
    NeedUpdate();
}

// How far the content can be scrolled, from the contentHeight_ of the last layout. Content of 500
// in a control 200 high with insets of 10 above and below leaves 180 visible and gives 320.
// Content that fits gives 0.
int CContainerUI::GetScrollRange() const {
    int visible = (rcItem_.bottom - rcItem_.top) - rcInset_.top - rcInset_.bottom;
    return std::max(0, contentHeight_ - visible);
}

void CContainerUI::SetScrollPos(int y) {
    if (ForwardToUiThread([&] { SetScrollPos(y); }))
        return;
    y = std::max(0, std::min(y, GetScrollRange()));
    if (y == scrollY_)
        return;
    scrollY_ = y;
    // Children store absolute positions, so scrolling means laying them out again with the new
    // offset in the same rectangle.
    SetPos(rcItem_);
    Invalidate();
}

void CContainerUI::EnableVScroll(bool bEnable) {
    if (ForwardToUiThread([&] { EnableVScroll(bEnable); }))
        return;
    vScroll_ = bEnable;
    if (!vScroll_)
        scrollY_ = 0;
    NeedUpdate();
}

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    // The children get pManager as an argument, because manager_ still holds the old value until
    // the base call below.
    for (CControlUI* item : items_)
        item->SetManager(pManager, this, bInit);
    CControlUI::SetManager(pManager, pParent, bInit);
}

void CContainerUI::SetVisible(bool bVisible) {
    CControlUI::SetVisible(bVisible);
}

// Lays out docked children inside the insets, shifted up by the scroll position, and then places
// the floating ones. LayoutChildren has to run before the range check, because it sets the
// contentHeight_ that GetScrollRange() reads.
void CContainerUI::SetPos(RECT rc) {
    if (ForwardToUiThread([&] { SetPos(rc); }))
        return;
    CControlUI::SetPos(rc);
    RECT content = rcItem_;
    content.left += rcInset_.left;
    content.top += rcInset_.top;
    content.right -= rcInset_.right;
    content.bottom -= rcInset_.bottom;
    // Insets larger than the control give an empty area instead of a negative size.
    if (content.right < content.left)
        content.right = content.left;
    if (content.bottom < content.top)
        content.bottom = content.top;
    RECT scrolled = content;
    OffsetRect(&scrolled, 0, -scrollY_);
    LayoutChildren(scrolled);
    // The content may have shrunk below the scroll position: lay out again at the new end.
    int range = vScroll_ ? GetScrollRange() : 0;
    // With content shrunk from 500 to 300 and 180 visible, a scroll position of 320 is pulled back
    // to 120. With scrolling off the range is 0, so any leftover offset is removed.
    if (scrollY_ > range) {
        scrollY_ = range;
        scrolled = content;
        OffsetRect(&scrolled, 0, -scrollY_);
        LayoutChildren(scrolled);
    }
    for (CControlUI* item : items_) {
        if (item->IsFloat())
            PlaceFloatChild(item);
    }
}

// Floating children are placed from the control's own corner, ignoring inset and scroll offset, so
// they stay put while the rest scrolls.
void CContainerUI::PlaceFloatChild(CControlUI* child) {
    SIZE xy = child->GetFixedXY();
    RECT rc = {rcItem_.left + xy.cx, rcItem_.top + xy.cy,
               rcItem_.left + xy.cx + child->GetFixedWidth(),
               rcItem_.top + xy.cy + child->GetFixedHeight()};
    child->SetPos(rc);
}

// The plain container lays its children over each other: each gets the same rectangle less its own
// padding, and a positive estimated width or height replaces the filled extent. The layouts
// override this to place them side by side.
void CContainerUI::LayoutChildren(RECT rc) {
    int bottom = rc.top;
    for (CControlUI* item : items_) {
        if (item->IsFloat() || !item->IsVisible())
            continue;
        RECT padding = item->GetPadding();
        RECT child = {rc.left + padding.left, rc.top + padding.top, rc.right - padding.right,
                      rc.bottom - padding.bottom};
        SIZE size = item->EstimateSize(SIZE{child.right - child.left, child.bottom - child.top});
        if (size.cx > 0)
            child.right = child.left + size.cx;
        if (size.cy > 0)
            child.bottom = child.top + size.cy;
        item->SetPos(child);
        bottom = std::max<int>(bottom, child.bottom + padding.bottom);
    }
    // Measured from rc.top, which is already shifted by the scroll offset, so the height does not
    // depend on the scroll position.
    contentHeight_ = bottom - rc.top;
}

void CContainerUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr)
        return;
    if (wcscmp(pstrName, L"inset") == 0)
        SetInset(ui::ParseRect(pstrValue));
    else if (wcscmp(pstrName, L"childpadding") == 0)
        SetChildPadding(_wtoi(pstrValue));
    else if (wcscmp(pstrName, L"vscrollbar") == 0)
        EnableVScroll(ui::ParseBool(pstrValue));
    else if (wcscmp(pstrName, L"scrollthumbcolor") == 0)
        scrollThumbColor_ = ui::ParseColor(pstrValue);
    else
        CControlUI::SetAttribute(pstrName, pstrValue);
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) {
    // Returning here leaves out the whole subtree: a child of a hidden or disabled container is
    // not found when the matching flag is set.
    if ((uFlags & UIFIND_VISIBLE) != 0 && !IsVisible())
        return nullptr;
    if ((uFlags & UIFIND_ENABLED) != 0 && !IsEnabled())
        return nullptr;
    const bool hitTest = (uFlags & UIFIND_HITTEST) != 0;
    // With UIFIND_HITTEST, pData must point to a POINT; otherwise it is simply passed through to
    // Proc.
    if (hitTest && !::PtInRect(&rcItem_, *static_cast<POINT*>(pData)))
        return nullptr;
    if ((uFlags & UIFIND_ME_FIRST) != 0 && (!hitTest || mouseEnabled_)) {
        if (CControlUI* found = Proc(this, pData))
            return found;
    }
    RECT content = {rcItem_.left + rcInset_.left, rcItem_.top + rcInset_.top,
                    rcItem_.right - rcInset_.right, rcItem_.bottom - rcInset_.bottom};
    auto visit = [&](CControlUI* item) -> CControlUI* {
        // Scrolled-out children are hidden by the inset area.
        if (hitTest && !item->IsFloat() && !::PtInRect(&content, *static_cast<POINT*>(pData)))
            return nullptr;
        return item->FindControl(Proc, pData, uFlags);
    };
    // Children are painted from first to last, so the last one lies on top. Searching backwards
    // finds the one the user sees where children overlap.
    if ((uFlags & UIFIND_TOP_FIRST) != 0) {
        for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
            if (CControlUI* found = visit(*it))
                return found;
        }
    } else {
        for (CControlUI* item : items_) {
            if (CControlUI* found = visit(item))
                return found;
        }
    }
    // The container itself comes last, unless it has already been asked above. In a hit test a
    // container with the mouse disabled is transparent: its children can be hit, but it cannot.
    if ((uFlags & UIFIND_ME_FIRST) != 0 || (hitTest && !mouseEnabled_))
        return nullptr;
    return Proc(this, pData);
}

void CContainerUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_SCROLLWHEEL && vScroll_ && GetScrollRange() > 0) {
        int notches = static_cast<short>(HIWORD(event.wParam)) / WHEEL_DELTA;
        // Fine-grained wheels send less than WHEEL_DELTA (120) at a time, which divides to 0. Such
        // an event counts as one whole notch, so a delta of 30 scrolls as far as 120.
        if (notches == 0)
            notches = static_cast<short>(HIWORD(event.wParam)) > 0 ? 1 : -1;
        // A positive delta means turning away from the user, which moves the content towards its
        // top, hence the minus. A delta of 240 scrolls up 54 pixels, and SetScrollPos clamps at
        // both ends.
        SetScrollPos(scrollY_ - notches * kWheelStep);
        return;
    }
    CControlUI::DoEvent(event);
}

void CContainerUI::DoPaint(ui::Renderer& renderer, const RECT& rcPaint) {
    RECT overlap;
    if (!::IntersectRect(&overlap, &rcPaint, &rcItem_))
        return;
    renderer.PushClip(rcItem_);
    PaintBkColor(renderer);
    PaintBkImage(renderer);
    PaintStatusImage(renderer);
    PaintText(renderer);
    RECT content = {rcItem_.left + rcInset_.left, rcItem_.top + rcInset_.top,
                    rcItem_.right - rcInset_.right, rcItem_.bottom - rcInset_.bottom};
    for (CControlUI* item : items_) {
        if (!item->IsVisible())
            continue;
        // Floating children are clipped to the control alone and may cover the inset area. The
        // others get the extra clip below, which hides scrolled-out parts.
        if (item->IsFloat()) {
            item->DoPaint(renderer, rcPaint);
            continue;
        }
        renderer.PushClip(content);
        item->DoPaint(renderer, rcPaint);
        renderer.PopClip();
    }
    if (vScroll_ && GetScrollRange() > 0) {
        int track = content.bottom - content.top;
        // The thumb takes the share of the track that is visible, but at least 12 pixels. A track
        // of 180 with content of 500 gives 64; at the full scroll of 320 it starts 116 down and so
        // ends exactly at the track's end.
        int thumb = std::max(12, track * track / std::max(1, contentHeight_));
        int top = content.top + (track - thumb) * scrollY_ / std::max(1, GetScrollRange());
        RECT bar = {content.right - kScrollThumbWidth, top, content.right, top + thumb};
        renderer.FillRect(bar, scrollThumbColor_);
    }
    // The border is drawn after the children and the thumb so that they cannot cover it.
    PaintBorder(renderer);
    renderer.PopClip();
}

namespace {

// Lays the visible, docked children of a layout one after another down (vertical) or across rc,
// childPadding apart. Along that axis a child with a fixed extent gets it and the others share
// what is left equally; across it a child gets its fixed extent or fills rc inside its padding.
// Returns the extent the children take along the axis, paddings included.
int StackChildren(const std::vector<CControlUI*>& items, const RECT& rc, int childPadding,
                  bool vertical) {
    const SIZE available = {rc.right - rc.left, rc.bottom - rc.top};
    // These helpers turn sizes and paddings into "along" and "across" values, so that one routine
    // serves both directions.
    const auto along = [vertical](SIZE size) { return vertical ? size.cy : size.cx; };
    const auto across = [vertical](SIZE size) { return vertical ? size.cx : size.cy; };
    // Paddings as {before, after} (cx, cy) along the axis and across it.
    const auto alongPadding = [vertical](const RECT& p) {
        return vertical ? SIZE{p.top, p.bottom} : SIZE{p.left, p.right};
    };
    const auto acrossPadding = [vertical](const RECT& p) {
        return vertical ? SIZE{p.left, p.right} : SIZE{p.top, p.bottom};
    };
    const auto docked = [](const CControlUI* item) {
        return !item->IsFloat() && item->IsVisible();
    };

    // First pass: the room the fixed children take, and how many share the rest.
    int fixedTotal = 0;
    int sharing = 0;
    int dockedCount = 0;
    for (CControlUI* item : items) {
        if (!docked(item))
            continue;
        ++dockedCount;
        const SIZE padding = alongPadding(item->GetPadding());
        // The second pass asks for the estimate with the same available size, so that a child
        // counted as sharing here is treated as sharing there too.
        const int extent = along(item->EstimateSize(available));
        fixedTotal += padding.cx + padding.cy + std::max(extent, 0);
        if (extent <= 0)
            ++sharing;
    }
    if (dockedCount > 1)
        fixedTotal += childPadding * (dockedCount - 1);
    // Take 300 pixels, one child of 50, two sharing ones and a childPadding of 10: fixedTotal is
    // 70 and each share is 115. A remainder of the division stays unused at the end. If the fixed
    // children already need more than there is, the share is 0.
    const int share = sharing > 0 ? std::max<int>(0, along(available) - fixedTotal) / sharing : 0;

    int offset = 0;
    bool first = true;
    for (CControlUI* item : items) {
        if (!docked(item))
            continue;
        // The gap goes between docked children, not before the first, matching the dockedCount - 1
        // gaps counted above.
        if (!first)
            offset += childPadding;
        first = false;
        const RECT padding = item->GetPadding();
        const SIZE alongPad = alongPadding(padding);
        const SIZE acrossPad = acrossPadding(padding);
        const SIZE size = item->EstimateSize(available);
        const int length = along(size) > 0 ? along(size) : share;
        const int breadth =
            across(size) > 0 ? across(size) : across(available) - acrossPad.cx - acrossPad.cy;
        const int start = offset + alongPad.cx;
        RECT child;
        if (vertical)
            child = {rc.left + acrossPad.cx, rc.top + start, rc.left + acrossPad.cx + breadth,
                     rc.top + start + length};
        else
            child = {rc.left + start, rc.top + acrossPad.cx, rc.left + start + length,
                     rc.top + acrossPad.cx + breadth};
        item->SetPos(child);
        // The child's trailing padding is added here and childPadding at the next docked child, so
        // the distance between two children is the sum of both paddings and the gap.
        offset = start + length + alongPad.cy;
    }
    return offset;
}

} // namespace

// ---- CVerticalLayoutUI ----

LPCTSTR CVerticalLayoutUI::GetClass() const {
    return L"VerticalLayoutUI";
}

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"VerticalLayout") == 0)
        return this;
    return CContainerUI::GetInterface(pstrName);
}

void CVerticalLayoutUI::LayoutChildren(RECT rc) {
    // The returned extent is the scrollable height: fixed children that need more than rc give a
    // scroll range above 0.
    contentHeight_ = StackChildren(items_, rc, childPadding_, true);
}

// ---- CHorizontalLayoutUI ----

LPCTSTR CHorizontalLayoutUI::GetClass() const {
    return L"HorizontalLayoutUI";
}

LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"HorizontalLayout") == 0)
        return this;
    return CContainerUI::GetInterface(pstrName);
}

void CHorizontalLayoutUI::LayoutChildren(RECT rc) {
    StackChildren(items_, rc, childPadding_, false);
    // The children run across, so their total width is of no use for vertical scrolling. Reporting
    // the height of rc means there is nothing to scroll as long as the insets fit into the
    // control.
    contentHeight_ = rc.bottom - rc.top;
}
