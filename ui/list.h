// Lists: CListUI (a scrolling column of rows) and its rows CListLabelElementUI.
#pragma once

#include <cwchar>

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

// The row bookkeeping of a list-like container (a list, a combo) over its Layout: only list rows
// (CListElementUI) are accepted and Add refuses anything else; each row knows its owner and its
// index, and the current selection stays on its row when others are inserted or removed.
template <class Layout> class CListRowsUI : public Layout, public IListOwnerUI {
public:
    LPVOID GetInterface(LPCTSTR pstrName) override {
        if (pstrName != nullptr && wcscmp(pstrName, L"IListOwner") == 0)
            return static_cast<IListOwnerUI*>(this);
        return Layout::GetInterface(pstrName);
    }

    bool Add(CControlUI* pControl) override { return AddAt(pControl, -1); }

    bool AddAt(CControlUI* pControl, int iIndex) override {
        bool done = false;
        if (this->ForwardToUiThread([&] { done = AddAt(pControl, iIndex); }))
            return done;
        auto* row = pControl != nullptr
                        ? static_cast<CListElementUI*>(pControl->GetInterface(L"ListItem"))
                        : nullptr;
        if (row == nullptr)
            return false;
        row->SetOwner(this);
        if (!Layout::AddAt(pControl, iIndex))
            return false;
        if (curSel_ >= 0 && iIndex >= 0 && iIndex <= curSel_)
            ++curSel_;
        RenumberRows();
        return true;
    }

    bool Remove(CControlUI* pControl) override {
        bool done = false;
        if (this->ForwardToUiThread([&] { done = Remove(pControl); }))
            return done;
        const int index = this->GetItemIndex(pControl);
        if (index < 0)
            return false;
        if (index == curSel_)
            curSel_ = -1;
        else if (index < curSel_)
            --curSel_;
        if (!Layout::Remove(pControl))
            return false;
        RenumberRows();
        this->Invalidate();
        return true;
    }

    bool RemoveAt(int iIndex) override {
        CControlUI* row = this->GetItemAt(iIndex);
        return row != nullptr && Remove(row);
    }

    void RemoveAll() override {
        if (this->ForwardToUiThread([&] { RemoveAll(); }))
            return;
        curSel_ = -1;
        Layout::RemoveAll();
        this->Invalidate();
    }

    int GetCurSel() const override { return curSel_; }

    // Moves the selection mark to row iIndex (-1: none) and sends "itemselect" (wParam: the new
    // index, lParam: the previous one). False for an index past the last row.
    bool SelectItem(int iIndex) override {
        bool done = false;
        if (this->ForwardToUiThread([&] { done = SelectItem(iIndex); }))
            return done;
        if (iIndex == curSel_)
            return true;
        if (iIndex >= static_cast<int>(this->items_.size()))
            return false;
        const int previous = curSel_;
        MarkRow(previous, false);
        curSel_ = iIndex < 0 ? -1 : iIndex;
        MarkRow(curSel_, true);
        OnSelectionMoved();
        if (this->manager_ != nullptr)
            this->manager_->SendNotify(this, L"itemselect", static_cast<WPARAM>(curSel_),
                                       static_cast<LPARAM>(previous));
        return true;
    }

protected:
    // Called after the selection moved, before "itemselect" goes out.
    virtual void OnSelectionMoved() {}

    int curSel_ = -1;

private:
    // The stored index may come from a skin attribute, so it is checked against the rows.
    void MarkRow(int index, bool selected) {
        if (index < 0 || index >= static_cast<int>(this->items_.size()))
            return;
        auto* row = static_cast<CListElementUI*>(this->items_[index]->GetInterface(L"ListItem"));
        if (row != nullptr)
            row->Select(selected);
    }

    void RenumberRows() {
        for (size_t i = 0; i < this->items_.size(); ++i) {
            auto* row = static_cast<CListElementUI*>(this->items_[i]->GetInterface(L"ListItem"));
            if (row != nullptr)
                row->SetIndex(static_cast<int>(i));
        }
    }
};

// A column of rows that scrolls with the mouse wheel. Selecting a row sends "itemselect" (wParam:
// the new index, lParam: the previous one).
class CListUI : public CListRowsUI<CVerticalLayoutUI> {
public:
    CListUI();

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    const ListItemLook& GetItemLook() const override { return look_; }
    ListItemLook& ItemLook() { return look_; }
    void OnItemPressed(CListElementUI* item, const TEventUI& event) override;
    // Scrolls so that the row is fully visible.
    void EnsureVisible(int iIndex);

    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

protected:
    void OnSelectionMoved() override;

private:
    ListItemLook look_;
};

namespace ui {
// Applies a row-look attribute ("itemheight", "itemtextcolor", ...) shared by lists and combos;
// false when the name is not one of them.
bool SetItemLookAttribute(ListItemLook& look, LPCTSTR pstrName, LPCTSTR pstrValue);
} // namespace ui
