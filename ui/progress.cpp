// CProgressUI: the bar's value range and its foreground drawn in proportion to the value.
#include "ui/progress.h"

#include <cwchar>

#include "ui/render.h"

// Keeps a value inside a settable range and paints the share of the control that the value has
// covered, from the left when horizontal and from the bottom when vertical. The typed setters
// first offer their call to ForwardToUiThread and leave the fields alone when it returns true.
// Otherwise they store the change and invalidate, and PaintStatusImage reads the fields at the
// next paint. SetAttribute turns skin text into calls of the same setters.
CProgressUI::CProgressUI() {
    textStyle_ = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
}

LPCTSTR CProgressUI::GetClass() const {
    return L"ProgressUI";
}

LPVOID CProgressUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"Progress") == 0)
        return this;
    return CLabelUI::GetInterface(pstrName);
}

void CProgressUI::SetHorizontal(bool bHorizontal) {
    if (ForwardToUiThread([&] { SetHorizontal(bHorizontal); }))
        return;
    horizontal_ = bHorizontal;
    Invalidate();
}

void CProgressUI::SetMinValue(int nMin) {
    if (ForwardToUiThread([&] { SetMinValue(nMin); }))
        return;
    min_ = nMin;
    // Raising the minimum pulls the value up with it: with the value at 10, a minimum of 20 makes
    // it 20. The maximum is not touched, so while a range is being changed the two limits can be
    // crossed.
    if (value_ < min_)
        value_ = min_;
    Invalidate();
}

void CProgressUI::SetMaxValue(int nMax) {
    if (ForwardToUiThread([&] { SetMaxValue(nMax); }))
        return;
    max_ = nMax;
    if (value_ > max_)
        value_ = max_;
    Invalidate();
}

// The upper limit is applied last and wins if the limits are crossed: with min 50 and max 40, a
// value of 45 becomes 50 and then 40.
void CProgressUI::SetValue(int nValue) {
    if (ForwardToUiThread([&] { SetValue(nValue); }))
        return;
    if (nValue < min_)
        nValue = min_;
    if (nValue > max_)
        nValue = max_;
    // Compared after clamping, so setting 150 and then 200 with a maximum of 100 repaints once.
    if (nValue == value_)
        return;
    value_ = nValue;
    Invalidate();
}

CStdString CProgressUI::GetForeImage() const {
    // The lambda fills this local by reference, so the forwarded call must have finished before
    // ForwardToUiThread returns.
    CStdString copy;
    if (ForwardToUiThread([&] { copy = foreImage_; }))
        return copy;
    return foreImage_;
}

void CProgressUI::SetForeImage(LPCTSTR pStrImage) {
    CStdString image(pStrImage);
    if (ForwardToUiThread([&] { SetForeImage(image); }))
        return;
    foreImage_ = image;
    Invalidate();
}

void CProgressUI::SetForeColor(DWORD dwArgb) {
    if (ForwardToUiThread([&] { SetForeColor(dwArgb); }))
        return;
    foreColor_ = dwArgb;
    Invalidate();
}

// Attributes act in the order they arrive. With the default range, value='150' ahead of max='200'
// is cut to 100, so the limits have to come before the value.
void CProgressUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr)
        return;
    std::wstring name = pstrName;
    if (name == L"min")
        SetMinValue(_wtoi(pstrValue));
    else if (name == L"max")
        SetMaxValue(_wtoi(pstrValue));
    else if (name == L"value")
        SetValue(_wtoi(pstrValue));
    else if (name == L"hor")
        SetHorizontal(ui::ParseBool(pstrValue));
    else if (name == L"foreimage")
        SetForeImage(pstrValue);
    else if (name == L"forecolor")
        SetForeColor(ui::ParseColor(pstrValue));
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

void CProgressUI::PaintStatusImage(ui::Renderer& renderer) {
    // An empty or crossed range has no fraction; this also keeps the division below from dividing
    // by zero.
    if (max_ <= min_)
        return;
    const int width = rcItem_.right - rcItem_.left;
    const int height = rcItem_.bottom - rcItem_.top;
    // The cast makes this a floating-point division: 25 in a range of 0 to 200 gives 0.125, which
    // is 10 pixels of a bar 80 wide.
    const double fraction = static_cast<double>(value_ - min_) / (max_ - min_);
    RECT fore = rcItem_;
    if (horizontal_)
        fore.right = rcItem_.left + static_cast<int>(width * fraction);
    else
        fore.top = rcItem_.bottom - static_cast<int>(height * fraction);
    if (fore.right <= fore.left || fore.bottom <= fore.top)
        return;
    // The colour goes down before the image, so it shows through transparent pixels and remains
    // when there is no image.
    renderer.FillRect(fore, foreColor_);

    ui::ImageDrawing image;
    if (foreImage_.IsEmpty() || !ui::ParseImageDescription(foreImage_, &image))
        return;
    // The visible part of the foreground is the same part of the image: it is cut, not squeezed.
    RECT source = image.source;
    if (!image.hasSource) {
        SIZE size = renderer.GetImageSize(image.file);
        source = RECT{0, 0, size.cx, size.cy};
    }
    const int sourceWidth = source.right - source.left;
    const int sourceHeight = source.bottom - source.top;
    if (horizontal_)
        source.right = source.left + static_cast<int>(sourceWidth * fraction);
    else
        source.top = source.bottom - static_cast<int>(sourceHeight * fraction);
    renderer.DrawImagePart(fore, image, source);
}
