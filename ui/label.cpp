// CLabelUI and CTextUI: text in a skin font and colour, aligned inside padding.
#include "ui/label.h"

#include <cwchar>

#include "ui/paint_manager.h"
#include "ui/render.h"

// DT_VCENTER takes effect only together with DT_SINGLELINE, so the two belong together in the
// default.
CLabelUI::CLabelUI() : textStyle_(DT_LEFT | DT_VCENTER | DT_SINGLELINE) {}

LPCTSTR CLabelUI::GetClass() const {
    return L"LabelUI";
}

// Answers its own name and passes the others to the base class, so a label is also found under the
// names CControlUI knows.
LPVOID CLabelUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"Label") == 0)
        return this;
    return CControlUI::GetInterface(pstrName);
}

// On another thread the call is repeated on the UI thread and this one returns. The lambda
// captures by reference, so it relies on the forwarded call ending before the locals here go away.
// The other setters follow the same pattern.
void CLabelUI::SetTextStyle(UINT uStyle) {
    if (ForwardToUiThread([&] { SetTextStyle(uStyle); }))
        return;
    textStyle_ = uStyle;
    Invalidate();
}

void CLabelUI::SetTextColor(DWORD dwArgb) {
    if (ForwardToUiThread([&] { SetTextColor(dwArgb); }))
        return;
    textColor_ = dwArgb;
    Invalidate();
}

void CLabelUI::SetDisabledTextColor(DWORD dwArgb) {
    if (ForwardToUiThread([&] { SetDisabledTextColor(dwArgb); }))
        return;
    disabledTextColor_ = dwArgb;
    Invalidate();
}

void CLabelUI::SetFont(int index) {
    if (ForwardToUiThread([&] { SetFont(index); }))
        return;
    font_ = index;
    Invalidate();
}

void CLabelUI::SetTextPadding(RECT rc) {
    if (ForwardToUiThread([&] { SetTextPadding(rc); }))
        return;
    rcTextPadding_ = rc;
    Invalidate();
}

// Read from the style flags, with no field of its own, so it also follows a direct SetTextStyle.
bool CLabelUI::IsMultiLine() const {
    return (textStyle_ & DT_WORDBREAK) != 0;
}

void CLabelUI::SetMultiLine(bool bMultiLine) {
    // The two flags exclude each other and are switched as a pair, because DT_SINGLELINE would
    // keep the text on one line. SetTextStyle then does the thread forwarding and the repaint.
    UINT style = textStyle_;
    if (bMultiLine) {
        style &= ~DT_SINGLELINE;
        style |= DT_WORDBREAK;
    } else {
        style &= ~DT_WORDBREAK;
        style |= DT_SINGLELINE;
    }
    SetTextStyle(style);
}

SIZE CLabelUI::EstimateSize(SIZE szAvailable) {
    return CControlUI::EstimateSize(szAvailable);
}

void CLabelUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr)
        return;
    std::wstring name = pstrName;
    std::wstring value = pstrValue;
    if (name == L"align") {
        // The old alignment must be cleared first: DT_CENTER is 1 and DT_RIGHT is 2, so adding one
        // to the other would give 3. DT_LEFT is 0, and any unknown value ends up there.
        UINT style = textStyle_ & ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        if (value == L"center")
            style |= DT_CENTER;
        else if (value == L"right")
            style |= DT_RIGHT;
        else
            style |= DT_LEFT;
        SetTextStyle(style);
    } else if (name == L"valign") {
        // Same scheme for the vertical flags, except that an unknown value means centred.
        UINT style = textStyle_ & ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
        if (value == L"top")
            style |= DT_TOP;
        else if (value == L"bottom")
            style |= DT_BOTTOM;
        else
            style |= DT_VCENTER;
        SetTextStyle(style);
    } else if (name == L"endellipsis") {
        SetTextStyle(ui::ParseBool(pstrValue) ? (textStyle_ | DT_END_ELLIPSIS)
                                              : (textStyle_ & ~DT_END_ELLIPSIS));
    } else if (name == L"multiline") {
        SetMultiLine(ui::ParseBool(pstrValue));
    } else if (name == L"font") {
        SetFont(_wtoi(pstrValue));
    } else if (name == L"textcolor") {
        SetTextColor(ui::ParseColor(pstrValue));
    } else if (name == L"disabledtextcolor") {
        SetDisabledTextColor(ui::ParseColor(pstrValue));
    } else if (name == L"textpadding" || name == L"inset") {
        // Both names set the text padding, so "inset" on a label does not reach CControlUI.
        SetTextPadding(ui::ParseRect(pstrValue));
    } else {
        CControlUI::SetAttribute(pstrName, pstrValue);
    }
}

void CLabelUI::PaintText(ui::Renderer& renderer) {
    // The colour is picked at each paint, so a change of the enabled state needs no stored text
    // colour to be updated.
    DrawLabelText(renderer, IsEnabled() ? textColor_ : disabledTextColor_);
}

void CLabelUI::DrawLabelText(ui::Renderer& renderer, DWORD color) {
    if (text_.IsEmpty())
        return;
    // Padding shrinks the rectangle from each side: an item from 10 to 110 with 5 left and 5 right
    // draws its text from 15 to 105.
    RECT rc = {rcItem_.left + rcTextPadding_.left, rcItem_.top + rcTextPadding_.top,
               rcItem_.right - rcTextPadding_.right, rcItem_.bottom - rcTextPadding_.bottom};
    renderer.DrawText(rc, text_, font_, color, textStyle_);
}

LPCTSTR CTextUI::GetClass() const {
    return L"TextUI";
}

// Falls back on CLabelUI, so a text control also answers to "Label" and can be used as one.
LPVOID CTextUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"Text") == 0)
        return this;
    return CLabelUI::GetInterface(pstrName);
}
