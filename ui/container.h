// Containers: CContainerUI (children stacked on one area) and the vertical/horizontal layouts.
#pragma once

#include <vector>

#include "ui/control.h"

// Holds child controls and owns them (deleted with the container unless auto-destroy is off).
// Non-float children fill the inset area; float children sit at their fixed position relative to
// the container's top-left corner. Content taller than the container scrolls with the mouse wheel
// when "vscrollbar" is set.
class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    // Child management (any thread, see CControlUI).
    CControlUI* GetItemAt(int iIndex) const;
    int GetItemIndex(CControlUI* pControl) const;
    bool SetItemIndex(CControlUI* pControl, int iIndex);
    int GetCount() const;
    virtual bool Add(CControlUI* pControl);
    virtual bool AddAt(CControlUI* pControl, int iIndex);
    // Removes the child; it is deleted unless auto-destroy is off.
    virtual bool Remove(CControlUI* pControl);
    virtual bool RemoveAt(int iIndex);
    virtual void RemoveAll();

    bool IsAutoDestroy() const { return autoDestroy_; }
    void SetAutoDestroy(bool bAuto) { autoDestroy_ = bAuto; }

    RECT GetInset() const { return rcInset_; }
    void SetInset(RECT rcInset);
    int GetChildPadding() const { return childPadding_; }
    void SetChildPadding(int iPadding);

    // Vertical scrolling of the content (pixels from the top).
    int GetScrollPos() const { return scrollY_; }
    int GetScrollRange() const;
    void SetScrollPos(int y);
    bool IsVScrollEnabled() const { return vScroll_; }
    void EnableVScroll(bool bEnable = true);

    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    void SetVisible(bool bVisible = true) override;
    void SetPos(RECT rc) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    CControlUI* FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(ui::Renderer& renderer, const RECT& rcPaint) override;

protected:
    // Places the non-float children inside rc (already inset and scrolled).
    virtual void LayoutChildren(RECT rc);
    void PlaceFloatChild(CControlUI* child);
    // The content height the last layout produced, for scrolling.
    int contentHeight_ = 0;

    std::vector<CControlUI*> items_;
    RECT rcInset_ = {0, 0, 0, 0};
    int childPadding_ = 0;
    int scrollY_ = 0;
    bool autoDestroy_ = true;
    bool vScroll_ = false;
    DWORD scrollThumbColor_ = 0x80808080;
};

// Children one below the other: fixed heights first, the rest share the remaining height.
class CVerticalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

protected:
    void LayoutChildren(RECT rc) override;
};

// Children side by side: fixed widths first, the rest share the remaining width.
class CHorizontalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

protected:
    void LayoutChildren(RECT rc) override;
};
