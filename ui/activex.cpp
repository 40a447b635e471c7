// CActiveXUI and its OLE container site: in-place activation of a COM control over the control.
#include "ui/activex.h"

#include <exdisp.h>
#include <ocidl.h>
#include <oleidl.h>

#include <cwchar>
#include <utility>

#include "ui/paint_manager.h"
#include "ui/render.h"

// The container side of one hosted control: client site, in-place site and frame. It lives as
// long as the control holds references to it; the CActiveXUI detaches itself when it goes.
class ActiveXSite : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
public:
    explicit ActiveXSite(CActiveXUI* owner) : owner_(owner) {}

    // Makes the COM object, hands it this site, initialises it and activates it in place. False
    // only when the object itself cannot be created; the result of the activation is not checked,
    // so after true the control may still have no window and Window() may return null.
    bool Create(const CLSID& clsid, HWND parent, const RECT& rc) {
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                      IID_IOleObject, reinterpret_cast<void**>(&object_));
        if (FAILED(hr) || object_ == nullptr)
            return false;
        // The site is set before initialising and activating, because the control calls back into
        // it for its parent window and rectangles while DoVerb runs.
        object_->SetClientSite(this);
        // InitNew gives a new control its default state, as there is no saved state to load. A
        // control without this interface is activated without that step.
        IPersistStreamInit* persist = nullptr;
        if (SUCCEEDED(object_->QueryInterface(IID_IPersistStreamInit,
                                              reinterpret_cast<void**>(&persist))) &&
            persist != nullptr) {
            persist->InitNew();
            persist->Release();
        }
        // Both fields must be set before DoVerb: GetWindow and GetWindowContext answer from them
        // during that call, and GetWindow fails while parent_ is null.
        parent_ = parent;
        rect_ = rc;
        RECT position = rc;
        object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, parent, &position);
        // OnInPlaceActivate usually has fetched this interface during DoVerb; this catches a
        // control that did not call it. Both places test for null first, so a single reference is
        // held.
        if (inPlace_ == nullptr)
            object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace_));
        return true;
    }

    // Undoes Create in reverse: leave the in-place state, close the object, then take back the
    // site. Site and control refer to each other, so SetClientSite(nullptr) is needed to let the
    // control drop its reference. Each pointer is nulled after its release, which makes a second
    // call, or a call after a failed Create, harmless. The site itself goes later, with its last
    // Release.
    void Destroy() {
        owner_ = nullptr;
        if (inPlace_ != nullptr) {
            inPlace_->InPlaceDeactivate();
            inPlace_->Release();
            inPlace_ = nullptr;
        }
        if (object_ != nullptr) {
            // Closed without saving, in keeping with SaveObject, which is not implemented.
            object_->Close(OLECLOSE_NOSAVE);
            object_->SetClientSite(nullptr);
            object_->Release();
            object_ = nullptr;
        }
    }

    // On success the caller owns the reference stored in *result and must release it.
    bool QueryControl(const IID& iid, void** result) {
        if (object_ == nullptr)
            return false;
        return SUCCEEDED(object_->QueryInterface(iid, result)) && *result != nullptr;
    }

    // The rectangle is stored even without an in-place object, so a control that activates later
    // gets the latest one from GetWindowContext. Position and clip are the same, so the whole
    // control shows.
    void Move(const RECT& rc) {
        rect_ = rc;
        if (inPlace_ != nullptr) {
            RECT position = rc;
            inPlace_->SetObjectRects(&position, &position);
        }
    }

    HWND Window() const {
        HWND window = nullptr;
        if (inPlace_ != nullptr)
            inPlace_->GetWindow(&window);
        return window;
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // The class has three bases that each derive from IUnknown, so a plain cast would be
        // ambiguous. COM also requires the same IUnknown pointer on every query, hence the fixed
        // choice of the IOleClientSite base. IOleWindow is likewise reached through the in-place
        // site, though the frame has it too.
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *object = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
            *object = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IOleInPlaceFrame || riid == IID_IOleInPlaceUIWindow)
            *object = static_cast<IOleInPlaceFrame*>(this);
        if (*object == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references_); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because references_ no longer exists after delete this.
        LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    // IOleClientSite
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
        if (moniker != nullptr)
            *moniker = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer** container) override {
        if (container != nullptr)
            *container = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (shared by the in-place site and the frame)
    STDMETHODIMP GetWindow(HWND* window) override {
        if (window == nullptr)
            return E_POINTER;
        *window = parent_;
        return parent_ != nullptr ? S_OK : E_FAIL;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    // Called by the control while it activates. Fetching the interface here lets Move and Window
    // work from that moment.
    STDMETHODIMP OnInPlaceActivate() override {
        if (inPlace_ == nullptr && object_ != nullptr)
            object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace_));
        return S_OK;
    }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    // Tells the activating control where it lies and which frame it belongs to. This object is the
    // frame as well, so the pointer handed out carries its own reference, which the control
    // releases. A null document window means that it is the same as the frame window.
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                  LPRECT position, LPRECT clip,
                                  LPOLEINPLACEFRAMEINFO info) override {
        if (frame != nullptr) {
            *frame = this;
            AddRef();
        }
        if (document != nullptr)
            *document = nullptr;
        if (position != nullptr)
            *position = rect_;
        if (clip != nullptr)
            *clip = rect_;
        if (info != nullptr) {
            // No MDI and an empty accelerator table: the frame has no shortcut keys for a control
            // to pass on.
            info->fMDIApp = FALSE;
            info->hwndFrame = parent_;
            info->haccel = nullptr;
            info->cAccelEntries = 0;
        }
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    // A control that asks for another rectangle gets it as asked. rect_ keeps the value from
    // Create or Move, so the next Move puts the control back over its owner's rectangle.
    STDMETHODIMP OnPosRectChange(LPCRECT position) override {
        if (position != nullptr && inPlace_ != nullptr) {
            RECT rc = *position;
            inPlace_->SetObjectRects(&rc, &rc);
        }
        return S_OK;
    }

    // IOleInPlaceUIWindow
    STDMETHODIMP GetBorder(LPRECT) override { return E_NOTIMPL; }
    // Refuses room for toolbars around the frame; the control must do without them.
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }

    // IOleInPlaceFrame
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    // S_FALSE says that the keystroke was not used here.
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    // Private, so that Release is the only way to destroy a site: the control may hold references
    // after the owner has let go.
    virtual ~ActiveXSite() = default;

    // Starts at 1 for the creator, who must give that reference back with Release.
    LONG references_ = 1;
    CActiveXUI* owner_;
    IOleObject* object_ = nullptr;
    IOleInPlaceObject* inPlace_ = nullptr;
    HWND parent_ = nullptr;
    RECT rect_ = {0, 0, 0, 0};
};

// The listener on one outgoing interface of a hosted control: a dispatch interface the control
// calls for each event. The control may keep a reference to it after Unadvise and even call it
// while being closed, so the handler is dropped first and a late call finds nothing to run.
class ActiveXEventSink : public IDispatch {
public:
    ActiveXEventSink(const IID& eventsIid, CActiveXUI::EventHandler handler)
        : eventsIid_(eventsIid), handler_(std::move(handler)) {}

    // Finds the connection point for eventsIid_ and registers this sink there. After a failed
    // Advise point_ is null again, so Disconnect will not call Unadvise with a cookie that was
    // never issued. The container reference stays the caller's.
    bool Connect(IConnectionPointContainer* container) {
        if (FAILED(container->FindConnectionPoint(eventsIid_, &point_)) || point_ == nullptr)
            return false;
        if (FAILED(point_->Advise(static_cast<IDispatch*>(this), &cookie_))) {
            point_->Release();
            point_ = nullptr;
            return false;
        }
        return true;
    }

    // point_ is cleared before Unadvise, so a nested call made meanwhile returns at the null check
    // and the point is released once.
    void Disconnect() {
        handler_ = nullptr;
        if (point_ == nullptr)
            return;
        IConnectionPoint* point = point_;
        point_ = nullptr;
        point->Unadvise(cookie_);
        point->Release();
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // The control asks for its own event interface when it connects. A dispatch interface adds
        // no methods to IDispatch, so the same pointer serves for it.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == eventsIid_)
            *object = static_cast<IDispatch*>(this);
        if (*object == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references_); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch: events arrive by DISPID only; the control needs no type information from us.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr)
            *info = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        if (!handler_)
            return S_OK;
        // The handler may disconnect (or free the control) while it runs: it runs from a copy,
        // and this sink stays alive until it returns.
        CActiveXUI::EventHandler handler = handler_;
        // Example: the owner and the connection point hold one reference each, so this makes 3. If
        // the handler calls DisconnectEvents both of those go, leaving 1, and the Release below
        // deletes the sink. No member may be touched after it.
        AddRef();
        // Stands in for null params, so the handler gets a valid reference with zero arguments.
        const DISPPARAMS none = {nullptr, nullptr, 0, 0};
        handler(id, params != nullptr ? *params : none);
        Release();
        return S_OK;
    }

private:
    virtual ~ActiveXEventSink() = default;

    LONG references_ = 1;
    IID eventsIid_;
    CActiveXUI::EventHandler handler_;
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
};

CActiveXUI::CActiveXUI() : clsid_(CLSID_WebBrowser) {}

CActiveXUI::~CActiveXUI() {
    ReleaseControl();
}

LPCTSTR CActiveXUI::GetClass() const {
    return L"ActiveXUI";
}

// The pointer returned is a CActiveXUI*, and must be cast back from void* to exactly that type.
LPVOID CActiveXUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName != nullptr && wcscmp(pstrName, L"ActiveX") == 0)
        return this;
    return CControlUI::GetInterface(pstrName);
}

// Drops listener and control but keeps clsid_, so the same class can be created again later. Does
// nothing more when there is no control.
void CActiveXUI::ReleaseControl() {
    // The listener goes before the control is closed: closing may still fire events.
    DisconnectEvents();
    if (site_ == nullptr)
        return;
    ActiveXSite* site = site_;
    // Cleared before Destroy, so calls that come back while the control closes, such as
    // GetHostWindow, already see no control.
    site_ = nullptr;
    site->Destroy();
    site->Release();
}

// The class is remembered even when this returns false for lack of a window; DoInit or GetControl
// then creates it later. Recreating also drops the event listener, so ConnectEvents must be called
// again afterwards.
bool CActiveXUI::CreateControl(const CLSID& clsid) {
    bool done = false;
    if (ForwardToUiThread([&] { done = CreateControl(clsid); }))
        return done;
    ReleaseControl();
    clsid_ = clsid;
    if (manager_ == nullptr || manager_->GetPaintWindow() == nullptr)
        return false; // created when the control joins a window
    auto* site = new ActiveXSite(this);
    if (!site->Create(clsid_, manager_->GetPaintWindow(), rcItem_)) {
        // Destroy comes before Release here as well, to clear whatever Create had set up.
        site->Destroy();
        site->Release();
        return false;
    }
    site_ = site;
    // SetVisible(false) had no window to hide if it ran before the control existed, so the hidden
    // state is applied now.
    if (!IsVisible()) {
        HWND window = site_->Window();
        if (window != nullptr)
            ::ShowWindow(window, SW_HIDE);
    }
    return true;
}

// A null or malformed string returns false before anything changes: the present control and clsid_
// stay.
bool CActiveXUI::CreateControl(LPCTSTR pstrCLSID) {
    CLSID clsid;
    if (pstrCLSID == nullptr || FAILED(CLSIDFromString(const_cast<LPOLESTR>(pstrCLSID), &clsid)))
        return false;
    return CreateControl(clsid);
}

bool CActiveXUI::GetControl(const IID& iid, LPVOID* ppRet) {
    if (ppRet == nullptr)
        return false;
    *ppRet = nullptr;
    bool done = false;
    if (ForwardToUiThread([&] { done = GetControl(iid, ppRet); }))
        return done;
    // Creates the control on demand, so a caller need not wait for DoInit. This still fails while
    // there is no window to host it.
    if (site_ == nullptr && !CreateControl(clsid_))
        return false;
    return site_->QueryControl(iid, ppRet);
}

// The earlier listener is dropped first and is not restored when the new connection fails. The
// container is needed only to find the connection point, so its reference is released on either
// path; on success sink_ takes over the creator's reference to the sink.
bool CActiveXUI::ConnectEvents(const IID& eventsIid, EventHandler handler) {
    bool done = false;
    if (ForwardToUiThread([&] { done = ConnectEvents(eventsIid, handler); }))
        return done;
    DisconnectEvents();
    IConnectionPointContainer* container = nullptr;
    if (!GetControl(IID_IConnectionPointContainer, reinterpret_cast<LPVOID*>(&container)))
        return false;
    auto* sink = new ActiveXEventSink(eventsIid, std::move(handler));
    const bool connected = sink->Connect(container);
    container->Release();
    if (!connected) {
        sink->Disconnect();
        sink->Release();
        return false;
    }
    sink_ = sink;
    return true;
}

// sink_ is cleared before Disconnect, so a nested call finds nothing left to release.
void CActiveXUI::DisconnectEvents() {
    if (ForwardToUiThread([&] { DisconnectEvents(); }))
        return;
    if (sink_ == nullptr)
        return;
    ActiveXEventSink* sink = sink_;
    sink_ = nullptr;
    sink->Disconnect();
    sink->Release();
}

HWND CActiveXUI::GetHostWindow() const {
    return site_ != nullptr ? site_->Window() : nullptr;
}

void CActiveXUI::SetPos(RECT rc) {
    if (ForwardToUiThread([&] { SetPos(rc); }))
        return;
    CControlUI::SetPos(rc);
    // Uses rcItem_, the rectangle the base class holds after its SetPos, and not the argument.
    if (site_ != nullptr)
        site_->Move(rcItem_);
}

void CActiveXUI::SetVisible(bool bVisible) {
    if (ForwardToUiThread([&] { SetVisible(bVisible); }))
        return;
    CControlUI::SetVisible(bVisible);
    HWND window = GetHostWindow();
    // SW_SHOWNOACTIVATE shows the window without taking activation from the current one.
    if (window != nullptr)
        ::ShowWindow(window, bVisible ? SW_SHOWNOACTIVATE : SW_HIDE);
}

// The hosted window is a child of the old manager's window and cannot move along, so the control
// is released before the manager changes. Setting the same manager again keeps it.
void CActiveXUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    if (pManager != manager_)
        ReleaseControl();
    CControlUI::SetManager(pManager, pParent, bInit);
}

// The control may already exist through CreateControl or GetControl. If creation fails, DoPaint
// shows the control's own look.
void CActiveXUI::DoInit() {
    if (site_ == nullptr)
        CreateControl(clsid_);
}

void CActiveXUI::DoPaint(ui::Renderer& renderer, const RECT& rcPaint) {
    // The hosted control paints its own window; without one the control's own look shows.
    if (site_ == nullptr || GetHostWindow() == nullptr)
        CControlUI::DoPaint(renderer, rcPaint);
}

// "clsid" only records the class for the next creation; a control that already exists stays as it
// is. Text that does not parse leaves the earlier class in place.
void CActiveXUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr)
        return;
    if (wcscmp(pstrName, L"clsid") == 0) {
        CLSID clsid;
        if (SUCCEEDED(CLSIDFromString(const_cast<LPOLESTR>(pstrValue), &clsid)))
            clsid_ = clsid;
        return;
    }
    CControlUI::SetAttribute(pstrName, pstrValue);
}
