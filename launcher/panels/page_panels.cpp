// The page panels: the left and right news panels and the top banner.
#include "launcher/panels/page_panels.h"

#include <exdisp.h>

#include "launcher/launcher.h"

namespace {

// The skin of a variant: 1 and 2 have their own files, any other value takes the large one.
const wchar_t* ForVariant(int variant, const wchar_t* large, const wchar_t* medium,
                          const wchar_t* small) {
    switch (variant) {
    case 1:
        return medium;
    case 2:
        return small;
    default:
        return large;
    }
}

} // namespace

void PagePanelWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == L"click" && owner != nullptr)
        owner->CollapseServerList();
}

void PagePanelWnd::OnSkinAttached() {
    auto* browserHost = static_cast<CActiveXUI*>(paintManager.FindControl(L"IE"));
    if (browserHost == nullptr || owner == nullptr)
        return;
    IWebBrowser2* browser = nullptr;
    if (!browserHost->GetControl(IID_IWebBrowser2, reinterpret_cast<LPVOID*>(&browser)) ||
        browser == nullptr)
        return;
    // Silent: script errors of a page raise no dialogs.
    browser->put_Silent(VARIANT_TRUE);
    BSTR address = SysAllocString(PageAddress(owner->screenVariant).wc_str());
    browser->Navigate(address, nullptr, nullptr, nullptr, nullptr);
    SysFreeString(address);
    browser->Release();
}

LPCTSTR UINewsWnd::GetWindowClassName() const { return L"UINewsFrame"; }

const wchar_t* UINewsWnd::SkinFile(int variant) const {
    return ForVariant(variant, L"news.xml", L"news_720.xml", L"news_600.xml");
}

wxString UINewsWnd::PageAddress(int variant) const {
    return variant == 2 ? owner->webPages.left600Url : owner->webPages.leftUrl;
}

void UINewsWnd::ForgetInOwner() {
    if (owner != nullptr && owner->newsWnd == this)
        owner->newsWnd = nullptr;
}

LPCTSTR UINews2Wnd::GetWindowClassName() const { return L"UINews2Frame"; }

const wchar_t* UINews2Wnd::SkinFile(int variant) const {
    return ForVariant(variant, L"news2.xml", L"news2_720.xml", L"news2_600.xml");
}

wxString UINews2Wnd::PageAddress(int variant) const {
    return variant == 2 ? owner->webPages.right600Url : owner->webPages.rightUrl;
}

void UINews2Wnd::ForgetInOwner() {
    if (owner != nullptr && owner->news2Wnd == this)
        owner->news2Wnd = nullptr;
}

LPCTSTR UITopWnd::GetWindowClassName() const { return L"UITopFrame"; }

const wchar_t* UITopWnd::SkinFile(int variant) const {
    return ForVariant(variant, L"top.xml", L"top_720.xml", L"top_600.xml");
}

wxString UITopWnd::PageAddress(int variant) const {
    return variant == 2 ? owner->webPages.top600Url : owner->webPages.topUrl;
}

void UITopWnd::ForgetInOwner() {
    if (owner != nullptr && owner->topWnd == this)
        owner->topWnd = nullptr;
}
