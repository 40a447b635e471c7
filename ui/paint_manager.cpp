// CPaintManagerUI: resource settings, message loop, and per window the tree, painting and mouse.
#include "ui/paint_manager.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "ui/image_cache.h"
#include "ui/render_gdi.h"
#include "ui/ui_thread.h"

namespace {

// Process-wide resource settings: written at start-up on the UI thread, read by any thread that
// loads resources (guarded, since tests and workers may read while another thread sets them).
struct ResourceSettings {
    std::mutex mutex; // guards the fields below
    HINSTANCE instance = nullptr;
    std::wstring resourcePath;
    std::wstring resourceZip;
};

// A function-local static is built on first use, and the language makes that thread-safe, so code
// running before or during other static initialisation can call this. The mutex is not recursive,
// so a caller holding it must not call a method here that locks it again.
ResourceSettings& Settings() {
    static ResourceSettings settings;
    return settings;
}

// Every paint manager with a window, for the pre-message filters of the message loop.
struct ManagerRegistry {
    std::mutex mutex; // guards managers
    // Raw pointers, not owned. Init adds an entry; the destructor and WM_NCDESTROY each take it
    // out, whichever comes first.
    std::vector<CPaintManagerUI*> managers;
};

ManagerRegistry& Registry() {
    static ManagerRegistry registry;
    return registry;
}

// Accepts whichever control it is offered. The narrowing to the point is left to the find flags
// that FindSubControlByPoint passes, with the point as the search data.
CControlUI* CALLBACK FindControlFromPoint(CControlUI* control, LPVOID) {
    return control;
}

CControlUI* CALLBACK FindControlFromName(CControlUI* control, LPVOID data) {
    const wchar_t* name = static_cast<const wchar_t*>(data);
    return control->GetName() == name ? control : nullptr;
}

// A control counts as its own descendant. ReapObjects relies on that to catch the removed control
// itself as well as everything below it.
bool IsDescendantOf(CControlUI* control, CControlUI* ancestor) {
    for (CControlUI* current = control; current != nullptr; current = current->GetParent()) {
        if (current == ancestor)
            return true;
    }
    return false;
}

// Shows the hot control's tooltip (comctl32 tooltip window, fed by relayed mouse messages).
void UpdateToolTip(HWND window, HWND* toolTip, bool* active, CControlUI* control) {
    CStdString text = control != nullptr ? control->GetToolTip() : CStdString();
    TTTOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE; // understood by every comctl32 version
    tool.hwnd = window;
    tool.uId = 1;
    if (*active) {
        SendMessageW(*toolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        *active = false;
    }
    // Comes after the removal above, so a null control or an empty text still clears the previous
    // tip.
    if (text.IsEmpty())
        return;
    if (*toolTip == nullptr) {
        INITCOMMONCONTROLSEX init = {sizeof(init), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&init);
        *toolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr,
                                   CPaintManagerUI::GetInstance(), nullptr);
        if (*toolTip == nullptr)
            return;
        // A maximum width makes the tooltip wrap and honour line breaks; longer text breaks at 400
        // pixels.
        SendMessageW(*toolTip, TTM_SETMAXTIPWIDTH, 0, 400);
    }
    // The tip belongs to this rectangle, in client coordinates. It is read once, so a control that
    // moves while hot keeps the old area until the hot control changes again.
    tool.rect = control->GetPos();
    tool.lpszText = const_cast<wchar_t*>(text.GetData());
    *active = SendMessageW(*toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) != FALSE;
}

// The tool is added without TTF_SUBCLASS, so the tooltip sees no mouse messages by itself and
// needs each one handed over. The window in the message must be the one the tool was registered
// with.
void RelayToToolTip(HWND toolTip, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (toolTip == nullptr)
        return;
    MSG msg = {window, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {0, 0}};
    SendMessageW(toolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

} // namespace

// Everything one manager holds, reached through state_. The tree, the fonts, the offscreen buffer,
// the tooltip and the delayedCleanup list are released by the destructor; notifiers, filters,
// option group members and sharedResources are borrowed pointers.
struct CPaintManagerUI::State {
    HWND window = nullptr;
    CControlUI* root = nullptr;
    SIZE initSize = {0, 0};
    RECT caption = {0, 0, 0, 0};
    SIZE roundCorner = {0, 0};

    std::map<int, HFONT> fonts;
    HFONT defaultFont = nullptr;          // one of fonts, or fallbackFont
    mutable HFONT fallbackFont = nullptr; // created when the skin names no default font
    CPaintManagerUI* sharedResources = nullptr;

    std::vector<INotifyUI*> notifiers;
    std::vector<IMessageFilterUI*> preFilters;
    std::vector<IMessageFilterUI*> filters;
    // Members are borrowed: a control has to leave its groups through RemoveOptionGroup before it
    // is deleted, as ReapObjects does not search here.
    std::map<std::wstring, std::vector<CControlUI*>> optionGroups;
    // Owned controls already taken out of the tree, waiting for dispatchDepth to drop back to 0.
    std::vector<CControlUI*> delayedCleanup;

    CControlUI* hot = nullptr;   // control under the mouse
    CControlUI* click = nullptr; // control the left button went down on
    // Client coordinates from the last mouse move or left button message; SendNotify stamps them
    // into each notification.
    POINT mouse = {0, 0};
    // True while a leave request is armed with Windows. Such a request is used up by one
    // WM_MOUSELEAVE, which clears this flag so that the next move arms it again.
    bool trackingLeave = false;
    bool layoutNeeded = true;
    bool windowInitSent = false;
    // Nesting count of running SendNotify and MessageHandler calls. While it is above 0,
    // AddDelayedCleanup queues controls instead of deleting them, since a caller further up the
    // stack may still be using them.
    int dispatchDepth = 0;
    // Expires when the manager is deleted: code that called out to notifiers checks it before it
    // touches the manager again (a notifier may destroy the window and its manager).
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    HWND toolTip = nullptr;     // created at the first control with a tooltip
    bool toolTipActive = false; // a tool is registered for the hot control

    HDC offscreenDC = nullptr;
    HBITMAP offscreenBitmap = nullptr;
    // The bitmap the memory DC was created with. It must be selected back before offscreenBitmap
    // can be deleted, because GDI does not delete a bitmap that is selected into a DC.
    HGDIOBJ offscreenOld = nullptr;
    SIZE offscreenSize = {0, 0};
};

// ---- Process-wide settings ----

void CPaintManagerUI::SetInstance(HINSTANCE hInst) {
    std::lock_guard<std::mutex> lock(Settings().mutex);
    Settings().instance = hInst;
}

HINSTANCE CPaintManagerUI::GetInstance() {
    std::lock_guard<std::mutex> lock(Settings().mutex);
    // Without an instance set, the module of the running executable is used.
    return Settings().instance != nullptr ? Settings().instance : GetModuleHandleW(nullptr);
}

CStdString CPaintManagerUI::GetInstancePath() {
    wchar_t path[MAX_PATH * 4] = L"";
    DWORD length = GetModuleFileNameW(GetInstance(), path, MAX_PATH * 4);
    // The length is 0 when the call fails, which gives an empty path rather than an error.
    std::wstring directory(path, length);
    size_t slash = directory.find_last_of(L"\\/");
    directory = slash == std::wstring::npos ? std::wstring() : directory.substr(0, slash + 1);
    return CStdString(directory);
}

CStdString CPaintManagerUI::GetCurrentPath() {
    wchar_t path[MAX_PATH * 4] = L"";
    DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, path);
    return CStdString(std::wstring(path, length));
}

void CPaintManagerUI::SetResourcePath(LPCTSTR pStrPath) {
    std::wstring path = pStrPath ? pStrPath : L"";
    // Callers can append file names directly: "skin" is stored as "skin\" while "skin/" stays as
    // it is. An empty path stays empty, since a lone backslash would mean the root of the drive.
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    {
        std::lock_guard<std::mutex> lock(Settings().mutex);
        Settings().resourcePath = path;
    }
    // Cached images came from the previous location, so they are dropped. The block above has
    // ended by now, so the cache is not called with the settings lock held.
    ui::ImageCache::Instance().Clear();
}

CStdString CPaintManagerUI::GetResourcePath() {
    std::lock_guard<std::mutex> lock(Settings().mutex);
    return CStdString(Settings().resourcePath);
}

void CPaintManagerUI::SetResourceZip(LPCTSTR pStrZip) {
    {
        std::lock_guard<std::mutex> lock(Settings().mutex);
        Settings().resourceZip = pStrZip ? pStrZip : L"";
    }
    ui::ImageCache::Instance().Clear();
}

CStdString CPaintManagerUI::GetResourceZip() {
    std::lock_guard<std::mutex> lock(Settings().mutex);
    return CStdString(Settings().resourceZip);
}

int CPaintManagerUI::MessageLoop() {
    // Undoes the flag set by an earlier run, so the loop can be entered again after it has ended.
    ui::CrossThreadQueue::SetLoopEnded(false);
    MSG msg = {};
    int exitCode = 0;
    for (;;) {
        // GetMessageW has three outcomes despite its BOOL type: 0 for WM_QUIT, -1 for an error and
        // otherwise a message. A plain truth test would take -1 for a message. On -1 the loop ends
        // with exit code 0.
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            exitCode = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1)
            break;
        // True means a pre-message filter consumed the message, or its manager went away, so it
        // must not be dispatched to the window.
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // Workers waiting for this thread would wait for ever now: let them go.
    ui::CrossThreadQueue::SetLoopEnded(true);
    return exitCode;
}

// Offers a message to the pre-message filters of the target window's manager, then to those of
// each parent window. A key press in a hosted edit control therefore reaches the filters of the
// window around it.
bool CPaintManagerUI::TranslateMessage(const LPMSG pMsg) {
    if (pMsg == nullptr || pMsg->hwnd == nullptr)
        return false;
    // The filters run on a copy with the lock released. A filter may open or close windows, and
    // both Init and the destructor take this same mutex, so holding it here would deadlock.
    std::vector<CPaintManagerUI*> managers;
    {
        std::lock_guard<std::mutex> lock(Registry().mutex);
        managers = Registry().managers;
    }
    for (HWND window = pMsg->hwnd; window != nullptr; window = GetParent(window)) {
        for (CPaintManagerUI* manager : managers) {
            if (manager->GetPaintWindow() != window)
                continue;
            LRESULT result = 0;
            if (manager->PreMessageHandler(pMsg->message, pMsg->wParam, pMsg->lParam, result))
                return true;
        }
        // Stops at the first window that is not a child. For a popup GetParent returns the owner,
        // and without this check a dialog's messages would also run through the filters of its
        // owner window.
        if ((GetWindowLongW(window, GWL_STYLE) & WS_CHILD) == 0)
            break;
    }
    return false;
}

// ---- One window ----

CPaintManagerUI::CPaintManagerUI()
    : state_(std::make_unique<State>()), calls_(std::make_shared<ui::CrossThreadQueue>()) {}

// The order matters: first the manager stops being reachable through its window, the call queue
// and the registry, then the token expires, and after that the tree and the GDI objects go. state_
// itself outlives this body, so calls that control destructors make back into the manager still
// find valid fields.
CPaintManagerUI::~CPaintManagerUI() {
    // Messages the teardown itself causes (a hosted control's window going away notifies its
    // parent) find the manager detached and take the default path.
    state_->window = nullptr;
    calls_->Close();
    {
        std::lock_guard<std::mutex> lock(Registry().mutex);
        auto& managers = Registry().managers;
        managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
    }
    state_->alive.reset();
    // root, hot and click are cleared before the delete, so a call back during the tree's
    // destruction finds no half-destroyed control.
    CControlUI* root = state_->root;
    state_->root = nullptr;
    state_->hot = nullptr;
    state_->click = nullptr;
    delete root;
    std::vector<CControlUI*> cleanup;
    cleanup.swap(state_->delayedCleanup);
    for (CControlUI* control : cleanup)
        delete control;
    for (auto& font : state_->fonts)
        DeleteObject(font.second);
    if (state_->fallbackFont != nullptr)
        DeleteObject(state_->fallbackFont);
    if (state_->offscreenDC != nullptr) {
        // Putting the original bitmap back frees offscreenBitmap from the DC; otherwise the
        // DeleteObject further down would fail and leak it.
        SelectObject(state_->offscreenDC, state_->offscreenOld);
        DeleteDC(state_->offscreenDC);
    }
    // The tooltip is owned by the paint window, and Windows destroys it together with its owner,
    // so the handle may already be dead here.
    if (state_->toolTip != nullptr && IsWindow(state_->toolTip))
        DestroyWindow(state_->toolTip);
    if (state_->offscreenBitmap != nullptr)
        DeleteObject(state_->offscreenBitmap);
}

// Binds the manager to its window and opens the queue for calls from other threads. A repeated
// call replaces the window but does not register the manager twice.
void CPaintManagerUI::Init(HWND hWnd) {
    state_->window = hWnd;
    calls_->Open(hWnd);
    std::lock_guard<std::mutex> lock(Registry().mutex);
    auto& managers = Registry().managers;
    if (std::find(managers.begin(), managers.end(), this) == managers.end())
        managers.push_back(this);
}

HWND CPaintManagerUI::GetPaintWindow() const {
    return state_->window;
}

bool CPaintManagerUI::IsUiThread() const {
    return calls_->IsWindowThread();
}

// Callers should keep the weak pointer and not a locked copy: a shared_ptr held elsewhere would
// stop the token from expiring when the manager is deleted.
std::weak_ptr<int> CPaintManagerUI::GetAliveToken() const {
    return state_->alive;
}

bool CPaintManagerUI::RunOnUiThread(const std::function<void()>& call) const {
    return calls_->Run(call);
}

bool CPaintManagerUI::PostToUiThread(std::function<void()> call) const {
    return calls_->Post(std::move(call));
}

// Makes pControl the root and takes ownership of it; the previous root is deleted, or queued if
// events are being delivered. From another thread the work is handed to the UI thread, and the
// result stays false if the call is not run there.
bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
    if (pControl == nullptr)
        return false;
    bool done = false;
    if (!IsUiThread()) {
        RunOnUiThread([&] { done = AttachDialog(pControl); });
        return done;
    }
    if (state_->root != nullptr)
        AddDelayedCleanup(state_->root);
    state_->hot = nullptr;
    state_->click = nullptr;
    state_->root = pControl;
    InitControls(pControl, nullptr);
    state_->layoutNeeded = true;
    UpdateLayout();
    Invalidate();
    return true;
}

CControlUI* CPaintManagerUI::GetRoot() const {
    return state_->root;
}

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
    if (pControl == nullptr)
        return false;
    // With no parent given, the control keeps the one it already has, so a subtree can be
    // initialised again without being detached.
    pControl->SetManager(this, pParent != nullptr ? pParent : pControl->GetParent(), true);
    return true;
}

// Makes the manager forget a subtree that is about to leave the tree: a hot or pressed control
// inside it is cleared, so that later mouse messages do not reach a deleted control. It deletes
// nothing.
void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
    if (pControl == nullptr)
        return;
    if (state_->hot != nullptr && IsDescendantOf(state_->hot, pControl)) {
        state_->hot = nullptr;
        UpdateToolTip(state_->window, &state_->toolTip, &state_->toolTipActive, nullptr);
    }
    if (state_->click != nullptr && IsDescendantOf(state_->click, pControl)) {
        // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED
        // at once and that handler would deliver a button-up to the control being removed.
        state_->click = nullptr;
        if (GetCapture() == state_->window && state_->window != nullptr)
            ::ReleaseCapture();
    }
    if (state_->root == pControl)
        state_->root = nullptr;
}

// Takes ownership of pControl. The references to it are dropped immediately in either case; only
// the delete may wait until the outermost dispatch has finished.
void CPaintManagerUI::AddDelayedCleanup(CControlUI* pControl) {
    if (pControl == nullptr)
        return;
    ReapObjects(pControl);
    if (state_->dispatchDepth > 0) {
        // A notification handler removed it while its events are still being delivered.
        state_->delayedCleanup.push_back(pControl);
        return;
    }
    delete pControl;
}

SIZE CPaintManagerUI::GetInitSize() const {
    return state_->initSize;
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
    state_->initSize = SIZE{cx, cy};
    HWND window = state_->window;
    if (window == nullptr || cx <= 0 || cy <= 0)
        return;
    // The window takes the skin's client size; the frame it may still have is kept around it.
    RECT windowRect;
    RECT clientRect;
    GetWindowRect(window, &windowRect);
    GetClientRect(window, &clientRect);
    // The client rectangle starts at 0,0, so right and bottom are its width and height. A window
    // of 816x639 with a client area of 800x600 has a frame of 16x39, and asking for 400x300 then
    // makes the window 416x339.
    int frameX = (windowRect.right - windowRect.left) - clientRect.right;
    int frameY = (windowRect.bottom - windowRect.top) - clientRect.bottom;
    // An empty client area, as in a minimised window, says nothing about the frame, so its size is
    // worked out from the window styles instead.
    if (clientRect.right <= 0 || clientRect.bottom <= 0) {
        RECT adjusted = {0, 0, cx, cy};
        AdjustWindowRectEx(&adjusted, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
        frameX = (adjusted.right - adjusted.left) - cx;
        frameY = (adjusted.bottom - adjusted.top) - cy;
    }
    SetWindowPos(window, nullptr, 0, 0, cx + frameX, cy + frameY,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

RECT& CPaintManagerUI::GetCaptionRect() {
    return state_->caption;
}

void CPaintManagerUI::SetCaptionRect(const RECT& rcCaption) {
    state_->caption = rcCaption;
}

SIZE CPaintManagerUI::GetRoundCorner() const {
    return state_->roundCorner;
}

void CPaintManagerUI::SetRoundCorner(int cx, int cy) {
    state_->roundCorner = SIZE{cx, cy};
}

// Handles "size", "caption" and "roundcorner", matched exactly; other names are ignored without an
// error. "size" also resizes an existing window through SetInitSize.
void CPaintManagerUI::SetWindowAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr)
        return;
    std::wstring name = pstrName;
    if (name == L"size") {
        SIZE size = ui::ParseSize(pstrValue);
        SetInitSize(size.cx, size.cy);
    } else if (name == L"caption") {
        SetCaptionRect(ui::ParseRect(pstrValue));
    } else if (name == L"roundcorner") {
        SIZE size = ui::ParseSize(pstrValue);
        SetRoundCorner(size.cx, size.cy);
    }
}

// The manager owns the returned font. Reusing an id deletes the font stored there, so handles
// obtained earlier for that id must not be used afterwards.
HFONT CPaintManagerUI::AddFont(int id, LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline,
                               bool bItalic, bool bDefault) {
    LOGFONTW logFont = {};
    // A negative height asks for the character height and not the cell height, so nSize 12 gives
    // -12.
    logFont.lfHeight = -nSize;
    logFont.lfWeight = bBold ? FW_BOLD : FW_NORMAL;
    logFont.lfUnderline = bUnderline ? TRUE : FALSE;
    logFont.lfItalic = bItalic ? TRUE : FALSE;
    logFont.lfCharSet = DEFAULT_CHARSET;
    logFont.lfQuality = CLEARTYPE_QUALITY;
    // Names are cut to LF_FACESIZE - 1 characters and always terminated.
    lstrcpynW(logFont.lfFaceName, pStrFontName ? pStrFontName : L"", LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&logFont);
    // The new font is created before the old one is touched, so a failure leaves the existing id
    // usable.
    if (font == nullptr)
        return nullptr;
    auto found = state_->fonts.find(id);
    if (found != state_->fonts.end()) {
        // Must come before the delete below, or defaultFont would keep a handle that no longer
        // exists.
        if (state_->defaultFont == found->second)
            state_->defaultFont = nullptr;
        DeleteObject(found->second);
    }
    state_->fonts[id] = font;
    // The first font added becomes the default even without bDefault; a later one takes over when
    // it asks to.
    if (bDefault || state_->defaultFont == nullptr)
        state_->defaultFont = bDefault || state_->fonts.size() == 1 ? font : state_->defaultFont;
    Invalidate();
    return font;
}

// Looks up the id here, then in the shared manager, then takes a default. A negative id skips
// straight to the defaults.
HFONT CPaintManagerUI::GetFont(int id) const {
    if (id >= 0) {
        auto found = state_->fonts.find(id);
        if (found != state_->fonts.end())
            return found->second;
        // The shared manager answers with its own default when it does not know the id either. So
        // with shared resources set, an unknown id 7 yields that manager's default font and not
        // this one's.
        if (state_->sharedResources != nullptr)
            return state_->sharedResources->GetFont(id);
    }
    if (state_->defaultFont != nullptr)
        return state_->defaultFont;
    // -1 asks the shared manager for its default. The chain of shared managers has to end
    // somewhere, as a cycle would recurse without limit.
    if (state_->sharedResources != nullptr)
        return state_->sharedResources->GetFont(-1);
    if (state_->fallbackFont == nullptr) {
        LOGFONTW logFont = {};
        logFont.lfHeight = -12;
        logFont.lfWeight = FW_NORMAL;
        logFont.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(logFont.lfFaceName, L"Microsoft YaHei", LF_FACESIZE);
        state_->fallbackFont = CreateFontIndirectW(&logFont);
    }
    return state_->fallbackFont;
}

// Borrowed and not cleared when the other manager is deleted, so pParent has to outlive its use
// here.
void CPaintManagerUI::SetSharedResources(CPaintManagerUI* pParent) {
    state_->sharedResources = pParent;
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    return FindSubControlByPoint(state_->root, pt);
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR pstrName) const {
    return FindSubControlByName(state_->root, pstrName);
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* pParent, POINT pt) const {
    if (pParent == nullptr)
        return nullptr;
    CControlUI* found = nullptr;
    if (!IsUiThread()) {
        RunOnUiThread([&] { found = FindSubControlByPoint(pParent, pt); });
        return found;
    }
    // Controls are hit-tested by position, so a pending layout is carried out first; otherwise a
    // control just added or moved would be missed. This is why a const lookup can lay out the
    // tree.
    const_cast<CPaintManagerUI*>(this)->UpdateLayout();
    return pParent->FindControl(FindControlFromPoint, &pt,
                                UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const {
    if (pParent == nullptr || pstrName == nullptr)
        return nullptr;
    CControlUI* found = nullptr;
    if (!IsUiThread()) {
        // The lambda captures locals by reference, which relies on RunOnUiThread not returning
        // while the call is still running.
        RunOnUiThread([&] { found = FindSubControlByName(pParent, pstrName); });
        return found;
    }
    return pParent->FindControl(FindControlFromName, const_cast<wchar_t*>(pstrName), UIFIND_ALL);
}

bool CPaintManagerUI::AddOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl) {
    if (pStrGroupName == nullptr || pControl == nullptr)
        return false;
    // The group comes into being with its first member. Adding a control twice has no effect and
    // still returns true.
    auto& group = state_->optionGroups[pStrGroupName];
    if (std::find(group.begin(), group.end(), pControl) == group.end())
        group.push_back(pControl);
    return true;
}

std::vector<CControlUI*> CPaintManagerUI::GetOptionGroup(LPCTSTR pStrGroupName) const {
    if (pStrGroupName == nullptr)
        return {};
    auto found = state_->optionGroups.find(pStrGroupName);
    // Returns a copy, so a caller can walk the group while controls join or leave it.
    return found == state_->optionGroups.end() ? std::vector<CControlUI*>() : found->second;
}

void CPaintManagerUI::RemoveOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl) {
    if (pStrGroupName == nullptr)
        return;
    auto found = state_->optionGroups.find(pStrGroupName);
    if (found == state_->optionGroups.end())
        return;
    auto& group = found->second;
    group.erase(std::remove(group.begin(), group.end(), pControl), group.end());
    // Empty groups are erased, so the map does not keep names that no control uses.
    if (group.empty())
        state_->optionGroups.erase(found);
}

// The notifier is not owned and must be removed before it is deleted. False means null or already
// registered, so no notifier is called twice for one message.
bool CPaintManagerUI::AddNotifier(INotifyUI* pControl) {
    if (pControl == nullptr)
        return false;
    auto& notifiers = state_->notifiers;
    if (std::find(notifiers.begin(), notifiers.end(), pControl) != notifiers.end())
        return false;
    notifiers.push_back(pControl);
    return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pControl) {
    auto& notifiers = state_->notifiers;
    auto found = std::find(notifiers.begin(), notifiers.end(), pControl);
    if (found == notifiers.end())
        return false;
    notifiers.erase(found);
    return true;
}

// Delivers in a fixed order: the sender's own OnNotify, then the notifiers in the order they were
// added. Msg is passed by reference, so changes made by one handler are seen by the next and by
// the caller.
void CPaintManagerUI::SendNotify(TNotifyUI& Msg) {
    if (!IsUiThread()) {
        RunOnUiThread([&] { SendNotify(Msg); });
        return;
    }
    Msg.ptMouse = state_->mouse;
    Msg.dwTimestamp = GetTickCount();
    // A local copy of the token, because state_ cannot be read once the manager is gone.
    std::weak_ptr<int> alive = state_->alive;
    ++state_->dispatchDepth;
    if (Msg.pSender != nullptr)
        Msg.pSender->OnNotify(&Msg);
    // Handlers may add or remove notifiers, which would invalidate iterators into the live list.
    // One added during this delivery is not in the copy and first hears the next message.
    std::vector<INotifyUI*> notifiers = state_->notifiers;
    for (INotifyUI* notifier : notifiers) {
        if (alive.expired())
            return;
        // A notifier removed by an earlier one gets nothing more.
        auto& current = state_->notifiers;
        if (std::find(current.begin(), current.end(), notifier) == current.end())
            continue;
        notifier->Notify(Msg);
    }
    if (alive.expired())
        return;
    // The outermost call deletes the queued controls. A SendNotify made from within MessageHandler
    // starts at depth 1 and returns to 1, so there the cleanup is left to the message's own scope.
    if (--state_->dispatchDepth == 0 && !state_->delayedCleanup.empty()) {
        std::vector<CControlUI*> cleanup;
        // The list is swapped out first, since a control's destructor may call back and change
        // delayedCleanup during the loop.
        cleanup.swap(state_->delayedCleanup);
        for (CControlUI* control : cleanup)
            delete control;
    }
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam,
                                 LPARAM lParam) {
    TNotifyUI msg;
    msg.pSender = pControl;
    msg.sType = pstrMessage;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg);
}

namespace {

// Adds filter once; false when it is null or already there.
bool AddFilter(std::vector<IMessageFilterUI*>& filters, IMessageFilterUI* filter) {
    if (filter == nullptr || std::find(filters.begin(), filters.end(), filter) != filters.end())
        return false;
    filters.push_back(filter);
    return true;
}

bool RemoveFilter(std::vector<IMessageFilterUI*>& filters, IMessageFilterUI* filter) {
    auto found = std::find(filters.begin(), filters.end(), filter);
    if (found == filters.end())
        return false;
    filters.erase(found);
    return true;
}

} // namespace

// These filters run in the message loop before dispatch and also see messages for child windows;
// those of AddMessageFilter run in MessageHandler, for messages to the paint window itself.
bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* pFilter) {
    return AddFilter(state_->preFilters, pFilter);
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* pFilter) {
    return RemoveFilter(state_->preFilters, pFilter);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* pFilter) {
    return AddFilter(state_->filters, pFilter);
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* pFilter) {
    return RemoveFilter(state_->filters, pFilter);
}

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    // A copy, so a filter can unregister itself while it runs.
    std::vector<IMessageFilterUI*> filters = state_->preFilters;
    std::weak_ptr<int> alive = state_->alive;
    for (IMessageFilterUI* filter : filters) {
        bool handled = false;
        LRESULT result = filter->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) {
            lRes = result;
            return true;
        }
        if (alive.expired())
            return true; // the window went away: nothing more to do with the message
    }
    return false;
}

void CPaintManagerUI::Invalidate() {
    // No background erase is requested, since painting fills the area itself.
    if (state_->window != nullptr)
        InvalidateRect(state_->window, nullptr, FALSE);
}

void CPaintManagerUI::Invalidate(const RECT& rcItem) {
    if (state_->window != nullptr)
        InvalidateRect(state_->window, &rcItem, FALSE);
}

// Marks the layout as out of date without computing it. Several calls in a row cost one layout,
// done by the next paint or hit test.
void CPaintManagerUI::NeedUpdate() {
    state_->layoutNeeded = true;
    Invalidate();
}

void CPaintManagerUI::UpdateLayout() {
    if (!state_->layoutNeeded || state_->root == nullptr)
        return;
    // Cleared before SetPos, so a NeedUpdate made by a control during the layout is kept and not
    // overwritten.
    state_->layoutNeeded = false;
    RECT client = {0, 0, state_->initSize.cx, state_->initSize.cy};
    if (state_->window != nullptr) {
        RECT windowClient;
        GetClientRect(state_->window, &windowClient);
        // A minimised window has an empty client area; the initial size is used then, so the tree
        // is not squeezed to nothing.
        if (windowClient.right > 0 && windowClient.bottom > 0)
            client = windowClient;
    }
    state_->root->SetPos(client);
}

// Draws the whole client area straight into hdc, without the offscreen buffer and without
// BeginPaint, so it suits a DC supplied by someone else.
void CPaintManagerUI::PaintTo(HDC hdc) {
    UpdateLayout();
    RECT client = {0, 0, state_->initSize.cx, state_->initSize.cy};
    if (state_->window != nullptr)
        GetClientRect(state_->window, &client);
    ui::GdiRenderer renderer(hdc, *this);
    renderer.PushClip(client);
    renderer.FillRect(client, 0xFFFFFFFF);
    if (state_->root != nullptr && state_->root->IsVisible())
        state_->root->DoPaint(renderer, client);
    renderer.PopClip();
}

POINT CPaintManagerUI::GetMousePos() const {
    return state_->mouse;
}

CControlUI* CPaintManagerUI::GetHotControl() const {
    return state_->hot;
}

void CPaintManagerUI::SetCapture() {
    if (state_->window != nullptr)
        ::SetCapture(state_->window);
}

void CPaintManagerUI::ReleaseCapture() {
    // Released only when this window holds it, so another window's capture is left alone.
    if (state_->window != nullptr && GetCapture() == state_->window)
        ::ReleaseCapture();
}

bool CPaintManagerUI::IsCaptured() const {
    return state_->window != nullptr && GetCapture() == state_->window;
}

namespace {

// The control that receives mouse events at pt: the topmost visible one there, when enabled.
CControlUI* EventTarget(const CPaintManagerUI& manager, POINT pt) {
    CControlUI* control = manager.FindControl(pt);
    // A disabled control still covers what lies beneath it: the event is dropped and not passed to
    // a control below.
    if (control == nullptr || !control->IsEnabled())
        return nullptr;
    return control;
}

void Deliver(CControlUI* control, int type, POINT pt, WPARAM wParam, LPARAM lParam) {
    TEventUI event;
    event.Type = type;
    event.pSender = control;
    event.ptMouse = pt;
    event.wParam = wParam;
    event.lParam = lParam;
    event.dwTimestamp = GetTickCount();
    // For mouse messages the low word of wParam holds the MK_ key flags. A wheel message with
    // wParam 0x00780008 gives wKeyState 0x0008, the Ctrl key, while the distance of 120 stays in
    // the high word of event.wParam.
    event.wKeyState = static_cast<WORD>(wParam);
    control->Event(event);
}

} // namespace

namespace {

// The manager (and with it usually its window object) was freed while a message was handled:
// report the message as handled, so that the caller returns at once and does not touch the freed
// object with default handling.
bool ExpiredDuringHandling(LRESULT& lRes) {
    lRes = 0;
    return true;
}

} // namespace

// Returns true when the message is dealt with and lRes is its result; false leaves it to the
// caller's default handling. Many handlers can destroy the window or delete the manager, so after
// a call out the alive token has to be checked before state or this is used again.
bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    State& state = *state_;
    if (state.window == nullptr)
        return false;
    // Taken before the filters, so they neither see nor block calls queued by other threads.
    if (uMsg == ui::CrossThreadQueue::Message()) {
        calls_->RunPending();
        lRes = 0;
        return true;
    }
    std::weak_ptr<int> alive = state.alive;
    {
        std::vector<IMessageFilterUI*> filters = state.filters;
        for (IMessageFilterUI* filter : filters) {
            bool handled = false;
            LRESULT result = filter->MessageHandler(uMsg, wParam, lParam, handled);
            if (handled) {
                lRes = result;
                return true;
            }
            if (alive.expired())
                return ExpiredDuringHandling(lRes);
        }
    }

    // Controls removed while events are being delivered are deleted when the message is done.
    struct DispatchScope {
        CPaintManagerUI::State& state;
        std::weak_ptr<int> alive;
        explicit DispatchScope(CPaintManagerUI::State& s) : state(s), alive(s.alive) {
            ++state.dispatchDepth;
        }
        ~DispatchScope() {
            // state is a reference into the manager, so the token, held here by value, has to be
            // tested before state is touched.
            if (alive.expired())
                return;
            if (--state.dispatchDepth == 0 && !state.delayedCleanup.empty()) {
                std::vector<CControlUI*> cleanup;
                cleanup.swap(state.delayedCleanup);
                for (CControlUI* control : cleanup)
                    delete control;
            }
        }
    } scope(state);

    switch (uMsg) {
    case WM_PAINT: {
        // The flag is set before the notification, so a paint triggered from inside the handler
        // does not send windowinit again.
        if (!state.windowInitSent) {
            // The first paint: the tree is laid out and the window is told it is ready.
            state.windowInitSent = true;
            UpdateLayout();
            SendNotify(state.root, L"windowinit");
            if (alive.expired())
                return ExpiredDuringHandling(lRes);
            if (state.window == nullptr)
                return true; // the handler destroyed the window
        }
        // The windowinit handler may have changed the tree, so the layout is brought up to date
        // before drawing.
        UpdateLayout();
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(state.window, &paint);
        RECT client;
        GetClientRect(state.window, &client);
        // A bitmap cannot have a zero side, so an empty client area still gets a 1x1 buffer.
        SIZE size = {std::max<LONG>(1, client.right), std::max<LONG>(1, client.bottom)};
        // The buffer is kept between paints and rebuilt when the client size changes.
        if (state.offscreenDC == nullptr || size.cx != state.offscreenSize.cx ||
            size.cy != state.offscreenSize.cy) {
            if (state.offscreenDC != nullptr) {
                SelectObject(state.offscreenDC, state.offscreenOld);
                DeleteDC(state.offscreenDC);
                DeleteObject(state.offscreenBitmap);
            }
            BITMAPINFO info = {};
            info.bmiHeader.biSize = sizeof(info.bmiHeader);
            info.bmiHeader.biWidth = size.cx;
            // A negative height makes the bitmap top-down, with row 0 at the top like the client
            // area; 600 rows are requested as -600.
            info.bmiHeader.biHeight = -size.cy;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            void* bits = nullptr;
            state.offscreenDC = CreateCompatibleDC(dc);
            state.offscreenBitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            state.offscreenOld = SelectObject(state.offscreenDC, state.offscreenBitmap);
            state.offscreenSize = size;
        }
        {
            ui::GdiRenderer renderer(state.offscreenDC, *this);
            renderer.PushClip(paint.rcPaint);
            renderer.FillRect(paint.rcPaint, 0xFFFFFFFF);
            if (state.root != nullptr && state.root->IsVisible())
                state.root->DoPaint(renderer, paint.rcPaint);
            renderer.PopClip();
        }
        // The buffer uses client coordinates, so source and target positions are the same. Copying
        // finished pixels in one step keeps half-drawn states off the screen.
        BitBlt(dc, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
               paint.rcPaint.bottom - paint.rcPaint.top, state.offscreenDC, paint.rcPaint.left,
               paint.rcPaint.top, SRCCOPY);
        EndPaint(state.window, &paint);
        lRes = 0;
        return true;
    }
    case WM_PRINTCLIENT:
        PaintTo(reinterpret_cast<HDC>(wParam));
        lRes = 0;
        return true;
    case WM_ERASEBKGND:
        // Reports the background as erased. WM_PAINT covers it anyway, and a separate erase would
        // show as flicker.
        lRes = 1;
        return true;
    case WM_SIZE:
        NeedUpdate();
        // The message is only noted here; returning false lets the default handling see the size
        // change too.
        return false;
    case WM_MOUSEMOVE: {
        // The words are signed. With the mouse captured, a position 10 pixels left of the window
        // arrives as 0xFFF6, which must become -10 and not 65526.
        POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        state.mouse = pt;
        if (!state.trackingLeave) {
            TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, state.window, 0};
            state.trackingLeave = TrackMouseEvent(&track) != FALSE;
        }
        RelayToToolTip(state.toolTip, state.window, uMsg, wParam, lParam);
        // During a press the moves go to the pressed control wherever the mouse is, and the hot
        // control stays as it was. Dragging off a control thus sends no enter or leave events.
        if (state.click != nullptr) {
            Deliver(state.click, UIEVENT_MOUSEMOVE, pt, wParam, lParam);
            lRes = 0;
            return true;
        }
        CControlUI* target = EventTarget(*this, pt);
        if (target != state.hot) {
            CControlUI* old = state.hot;
            // Set before the events go out, so handlers that ask for the hot control get the new
            // one. Moving from A to B sends leave to A, then enter and move to B, all from one
            // message.
            state.hot = target;
            UpdateToolTip(state.window, &state.toolTip, &state.toolTipActive, target);
            if (old != nullptr)
                Deliver(old, UIEVENT_MOUSELEAVE, pt, wParam, lParam);
            if (alive.expired())
                return true;
            // Read again from state and not from target: the leave handler may have removed the
            // new control, and ReapObjects has then cleared hot.
            if (state.hot != nullptr)
                Deliver(state.hot, UIEVENT_MOUSEENTER, pt, wParam, lParam);
            if (alive.expired())
                return true;
        }
        if (state.hot != nullptr)
            Deliver(state.hot, UIEVENT_MOUSEMOVE, pt, wParam, lParam);
        lRes = 0;
        return true;
    }
    case WM_MOUSELEAVE: {
        state.trackingLeave = false;
        // During a press the hot control is kept; the first move after the release sorts it out.
        if (state.hot != nullptr && state.click == nullptr) {
            CControlUI* old = state.hot;
            state.hot = nullptr;
            UpdateToolTip(state.window, &state.toolTip, &state.toolTipActive, nullptr);
            Deliver(old, UIEVENT_MOUSELEAVE, state.mouse, wParam, lParam);
        }
        lRes = 0;
        return true;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        state.mouse = pt;
        RelayToToolTip(state.toolTip, state.window, uMsg, wParam, lParam);
        CControlUI* target = EventTarget(*this, pt);
        if (target == nullptr)
            return false;
        // Press and capture are set before the event, so the button-up reaches this control even
        // outside the window, and a handler that removes the control can clear both through
        // ReapObjects. A double click counts as a press too, because its own button-up follows.
        state.click = target;
        ::SetCapture(state.window);
        Deliver(target, uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK, pt, wParam,
                lParam);
        lRes = 0;
        return true;
    }
    case WM_LBUTTONUP: {
        POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        state.mouse = pt;
        RelayToToolTip(state.toolTip, state.window, uMsg, wParam, lParam);
        CControlUI* target = state.click;
        // Must be cleared before ReleaseCapture, which sends WM_CAPTURECHANGED synchronously. With
        // click still set, the control would get two button-up events for one press.
        state.click = nullptr;
        if (GetCapture() == state.window)
            ::ReleaseCapture();
        // Null when the press did not start on a control, was ended by losing the capture, or its
        // control has been removed.
        if (target == nullptr)
            return false;
        Deliver(target, UIEVENT_BUTTONUP, pt, wParam, lParam);
        lRes = 0;
        return true;
    }
    case WM_RBUTTONDOWN: {
        POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        CControlUI* target = EventTarget(*this, pt);
        if (target == nullptr)
            return false;
        Deliver(target, UIEVENT_RBUTTONDOWN, pt, wParam, lParam);
        lRes = 0;
        return true;
    }
    case WM_CAPTURECHANGED:
        // lParam is the window gaining the capture. When that is this window itself, the press
        // goes on.
        if (state.click != nullptr && reinterpret_cast<HWND>(lParam) != state.window) {
            // Capture taken away mid-press: end the press without a click.
            CControlUI* target = state.click;
            state.click = nullptr;
            // -32768 is the lowest value a 16-bit mouse coordinate can take, which puts the
            // release far outside the control.
            Deliver(target, UIEVENT_BUTTONUP, POINT{-32768, -32768}, 0, 0);
        }
        return false;
    case WM_MOUSEWHEEL: {
        POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        // Wheel messages carry screen coordinates, unlike the button and move messages above. They
        // are sent to the focused window, so the receiving control is chosen here by mouse
        // position.
        ScreenToClient(state.window, &pt);
        CControlUI* target = EventTarget(*this, pt);
        if (target == nullptr)
            return false;
        Deliver(target, UIEVENT_SCROLLWHEEL, pt, wParam, lParam);
        lRes = 0;
        return true;
    }
    case WM_SETCURSOR: {
        // Over borders and caption the default handling picks the cursor, such as the resize
        // arrows.
        if (LOWORD(lParam) != HTCLIENT)
            return false;
        POINT pt;
        // WM_SETCURSOR carries no coordinates, so the position is asked for.
        GetCursorPos(&pt);
        ScreenToClient(state.window, &pt);
        CControlUI* target = EventTarget(*this, pt);
        if (target == nullptr)
            return false;
        Deliver(target, UIEVENT_SETCURSOR, pt, wParam, lParam);
        // TRUE tells Windows that the cursor is settled, so it is not replaced by the class
        // cursor.
        lRes = TRUE;
        return true;
    }
    case WM_NCDESTROY:
        // No call can reach this window any more.
        calls_->Close();
        state.hot = nullptr;
        state.click = nullptr;
        {
            std::lock_guard<std::mutex> lock(Registry().mutex);
            auto& managers = Registry().managers;
            managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
        }
        // From here on MessageHandler returns false at once and Invalidate does nothing. The tree,
        // fonts and buffer stay until the manager itself is deleted.
        state.window = nullptr;
        return false;
    default:
        return false;
    }
}
