// CWindowWnd: a Win32 window owned by a C++ object whose virtual HandleMessage is its procedure.
#pragma once

#include <windows.h>

// The object is attached to its window at WM_NCCREATE, so HandleMessage sees every message from
// then on (WM_CREATE included). After WM_NCDESTROY the window is detached and OnFinalMessage runs
// (a window object that deletes itself does it there).
class CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    bool RegisterWindowClass();
    bool RegisterSuperclass();

    // Registers the window class on first use and creates the window; parent is the owner of a
    // popup. Null on failure.
    HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc,
                HMENU hMenu = nullptr);
    HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
                int cy = CW_USEDEFAULT, HMENU hMenu = nullptr);
    // Takes over an existing window's procedure.
    HWND Subclass(HWND hWnd);
    void Unsubclass();

    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    // Shows the window and runs a modal loop: the owner is disabled until the window is
    // destroyed, then enabled again. Returns the code given to Close (IDOK when closed otherwise).
    // A WM_QUIT met in the loop ends it and is posted again for the outer loop. The window object
    // may delete itself in OnFinalMessage while the loop runs.
    UINT ShowModal();
    // Asks the window to close (posts WM_CLOSE with the code).
    void Close(UINT nRet = IDOK);
    // Centres the window over its owner, or on the work area of its monitor without an owner.
    void CenterWindow();
    void SetIcon(UINT nRes);

    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Sets the client area's size (-1 keeps that dimension); the window keeps its position.
    void ResizeClient(int cx = -1, int cy = -1);

    // Registration: class name, the system class to superclass (null: none), class style.
    virtual LPCTSTR GetWindowClassName() const = 0;
    virtual LPCTSTR GetSuperClassName() const;
    virtual UINT GetClassStyle() const;
    // The window procedure; the default is the system's default window procedure.
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual void OnFinalMessage(HWND hWnd);

protected:
    static LRESULT CALLBACK __WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK __ControlProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;
    WNDPROC m_OldWndProc;
    bool m_bSubclassed = false;

private:
    struct ModalState;
    ModalState* modal_ = nullptr;
};
