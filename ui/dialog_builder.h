// CDialogBuilder: builds a control tree from a skin document.
#pragma once

#include <windows.h>

#include "ui/markup.h"
#include "ui/ui_types.h"

class CControlUI;
class CPaintManagerUI;

class CDialogBuilder {
public:
    // Builds the tree of xml: a skin file name read through the resources (the skin package), or
    // the document text itself when it starts with '<'. With a paint manager, the Window
    // attributes (size, caption, round corners) and the fonts go to it and the window takes the
    // skin's client size. With a parent container the tree is added to it. Null on failure.
    // type is accepted for compatibility and not used.
    CControlUI* Create(LPCTSTR xml, LPCTSTR type = nullptr,
                       IDialogBuilderCallback* pCallback = nullptr,
                       CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
    // Builds from the document already loaded into GetMarkup().
    CControlUI* Create(IDialogBuilderCallback* pCallback = nullptr,
                       CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);

    CMarkup* GetMarkup() { return &xml_; }
    void GetLastErrorMessage(LPTSTR pstrMessage, SIZE_T cchMax) const;
    void GetLastErrorLocation(LPTSTR pstrSource, SIZE_T cchMax) const;

    // The control for a skin element name ("Button" -> CButtonUI), null when unknown.
    static CControlUI* CreateControlByName(LPCTSTR pstrClass);

private:
    CControlUI* Parse(CMarkupNode* parentNode, CControlUI* pParent, CPaintManagerUI* pManager);

    CMarkup xml_;
    IDialogBuilderCallback* callback_ = nullptr;
};
