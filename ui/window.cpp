// CWindowWnd: class registration, the object-to-window binding, modal loop and geometry helpers.
#include "ui/window.h"

#include "ui/paint_manager.h"

// Ties a C++ object to a window and turns the system's callbacks into HandleMessage calls. Create
// registers a class and passes the object along as the creation parameter, and the window
// procedure stores it at WM_NCCREATE; Subclass attaches it to an existing window instead. Later
// messages look the object up from the window, and WM_NCDESTROY breaks the tie before
// OnFinalMessage runs. ShowModal keeps its result and owner on its own stack, where the window
// procedure reaches them through modal_ while the loop runs.
struct CWindowWnd::ModalState {
    UINT result = IDOK;
    HWND owner = nullptr;
};

// Gives HandleMessage a valid default from the start; RegisterSuperclass and Subclass replace it
// with the procedure they take over.
CWindowWnd::CWindowWnd() : m_OldWndProc(::DefWindowProcW) {}

CWindowWnd::~CWindowWnd() {
    // An object freed while its window lives on (the launcher frees its panels at teardown and
    // leaves the windows to the process's end): later messages must not reach the freed object.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        // A subclassed window gets its former procedure back. For the others, clearing the stored
        // pointer sends later messages to the default procedure.
        if (m_bSubclassed)
            Unsubclass();
        else
            ::SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        ::RemovePropW(m_hWnd, L"SkinnedWindowObject");
    }
}

LPCTSTR CWindowWnd::GetSuperClassName() const {
    return nullptr;
}

UINT CWindowWnd::GetClassStyle() const {
    return 0;
}

bool CWindowWnd::RegisterWindowClass() {
    WNDCLASSW wc = {};
    wc.style = GetClassStyle();
    wc.lpfnWndProc = CWindowWnd::__WndProc;
    wc.hInstance = CPaintManagerUI::GetInstance();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // Without a background brush the system erases nothing, so the window's own painting must
    // cover the client area.
    wc.hbrBackground = nullptr;
    wc.lpszClassName = GetWindowClassName();
    ATOM atom = ::RegisterClassW(&wc);
    // A class left by an earlier window of the same name counts as success, so a second window can
    // be created.
    return atom != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool CWindowWnd::RegisterSuperclass() {
    // Superclassing: the system class's procedure stays the default handling of HandleMessage.
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // System classes are found without an instance; classes registered by the program itself need
    // its instance handle.
    if (!::GetClassInfoExW(nullptr, GetSuperClassName(), &wc) &&
        !::GetClassInfoExW(CPaintManagerUI::GetInstance(), GetSuperClassName(), &wc))
        return false;
    // Must be saved before the next line overwrites it. Each object does this for itself, even if
    // the class is already registered.
    m_OldWndProc = wc.lpfnWndProc;
    wc.lpfnWndProc = CWindowWnd::__ControlProc;
    wc.hInstance = CPaintManagerUI::GetInstance();
    wc.lpszClassName = GetWindowClassName();
    ATOM atom = ::RegisterClassExW(&wc);
    return atom != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle,
                        const RECT& rc, HMENU hMenu) {
    // Turns edges into a size: a rectangle of 10, 20, 110, 70 becomes position 10, 20 with width
    // 100 and height 50.
    return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left,
                  rc.bottom - rc.top, hMenu);
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x,
                        int y, int cx, int cy, HMENU hMenu) {
    if (GetSuperClassName() != nullptr && !RegisterSuperclass())
        return nullptr;
    if (GetSuperClassName() == nullptr && !RegisterWindowClass())
        return nullptr;
    // The object is bound to the window at WM_NCCREATE (m_hWnd is set there). When creation
    // fails the object may already have freed itself in OnFinalMessage: do not touch it then.
    return ::CreateWindowExW(dwExStyle, GetWindowClassName(), pstrName ? pstrName : L"", dwStyle, x,
                             y, cx, cy, hwndParent, hMenu, CPaintManagerUI::GetInstance(), this);
}

// Takes over a window that already exists. Its WM_NCCREATE is long past, so the object is attached
// here through the window property that __ControlProc reads. Returns null if the handle is not a
// window or the procedure cannot be replaced.
HWND CWindowWnd::Subclass(HWND hWnd) {
    if (hWnd == nullptr || !::IsWindow(hWnd))
        return nullptr;
    m_OldWndProc = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CWindowWnd::__ControlProc)));
    if (m_OldWndProc == nullptr)
        return nullptr;
    ::SetPropW(hWnd, L"SkinnedWindowObject", reinterpret_cast<HANDLE>(this));
    m_bSubclassed = true;
    m_hWnd = hWnd;
    return m_hWnd;
}

// Does nothing unless Subclass succeeded. It needs m_hWnd, so the WM_NCDESTROY code calls it
// before clearing the handle; m_OldWndProc is kept.
void CWindowWnd::Unsubclass() {
    if (!m_bSubclassed || m_hWnd == nullptr)
        return;
    ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_OldWndProc));
    ::RemovePropW(m_hWnd, L"SkinnedWindowObject");
    m_bSubclassed = false;
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
    if (m_hWnd == nullptr)
        return;
    ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

// Runs a message loop for the whole thread until the window is gone, with its owner disabled
// meanwhile. Returns the value given to Close, IDOK if no WM_CLOSE set one, or IDCANCEL if there
// is no window.
UINT CWindowWnd::ShowModal() {
    HWND window = m_hWnd;
    if (window == nullptr || !::IsWindow(window))
        return IDCANCEL;
    // The state lives on this stack: the object may be deleted while the loop runs.
    ModalState modal;
    // Read now because the window can no longer be asked once the loop has ended.
    modal.owner = ::GetWindow(window, GW_OWNER);
    modal_ = &modal;
    ::ShowWindow(window, SW_SHOWNORMAL);
    if (modal.owner != nullptr)
        ::EnableWindow(modal.owner, FALSE);
    MSG msg = {};
    bool quit = false;
    int quitCode = 0;
    // Tests the local handle, not m_hWnd, since the object may already be deleted.
    while (::IsWindow(window)) {
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1)
            break;
        // The paint manager sees each message first; one it reports as handled is not dispatched.
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (modal.owner != nullptr) {
        ::EnableWindow(modal.owner, TRUE);
        ::SetFocus(modal.owner);
    }
    // If the window is gone, the object may be too, so the handle is tested before modal_ is read.
    // This matters when the loop ended early and modal_ would point to a dead stack frame.
    if (::IsWindow(window) && modal_ == &modal)
        modal_ = nullptr;
    // This loop has consumed WM_QUIT, so it is posted again for the outer message loop to end as
    // well.
    if (quit)
        ::PostQuitMessage(quitCode);
    return modal.result;
}

void CWindowWnd::Close(UINT nRet) {
    // Posted rather than sent, so the current handler finishes before the window closes. The code
    // travels in wParam and becomes the result of ShowModal.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        ::PostMessageW(m_hWnd, WM_CLOSE, static_cast<WPARAM>(nRet), 0);
}

void CWindowWnd::CenterWindow() {
    if (m_hWnd == nullptr)
        return;
    RECT window;
    ::GetWindowRect(m_hWnd, &window);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT area = monitor.rcWork;
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    // Centres on the owner only if it can be seen; otherwise the monitor's work area is used.
    if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner))
        ::GetWindowRect(owner, &area);
    // On a work area 1920 wide, an owner from 1500 to 1900 and a window 600 wide give 1500 + (400
    // - 600) / 2 = 1400. The right edge would be at 2000, so x is pulled back to 1320.
    int x = area.left + ((area.right - area.left) - width) / 2;
    int y = area.top + ((area.bottom - area.top) - height) / 2;
    // Keep it on the work area.
    if (x + width > monitor.rcWork.right)
        x = monitor.rcWork.right - width;
    if (y + height > monitor.rcWork.bottom)
        y = monitor.rcWork.bottom - height;
    // Left and top are corrected last, so a window larger than the work area keeps its top left
    // corner visible.
    if (x < monitor.rcWork.left)
        x = monitor.rcWork.left;
    if (y < monitor.rcWork.top)
        y = monitor.rcWork.top;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT nRes) {
    if (m_hWnd == nullptr)
        return;
    // The large and small icons are loaded separately at the system's sizes; if one fails to load,
    // that icon stays as it was.
    HICON big = static_cast<HICON>(::LoadImageW(
        CPaintManagerUI::GetInstance(), MAKEINTRESOURCEW(nRes), IMAGE_ICON,
        ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    HICON small = static_cast<HICON>(::LoadImageW(
        CPaintManagerUI::GetInstance(), MAKEINTRESOURCEW(nRes), IMAGE_ICON,
        ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (big != nullptr)
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (small != nullptr)
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // The result tells whether the message was queued, not what its handler returned.
    return ::PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

// Sets the client area's size; a negative cx or cy keeps that dimension. With a window of 816 by
// 639 and a client area of 800 by 600 the frame is 16 by 39, so ResizeClient(1024, -1) makes the
// window 1040 by 639.
void CWindowWnd::ResizeClient(int cx, int cy) {
    if (m_hWnd == nullptr)
        return;
    RECT windowRect;
    RECT clientRect;
    ::GetWindowRect(m_hWnd, &windowRect);
    ::GetClientRect(m_hWnd, &clientRect);
    // The frame the window actually has (none when WM_NCCALCSIZE makes all of it client area).
    int frameX = (windowRect.right - windowRect.left) - clientRect.right;
    int frameY = (windowRect.bottom - windowRect.top) - clientRect.bottom;
    int width = (cx < 0 ? clientRect.right : cx) + frameX;
    int height = (cy < 0 ? clientRect.bottom : cy) + frameY;
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, width, height,
                   SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

// Default handling, which overrides call for messages they do not treat: the system default, the
// superclass's procedure or the one replaced by Subclass.
LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_OldWndProc, m_hWnd, uMsg, wParam, lParam);
}

// Called last, when the object is no longer tied to the window, so an override may delete the
// object here.
void CWindowWnd::OnFinalMessage(HWND) {}

namespace {

// The window procedure is a boundary: nothing thrown inside may cross into the system.
LRESULT Dispatch(CWindowWnd* window, HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    try {
        return window->HandleMessage(uMsg, wParam, lParam);
    } catch (...) {
        // Uses only the handle passed in, not the object, which the handler may have deleted
        // before throwing.
        return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    }
}

} // namespace

LRESULT CALLBACK CWindowWnd::__WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* window = nullptr;
    if (uMsg == WM_NCCREATE) {
        auto* create = reinterpret_cast<LPCREATESTRUCTW>(lParam);
        window = static_cast<CWindowWnd*>(create->lpCreateParams);
        if (window != nullptr) {
            window->m_hWnd = hWnd;
            ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
        }
    } else {
        window = reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    }
    // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when no object is
    // attached yet.
    if (window == nullptr)
        return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);

    // The result is stored before HandleMessage sees the message, as handling it may destroy the
    // window. A close from the title bar carries 0 in wParam.
    if (uMsg == WM_CLOSE && window->modal_ != nullptr) {
        // A modal window hands activation back to its owner before it goes away.
        window->modal_->result = static_cast<UINT>(wParam);
        if (window->modal_->owner != nullptr)
            ::EnableWindow(window->modal_->owner, TRUE);
    }
    if (uMsg == WM_NCDESTROY) {
        // The handler runs while the handle and binding are still valid. The result is kept in a
        // local because OnFinalMessage may delete the object, which must not be touched
        // afterwards.
        LRESULT result = Dispatch(window, hWnd, uMsg, wParam, lParam);
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        if (window->m_bSubclassed)
            window->Unsubclass();
        window->m_hWnd = nullptr;
        window->modal_ = nullptr;
        window->OnFinalMessage(hWnd);
        return result;
    }
    return Dispatch(window, hWnd, uMsg, wParam, lParam);
}

// Serves superclassed and subclassed windows. The object is kept in a window property because the
// original control may use the user data slot itself.
LRESULT CALLBACK CWindowWnd::__ControlProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* window = nullptr;
    if (uMsg == WM_NCCREATE) {
        auto* create = reinterpret_cast<LPCREATESTRUCTW>(lParam);
        window = static_cast<CWindowWnd*>(create->lpCreateParams);
        // Only superclassed windows come this way at creation; for a subclassed one, Subclass has
        // set the property.
        if (window != nullptr) {
            window->m_hWnd = hWnd;
            ::SetPropW(hWnd, L"SkinnedWindowObject", reinterpret_cast<HANDLE>(window));
        }
    } else {
        window = reinterpret_cast<CWindowWnd*>(::GetPropW(hWnd, L"SkinnedWindowObject"));
    }
    if (window == nullptr)
        return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    if (uMsg == WM_NCDESTROY) {
        LRESULT result = Dispatch(window, hWnd, uMsg, wParam, lParam);
        ::RemovePropW(hWnd, L"SkinnedWindowObject");
        // Puts the former procedure back while m_hWnd is still set; OnFinalMessage again comes
        // last.
        if (window->m_bSubclassed)
            window->Unsubclass();
        window->m_hWnd = nullptr;
        window->OnFinalMessage(hWnd);
        return result;
    }
    return Dispatch(window, hWnd, uMsg, wParam, lParam);
}
