// The page panels: the left and right news panels and the top banner.
#include "launcher/panels/page_panels.h"

#include <exdisp.h>
#include <exdispid.h>

#include <string>

#include "launcher/launcher.h"

namespace {

// The panel's timer for the first page.
constexpr UINT_PTR kPageTimeoutTimer = 0x5047;

// The object behind an interface pointer: COM identity is the IUnknown an object answers.
IUnknown* Identity(IUnknown* object) {
    IUnknown* identity = nullptr;
    if (object == nullptr ||
        FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return nullptr;
    return identity;
}

// The text of an event argument: a string, or a reference to a variant holding one (the
// browser passes addresses that way).
std::wstring StringArgument(const VARIANTARG& arg) {
    const VARIANT* value = &arg;
    if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal != nullptr)
        value = value->pvarVal;
    if (value->vt == VT_BSTR && value->bstrVal != nullptr)
        return value->bstrVal;
    if (value->vt == (VT_BYREF | VT_BSTR) && value->pbstrVal != nullptr &&
        *value->pbstrVal != nullptr)
        return *value->pbstrVal;
    return std::wstring();
}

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

PagePanelWnd::~PagePanelWnd() {
    StopWatching();
}

LRESULT PagePanelWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_TIMER && wParam == kPageTimeoutTimer) {
        KillTimer(m_hWnd, kPageTimeoutTimer);
        timerRunning_ = false;
        watch_.TimedOut();
        ApplyFace();
        return 0;
    }
    if (uMsg == WM_DESTROY)
        StopWatching();
    return PanelWnd::HandleMessage(uMsg, wParam, lParam);
}

void PagePanelWnd::OnSkinAttached() {
    offlineFace_ = paintManager.FindControl(L"OfflineFace");
    CControlUI* host = paintManager.FindControl(L"IE");
    browserHost_ =
        host != nullptr ? static_cast<CActiveXUI*>(host->GetInterface(L"ActiveX")) : nullptr;
    IWebBrowser2* browser = nullptr;
    if (browserHost_ == nullptr || owner == nullptr ||
        !browserHost_->GetControl(IID_IWebBrowser2, reinterpret_cast<LPVOID*>(&browser)) ||
        browser == nullptr) {
        watch_.NoBrowser();
        ApplyFace();
        return;
    }
    // Hidden until its page has loaded: an engine that renders nothing shows nothing.
    ApplyFace();
    browserIdentity_ = Identity(browser);
    // Listening starts before the navigation: a failure may be reported from inside Navigate.
    // A browser that cannot be listened to never tells of a loaded page; the timeout then
    // brings the face.
    browserHost_->ConnectEvents(DIID_DWebBrowserEvents2,
                                [this](DISPID id, const DISPPARAMS& p) { OnBrowserEvent(id, p); });
    timerRunning_ = SetTimer(m_hWnd, kPageTimeoutTimer, PageTimeoutMs, nullptr) != 0;
    // Silent: script errors of a page raise no dialogs.
    browser->put_Silent(VARIANT_TRUE);
    BSTR address = SysAllocString(PageAddress(owner->screenVariant).wc_str());
    const HRESULT navigated = browser->Navigate(address, nullptr, nullptr, nullptr, nullptr);
    SysFreeString(address);
    browser->Release();
    if (FAILED(navigated)) {
        watch_.NoBrowser();
        ApplyFace();
    }
}

void PagePanelWnd::OnBrowserEvent(DISPID id, const DISPPARAMS& params) {
    // Arguments arrive last first: NavigateError(frame, url, target, status, cancel) and
    // DocumentComplete(frame, url).
    switch (id) {
    case DISPID_NAVIGATEERROR:
        if (params.cArgs < 5)
            return;
        watch_.NavigationFailed(IsTopLevel(params.rgvarg[4]));
        break;
    case DISPID_DOCUMENTCOMPLETE:
        if (params.cArgs < 2)
            return;
        watch_.DocumentCompleted(IsTopLevel(params.rgvarg[1]), StringArgument(params.rgvarg[0]));
        break;
    default:
        return;
    }
    ApplyFace();
}

bool PagePanelWnd::IsTopLevel(const VARIANTARG& frame) const {
    IUnknown* object = nullptr;
    if (frame.vt == VT_DISPATCH)
        object = frame.pdispVal;
    else if (frame.vt == VT_UNKNOWN)
        object = frame.punkVal;
    IUnknown* identity = Identity(object);
    if (identity == nullptr)
        return false;
    const bool same = identity == browserIdentity_;
    identity->Release();
    return same;
}

void PagePanelWnd::ApplyFace() {
    const PageFace face = watch_.face();
    if (face != PageFace::Loading && timerRunning_) {
        KillTimer(m_hWnd, kPageTimeoutTimer);
        timerRunning_ = false;
    }
    if (browserHost_ != nullptr)
        browserHost_->SetVisible(face == PageFace::Page);
    if (offlineFace_ != nullptr)
        offlineFace_->SetVisible(face == PageFace::Offline);
}

void PagePanelWnd::StopWatching() {
    if (timerRunning_) {
        if (m_hWnd != nullptr && IsWindow(m_hWnd))
            KillTimer(m_hWnd, kPageTimeoutTimer);
        timerRunning_ = false;
    }
    if (browserHost_ != nullptr) {
        browserHost_->DisconnectEvents();
        browserHost_ = nullptr;
    }
    offlineFace_ = nullptr;
    if (browserIdentity_ != nullptr) {
        browserIdentity_->Release();
        browserIdentity_ = nullptr;
    }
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
