// CControlUI: the base control, and the parsers of skin attribute values.
#include "ui/control.h"

#include <cwchar>
#include <cwctype>
#include <string>

#include "ui/paint_manager.h"
#include "ui/render.h"

namespace ui {

// Reads hexadecimal digits after an optional "#" or "0x". Null, or text without a leading hex
// number, gives 0. Text after the digits is ignored.
DWORD ParseColor(LPCTSTR value) {
    if (value == nullptr)
        return 0;
    // Spaces go first, because the prefix tests below look only at the first characters.
    while (*value == L' ')
        ++value;
    // The prefix is stripped by hand although wcstoul accepts "0x" itself: the digit count below
    // starts at value, so "0xFF0000" would otherwise count as eight characters and miss its opaque
    // alpha.
    if (*value == L'#')
        ++value;
    else if (value[0] == L'0' && (value[1] == L'x' || value[1] == L'X'))
        value += 2;
    wchar_t* end = nullptr;
    unsigned long color = wcstoul(value, &end, 16);
    if (end == value)
        return 0;
    // The number of digits decides, not the value: "#FF0000" becomes 0xFFFF0000, while "#00FF0000"
    // has eight digits and keeps its alpha of 0.
    if (end - value <= 6)
        color |= 0xFF000000ul; // RRGGBB: opaque
    return static_cast<DWORD>(color);
}

RECT ParseRect(LPCTSTR value) {
    RECT rc = {0, 0, 0, 0};
    if (value == nullptr)
        return rc;
    LONG* fields[4] = {&rc.left, &rc.top, &rc.right, &rc.bottom};
    const wchar_t* cursor = value;
    for (LONG* field : fields) {
        wchar_t* end = nullptr;
        *field = wcstol(cursor, &end, 10);
        // No number at the cursor ends the parse. The fields not reached keep their 0, so "10,20"
        // gives {10, 20, 0, 0}.
        if (end == cursor)
            break;
        cursor = end;
        // A run of commas and spaces counts as one separator, so "1,,2" fills left and top rather
        // than leaving a 0 between them.
        while (*cursor == L' ' || *cursor == L',')
            ++cursor;
    }
    return rc;
}

SIZE ParseSize(LPCTSTR value) {
    RECT rc = ParseRect(value);
    return SIZE{rc.left, rc.top};
}

bool ParseBool(LPCTSTR value) {
    return value != nullptr && (_wcsicmp(value, L"true") == 0 || wcscmp(value, L"1") == 0);
}

} // namespace ui

CControlUI::CControlUI() = default;

// Handlers of OnDestroy run when the derived parts are already gone, so virtual calls they make on
// the control reach the CControlUI versions.
CControlUI::~CControlUI() {
    OnDestroy(this);
    if (manager_ != nullptr)
        manager_->ReapObjects(this);
}

CStdString CControlUI::GetName() const {
    return name_;
}

void CControlUI::SetName(LPCTSTR pstrName) {
    // The text is copied before forwarding. The lambda then calls this same setter on the window's
    // thread, where ForwardToUiThread returns false and the assignment below runs.
    CStdString name(pstrName);
    if (ForwardToUiThread([&] { SetName(name); }))
        return;
    name_ = name;
}

LPCTSTR CControlUI::GetClass() const {
    return L"ControlUI";
}

LPVOID CControlUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"Control") == 0)
        return this;
    return nullptr;
}

UINT CControlUI::GetControlFlags() const {
    return 0;
}

// The pointers are set before DoInit and OnInit, so both can use the manager and parent. With
// bInit false or a null manager only the pointers change.
void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    manager_ = pManager;
    parent_ = pParent;
    if (bInit && manager_ != nullptr) {
        DoInit();
        OnInit(this);
    }
}

// True means the call has already been carried out and the caller must return; going on would do
// the work twice, on the wrong thread. Callers capture locals by reference, which depends on
// RunOnUiThread returning only once the call has finished.
bool CControlUI::ForwardToUiThread(const std::function<void()>& call) const {
    CPaintManagerUI* manager = manager_;
    if (manager == nullptr || manager->IsUiThread())
        return false;
    manager->RunOnUiThread(call);
    return true;
}

CStdString CControlUI::GetText() const {
    CStdString copy;
    if (ForwardToUiThread([&] { copy = text_; }))
        return copy;
    return text_;
}

void CControlUI::SetText(LPCTSTR pstrText) {
    CStdString text(pstrText);
    if (ForwardToUiThread([&] { SetText(text); }))
        return;
    // Setting the same text again costs no repaint.
    if (text_ == text)
        return;
    text_ = text;
    Invalidate();
}

CStdString CControlUI::GetToolTip() const {
    CStdString copy;
    if (ForwardToUiThread([&] { copy = toolTip_; }))
        return copy;
    return toolTip_;
}

void CControlUI::SetToolTip(LPCTSTR pstrText) {
    CStdString text(pstrText);
    if (ForwardToUiThread([&] { SetToolTip(text); }))
        return;
    toolTip_ = text;
}

void CControlUI::SetBkColor(DWORD dwArgb) {
    if (ForwardToUiThread([&] { SetBkColor(dwArgb); }))
        return;
    bkColor_ = dwArgb;
    Invalidate();
}

void CControlUI::SetBorderColor(DWORD dwArgb) {
    if (ForwardToUiThread([&] { SetBorderColor(dwArgb); }))
        return;
    borderColor_ = dwArgb;
    Invalidate();
}

void CControlUI::SetBorderSize(int nSize) {
    if (ForwardToUiThread([&] { SetBorderSize(nSize); }))
        return;
    borderSize_ = nSize < 0 ? 0 : nSize;
    Invalidate();
}

CStdString CControlUI::GetBkImage() const {
    CStdString copy;
    if (ForwardToUiThread([&] { copy = bkImage_; }))
        return copy;
    return bkImage_;
}

void CControlUI::SetBkImage(LPCTSTR pstrImage) {
    CStdString image(pstrImage);
    if (ForwardToUiThread([&] { SetBkImage(image); }))
        return;
    bkImage_ = image;
    Invalidate();
}

void CControlUI::SetPos(RECT rc) {
    if (ForwardToUiThread([&] { SetPos(rc); }))
        return;
    // An inverted rectangle collapses to zero size at its top-left corner: left 50 and right 30
    // become 50 and 50.
    if (rc.right < rc.left)
        rc.right = rc.left;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    RECT old = rcItem_;
    rcItem_ = rc;
    // Stores the new place relative to the parent, so the parent must already have its own
    // position. With the parent at (100, 50), a rectangle {120, 80, 220, 110} gives offset (20,
    // 30) and size 100 x 30.
    if (float_ && parent_ != nullptr) {
        const RECT& parentPos = parent_->GetPos();
        cXY_ = SIZE{rc.left - parentPos.left, rc.top - parentPos.top};
        cxyFixed_ = SIZE{rc.right - rc.left, rc.bottom - rc.top};
    }
    updateNeeded_ = false;
    // Both the old and the new area need repainting, the old one to uncover what lay beneath.
    // Invalidate() would cover only the current rectangle.
    if (manager_ != nullptr && !EqualRect(&old, &rc)) {
        manager_->Invalidate(old);
        manager_->Invalidate(rcItem_);
    }
}

void CControlUI::SetPadding(RECT rcPadding) {
    if (ForwardToUiThread([&] { SetPadding(rcPadding); }))
        return;
    rcPadding_ = rcPadding;
    NeedParentUpdate();
}

void CControlUI::SetFixedXY(SIZE szXY) {
    if (ForwardToUiThread([&] { SetFixedXY(szXY); }))
        return;
    cXY_ = szXY;
    NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
    if (ForwardToUiThread([&] { SetFixedWidth(cx); }))
        return;
    // Negative widths become 0, which leaves the width to the layout.
    cxyFixed_.cx = cx < 0 ? 0 : cx;
    NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
    if (ForwardToUiThread([&] { SetFixedHeight(cy); }))
        return;
    cxyFixed_.cy = cy < 0 ? 0 : cy;
    NeedParentUpdate();
}

void CControlUI::SetFloat(bool bFloat) {
    if (ForwardToUiThread([&] { SetFloat(bFloat); }))
        return;
    float_ = bFloat;
    NeedParentUpdate();
}

SIZE CControlUI::EstimateSize(SIZE) {
    return cxyFixed_;
}

void CControlUI::SetVisible(bool bVisible) {
    if (ForwardToUiThread([&] { SetVisible(bVisible); }))
        return;
    if (visible_ == bVisible)
        return;
    visible_ = bVisible;
    NeedParentUpdate();
    Invalidate();
}

void CControlUI::SetEnabled(bool bEnable) {
    if (ForwardToUiThread([&] { SetEnabled(bEnable); }))
        return;
    if (enabled_ == bEnable)
        return;
    enabled_ = bEnable;
    Invalidate();
}

void CControlUI::SetMouseEnabled(bool bEnable) {
    if (ForwardToUiThread([&] { SetMouseEnabled(bEnable); }))
        return;
    mouseEnabled_ = bEnable;
}

CStdString CControlUI::GetUserData() const {
    CStdString copy;
    if (ForwardToUiThread([&] { copy = userData_; }))
        return copy;
    return userData_;
}

void CControlUI::SetUserData(LPCTSTR pstrText) {
    CStdString text(pstrText);
    if (ForwardToUiThread([&] { SetUserData(text); }))
        return;
    userData_ = text;
}

void CControlUI::SetTag(UINT_PTR pTag) {
    if (ForwardToUiThread([&] { SetTag(pTag); }))
        return;
    tag_ = pTag;
}

// Names match case-sensitively and unknown ones are ignored. Values pass through the setters, so
// their clamping and layout requests apply here too.
void CControlUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr)
        return;
    std::wstring name = pstrName;
    if (name == L"name") {
        SetName(pstrValue);
    } else if (name == L"text") {
        SetText(pstrValue);
    } else if (name == L"tooltip") {
        SetToolTip(pstrValue);
    } else if (name == L"userdata") {
        SetUserData(pstrValue);
    } else if (name == L"pos") {
        // Position for a float control, size for any control.
        RECT rc = ui::ParseRect(pstrValue);
        // "10,20,110,50" gives offset (10, 20) and size 100 x 30. With only "10,20", right and
        // bottom are 0, the differences turn negative and the size becomes 0, meaning no fixed
        // size.
        cXY_ = SIZE{rc.left, rc.top};
        cxyFixed_ = SIZE{rc.right - rc.left > 0 ? rc.right - rc.left : 0,
                         rc.bottom - rc.top > 0 ? rc.bottom - rc.top : 0};
        NeedParentUpdate();
    } else if (name == L"float") {
        SetFloat(ui::ParseBool(pstrValue));
    } else if (name == L"width") {
        SetFixedWidth(_wtoi(pstrValue));
    } else if (name == L"height") {
        SetFixedHeight(_wtoi(pstrValue));
    } else if (name == L"padding") {
        SetPadding(ui::ParseRect(pstrValue));
    } else if (name == L"bkcolor") {
        SetBkColor(ui::ParseColor(pstrValue));
    } else if (name == L"bordercolor") {
        SetBorderColor(ui::ParseColor(pstrValue));
    } else if (name == L"bordersize") {
        SetBorderSize(_wtoi(pstrValue));
    } else if (name == L"bkimage") {
        SetBkImage(pstrValue);
    } else if (name == L"visible") {
        SetVisible(ui::ParseBool(pstrValue));
    } else if (name == L"enabled") {
        SetEnabled(ui::ParseBool(pstrValue));
    } else if (name == L"mouse") {
        SetMouseEnabled(ui::ParseBool(pstrValue));
    }
}

// Reads one name, "=", quoted value group per pass. Malformed text ends the loop, but attributes
// applied before it stay applied.
void CControlUI::ApplyAttributeList(LPCTSTR pstrList) {
    if (pstrList == nullptr)
        return;
    std::wstring list = pstrList;
    size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && iswspace(list[pos]))
            ++pos;
        size_t equals = list.find(L'=', pos);
        if (equals == std::wstring::npos)
            return;
        std::wstring name = list.substr(pos, equals - pos);
        while (!name.empty() && iswspace(name.back()))
            name.pop_back();
        size_t open = list.find_first_of(L"\"'", equals);
        if (open == std::wstring::npos)
            return;
        // The value ends at the same kind of quote that opened it, so text='say "hi"' keeps its
        // inner quotes. There is no escape for the enclosing quote.
        size_t close = list.find(list[open], open + 1);
        if (close == std::wstring::npos)
            return;
        SetAttribute(name.c_str(), list.substr(open + 1, close - open - 1).c_str());
        pos = close + 1;
    }
}

// Applies the filters in uFlags to this control alone, then lets Proc decide; null means no match.
CControlUI* CControlUI::FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) {
    if ((uFlags & UIFIND_VISIBLE) != 0 && !IsVisible())
        return nullptr;
    if ((uFlags & UIFIND_ENABLED) != 0 && !IsEnabled())
        return nullptr;
    // With UIFIND_HITTEST, pData must point to a POINT in window client coordinates. PtInRect
    // leaves out the right and bottom edges, so adjoining controls do not both match.
    if ((uFlags & UIFIND_HITTEST) != 0 &&
        (!mouseEnabled_ || !::PtInRect(&rcItem_, *static_cast<POINT*>(pData))))
        return nullptr;
    return Proc(this, pData);
}

void CControlUI::Invalidate() {
    if (manager_ != nullptr && visible_)
        manager_->Invalidate(rcItem_);
}

void CControlUI::NeedUpdate() {
    updateNeeded_ = true;
    if (manager_ != nullptr)
        manager_->NeedUpdate();
}

// Size, offset and visibility affect how the parent arranges its children, so the parent is laid
// out again; a control without one marks itself.
void CControlUI::NeedParentUpdate() {
    if (parent_ != nullptr)
        parent_->NeedUpdate();
    else
        NeedUpdate();
}

void CControlUI::Event(TEventUI& event) {
    // Remembered because an empty weak_ptr also reports expired: without this flag, a control
    // outside a window would never reach DoEvent.
    const bool inWindow = manager_ != nullptr;
    std::weak_ptr<int> alive;
    if (inWindow)
        alive = manager_->GetAliveToken();
    bool proceed = OnEvent(&event);
    // A handler may have closed the window and freed everything, this control included.
    if (inWindow && alive.expired())
        return;
    if (proceed)
        DoEvent(event);
}

// The wheel goes straight to the parent's DoEvent, bypassing the parent's OnEvent handlers, and
// climbs until an override handles it or there is no parent.
void CControlUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_SETCURSOR:
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
        return;
    case UIEVENT_SCROLLWHEEL:
        // Rows and labels inside a scrolling container let it scroll.
        if (parent_ != nullptr)
            parent_->DoEvent(event);
        return;
    default:
        return;
    }
}

// The base has no action of its own and only reports whether one would be allowed.
bool CControlUI::Activate() {
    return IsVisible() && IsEnabled();
}

void CControlUI::DoInit() {}

void CControlUI::DoPaint(ui::Renderer& renderer, const RECT& rcPaint) {
    RECT overlap;
    if (!::IntersectRect(&overlap, &rcPaint, &rcItem_))
        return;
    // Clipping keeps images and text inside the control. The layers are painted back to front,
    // with the border last so nothing covers it, and the clip must be popped before returning.
    renderer.PushClip(rcItem_);
    PaintBkColor(renderer);
    PaintBkImage(renderer);
    PaintStatusImage(renderer);
    PaintText(renderer);
    PaintBorder(renderer);
    renderer.PopClip();
}

void CControlUI::PaintBkColor(ui::Renderer& renderer) {
    renderer.FillRect(rcItem_, bkColor_);
}

void CControlUI::PaintBkImage(ui::Renderer& renderer) {
    DrawImage(renderer, bkImage_);
}

void CControlUI::PaintStatusImage(ui::Renderer&) {}

void CControlUI::PaintText(ui::Renderer&) {}

void CControlUI::PaintBorder(ui::Renderer& renderer) {
    renderer.DrawBorder(rcItem_, borderSize_, borderColor_);
}

// An empty or unparsable description draws nothing and returns false. PaintBkImage ignores the
// result, so the background colour simply stays visible.
bool CControlUI::DrawImage(ui::Renderer& renderer, const CStdString& image) {
    if (image.IsEmpty())
        return false;
    ui::ImageDrawing drawing;
    if (!ui::ParseImageDescription(image, &drawing))
        return false;
    return renderer.DrawImage(rcItem_, drawing);
}
