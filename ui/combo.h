// CComboUI: a drop-down list of rows; choosing a row sends "itemselect".
#pragma once

#include "ui/list.h"

class ComboDropDownWnd;

// Shows the selected row's text; a click opens a drop-down window below it listing the rows
// (CListLabelElementUI children). Choosing one selects it and sends "itemselect" (sender: the
// combo, wParam: new index, lParam: previous index).
class CComboUI : public CListRowsUI<CContainerUI> {
public:
    CComboUI();
    ~CComboUI() override;

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    UINT GetControlFlags() const override;

    CStdString GetText() const override;
    const ListItemLook& GetItemLook() const override { return look_; }
    ListItemLook& ItemLook() { return look_; }
    void OnItemPressed(CListElementUI* item, const TEventUI& event) override;
    // Opens the drop-down (false when disabled or empty).
    bool Activate() override;
    bool IsDropDownOpen() const { return dropDown_ != nullptr; }
    void CloseDropDown();

    void SetPos(RECT rc) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(ui::Renderer& renderer, const RECT& rcPaint) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

protected:
    void OnSelectionMoved() override;

private:
    friend class ComboDropDownWnd;

    ListItemLook look_;
    int dropHeight_ = 150;
    int font_ = -1;
    UINT textStyle_ = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
    RECT textPadding_ = {4, 0, 4, 0};
    DWORD textColor_ = 0xFF000000;
    DWORD disabledTextColor_ = 0xFF808080;
    CStdString normalImage_;
    CStdString hotImage_;
    CStdString pushedImage_;
    CStdString disabledImage_;
    DWORD dropBkColor_ = 0xFFFFFFFF;
    DWORD dropBorderColor_ = 0xFF808080;
    UINT buttonState_ = 0;
    ComboDropDownWnd* dropDown_ = nullptr;
};
