// Lists: CListUI (a scrolling column of rows) and its rows CListLabelElementUI.
#pragma once

#include "ui/container.h"

class CListElementUI;

// Look shared by the rows of one list (or of a combo's drop-down).
struct ListItemLook {
    int height = 27;
    int font = -1;
    UINT textStyle = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
    RECT textPadding = {6, 0, 6, 0};
    DWORD textColor = 0xFF000000;
    DWORD bkColor = 0;
    DWORD hotTextColor = 0;
    DWORD hotBkColor = 0x30000000;
    DWORD selectedTextColor = 0;
    DWORD selectedBkColor = 0x50000000;
    DWORD disabledTextColor = 0xFF808080;
    CStdString image;
    CStdString hotImage;
    CStdString selectedImage;
};

// Something that owns list rows: a list, or a combo.
class IListOwnerUI {
public:
    virtual const ListItemLook& GetItemLook() const = 0;
    virtual int GetCurSel() const = 0;
    virtual bool SelectItem(int iIndex) = 0;
    // A row was pressed (called by the row on the window's thread).
    virtual void OnItemPressed(CListElementUI* item, const TEventUI& event) = 0;

protected:
    ~IListOwnerUI() = default;
};

// Base of list rows: an index in its owner and a selected state.
class CListElementUI : public CControlUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    UINT GetControlFlags() const override;

    int GetIndex() const { return index_; }
    void SetIndex(int iIndex) { index_ = iIndex; }
    IListOwnerUI* GetOwner() const { return owner_; }
    void SetOwner(IListOwnerUI* pOwner) { owner_ = pOwner; }
    bool IsSelected() const { return selected_; }
    // Marks the row selected (drawing only; the owner keeps the current selection).
    virtual bool Select(bool bSelect = true);
    bool IsHot() const { return hot_; }

    SIZE EstimateSize(SIZE szAvailable) override;
    void SetVisible(bool bVisible = true) override;
    void DoEvent(TEventUI& event) override;

protected:
    int index_ = -1;
    IListOwnerUI* owner_ = nullptr;
    bool selected_ = false;
    bool hot_ = false;
};

// A row showing one line of text. Pressing it delivers UIEVENT_BUTTONDOWN to its OnEvent handlers,
// selects it and sends "itemclick" with the row as sender and its index in wParam.
class CListLabelElementUI : public CListElementUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    void DoPaint(ui::Renderer& renderer, const RECT& rcPaint) override;
};

// A column of rows that scrolls with the mouse wheel. Only list rows (CListElementUI) are
// accepted; Add refuses anything else. Selecting a row sends "itemselect" (wParam: the new
// index, lParam: the previous one).
class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
public:
    CListUI();

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl) override;
    bool RemoveAt(int iIndex) override;
    void RemoveAll() override;

    const ListItemLook& GetItemLook() const override { return look_; }
    ListItemLook& ItemLook() { return look_; }
    int GetCurSel() const override { return curSel_; }
    bool SelectItem(int iIndex) override;
    void OnItemPressed(CListElementUI* item, const TEventUI& event) override;
    // Scrolls so that the row is fully visible.
    void EnsureVisible(int iIndex);

    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

private:
    void RenumberItems();

    ListItemLook look_;
    int curSel_ = -1;
};

namespace ui {
// Applies a row-look attribute ("itemheight", "itemtextcolor", ...) shared by lists and combos;
// false when the name is not one of them.
bool SetItemLookAttribute(ListItemLook& look, LPCTSTR pstrName, LPCTSTR pstrValue);
} // namespace ui
