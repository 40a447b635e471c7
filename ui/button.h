// Clickable controls: CButtonUI ("click" on release inside) and COptionUI (selectable, in groups).
#pragma once

#include "ui/label.h"

// A button: images and text colours per state (normal, hot, pushed, disabled); sends "click"
// when the left button is released over it after being pressed on it.
class CButtonUI : public CLabelUI {
public:
    // Button text is centred unless the skin says otherwise.
    CButtonUI();

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    UINT GetControlFlags() const override;

    bool Activate() override;
    void SetEnabled(bool bEnable = true) override;
    void DoEvent(TEventUI& event) override;

    CStdString GetNormalImage() const;
    void SetNormalImage(LPCTSTR pStrImage);
    CStdString GetHotImage() const;
    void SetHotImage(LPCTSTR pStrImage);
    CStdString GetPushedImage() const;
    void SetPushedImage(LPCTSTR pStrImage);
    CStdString GetDisabledImage() const;
    void SetDisabledImage(LPCTSTR pStrImage);
    void SetHotTextColor(DWORD dwArgb);
    DWORD GetHotTextColor() const { return hotTextColor_; }
    void SetPushedTextColor(DWORD dwArgb);
    DWORD GetPushedTextColor() const { return pushedTextColor_; }
    void SetHotBkColor(DWORD dwArgb);
    DWORD GetHotBkColor() const { return hotBkColor_; }

    // UISTATE_ bits (hot, pushed, captured, selected, disabled).
    UINT GetButtonState() const { return buttonState_; }

    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

protected:
    void PaintBkColor(ui::Renderer& renderer) override;
    void PaintStatusImage(ui::Renderer& renderer) override;
    void PaintText(ui::Renderer& renderer) override;

    UINT buttonState_ = 0;
    CStdString normalImage_;
    CStdString hotImage_;
    CStdString pushedImage_;
    CStdString disabledImage_;
    DWORD hotTextColor_ = 0;
    DWORD pushedTextColor_ = 0;
    DWORD hotBkColor_ = 0;
};

// A button that is selected or not. Clicking sends "click" first and then changes the selection:
// an option without a group toggles, an option in a group becomes selected and the others of its
// group are deselected. Every change of selection sends "selectchanged".
class COptionUI : public CButtonUI {
public:
    ~COptionUI() override;

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    bool Activate() override;

    CStdString GetGroup() const;
    void SetGroup(LPCTSTR pStrGroupName = nullptr);
    bool IsSelected() const { return selected_; }
    virtual void Selected(bool bSelected);

    CStdString GetSelectedImage() const;
    void SetSelectedImage(LPCTSTR pStrImage);
    CStdString GetSelectedHotImage() const;
    void SetSelectedHotImage(LPCTSTR pStrImage);
    void SetSelectedTextColor(DWORD dwArgb);
    DWORD GetSelectedTextColor() const { return selectedTextColor_; }
    void SetSelectedBkColor(DWORD dwArgb);
    DWORD GetSelectedBkColor() const { return selectedBkColor_; }

    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

protected:
    void PaintBkColor(ui::Renderer& renderer) override;
    void PaintStatusImage(ui::Renderer& renderer) override;
    void PaintText(ui::Renderer& renderer) override;

    bool selected_ = false;
    CStdString group_;
    CStdString selectedImage_;
    CStdString selectedHotImage_;
    DWORD selectedTextColor_ = 0;
    DWORD selectedBkColor_ = 0;
};
