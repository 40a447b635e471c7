// CActiveXUI: a control that hosts a COM control (the system web browser by default).
#pragma once

#include <objbase.h>
#include <oaidl.h>

#include <functional>

#include "ui/control.h"

class ActiveXSite;
class ActiveXEventSink;

// Creates its COM control when it joins a window (COM must be initialised on that thread) and
// keeps it in place as a child window over the control's rectangle. Skin attribute "clsid": the
// class id in registry form, default CLSID_WebBrowser.
class CActiveXUI : public CControlUI {
public:
    CActiveXUI();
    ~CActiveXUI() override;

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    // Asks the hosted control for an interface (AddRef'ed into *ppRet); false when there is no
    // control or it does not implement iid.
    bool GetControl(const IID& iid, LPVOID* ppRet);
    CLSID GetClisd() const { return clsid_; }
    CLSID GetClsid() const { return clsid_; }
    // Creates (or recreates) the hosted control of that class.
    bool CreateControl(const CLSID& clsid);
    bool CreateControl(LPCTSTR pstrCLSID);
    // The hosted control's own window, null when it has none.
    HWND GetHostWindow() const;

    // An event of the hosted control: its DISPID and its arguments, last argument first (as
    // IDispatch::Invoke delivers them). Runs on the window's thread.
    using EventHandler = std::function<void(DISPID id, const DISPPARAMS& params)>;
    // Listens to the hosted control's outgoing interface eventsIid (DIID_DWebBrowserEvents2 for
    // the web browser) through its connection point, replacing an earlier listener. False when
    // there is no control or it has no such connection point. The listener goes when the control
    // goes; no event reaches the handler after DisconnectEvents.
    bool ConnectEvents(const IID& eventsIid, EventHandler handler);
    void DisconnectEvents();

    void SetPos(RECT rc) override;
    void SetVisible(bool bVisible = true) override;
    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    void DoInit() override;
    void DoPaint(ui::Renderer& renderer, const RECT& rcPaint) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

private:
    void ReleaseControl();

    CLSID clsid_;
    ActiveXSite* site_ = nullptr;
    ActiveXEventSink* sink_ = nullptr;
};
