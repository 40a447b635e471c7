// CControlUI: the base of every control: identity, geometry, state, skin attributes, events, paint.
#pragma once

#include <windows.h>

#include <functional>

#include "ui/delegate.h"
#include "ui/ui_string.h"
#include "ui/ui_types.h"

class CPaintManagerUI;

namespace ui {
class Renderer;
}

// Every control belongs to at most one paint manager (its window) and one parent. Geometry is in
// the window's client coordinates.
//
// Threads: the controls belong to the thread of their window. Any member below that changes a
// control (setters, Selected, list Add/Remove, ...) or returns a string may be called from another
// thread: it is carried out on the window's thread and returns when it is done there (see
// ui/ui_thread.h). A control not yet in a window is used directly by whoever holds it.
class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    // Identity.
    virtual CStdString GetName() const;
    virtual void SetName(LPCTSTR pstrName);
    // The class name the hit tests compare: "ControlUI", "ButtonUI", "OptionUI", ...
    virtual LPCTSTR GetClass() const;
    // The control as the named kind ("Control", "Button", "Option", "List", "ListItem", ...), or
    // null when it is not one.
    virtual LPVOID GetInterface(LPCTSTR pstrName);
    virtual UINT GetControlFlags() const;

    // Tree.
    CPaintManagerUI* GetManager() const { return manager_; }
    CControlUI* GetParent() const { return parent_; }
    virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);

    // Text.
    virtual CStdString GetText() const;
    virtual void SetText(LPCTSTR pstrText);
    CStdString GetToolTip() const;
    void SetToolTip(LPCTSTR pstrText);

    // Look.
    DWORD GetBkColor() const { return bkColor_; }
    void SetBkColor(DWORD dwArgb);
    DWORD GetBorderColor() const { return borderColor_; }
    void SetBorderColor(DWORD dwArgb);
    int GetBorderSize() const { return borderSize_; }
    void SetBorderSize(int nSize);
    CStdString GetBkImage() const;
    void SetBkImage(LPCTSTR pstrImage);

    // Geometry. GetPos is the control's rectangle in window client coordinates, as last laid out.
    const RECT& GetPos() const { return rcItem_; }
    // Places the control at rc (window client coordinates). For a float control the new place is
    // also kept as its fixed position and size, so later layouts leave it there.
    virtual void SetPos(RECT rc);
    int GetWidth() const { return rcItem_.right - rcItem_.left; }
    int GetHeight() const { return rcItem_.bottom - rcItem_.top; }
    int GetX() const { return rcItem_.left; }
    int GetY() const { return rcItem_.top; }
    RECT GetPadding() const { return rcPadding_; }
    void SetPadding(RECT rcPadding);
    // Float controls: offset of the top-left corner from the parent's top-left corner.
    SIZE GetFixedXY() const { return cXY_; }
    void SetFixedXY(SIZE szXY);
    // Fixed size; 0 means "share the room the layout gives".
    int GetFixedWidth() const { return cxyFixed_.cx; }
    void SetFixedWidth(int cx);
    int GetFixedHeight() const { return cxyFixed_.cy; }
    void SetFixedHeight(int cy);
    bool IsFloat() const { return float_; }
    void SetFloat(bool bFloat = true);
    // The size the control wants inside the available room (fixed sizes, 0 where it takes any).
    virtual SIZE EstimateSize(SIZE szAvailable);

    // State.
    virtual bool IsVisible() const { return visible_; }
    virtual void SetVisible(bool bVisible = true);
    virtual bool IsEnabled() const { return enabled_; }
    virtual void SetEnabled(bool bEnable = true);
    // A control that is not mouse-enabled lets clicks and hit tests fall through to what is below.
    bool IsMouseEnabled() const { return mouseEnabled_; }
    void SetMouseEnabled(bool bEnable = true);
    bool IsFocused() const { return focused_; }

    // Data the program attaches: a string (skin attribute "userdata") and a pointer-sized tag.
    CStdString GetUserData() const;
    void SetUserData(LPCTSTR pstrText);
    UINT_PTR GetTag() const { return tag_; }
    void SetTag(UINT_PTR pTag);

    // A skin attribute (name as in the skin document, value as text).
    virtual void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue);
    // Several attributes in skin syntax: name="value" name2="value2".
    void ApplyAttributeList(LPCTSTR pstrList);

    // Walks the tree (this control first or last per flags) and returns the first control proc
    // accepts.
    virtual CControlUI* FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags);

    // Repainting and layout requests (any thread).
    void Invalidate();
    void NeedUpdate();
    void NeedParentUpdate();

    // Events: Event hands the event to the OnEvent handlers first; when all of them return true,
    // the control's own DoEvent runs.
    void Event(TEventUI& event);
    virtual void DoEvent(TEventUI& event);
    // Carries out the control's action ("click" for buttons); false when disabled or invisible.
    virtual bool Activate();

    // Called once when the control joins a window.
    virtual void DoInit();
    // Paints the control into the renderer; paintRect is the area to repaint.
    virtual void DoPaint(ui::Renderer& renderer, const RECT& rcPaint);

    CEventSource OnInit;
    CEventSource OnDestroy;
    CEventSource OnEvent;
    CEventSource OnNotify;

protected:
    // Carries out call on the window's thread when the caller is another thread and returns true;
    // returns false when the caller is already on that thread (or the control has no window) and
    // must go on itself. See ui/ui_thread.h.
    bool ForwardToUiThread(const std::function<void()>& call) const;

    virtual void PaintBkColor(ui::Renderer& renderer);
    virtual void PaintBkImage(ui::Renderer& renderer);
    virtual void PaintStatusImage(ui::Renderer& renderer);
    virtual void PaintText(ui::Renderer& renderer);
    virtual void PaintBorder(ui::Renderer& renderer);
    // Draws an image description into the control's rectangle; false when it cannot be drawn.
    bool DrawImage(ui::Renderer& renderer, const CStdString& image);

    CPaintManagerUI* manager_ = nullptr;
    CControlUI* parent_ = nullptr;
    CStdString name_;
    CStdString text_;
    CStdString toolTip_;
    CStdString userData_;
    CStdString bkImage_;
    UINT_PTR tag_ = 0;
    RECT rcItem_ = {0, 0, 0, 0};
    RECT rcPadding_ = {0, 0, 0, 0};
    SIZE cXY_ = {0, 0};
    SIZE cxyFixed_ = {0, 0};
    DWORD bkColor_ = 0;
    DWORD borderColor_ = 0;
    int borderSize_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    bool mouseEnabled_ = true;
    bool focused_ = false;
    bool float_ = false;
    bool updateNeeded_ = true;
};

namespace ui {

// Parses "#AARRGGBB" (or "#RRGGBB", opaque) into 0xAARRGGBB; 0 when malformed.
DWORD ParseColor(LPCTSTR value);
// Parses "a,b,c,d" into a rectangle; missing numbers are 0.
RECT ParseRect(LPCTSTR value);
// Parses "a,b" into a size.
SIZE ParseSize(LPCTSTR value);
// "true" (any case) or "1".
bool ParseBool(LPCTSTR value);

} // namespace ui
