// GdiRenderer: fills, borders, alpha-blended nine-slice images and text with GDI.
#include "ui/render_gdi.h"

#include <algorithm>

#include "ui/image_cache.h"
#include "ui/paint_manager.h"

namespace ui {

namespace {

// Draws fills, borders, images and text into one device context and puts that context's state back
// when the renderer is destroyed. Images come decoded from ImageCache, are selected into a
// temporary BitmapDC and reach the target through Blend; translucent fills take the same route
// with a one-pixel bitmap. Fonts are looked up in the manager, so the manager and the device
// context must both outlive the renderer. Clip rectangles form a stack whose top is the region in
// force. Colours arrive as 0xAARRGGBB and are reordered here, because a COLORREF keeps red in its
// lowest byte.
COLORREF ToColorRef(DWORD argb) {
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

BYTE AlphaOf(DWORD argb) {
    return static_cast<BYTE>(argb >> 24);
}

// Crossed edges count as empty too, which lets callers compute rectangles freely and leave the
// degenerate ones to be skipped.
bool IsEmpty(const RECT& rc) {
    return rc.right <= rc.left || rc.bottom <= rc.top;
}

// A memory device context with a bitmap selected, restored and deleted on every path.
class BitmapDC {
public:
    BitmapDC(HDC like, HBITMAP bitmap) {
        dc_ = CreateCompatibleDC(like);
        if (dc_ != nullptr)
            old_ = SelectObject(dc_, bitmap);
    }
    ~BitmapDC() {
        if (dc_ != nullptr) {
            // The bitmap belongs to someone else. It has to be deselected before its owner can
            // delete it or select it into another device context.
            SelectObject(dc_, old_);
            DeleteDC(dc_);
        }
    }
    BitmapDC(const BitmapDC&) = delete;
    BitmapDC& operator=(const BitmapDC&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

void Blend(HDC dest, const RECT& to, HDC source, const RECT& from, BYTE alpha) {
    if (IsEmpty(to) || IsEmpty(from))
        return;
    // AC_SRC_ALPHA expects colours already multiplied by their alpha. The constant alpha scales
    // the pixel's own: a pixel at 128 blended with 128 covers about a quarter.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
    AlphaBlend(dest, to.left, to.top, to.right - to.left, to.bottom - to.top, source, from.left,
               from.top, from.right - from.left, from.bottom - from.top, blend);
}

} // namespace

// SaveDC runs in the initialiser list, before the background mode changes, so the destructor's
// RestoreDC undoes that change along with later fonts, colours and clips.
GdiRenderer::GdiRenderer(HDC dc, const CPaintManagerUI& manager)
    : dc_(dc), manager_(manager), savedState_(SaveDC(dc)) {
    SetBkMode(dc_, TRANSPARENT);
}

GdiRenderer::~GdiRenderer() {
    RestoreDC(dc_, savedState_);
}

void GdiRenderer::FillRect(const RECT& rc, DWORD argb) {
    BYTE alpha = AlphaOf(argb);
    if (alpha == 0 || IsEmpty(rc))
        return;
    // An opaque fill needs no blending: ExtTextOutW with ETO_OPAQUE and no text paints the
    // rectangle in the background colour, without a brush to create and delete.
    if (alpha == 255) {
        SetBkColor(dc_, ToColorRef(argb));
        ExtTextOutW(dc_, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
        SetBkMode(dc_, TRANSPARENT);
        return;
    }
    // A translucent colour: one premultiplied pixel stretched over the rectangle.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = 1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP pixel = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (pixel == nullptr)
        return;
    // Premultiplies each channel for AlphaBlend: 0x80FF0000 has alpha 128, red becomes 255 * 128 /
    // 255 = 128, and the pixel is 0x80800000.
    DWORD r = ((argb >> 16) & 0xFF) * alpha / 255;
    DWORD g = ((argb >> 8) & 0xFF) * alpha / 255;
    DWORD b = (argb & 0xFF) * alpha / 255;
    *static_cast<DWORD*>(bits) = (static_cast<DWORD>(alpha) << 24) | (r << 16) | (g << 8) | b;
    {
        // The enclosing block ends this object's life before DeleteObject, which fails on a bitmap
        // still selected into a device context.
        BitmapDC source(dc_, pixel);
        RECT one = {0, 0, 1, 1};
        // The pixel already carries the colour's alpha, so the constant alpha stays at 255;
        // passing alpha again would apply it twice.
        Blend(dc_, rc, source.get(), one, 255);
    }
    DeleteObject(pixel);
}

void GdiRenderer::DrawBorder(const RECT& rc, int size, DWORD argb) {
    if (size <= 0 || AlphaOf(argb) == 0)
        return;
    RECT top = {rc.left, rc.top, rc.right, rc.top + size};
    RECT bottom = {rc.left, rc.bottom - size, rc.right, rc.bottom};
    // The sides stop short of the top and bottom strips so that a translucent colour is not
    // blended twice in the corners. For a height of 50 and size 2 they run from 2 to 48.
    RECT left = {rc.left, rc.top + size, rc.left + size, rc.bottom - size};
    RECT right = {rc.right - size, rc.top + size, rc.right, rc.bottom - size};
    FillRect(top, argb);
    FillRect(bottom, argb);
    FillRect(left, argb);
    FillRect(right, argb);
}

void GdiRenderer::DrawNineSlice(HDC source, const RECT& dest, const RECT& from, const RECT& corner,
                                BYTE alpha) {
    if (corner.left == 0 && corner.top == 0 && corner.right == 0 && corner.bottom == 0) {
        Blend(dc_, dest, source, from, alpha);
        return;
    }
    // Columns and rows of the source and the destination: fixed corners, stretched middle.
    int sx[4] = {from.left, from.left + corner.left, from.right - corner.right, from.right};
    int sy[4] = {from.top, from.top + corner.top, from.bottom - corner.bottom, from.bottom};
    int dx[4] = {dest.left, dest.left + corner.left, dest.right - corner.right, dest.right};
    int dy[4] = {dest.top, dest.top + corner.top, dest.bottom - corner.bottom, dest.bottom};
    // When the target is narrower than both corners together, they meet in the middle. For a width
    // of 10 with corners of 8, the cuts at 8 and 2 both become 5, the middle column is empty and
    // Blend skips it, and the corners are squeezed.
    if (dx[1] > dx[2])
        dx[1] = dx[2] = (dest.left + dest.right) / 2;
    if (dy[1] > dy[2])
        dy[1] = dy[2] = (dest.top + dest.bottom) / 2;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            RECT to = {dx[column], dy[row], dx[column + 1], dy[row + 1]};
            RECT part = {sx[column], sy[row], sx[column + 1], sy[row + 1]};
            Blend(dc_, to, source, part, alpha);
        }
    }
}

bool GdiRenderer::DrawImage(const RECT& target, const ImageDrawing& image) {
    const DecodedImage* decoded = ImageCache::Instance().Get(image.file.str());
    if (decoded == nullptr)
        return false;
    RECT source = {0, 0, decoded->width, decoded->height};
    if (image.hasSource) {
        source = image.source;
        // AlphaBlend fails when the source rectangle reaches outside the bitmap, so the far edges
        // are cut to the image size.
        source.right = std::min<LONG>(source.right, decoded->width);
        source.bottom = std::min<LONG>(source.bottom, decoded->height);
    }
    RECT dest = target;
    if (image.hasDest) {
        dest = image.dest;
        // The description's dest is relative to the control. With '4,4,20,20' and a target 16 wide
        // at x = 100, it spans 104 to 120 and is then cut at the target's right edge, 116.
        OffsetRect(&dest, target.left, target.top);
        dest.right = std::min(dest.right, target.right);
        dest.bottom = std::min(dest.bottom, target.bottom);
    }
    BitmapDC bitmap(dc_, decoded->bitmap);
    DrawNineSlice(bitmap.get(), dest, source, image.corner, image.fade);
    return true;
}

// Takes just the file and fade from the description; its source, corner and dest are ignored
// because the caller passes rectangles that are already cut.
bool GdiRenderer::DrawImagePart(const RECT& dest, const ImageDrawing& image, const RECT& source) {
    const DecodedImage* decoded = ImageCache::Instance().Get(image.file.str());
    if (decoded == nullptr)
        return false;
    RECT from = source;
    from.right = std::min<LONG>(from.right, decoded->width);
    from.bottom = std::min<LONG>(from.bottom, decoded->height);
    BitmapDC bitmap(dc_, decoded->bitmap);
    Blend(dc_, dest, bitmap.get(), from, image.fade);
    return true;
}

void GdiRenderer::DrawText(const RECT& rc, const CStdString& text, int font, DWORD argb,
                           UINT format) {
    if (text.IsEmpty() || AlphaOf(argb) == 0 || IsEmpty(rc))
        return;
    HGDIOBJ oldFont = SelectObject(dc_, manager_.GetFont(font));
    SetTextColor(dc_, ToColorRef(argb));
    RECT box = rc;
    // Shows an ampersand as itself instead of underlining the next character. MeasureText sets the
    // same flag, so measured and drawn widths agree.
    format |= DT_NOPREFIX;
    if (!(format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM))) {
        // GDI centres vertically only single lines: measure the wrapped text and place it.
        RECT measure = rc;
        ::DrawTextW(dc_, text, -1, &measure, (format & ~(DT_VCENTER | DT_BOTTOM)) | DT_CALCRECT);
        int height = measure.bottom - measure.top;
        // Text 40 high in a box of 100 starts 30 down. Text taller than the box starts at its top,
        // so the first lines stay visible.
        if (format & DT_VCENTER)
            box.top = rc.top + std::max(0L, ((rc.bottom - rc.top) - height) / 2);
        else
            box.top = std::max(rc.top, rc.bottom - height);
        format &= ~(DT_VCENTER | DT_BOTTOM);
    }
    ::DrawTextW(dc_, text, -1, &box, format);
    SelectObject(dc_, oldFont);
}

SIZE GdiRenderer::MeasureText(const CStdString& text, int font, int maxWidth, UINT format) {
    HGDIOBJ oldFont = SelectObject(dc_, manager_.GetFont(font));
    // A maxWidth of zero or less means no limit, for which 9999 serves. For wrapped text the width
    // decides where lines break and so the height returned.
    RECT measure = {0, 0, maxWidth > 0 ? maxWidth : 9999, 9999};
    ::DrawTextW(dc_, text, -1, &measure, format | DT_CALCRECT | DT_NOPREFIX);
    SelectObject(dc_, oldFont);
    return SIZE{measure.right - measure.left, measure.bottom - measure.top};
}

SIZE GdiRenderer::GetImageSize(const CStdString& file) {
    const DecodedImage* decoded = ImageCache::Instance().Get(file.str());
    if (decoded == nullptr)
        return SIZE{0, 0};
    return SIZE{decoded->width, decoded->height};
}

void GdiRenderer::PushClip(const RECT& rc) {
    RECT clip = rc;
    // Each entry is stored already cut by the one below, so the top alone describes the whole
    // clip. Pushing 50,50,200,200 over 0,0,100,100 stores 50,50,100,100; rectangles that don't
    // meet store an empty one, which hides all drawing until it is popped.
    if (!clips_.empty())
        IntersectRect(&clip, &clips_.back(), &rc);
    clips_.push_back(clip);
    ApplyClip();
}

void GdiRenderer::PopClip() {
    if (!clips_.empty())
        clips_.pop_back();
    ApplyClip();
}

RECT GdiRenderer::GetClip() const {
    // With nothing pushed, a very wide rectangle lets callers test against the clip without a
    // special case.
    if (clips_.empty())
        return RECT{-32768, -32768, 32767, 32767};
    return clips_.back();
}

void GdiRenderer::ApplyClip() {
    if (clips_.empty()) {
        // A null region removes the clip entirely, including one the device context had on
        // arrival; that one returns with RestoreDC in the destructor.
        SelectClipRgn(dc_, nullptr);
        return;
    }
    HRGN region = CreateRectRgnIndirect(&clips_.back());
    SelectClipRgn(dc_, region);
    // SelectClipRgn works on a copy of the region, so the handle can be deleted at once.
    DeleteObject(region);
}

} // namespace ui
