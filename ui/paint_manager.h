// CPaintManagerUI: one window's control tree, painting, mouse handling, notifiers, and the
// process-wide resource settings (instance, resource path, skin package) and message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "ui/control.h"
#include "ui/ui_string.h"
#include "ui/ui_types.h"

namespace ui {
class CrossThreadQueue;
}

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // ---- Process-wide settings (set once at start-up, on the UI thread) ----
    static void SetInstance(HINSTANCE hInst);
    // The module the windows are registered with; the executable when none was set.
    static HINSTANCE GetInstance();
    // The directory of the instance's module file, with a trailing backslash.
    static CStdString GetInstancePath();
    static CStdString GetCurrentPath();
    // Where resources are looked up; a trailing backslash is added when missing.
    static void SetResourcePath(LPCTSTR pStrPath);
    static CStdString GetResourcePath();
    // Every skin file and image is read from this ZIP package; a relative name is taken relative
    // to the resource path. Empty: read from the resource path on disk.
    static void SetResourceZip(LPCTSTR pStrZip);
    static CStdString GetResourceZip();

    // Runs the message loop of the calling thread until WM_QUIT; pre-message filters see each
    // message first. When it returns, cross-thread calls still waiting are dropped (see
    // ui/ui_thread.h). The WM_QUIT exit code is returned.
    static int MessageLoop();
    // Offers a message to the pre-message filters of the window it targets (or its ancestors);
    // true when a filter handled it.
    static bool TranslateMessage(const LPMSG pMsg);

    // ---- One window ----
    // Attaches the manager to its window; the window's thread becomes the controls' thread.
    void Init(HWND hWnd);
    HWND GetPaintWindow() const;
    bool IsUiThread() const;

    // Takes the control tree (built by CDialogBuilder) as this window's content; the manager owns
    // it from then on. The previous tree is deleted.
    bool AttachDialog(CControlUI* pControl);
    CControlUI* GetRoot() const;
    // Hooks a control (and its children) into this manager; called by containers when children
    // are added.
    bool InitControls(CControlUI* pControl, CControlUI* pParent = nullptr);
    // Forgets every reference to a control that is going away.
    void ReapObjects(CControlUI* pControl);
    // Deletes the control once the message being handled is finished.
    void AddDelayedCleanup(CControlUI* pControl);

    // Skin "Window" attributes.
    SIZE GetInitSize() const;
    void SetInitSize(int cx, int cy);
    // Caption (drag) area: left and right are insets from the client edges, top and bottom are
    // client coordinates.
    RECT& GetCaptionRect();
    void SetCaptionRect(const RECT& rcCaption);
    SIZE GetRoundCorner() const;
    void SetRoundCorner(int cx, int cy);
    void SetWindowAttribute(LPCTSTR pstrName, LPCTSTR pstrValue);

    // Fonts of the skin ("Font" elements): id -> font. GetFont(-1) is the default font.
    HFONT AddFont(int id, LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline,
                  bool bItalic, bool bDefault = false);
    HFONT GetFont(int id) const;
    // Fonts not found here are taken from that manager (a drop-down uses its combo's fonts).
    void SetSharedResources(CPaintManagerUI* pParent);

    // Lookup.
    CControlUI* FindControl(POINT pt) const;
    CControlUI* FindControl(LPCTSTR pstrName) const;
    CControlUI* FindSubControlByPoint(CControlUI* pParent, POINT pt) const;
    CControlUI* FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const;

    // Option groups: the options that share a group name.
    bool AddOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl);
    std::vector<CControlUI*> GetOptionGroup(LPCTSTR pStrGroupName) const;
    void RemoveOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl);

    // Notifications go to every notifier, in the order they were added, on the window's thread.
    bool AddNotifier(INotifyUI* pControl);
    bool RemoveNotifier(INotifyUI* pControl);
    void SendNotify(TNotifyUI& Msg);
    void SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam = 0,
                    LPARAM lParam = 0);

    // Pre-message filters see the window's messages in the message loop before dispatch; message
    // filters see them in MessageHandler before the manager.
    bool AddPreMessageFilter(IMessageFilterUI* pFilter);
    bool RemovePreMessageFilter(IMessageFilterUI* pFilter);
    bool AddMessageFilter(IMessageFilterUI* pFilter);
    bool RemoveMessageFilter(IMessageFilterUI* pFilter);
    bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

    // The window procedure's share: painting ("windowinit" once at the first paint), layout on
    // size changes, mouse tracking and clicks, cross-thread calls. True when the message was
    // handled; lRes is then its result. Also true when a notification handler freed this manager
    // (closed the window and its object) meanwhile: the caller must then return at once.
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

    // Repainting and layout.
    void Invalidate();
    void Invalidate(const RECT& rcItem);
    void NeedUpdate();
    // Lays the tree out now when something changed since the last layout.
    void UpdateLayout();
    // Paints the whole client area into the given device context (for tests and WM_PRINTCLIENT).
    void PaintTo(HDC hdc);

    POINT GetMousePos() const;
    CControlUI* GetHotControl() const;
    void SetCapture();
    void ReleaseCapture();
    bool IsCaptured() const;

    // Expires when this manager is deleted: a control that hands out a notification checks it
    // before it touches itself again (a notifier may close the window and free everything).
    std::weak_ptr<int> GetAliveToken() const;

    // Runs call on this window's thread and waits for it (directly when already there). False
    // when it could not run: the window is gone or its message loop has ended. See ui/ui_thread.h.
    bool RunOnUiThread(const std::function<void()>& call) const;
    // Queues call for this window's thread and returns at once; the call is dropped unrun when
    // the window goes or its loop ends. False when it will not run. See ui/ui_thread.h.
    bool PostToUiThread(std::function<void()> call) const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::shared_ptr<ui::CrossThreadQueue> calls_;
};
