// Skinned windows under a real display: first paint, mouse clicks, notifications, painting,
// modal loops and the hosted web browser.
#include "ui/ui.h"

#include <exdisp.h>
#include <exdispid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <string>
#include <vector>

#include "tests/ui/skin_fixture.h"

namespace {

using uitest::TestWindow;

// Opens real windows on the fixture's skins and checks the notification log, the painted pixels
// and the state of controls and window handles. The package is written before a test starts; Open
// creates a window and stores it in windows_, and TearDown destroys what is left there. Many tests
// call UpdateWindow first, because windowinit comes with the first paint and would otherwise mix
// with the notifications being checked. They then clear the log and send input at coordinates
// taken from the skin. Windows that delete themselves are made with new and must stay out of
// windows_, which would delete them again.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SUCCEEDED also accepts S_FALSE, which COM returns when the thread is already initialised
        // and which needs a matching CoUninitialize just the same.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_TRUE(package_.ok());
    }
    void TearDown() override {
        // Windows are destroyed first, while their objects can still handle the closing messages.
        // The objects go next, and COM is shut down last because a hosted browser control may
        // still hold COM interfaces until its object is gone.
        for (auto& window : windows_) {
            if (window->GetHWND() != nullptr)
                DestroyWindow(window->GetHWND());
        }
        windows_.clear();
        CoUninitialize();
    }
    TestWindow* Open(const wchar_t* skin = L"test.xml") {
        // The vector holds pointers, so the address returned to the test stays valid when a later
        // window makes the vector grow.
        windows_.push_back(std::make_unique<TestWindow>(skin));
        TestWindow* window = windows_.back().get();
        EXPECT_NE(nullptr, window->CreatePopup());
        return window;
    }

    // The extra skin holds a single ActiveX control, which fills its 300 by 200 window. Being
    // declared before windows_, the package is also destroyed after it.
    uitest::SkinPackage package_{
        std::vector<uitest::ZipEntry>{{"browser.xml", R"(<Window size="300,200">
        <VerticalLayout><ActiveX name="IE"/></VerticalLayout></Window>)"}}};
    std::vector<std::unique_ptr<TestWindow>> windows_;
};

// Checks the log at three moments: after creation it is empty, the first paint adds one entry, and
// a second paint adds none.
TEST_F(WindowTest, WindowInitArrivesOnceAtTheFirstPaint) {
    TestWindow* window = Open();
    EXPECT_TRUE(window->sawCreate);
    RECT client;
    GetClientRect(window->GetHWND(), &client);
    EXPECT_EQ(400, client.right);
    EXPECT_EQ(300, client.bottom);
    // Nothing has pumped the queue or forced a paint yet, so WM_PAINT is still outstanding
    // although the window is visible.
    EXPECT_TRUE(window->notifications.empty());

    UpdateWindow(window->GetHWND());
    // UpdateWindow sends no WM_PAINT while the update region is empty, so the window must be
    // invalidated to get a second paint.
    InvalidateRect(window->GetHWND(), nullptr, FALSE);
    UpdateWindow(window->GetHWND());
    std::vector<std::wstring> expected = {L"windowinit:Root"};
    EXPECT_EQ(expected, window->notifications);
}

TEST_F(WindowTest, ButtonClicksOnReleaseInside) {
    TestWindow* window = Open();
    UpdateWindow(window->GetHWND());
    window->notifications.clear();

    // Press and release are one pixel apart, yet both lie inside the button: a click depends on
    // the control under the mouse, not on an identical point.
    uitest::Click(window->GetHWND(), POINT{380, 15}, POINT{381, 16});
    std::vector<std::wstring> expected = {L"click:CloseBtn"};
    EXPECT_EQ(expected, window->notifications);

    // Pressed on the button, released elsewhere: no click.
    window->notifications.clear();
    uitest::Click(window->GetHWND(), POINT{380, 15}, POINT{200, 200});
    EXPECT_TRUE(window->notifications.empty());

    // A disabled button does not click.
    window->paintManager.FindControl(L"CloseBtn")->SetEnabled(false);
    uitest::Click(window->GetHWND(), POINT{380, 15}, POINT{380, 15});
    EXPECT_TRUE(window->notifications.empty());
}

// OptA starts selected and shares the group "size" with OptB, so one click on OptB yields three
// entries: the click, then a change for the option that loses the selection, then one for the
// option that gains it.
TEST_F(WindowTest, OptionClickNotifiesBeforeTheSelectionChanges) {
    TestWindow* window = Open();
    UpdateWindow(window->GetHWND());
    auto* optB = static_cast<COptionUI*>(window->paintManager.FindControl(L"OptB"));
    // Starts as true, so the final check for false also proves that the callback ran.
    bool selectedAtClick = true;
    window->onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == L"click")
            selectedAtClick = optB->IsSelected();
    };
    window->notifications.clear();
    uitest::Click(window->GetHWND(), POINT{80, 60}, POINT{80, 60});
    std::vector<std::wstring> expected = {L"click:OptB", L"selectchanged:OptA",
                                          L"selectchanged:OptB"};
    EXPECT_EQ(expected, window->notifications);
    EXPECT_FALSE(selectedAtClick);
    EXPECT_TRUE(optB->IsSelected());
}

// What a list row's delegate sees: each event as "event:<type>" in the window's notification log
// (so its order against the notifications shows), and the senders.
std::vector<std::wstring>* g_order = nullptr;
// Filled by the delegate below and kept between uses, so a test must clear it before it sends
// input.
std::vector<CControlUI*> g_eventSenders;
bool OnRowEvent(void* param) {
    auto* event = static_cast<TEventUI*>(param);
    g_eventSenders.push_back(event->pSender);
    if (g_order != nullptr)
        g_order->push_back(L"event:" + std::to_wstring(event->Type));
    // Returning true lets the row go on with its own handling: the test below expects itemselect
    // and itemclick to follow the press event.
    return true;
}

// Merges two sources into one sequence by letting the delegate write into the window's
// notification log. The click at y = 82 falls 5 pixels into the second row, which spans 77 to 104.
TEST_F(WindowTest, PressingAListRowDeliversTheEventThenItemClick) {
    TestWindow* window = Open();
    UpdateWindow(window->GetHWND());
    auto* list = static_cast<CListUI*>(window->paintManager.FindControl(L"domainlist"));
    // Once added, the row belongs to the list's control tree, so the test does not delete it.
    auto* row = new CListLabelElementUI;
    ASSERT_TRUE(list->Add(row));
    row->SetText(L"二区");
    row->SetTag(42);
    row->OnEvent += MakeDelegate(&OnRowEvent);
    CControlUI* clicked = nullptr;
    window->onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == L"itemclick")
            clicked = msg.pSender;
    };
    g_order = &window->notifications;
    g_eventSenders.clear();
    window->notifications.clear();

    // Second row: 27 pixels below the first, which starts at the list's top (y = 50).
    uitest::Click(window->GetHWND(), POINT{240, 50 + 27 + 5}, POINT{240, 50 + 27 + 5});
    // Reset before the checks, because the vector it points to dies with this test's window while
    // the delegate could still be called during teardown.
    g_order = nullptr;
    auto event = [](int type) { return L"event:" + std::to_wstring(type); };
    // Click sends move, press, move and release. The first move also produces the enter event, and
    // selection and itemclick both come with the press, before the release. The row has no name,
    // so nothing follows the colon in its itemclick entry.
    std::vector<std::wstring> expected = {event(UIEVENT_MOUSEENTER),
                                          event(UIEVENT_MOUSEMOVE),
                                          event(UIEVENT_BUTTONDOWN),
                                          L"itemselect:domainlist",
                                          L"itemclick:",
                                          event(UIEVENT_MOUSEMOVE),
                                          event(UIEVENT_BUTTONUP)};
    EXPECT_EQ(expected, window->notifications);
    // The expected vector has as many entries as were recorded, each being the row, so one foreign
    // sender fails the check whatever the number of events.
    EXPECT_EQ(std::vector<CControlUI*>(g_eventSenders.size(), row), g_eventSenders);
    EXPECT_EQ(row, clicked);
    EXPECT_EQ(42u, clicked->GetTag());
    EXPECT_STREQ(L"二区", clicked->GetText());
    EXPECT_EQ(1, list->GetCurSel());
}

TEST_F(WindowTest, HotStateFollowsTheMouse) {
    TestWindow* window = Open();
    UpdateWindow(window->GetHWND());
    auto* button = static_cast<CButtonUI*>(window->paintManager.FindControl(L"CloseBtn"));
    SendMessageW(window->GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(380, 15));
    EXPECT_NE(0u, button->GetButtonState() & UISTATE_HOT);
    EXPECT_EQ(button, window->paintManager.GetHotControl());
    SendMessageW(window->GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(200, 200));
    EXPECT_EQ(0u, button->GetButtonState() & UISTATE_HOT);
    SendMessageW(window->GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(380, 15));
    // WM_MOUSELEAVE carries no position, so the hot state has to be dropped on the message alone.
    // The button is made hot again just before, otherwise this step would prove nothing.
    SendMessageW(window->GetHWND(), WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(0u, button->GetButtonState() & UISTATE_HOT);
    EXPECT_EQ(nullptr, window->paintManager.GetHotControl());
}

// Paints into a memory bitmap instead of reading the screen, so other windows covering this one
// cannot change the result.
TEST_F(WindowTest, PaintsColoursImagesAndProgress) {
    TestWindow* window = Open();
    auto* bar = static_cast<CProgressUI*>(window->paintManager.FindControl(L"ProgressCtrl"));
    // The bar starts at x = 10, so its fill now ends at 110: pixel 100 is red and pixel 150 is
    // background. With the skin's value of 30 it would end at 70 and pixel 100 would fail.
    bar->SetValue(50); // 100 of the bar's 200 pixels

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 400;
    // A negative height makes the rows run from top to bottom. Together with 32 bits per pixel,
    // which leaves no padding in a row, this lets the pixel at (x, y) be read at index y * 400 +
    // x.
    info.bmiHeader.biHeight = -300;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, bitmap);
    HGDIOBJ old = SelectObject(dc, bitmap);
    window->paintManager.PaintTo(dc);
    // GDI may batch drawing calls, so they must be flushed before the bitmap's memory is read
    // directly.
    GdiFlush();
    auto pixel = [&](int x, int y) {
        // The mask drops the top byte, which carries no colour in this format. The rest reads as
        // 0xRRGGBB, so the skin's #FF102030 compares as 0x102030.
        return static_cast<const DWORD*>(bits)[y * 400 + x] & 0x00FFFFFF;
    };
    const DWORD background = 0x102030;
    const DWORD red = 0xFF0000;
    EXPECT_EQ(background, pixel(250, 250));
    EXPECT_EQ(red, pixel(15, 155)); // RedBox: the 2 x 2 PNG stretched
    EXPECT_EQ(red, pixel(385, 20)); // CloseBtn's normal image
    EXPECT_EQ(red, pixel(100, 85)); // progress foreground up to the value
    EXPECT_EQ(background, pixel(150, 85));
    // The bitmap must be selected out of the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// The three points lie above y = 40, inside the caption strip. At (250, 20) no child covers the
// root layout, so the layout itself is found; the other two hit a button and a label, which still
// win over the caption area.
TEST_F(WindowTest, CaptionAreaAndControlsUnderIt) {
    TestWindow* window = Open();
    CPaintManagerUI& pm = window->paintManager;
    RECT caption = pm.GetCaptionRect();
    EXPECT_EQ(0, caption.top);
    EXPECT_EQ(40, caption.bottom);
    EXPECT_STREQ(L"VerticalLayoutUI", pm.FindControl(POINT{250, 20})->GetClass());
    EXPECT_STREQ(L"ButtonUI", pm.FindControl(POINT{380, 15})->GetClass());
    EXPECT_STREQ(L"LabelUI", pm.FindControl(POINT{20, 20})->GetClass());
}

TEST_F(WindowTest, ModalLoopDisablesTheOwnerAndEndsWithTheWindow) {
    TestWindow* owner = Open();
    // Starts as true, so the later check for false holds only if the handler ran and found the
    // owner disabled.
    bool ownerEnabledInside = true;
    bool finalMessage = false;
    // This object deletes itself in OnFinalMessage, so it is kept out of windows_.
    auto* modal = new TestWindow(L"test.xml");
    modal->deleteOnFinalMessage = true;
    modal->finalMessageFlag = &finalMessage;
    // Closes the window from its first paint, which happens inside the modal loop; that is the
    // only moment at which the owner's disabled state can be sampled.
    modal->onNotify = [&, modal](TNotifyUI& msg) {
        if (msg.sType == L"windowinit") {
            ownerEnabledInside = IsWindowEnabled(owner->GetHWND()) != FALSE;
            modal->Close(IDCANCEL);
        }
    };
    // Unlike CreatePopup this passes no WS_VISIBLE, so the window is not painted, and windowinit
    // not raised, before ShowModal runs.
    ASSERT_NE(nullptr, modal->Create(owner->GetHWND(), L"", WS_POPUP | WS_CAPTION, 0, 0, 0, 0, 0));
    modal->CenterWindow();
    // The code passed to Close comes back as the loop's result. After this call modal points to a
    // deleted object, so only the local flags and the owner may be used.
    EXPECT_EQ(static_cast<UINT>(IDCANCEL), modal->ShowModal());
    EXPECT_TRUE(finalMessage); // the window is gone and its object freed itself
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner->GetHWND()));
}

// Posts a quit from inside the modal loop. ShowModal has to return, enable the owner again and
// leave WM_QUIT with its code 7 for the outer loop.
TEST_F(WindowTest, ModalLoopHandsOnTheQuitMessage) {
    TestWindow* owner = Open();
    TestWindow* modal = nullptr;
    // This window does not delete itself, so windows_ owns it and TearDown cleans it up.
    windows_.push_back(std::make_unique<TestWindow>(L"test.xml"));
    modal = windows_.back().get();
    modal->onNotify = [](TNotifyUI& msg) {
        if (msg.sType == L"windowinit")
            PostQuitMessage(7);
    };
    ASSERT_NE(nullptr, modal->CreatePopup(owner->GetHWND()));
    modal->ShowModal();
    EXPECT_TRUE(IsWindowEnabled(owner->GetHWND()));
    MSG msg;
    // Removing the message matters as well as finding it: a WM_QUIT left on the thread would end
    // the next message loop that a test runs.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(7u, msg.wParam);
}

// Sees the window's messages in the message loop; swallows one kind.
class MessageSpy : public IMessageFilterUI {
public:
    LRESULT MessageHandler(UINT uMsg, WPARAM, LPARAM, bool& bHandled) override {
        seen.push_back(uMsg);
        // Assigned on each call, so the outcome never depends on what the caller passed in: true
        // stops the message, false lets it travel on.
        bHandled = uMsg == WM_APP + 2;
        return 0;
    }
    std::vector<UINT> seen;
};

TEST_F(WindowTest, PreMessageFiltersSeeTheLoopsMessagesFirst) {
    TestWindow* window = Open();
    UpdateWindow(window->GetHWND());
    MessageSpy spy;
    window->paintManager.AddPreMessageFilter(&spy);
    window->notifications.clear();
    // WM_APP + 2 is swallowed by the filter; WM_APP + 1 reaches the window and clicks.
    PostMessageW(window->GetHWND(), WM_APP + 1, 0, 0);
    PostMessageW(window->GetHWND(), WM_APP + 2, 0, 0);
    PostMessageW(window->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(380, 15));
    PostMessageW(window->GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(380, 15));
    // Windows delivers WM_QUIT only after the posted messages have been taken, so the loop handles
    // the four above and then returns.
    PostQuitMessage(0);
    CPaintManagerUI::MessageLoop();
    EXPECT_NE(spy.seen.end(), std::find(spy.seen.begin(), spy.seen.end(), WM_APP + 1u));
    EXPECT_NE(spy.seen.end(), std::find(spy.seen.begin(), spy.seen.end(), WM_APP + 2u));
    std::vector<std::wstring> expected = {L"click:CloseBtn"};
    EXPECT_EQ(expected, window->notifications);

    // The manager was given the address of an object on this stack, so it must be withdrawn before
    // the test ends. The second loop then shows that the spy is no longer called.
    window->paintManager.RemovePreMessageFilter(&spy);
    spy.seen.clear();
    PostMessageW(window->GetHWND(), WM_APP + 1, 0, 0);
    PostQuitMessage(0);
    CPaintManagerUI::MessageLoop();
    EXPECT_TRUE(spy.seen.empty());
}

TEST_F(WindowTest, ComboDropDownChoosesARow) {
    TestWindow* window = Open();
    UpdateWindow(window->GetHWND());
    auto* combo = static_cast<CComboUI*>(window->paintManager.FindControl(L"ResolutionCombo"));
    window->notifications.clear();
    // The point lies inside the combo, which spans x 10 to 150 and y 200 to 224.
    SendMessageW(window->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 210));
    SendMessageW(window->GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(20, 210));
    ASSERT_TRUE(combo->IsDropDownOpen());
    // The drop-down is a top-level window of its own, so it is looked up by class name and clicked
    // in its own client coordinates. There y = 38 lies in the second row, which spans 28 to 55.
    HWND dropDown = FindWindowW(L"ComboDropDownFrame", nullptr);
    ASSERT_NE(nullptr, dropDown);
    UpdateWindow(dropDown);
    // Second row of the drop-down (rows are 27 pixels high below a 1-pixel border).
    uitest::Click(dropDown, POINT{20, 1 + 27 + 10}, POINT{20, 1 + 27 + 10});
    // The drop-down may finish closing only through messages still in the queue, so the test pumps
    // instead of checking at once.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !combo->IsDropDownOpen(); }));
    EXPECT_EQ(1, combo->GetCurSel());
    EXPECT_STREQ(L"1024*768", combo->GetText());
    // The log was cleared before the combo was opened, so this also shows that opening it raised
    // no notification.
    std::vector<std::wstring> expected = {L"itemselect:ResolutionCombo"};
    EXPECT_EQ(expected, window->notifications);
}

// Destroys the window from inside its own notification, once during the first paint and once
// during a click, while the calls that led there are still on the stack.
TEST_F(WindowTest, HandlerMayDestroyTheWindowAndItsObject) {
    struct Case {
        const char* name;
        const wchar_t* type;
    } cases[] = {{"at windowinit", L"windowinit"}, {"at a click", L"click"}};
    for (const auto& c : cases) {
        bool finalMessage = false;
        auto* window = new TestWindow(L"test.xml");
        window->deleteOnFinalMessage = true;
        window->finalMessageFlag = &finalMessage;
        const std::wstring type = c.type;
        window->onNotify = [window, type](TNotifyUI& msg) {
            if (msg.sType == type.c_str())
                DestroyWindow(window->GetHWND());
        };
        // The handle is kept in a local because the object can no longer be asked for it once it
        // has deleted itself.
        HWND hwnd = window->CreatePopup();
        ASSERT_NE(nullptr, hwnd) << c.name;
        UpdateWindow(hwnd);
        // In the first case UpdateWindow has already destroyed the window, so only the second case
        // gets as far as the click.
        if (IsWindow(hwnd))
            uitest::Click(hwnd, POINT{380, 15}, POINT{380, 15});
        EXPECT_TRUE(finalMessage) << c.name;
        EXPECT_FALSE(IsWindow(hwnd)) << c.name;
    }
}

TEST_F(WindowTest, ObjectFreedBeforeItsWindowLeavesTheWindowHarmless) {
    // The launcher frees its panel objects at teardown and leaves their windows to the process.
    // Once freed, the object's memory is overwritten: a window that still reached the object
    // would call through the pattern and crash, or write into it.
    auto storage =
        std::make_unique<std::aligned_storage_t<sizeof(TestWindow), alignof(TestWindow)>>();
    // Placement new puts the object in memory the test owns, so the bytes stay allocated and
    // readable after the destructor. The browser skin is used so that a hosted control is torn
    // down along with it.
    auto* window = new (storage.get()) TestWindow(L"browser.xml");
    HWND hwnd = window->CreatePopup();
    ASSERT_NE(nullptr, hwnd);
    UpdateWindow(hwnd);
    // While the object lives it paints everything, the background included.
    EXPECT_EQ(1, SendMessageW(hwnd, WM_ERASEBKGND, 0, 0));

    // Only the object ends here; its window stays open, so the destructor has to cut the link
    // between them.
    window->~TestWindow();
    auto* bytes = reinterpret_cast<unsigned char*>(storage.get());
    std::fill(bytes, bytes + sizeof(TestWindow), 0xA5);
    SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    // Now the system's default handling answers (the class has no background brush).
    EXPECT_EQ(0, SendMessageW(hwnd, WM_ERASEBKGND, 0, 0));
    DestroyWindow(hwnd);
    // A full count means that no byte has changed since the fill, neither through the messages
    // sent above nor through DestroyWindow.
    EXPECT_EQ(static_cast<std::ptrdiff_t>(sizeof(TestWindow)),
              std::count(bytes, bytes + sizeof(TestWindow), 0xA5));
}

RECT ClientRectOf(HWND child, HWND parent) {
    RECT rc = {};
    GetWindowRect(child, &rc);
    // A null source window means screen coordinates, which is what GetWindowRect returns. The
    // count of 2 converts the rectangle as its two corner points.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// RECT has no equality operator, while a vector can be compared and is printed by the test
// framework on failure.
std::vector<LONG> Edges(const RECT& rc) {
    return {rc.left, rc.top, rc.right, rc.bottom};
}

TEST_F(WindowTest, HostsTheWebBrowserOverItsControl) {
    // Without a browser engine installed a page never finishes loading; hosting and navigating
    // work all the same.
    TestWindow* window = Open(L"browser.xml");
    auto* browserControl = static_cast<CActiveXUI*>(window->paintManager.FindControl(L"IE"));
    ASSERT_NE(nullptr, browserControl);
    IWebBrowser2* browser = nullptr;
    ASSERT_TRUE(browserControl->GetControl(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)));
    ASSERT_NE(nullptr, browser);

    // The browser's window is a child of the skinned window over the control, and follows it.
    HWND host = browserControl->GetHostWindow();
    ASSERT_NE(nullptr, host);
    EXPECT_EQ(window->GetHWND(), GetParent(host));
    EXPECT_EQ(Edges(RECT{0, 0, 300, 200}), Edges(ClientRectOf(host, window->GetHWND())));
    // Moving only the control must move the host window too: left 10, top 20, right 110 and bottom
    // 70 are expected back unchanged.
    browserControl->SetPos(RECT{10, 20, 110, 70});
    EXPECT_EQ(Edges(RECT{10, 20, 110, 70}), Edges(ClientRectOf(host, window->GetHWND())));

    browser->put_Silent(VARIANT_TRUE);
    BSTR address = SysAllocString(L"about:blank");
    // Success means only that the navigation was accepted. The page arrives later through
    // messages, so the address is polled below while the queue is pumped.
    EXPECT_EQ(S_OK, browser->Navigate(address, nullptr, nullptr, nullptr, nullptr));
    SysFreeString(address);
    std::wstring location;
    // A non-fatal check, so a timeout still reaches the Release that balances GetControl.
    EXPECT_TRUE(uitest::PumpUntil([&] {
        BSTR url = nullptr;
        if (SUCCEEDED(browser->get_LocationURL(&url)) && url != nullptr) {
            location = url;
            SysFreeString(url);
        }
        return location == L"about:blank";
    })) << "the browser shows "
        << testing::PrintToString(location);
    browser->Release();
}

// A listener of the test's own on a control's outgoing interface: it records the DISPIDs it is
// called with, so the test knows when the control has fired an event.
class EventRecorder : public IDispatch {
public:
    explicit EventRecorder(const IID& events) : events_(events) {}

    // Walks from the control to its connection point and subscribes there. The container can be
    // released at once because point_ holds its own reference, and Advise is tried only if the
    // point was found.
    bool Connect(IUnknown* control) {
        IConnectionPointContainer* container = nullptr;
        if (FAILED(control->QueryInterface(IID_IConnectionPointContainer,
                                           reinterpret_cast<void**>(&container))))
            return false;
        const bool found = SUCCEEDED(container->FindConnectionPoint(events_, &point_));
        container->Release();
        return found && SUCCEEDED(point_->Advise(this, &cookie_));
    }
    // Must be called before the recorder is destroyed, since there is no destructor to end the
    // subscription. Clearing point_ makes a second call do nothing.
    void Disconnect() {
        if (point_ == nullptr)
            return;
        point_->Unadvise(cookie_);
        point_->Release();
        point_ = nullptr;
    }
    int Count(DISPID id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        // The events interface is answered with the same IDispatch pointer, because its events
        // arrive as calls to Invoke.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == events_) {
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack, outliving its connection.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // The counts are constants because no reference may ever delete an object that lives on the
    // stack.
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        ids.push_back(id);
        return S_OK;
    }

    std::vector<DISPID> ids;

private:
    IID events_;
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
};

// Returns without waiting for the page, so callers pump until the witness has counted the
// navigation. The string stays the caller's and is freed here.
void Navigate(IWebBrowser2* browser, const wchar_t* url) {
    BSTR address = SysAllocString(url);
    browser->Navigate(address, nullptr, nullptr, nullptr, nullptr);
    SysFreeString(address);
}

// Runs three navigations, with the handler connected, disconnected and connected again, then frees
// the control. The witness count of 1, 2 and 3 marks the end of each wait, so silence from the
// handler is not mistaken for an event still to come.
TEST_F(WindowTest, HostedControlEventsReachTheListenerUntilItGoes) {
    TestWindow* window = Open(L"browser.xml");
    auto* browserControl = static_cast<CActiveXUI*>(window->paintManager.FindControl(L"IE"));
    ASSERT_NE(nullptr, browserControl);
    IWebBrowser2* browser = nullptr;
    ASSERT_TRUE(browserControl->GetControl(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)));
    browser->put_Silent(VARIANT_TRUE);
    // The test's own listener hears every navigation, so it tells when the listener under test
    // would have heard one too.
    EventRecorder witness(DIID_DWebBrowserEvents2);
    ASSERT_TRUE(witness.Connect(browser));

    std::vector<DISPID> heard;
    std::vector<std::wstring> addresses;
    ASSERT_TRUE(browserControl->ConnectEvents(
        DIID_DWebBrowserEvents2, [&](DISPID id, const DISPPARAMS& params) {
            // Automation passes arguments in reverse order: with seven of them, the url, second in
            // the signature, sits at index 7 - 2 = 5. It is a reference to a VARIANT that holds a
            // string, so both types are checked before the pointers are followed.
            heard.push_back(id);
            // BeforeNavigate2(frame, url, flags, target, post data, headers, cancel).
            if (id == DISPID_BEFORENAVIGATE2 && params.cArgs == 7 &&
                params.rgvarg[5].vt == (VT_BYREF | VT_VARIANT) &&
                params.rgvarg[5].pvarVal->vt == VT_BSTR)
                addresses.push_back(params.rgvarg[5].pvarVal->bstrVal);
        }));
    Navigate(browser, L"about:blank");
    ASSERT_TRUE(uitest::PumpUntil([&] { return witness.Count(DISPID_BEFORENAVIGATE2) == 1; }));
    EXPECT_EQ(1, static_cast<int>(std::count(heard.begin(), heard.end(), DISPID_BEFORENAVIGATE2)));
    EXPECT_EQ(std::vector<std::wstring>{L"about:blank"}, addresses);

    // Disconnected: the next navigation reaches the witness only.
    const size_t before = heard.size();
    browserControl->DisconnectEvents();
    Navigate(browser, L"about:blank");
    ASSERT_TRUE(uitest::PumpUntil([&] { return witness.Count(DISPID_BEFORENAVIGATE2) == 2; }));
    // Compares the total, not just one id, so an event of any kind after the disconnect would
    // fail.
    EXPECT_EQ(before, heard.size());

    // Listening again; then the control goes (a closed browser fires nothing more), and the
    // listener with it: nothing holds the handler any longer.
    auto handlerAlive = std::make_shared<int>(0);
    ASSERT_TRUE(browserControl->ConnectEvents(
        DIID_DWebBrowserEvents2,
        [&, handlerAlive](DISPID id, const DISPPARAMS&) { heard.push_back(id); }));
    Navigate(browser, L"about:blank");
    ASSERT_TRUE(uitest::PumpUntil([&] { return witness.Count(DISPID_BEFORENAVIGATE2) == 3; }));
    EXPECT_GT(heard.size(), before);
    EXPECT_GT(handlerAlive.use_count(), 1);
    // Replacing the root frees the browser control, and browserControl must not be used from here
    // on. The test's own reference keeps the browser object itself alive, so the count falling to
    // 1 shows that the handler was let go by then.
    ASSERT_TRUE(window->paintManager.AttachDialog(new CContainerUI)); // frees the old tree
    EXPECT_EQ(1, handlerAlive.use_count());
    // The witness unsubscribes while the browser is still referenced, and the reference from
    // GetControl is given up last.
    witness.Disconnect();
    browser->Release();
}

} // namespace
