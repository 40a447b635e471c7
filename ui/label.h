// Text controls: CLabelUI (one line of text) and CTextUI (text that may wrap).
#pragma once

#include "ui/control.h"

class CLabelUI : public CControlUI {
public:
    CLabelUI();

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    // DT_ flags of the text: alignment, single line or word break, end ellipsis.
    UINT GetTextStyle() const { return textStyle_; }
    void SetTextStyle(UINT uStyle);
    DWORD GetTextColor() const { return textColor_; }
    void SetTextColor(DWORD dwArgb);
    DWORD GetDisabledTextColor() const { return disabledTextColor_; }
    void SetDisabledTextColor(DWORD dwArgb);
    // A font id of the skin's Font elements; -1 for the window's default font.
    int GetFont() const { return font_; }
    void SetFont(int index);
    RECT GetTextPadding() const { return rcTextPadding_; }
    void SetTextPadding(RECT rc);
    bool IsMultiLine() const;
    void SetMultiLine(bool bMultiLine = true);

    SIZE EstimateSize(SIZE szAvailable) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

protected:
    void PaintText(ui::Renderer& renderer) override;
    // Draws text_ in the padded rectangle with the given colour.
    void DrawLabelText(ui::Renderer& renderer, DWORD color);

    UINT textStyle_;
    DWORD textColor_ = 0xFF000000;
    DWORD disabledTextColor_ = 0xFF808080;
    int font_ = -1;
    RECT rcTextPadding_ = {0, 0, 0, 0};
};

// Like a label, but wraps when "multiline" is set; the caption hit tests treat it as active.
class CTextUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};
