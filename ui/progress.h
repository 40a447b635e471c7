// CProgressUI: a progress bar (min, max, value) drawn with a foreground image or colour.
#pragma once

#include "ui/label.h"

class CProgressUI : public CLabelUI {
public:
    CProgressUI();

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    bool IsHorizontal() const { return horizontal_; }
    void SetHorizontal(bool bHorizontal = true);
    int GetMinValue() const { return min_; }
    void SetMinValue(int nMin);
    int GetMaxValue() const { return max_; }
    void SetMaxValue(int nMax);
    int GetValue() const { return value_; }
    // The value is kept within [min, max].
    void SetValue(int nValue);
    CStdString GetForeImage() const;
    void SetForeImage(LPCTSTR pStrImage);
    DWORD GetForeColor() const { return foreColor_; }
    void SetForeColor(DWORD dwArgb);

    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

protected:
    void PaintStatusImage(ui::Renderer& renderer) override;

    bool horizontal_ = true;
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
    CStdString foreImage_;
    DWORD foreColor_ = 0;
};
