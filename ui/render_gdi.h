// GdiRenderer: the Renderer that draws with GDI into a (memory) device context.
#pragma once

#include <windows.h>

#include <vector>

#include "ui/render.h"

class CPaintManagerUI;

namespace ui {

class GdiRenderer : public Renderer {
public:
    // Draws into dc with the fonts of manager; the device context's state is restored at the end.
    GdiRenderer(HDC dc, const CPaintManagerUI& manager);
    ~GdiRenderer() override;
    GdiRenderer(const GdiRenderer&) = delete;
    GdiRenderer& operator=(const GdiRenderer&) = delete;

    void FillRect(const RECT& rc, DWORD argb) override;
    void DrawBorder(const RECT& rc, int size, DWORD argb) override;
    bool DrawImage(const RECT& target, const ImageDrawing& image) override;
    bool DrawImagePart(const RECT& dest, const ImageDrawing& image, const RECT& source) override;
    void DrawText(const RECT& rc, const CStdString& text, int font, DWORD argb,
                  UINT format) override;
    SIZE MeasureText(const CStdString& text, int font, int maxWidth, UINT format) override;
    SIZE GetImageSize(const CStdString& file) override;
    void PushClip(const RECT& rc) override;
    void PopClip() override;
    RECT GetClip() const override;

private:
    void ApplyClip();
    // Draws source of the bitmap into dest, the corner borders unscaled (nine-slice).
    void DrawNineSlice(HDC source, const RECT& dest, const RECT& sourceRect, const RECT& corner,
                       BYTE alpha);

    HDC dc_;
    const CPaintManagerUI& manager_;
    int savedState_;
    std::vector<RECT> clips_;
};

} // namespace ui
