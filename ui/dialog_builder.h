// CDialogBuilder: builds a control tree from a skin document.
#pragma once

#include <windows.h>

#include <string>

#include "rules/xml_nesting.h"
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

    // Documents whose elements nest deeper than this (the root is level 1) are refused before
    // anything is built: building, laying out, painting and freeing a control tree each recurse
    // once per level, and a skin never needs more than a few dozen. The markup reader refuses
    // deeper documents before it parses them (rules/xml_nesting.h); the builder measures again
    // the document it is given.
    static constexpr int kMaxNestingDepth = static_cast<int>(xml_nesting::kMaxDepth);

    CMarkup* GetMarkup() { return &xml_; }
    // Why the last Create failed: the skin file could not be read, the document is not XML (with
    // its location), or it nests too deep.
    void GetLastErrorMessage(LPTSTR pstrMessage, SIZE_T cchMax) const;
    void GetLastErrorLocation(LPTSTR pstrSource, SIZE_T cchMax) const;

    // The control for a skin element name ("Button" -> CButtonUI), null when unknown.
    static CControlUI* CreateControlByName(LPCTSTR pstrClass);

private:
    CControlUI* Parse(CMarkupNode* parentNode, CControlUI* pParent, CPaintManagerUI* pManager);

    CMarkup xml_;
    IDialogBuilderCallback* callback_ = nullptr;
    std::wstring error_; // a failure of the builder's own; empty: the markup's error stands
};
