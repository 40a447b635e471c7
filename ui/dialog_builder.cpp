// CDialogBuilder: skin document -> control tree, with the Window attributes and fonts.
#include "ui/dialog_builder.h"

#include <cwchar>
#include <string>

#include "ui/activex.h"
#include "ui/button.h"
#include "ui/combo.h"
#include "ui/container.h"
#include "ui/label.h"
#include "ui/list.h"
#include "ui/paint_manager.h"
#include "ui/progress.h"
#include "ui/resource_package.h"

namespace {

// Whether any element below root lies deeper than limit levels (root is level 1). Walks the
// document without recursion, so that any depth can be measured.
bool NestsDeeperThan(CMarkupNode root, int limit) {
    // node and depth move together, down through GetChild and up through GetParent, so no stack is
    // needed. With limit 2 and a document root, child, grandchild, the third element is reached at
    // depth 3 and the answer is true.
    CMarkupNode node = root;
    int depth = 1;
    for (;;) {
        // Tested on arrival at each element, so the walk ends at the first one that is too deep.
        if (depth > limit)
            return true;
        CMarkupNode child = node.GetChild();
        if (child.IsValid()) {
            node = child;
            ++depth;
            continue;
        }
        // Climbs past elements whose siblings are used up. The depth > 1 test stops the climb at
        // the root, so nothing beside or above the root is visited.
        while (depth > 1 && !node.HasSiblings()) {
            node = node.GetParent();
            --depth;
        }
        // At the root again, or at a root without children: the whole document has been seen.
        if (depth == 1)
            return false;
        node = node.GetSibling();
    }
}

// Create calls this only when the read result is not ok; results without a case of their own get
// the general text. The shift by 20 turns bytes into megabytes, so a limit of 8388608 would be
// shown as 8 MB.
std::wstring DescribeReadFailure(const wchar_t* name, ui::ReadResult read) {
    std::wstring text = std::wstring(L"skin file ") + name;
    switch (read) {
    case ui::ReadResult::missing:
        return text + L" is missing";
    case ui::ReadResult::tooLarge:
        return text + L" is larger than " + std::to_wstring(ui::kMaxResourceSize >> 20) + L" MB";
    default:
        return text + L" cannot be read";
    }
}

} // namespace

// Names are compared exactly, so "button" does not match "Button". The caller owns the new
// control. Null leaves room for the caller to ask its callback for the element.
CControlUI* CDialogBuilder::CreateControlByName(LPCTSTR pstrClass) {
    if (pstrClass == nullptr)
        return nullptr;
    std::wstring name = pstrClass;
    if (name == L"Control")
        return new CControlUI;
    if (name == L"Container")
        return new CContainerUI;
    if (name == L"VerticalLayout")
        return new CVerticalLayoutUI;
    if (name == L"HorizontalLayout")
        return new CHorizontalLayoutUI;
    if (name == L"Label")
        return new CLabelUI;
    if (name == L"Text")
        return new CTextUI;
    if (name == L"Button")
        return new CButtonUI;
    if (name == L"Option")
        return new COptionUI;
    if (name == L"Progress")
        return new CProgressUI;
    if (name == L"List")
        return new CListUI;
    if (name == L"ListLabelElement")
        return new CListLabelElementUI;
    if (name == L"Combo")
        return new CComboUI;
    // Two element names share one class here, so a skin can use either for the same control.
    if (name == L"ActiveX" || name == L"WebBrowser")
        return new CActiveXUI;
    return nullptr;
}

CControlUI* CDialogBuilder::Create(LPCTSTR xml, LPCTSTR, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent) {
    // Cleared first, so that a message left by an earlier call is not reported for this one.
    error_.clear();
    if (xml == nullptr || *xml == 0)
        return nullptr;
    // Only the very first character decides: a document with a space before its '<' is taken for a
    // file name.
    if (*xml == L'<') {
        // A parse failure leaves error_ empty, which makes the two error getters answer from xml_
        // with the message and location.
        if (!xml_.Load(xml))
            return nullptr;
    } else {
        std::string bytes;
        ui::ReadResult read = ui::ReadResource(xml, &bytes);
        if (read != ui::ReadResult::ok) {
            error_ = DescribeReadFailure(xml, read);
            return nullptr;
        }
        if (!xml_.LoadFromMem(reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size()), XMLFILE_ENCODING_UTF8))
            return nullptr;
    }
    // From here the path is the same as for a document the caller loaded through GetMarkup().
    return Create(pCallback, pManager, pParent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager,
                                   CControlUI* pParent) {
    error_.clear();
    // Kept in a member so that Parse can reach it at every level without passing it down.
    callback_ = pCallback;
    CMarkupNode root = xml_.GetRoot();
    if (!root.IsValid())
        return nullptr;
    // Checked before the paint manager is touched, so a refused document changes neither the
    // window nor its fonts. The limit itself is allowed: 256 levels pass and 257 fail.
    if (NestsDeeperThan(root, kMaxNestingDepth)) {
        error_ = L"elements nest deeper than " + std::to_wstring(kMaxNestingDepth) + L" levels";
        return nullptr;
    }
    // Window attributes and fonts are handed over before the first control is created. Without a
    // manager they are skipped and the controls are still built.
    if (pManager != nullptr && wcscmp(root.GetName(), L"Window") == 0) {
        for (int i = 0; i < root.GetAttributeCount(); ++i)
            pManager->SetWindowAttribute(root.GetAttributeName(i), root.GetAttributeValue(i));
        for (CMarkupNode node = root.GetChild(); node.IsValid(); node = node.GetSibling()) {
            if (wcscmp(node.GetName(), L"Font") != 0)
                continue;
            // A Font without an id is added under -1, and one without a size gets 12.
            int id = node.HasAttribute(L"id") ? _wtoi(node.GetAttributeValue(L"id")) : -1;
            int size = node.HasAttribute(L"size") ? _wtoi(node.GetAttributeValue(L"size")) : 12;
            pManager->AddFont(id, node.GetAttributeValue(L"name"), size,
                              ui::ParseBool(node.GetAttributeValue(L"bold")),
                              ui::ParseBool(node.GetAttributeValue(L"underline")),
                              ui::ParseBool(node.GetAttributeValue(L"italic")),
                              ui::ParseBool(node.GetAttributeValue(L"default")));
        }
    }
    // Window is not a control itself. Its children go straight into pParent, or, without a parent,
    // the first one that can be created becomes the result.
    if (wcscmp(root.GetName(), L"Window") == 0)
        return Parse(&root, pParent, pManager);
    // The root element is itself a control: parse it as the only child of a virtual parent.
    CControlUI* control = CreateControlByName(root.GetName());
    // The callback is asked only about names the builder does not know, so it cannot replace a
    // built-in control.
    if (control == nullptr && callback_ != nullptr)
        control = callback_->CreateControl(root.GetName());
    if (control == nullptr)
        return nullptr;
    for (int i = 0; i < root.GetAttributeCount(); ++i)
        control->SetAttribute(root.GetAttributeName(i), root.GetAttributeValue(i));
    // No container test is needed here: Parse makes it for the parent and deletes children that
    // cannot be added.
    if (root.HasChildren())
        Parse(&root, control, pManager);
    // The tree joins the parent only when it is complete. Until Add succeeds the builder owns it,
    // so a refusal has to delete it.
    if (pParent != nullptr) {
        auto* container = static_cast<CContainerUI*>(pParent->GetInterface(L"Container"));
        if (container == nullptr || !container->Add(control)) {
            delete control;
            return nullptr;
        }
    }
    return control;
}

// Builds the children of parentNode, calling itself for each nested level. Add passes ownership to
// the parent. The return value matters to Create only; the recursive calls ignore it because their
// controls are already attached.
CControlUI* CDialogBuilder::Parse(CMarkupNode* parentNode, CControlUI* pParent,
                                  CPaintManagerUI* pManager) {
    CControlUI* first = nullptr;
    auto* container = pParent != nullptr
                          ? static_cast<CContainerUI*>(pParent->GetInterface(L"Container"))
                          : nullptr;
    for (CMarkupNode node = parentNode->GetChild(); node.IsValid(); node = node.GetSibling()) {
        LPCTSTR elementName = node.GetName();
        // These elements are data, not controls. They are passed over before the callback is
        // asked, so it never sees their names.
        if (wcscmp(elementName, L"Font") == 0 || wcscmp(elementName, L"Image") == 0 ||
            wcscmp(elementName, L"Default") == 0)
            continue;
        CControlUI* control = CreateControlByName(elementName);
        if (control == nullptr && callback_ != nullptr)
            control = callback_->CreateControl(elementName);
        if (control == nullptr)
            continue; // an unknown element is skipped with everything inside it
        for (int i = 0; i < node.GetAttributeCount(); ++i)
            control->SetAttribute(node.GetAttributeName(i), node.GetAttributeValue(i));
        // Children of a control that is not a container are not built at all, since they would
        // have nowhere to go.
        if (node.HasChildren() && control->GetInterface(L"Container") != nullptr)
            Parse(&node, control, pManager);
        if (pParent != nullptr) {
            // A refused control is freed and the loop goes on with its siblings, so one bad child
            // does not end the build.
            if (container == nullptr || !container->Add(control)) {
                delete control;
                continue;
            }
        } else if (first != nullptr) {
            // Only one tree per document: later top-level controls are dropped.
            delete control;
            continue;
        }
        // With a parent this is the first child it accepted; the later ones are in the tree too
        // but are not returned.
        if (first == nullptr)
            first = control;
    }
    return first;
}

void CDialogBuilder::GetLastErrorMessage(LPTSTR pstrMessage, SIZE_T cchMax) const {
    if (error_.empty()) {
        xml_.GetLastErrorMessage(pstrMessage, cchMax);
        return;
    }
    if (pstrMessage == nullptr || cchMax == 0)
        return;
    // wcsncpy writes no terminator when it cuts the text, hence the line after it. With cchMax 10
    // at most 9 characters are copied and index 9 gets the zero.
    wcsncpy(pstrMessage, error_.c_str(), cchMax - 1);
    pstrMessage[cchMax - 1] = 0;
}

void CDialogBuilder::GetLastErrorLocation(LPTSTR pstrSource, SIZE_T cchMax) const {
    if (error_.empty()) {
        xml_.GetLastErrorLocation(pstrSource, cchMax);
        return;
    }
    // The builder's own failures have no place in the document, so the caller gets an empty
    // location and not one left from another parse.
    if (pstrSource != nullptr && cchMax > 0)
        *pstrSource = 0;
}
