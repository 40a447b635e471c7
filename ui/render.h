// The drawing interface controls paint through, and the parsed form of image descriptions.
#pragma once

#include <windows.h>

#include "ui/ui_string.h"

namespace ui {

// An image description of a skin: a plain file name, or
// "file='a.png' source='l,t,r,b' corner='l,t,r,b' dest='l,t,r,b' fade='200'".
// source: the part of the file to draw (default: all of it); corner: nine-slice borders, in image
// pixels, drawn unscaled; dest: where to draw inside the control (default: the whole control);
// fade: opacity 0-255.
struct ImageDrawing {
    CStdString file;
    RECT source = {0, 0, 0, 0};
    RECT corner = {0, 0, 0, 0};
    RECT dest = {0, 0, 0, 0};
    bool hasSource = false;
    bool hasDest = false;
    BYTE fade = 255;
};

// False when the description names no file.
bool ParseImageDescription(const CStdString& description, ImageDrawing* drawing);

// What the controls draw with. Colours are 0xAARRGGBB; alpha 0 draws nothing. Text formats are
// DT_ flags (alignment, DT_SINGLELINE or DT_WORDBREAK, DT_END_ELLIPSIS). Fonts are skin font ids.
class Renderer {
public:
    virtual ~Renderer() = default;

    virtual void FillRect(const RECT& rc, DWORD argb) = 0;
    virtual void DrawBorder(const RECT& rc, int size, DWORD argb) = 0;
    // Draws the image into target (the control's rectangle, before dest applies).
    virtual bool DrawImage(const RECT& target, const ImageDrawing& image) = 0;
    // Draws an image with its source and destination already cut (progress bars).
    virtual bool DrawImagePart(const RECT& dest, const ImageDrawing& image, const RECT& source) = 0;
    virtual void DrawText(const RECT& rc, const CStdString& text, int font, DWORD argb,
                          UINT format) = 0;
    virtual SIZE MeasureText(const CStdString& text, int font, int maxWidth, UINT format) = 0;
    // The size of an image file in pixels ({0, 0} when it cannot be read).
    virtual SIZE GetImageSize(const CStdString& file) = 0;

    // Clipping: drawing is limited to the intersection of the pushed rectangles.
    virtual void PushClip(const RECT& rc) = 0;
    virtual void PopClip() = 0;
    virtual RECT GetClip() const = 0;
};

} // namespace ui
