// The page panels under Wine with the real web browser control: the offline face when a page
// cannot be shown, in each panel's skin of each screen variant.
#include <winsock2.h>

#include "launcher/panels/page_panels.h"

#include <exdisp.h>
#include <exdispid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"

namespace {

// Pumps this thread's messages until done() holds or timeoutMs passes; true when it holds.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    MSG msg;
    for (;;) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        if (GetTickCount() - start > timeoutMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// An address on loopback where nothing listens: a port just bound and given back.
std::wstring ClosedLoopbackAddress() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    closesocket(probe);
    WSACleanup();
    return L"http://127.0.0.1:" + std::to_wstring(ntohs(address.sin_port)) + L"/get_web/page.html";
}

struct PanelKind {
    const char* name;
    std::function<PagePanelWnd*()> make;
};

const PanelKind kPanels[] = {
    {"leftNews", [] { return new UINewsWnd(); }},
    {"rightNews", [] { return new UINews2Wnd(); }},
    {"topBanner", [] { return new UITopWnd(); }},
};

// Page panels owned by a launcher window object that has no window of its own: the panels take
// their skin variant and page addresses from it. The skins come from the built bt.dat.
class PagePanels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
        CPaintManagerUI::SetResourcePath(test::BuildFile(L"skin\\").c_str());
        CPaintManagerUI::SetResourceZip(L"bt.dat");
        launcher_ = std::make_unique<LauncherFrameWnd>();
    }
    void TearDown() override {
        // Each panel frees itself when its window goes.
        for (HWND window : windows_) {
            if (IsWindow(window))
                DestroyWindow(window);
        }
        launcher_.reset();
        CoUninitialize();
    }

    // Opens the panel on top of the screen, showing address in the given screen variant.
    PagePanelWnd* Open(const PanelKind& kind, int variant, const std::wstring& address) {
        launcher_->screenVariant = variant;
        WebPageAddresses& pages = launcher_->webPages;
        for (wxString* url : {&pages.leftUrl, &pages.rightUrl, &pages.topUrl, &pages.left600Url,
                              &pages.right600Url, &pages.top600Url})
            *url = address;
        PagePanelWnd* panel = kind.make();
        panel->owner = launcher_.get();
        HWND window =
            panel->Create(nullptr, L"", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 40, 40, 0, 0);
        EXPECT_NE(window, nullptr);
        windows_.push_back(window);
        return panel;
    }

    std::unique_ptr<LauncherFrameWnd> launcher_;
    std::vector<HWND> windows_;
};

// What the screen shows of a window's client area, child windows (the browser) included.
class ScreenPicture {
public:
    explicit ScreenPicture(HWND window) {
        RECT client;
        GetClientRect(window, &client);
        width_ = client.right;
        height_ = client.bottom;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = -height_;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // From the window's own surface, not the screen: windows of other tests running at the
        // same time on the shared display may lie over it.
        HDC screen = GetDC(window);
        HDC memory = CreateCompatibleDC(screen);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width_, height_, screen, 0, 0, SRCCOPY);
        GdiFlush();
        const auto* pixels = static_cast<const DWORD*>(bits);
        pixels_.assign(pixels, pixels + static_cast<size_t>(width_) * height_);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(window, screen);
    }

    // Pixels inside rc (client coordinates) for which match holds.
    int Count(const RECT& rc, const std::function<bool(int r, int g, int b)>& match) const {
        int count = 0;
        for (LONG y = std::max<LONG>(rc.top, 0); y < std::min<LONG>(rc.bottom, height_); ++y) {
            for (LONG x = std::max<LONG>(rc.left, 0); x < std::min<LONG>(rc.right, width_); ++x) {
                const DWORD p = pixels_[static_cast<size_t>(y) * width_ + x];
                if (match((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF))
                    ++count;
            }
        }
        return count;
    }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<DWORD> pixels_;
};

int Area(const RECT& rc) {
    return (rc.right - rc.left) * (rc.bottom - rc.top);
}

bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The width the label's text takes in its font.
int TextWidth(CPaintManagerUI& manager, CLabelUI* label) {
    HDC dc = GetDC(manager.GetPaintWindow());
    HGDIOBJ old = SelectObject(dc, manager.GetFont(label->GetFont()));
    const CStdString text = label->GetText();
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.GetData(), static_cast<int>(text.GetLength()), &size);
    SelectObject(dc, old);
    ReleaseDC(manager.GetPaintWindow(), dc);
    return size.cx;
}

// The offline face is up where the browser sits, with its title and line readable on screen and
// no browser window over it.
void ExpectOfflineFace(PagePanelWnd* panel) {
    CPaintManagerUI& manager = panel->paintManager;
    CControlUI* face = manager.FindControl(L"OfflineFace");
    auto* browser = static_cast<CActiveXUI*>(manager.FindControl(L"IE"));
    ASSERT_NE(face, nullptr);
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(face->IsVisible());
    EXPECT_FALSE(browser->IsVisible());
    HWND host = browser->GetHostWindow();
    if (host != nullptr) {
        EXPECT_FALSE(IsWindowVisible(host));
    }

    const RECT faceRect = face->GetPos();
    const RECT browserRect = browser->GetPos();
    EXPECT_TRUE(EqualRect(&faceRect, &browserRect)) << "the face covers the browser's place";

    auto* title = static_cast<CLabelUI*>(manager.FindControl(L"OfflineTitleTxt"));
    auto* line = static_cast<CLabelUI*>(manager.FindControl(L"OfflineTxt"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::wstring(line->GetText().GetData()), L"暂时无法显示页面");
    for (CLabelUI* label : {title, line}) {
        const std::wstring name = label->GetName().GetData();
        EXPECT_TRUE(label->IsVisible()) << test::Narrow(name);
        EXPECT_FALSE(label->GetText().IsEmpty()) << test::Narrow(name);
        const RECT rc = label->GetPos();
        EXPECT_TRUE(Contains(faceRect, rc)) << test::Narrow(name) << " lies inside the face";
        EXPECT_LE(TextWidth(manager, label), rc.right - rc.left)
            << test::Narrow(name) << " is not cut";
    }

    // On screen: the face's dark ground, no white box, and the title drawn in its colour, as
    // soon as the panel has painted (looked at until then, within a deadline).
    UpdateWindow(panel->GetHWND());
    const DWORD colour = title->GetTextColor();
    const int cr = (colour >> 16) & 0xFF, cg = (colour >> 8) & 0xFF, cb = colour & 0xFF;
    int white = 0;
    int titlePixels = 0;
    PumpUntil(
        [&] {
            const ScreenPicture picture(panel->GetHWND());
            white = picture.Count(
                faceRect, [](int r, int g, int b) { return r > 0xE8 && g > 0xE8 && b > 0xE8; });
            titlePixels = picture.Count(title->GetPos(), [&](int r, int g, int b) {
                return std::abs(r - cr) < 40 && std::abs(g - cg) < 40 && std::abs(b - cb) < 40;
            });
            return white < Area(faceRect) / 100 && titlePixels > 20;
        },
        5000);
    EXPECT_LT(white, Area(faceRect) / 100) << "white pixels where the page would be";
    EXPECT_GT(titlePixels, 20) << "the title shows on screen";
}

struct FaceCase {
    int panel; // index into kPanels
    int variant;
};

void PrintTo(const FaceCase& c, std::ostream* os) {
    *os << kPanels[c.panel].name << "_variant" << c.variant;
}

class OfflineFace : public PagePanels, public ::testing::WithParamInterface<FaceCase> {};

// Nothing listens at the page's address: the navigation fails (or never completes, where the
// browser reports nothing) and the face shows within the page timeout.
TEST_P(OfflineFace, ShowsWhenThePageServerIsUnreachable) {
    const FaceCase& c = GetParam();
    PagePanelWnd* panel = Open(kPanels[c.panel], c.variant, ClosedLoopbackAddress());
    ASSERT_NE(panel->GetHWND(), nullptr);
    EXPECT_EQ(static_cast<int>(panel->face()), static_cast<int>(PageFace::Loading));
    ASSERT_TRUE(PumpUntil([&] { return panel->face() == PageFace::Offline; },
                          PagePanelWnd::PageTimeoutMs + 5000));
    ExpectOfflineFace(panel);
}

std::vector<FaceCase> EveryPanelInEveryVariant() {
    std::vector<FaceCase> cases;
    for (int panel = 0; panel < 3; ++panel) {
        for (int variant = 0; variant < 3; ++variant)
            cases.push_back({panel, variant});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PagePanels, OfflineFace, ::testing::ValuesIn(EveryPanelInEveryVariant()),
                         [](const ::testing::TestParamInfo<FaceCase>& info) {
                             return std::string(kPanels[info.param.panel].name) + "_variant" +
                                    std::to_string(info.param.variant);
                         });

// Whether pages can render here: the tests' Wine runs without its HTML engine (mshtml disabled),
// a Windows machine has one.
bool BrowserHasHtmlEngine() {
    HMODULE engine = LoadLibraryW(L"mshtml.dll");
    if (engine == nullptr)
        return false;
    FreeLibrary(engine);
    return true;
}

// A page the loopback server serves. Wine's browser has no HTML engine here: it fetches the page
// and then reports the navigation as failed, so the face shows. With an engine the page loads and
// the browser replaces the face.
TEST_F(PagePanels, PageFromALoopbackServerOrElseTheFace) {
    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    server.Serve("/get_web/new_left.html",
                 "<html><head><meta charset=\"utf-8\"><title>news</title></head>"
                 "<body style=\"background:#102030;color:#fff\">公告</body></html>",
                 true, "text/html; charset=utf-8");
    PagePanelWnd* panel = Open(kPanels[0], 0, server.Url("/get_web/new_left.html"));
    ASSERT_TRUE(PumpUntil([&] { return panel->face() != PageFace::Loading; },
                          PagePanelWnd::PageTimeoutMs + 5000));
    EXPECT_GE(server.RequestCount("/get_web/new_left.html"), 1) << "the browser asked for it";
    if (BrowserHasHtmlEngine()) {
        EXPECT_EQ(panel->face(), PageFace::Page);
        auto* browser = static_cast<CActiveXUI*>(panel->paintManager.FindControl(L"IE"));
        EXPECT_TRUE(browser->IsVisible());
        EXPECT_FALSE(panel->paintManager.FindControl(L"OfflineFace")->IsVisible());
        return;
    }
    EXPECT_EQ(panel->face(), PageFace::Offline);
    ExpectOfflineFace(panel);
}

// A panel's events as the browser delivers them: the real browser object stands for the top-level
// page; another browser object stands for a frame of it. Wine's browser completes no page, so the
// test speaks for it; the page server stalls, so the browser itself reports nothing meanwhile.
class TestNewsWnd : public UINewsWnd {
public:
    using PagePanelWnd::OnBrowserEvent;
};

class BrowserEvents {
public:
    explicit BrowserEvents(PagePanelWnd* panel) {
        auto* host = static_cast<CActiveXUI*>(panel->paintManager.FindControl(L"IE"));
        if (host != nullptr)
            host->GetControl(IID_IDispatch, reinterpret_cast<LPVOID*>(&page_));
        CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                         reinterpret_cast<void**>(&frame_));
    }
    ~BrowserEvents() {
        if (page_ != nullptr)
            page_->Release();
        if (frame_ != nullptr)
            frame_->Release();
    }
    bool ok() const { return page_ != nullptr && frame_ != nullptr; }

    // DocumentComplete(frame, url).
    void Completed(TestNewsWnd* panel, bool topLevel, const wchar_t* url) {
        VARIANT address;
        VariantInit(&address);
        address.vt = VT_BSTR;
        address.bstrVal = SysAllocString(url);
        VARIANTARG args[2];
        args[0].vt = VT_BYREF | VT_VARIANT;
        args[0].pvarVal = &address;
        args[1].vt = VT_DISPATCH;
        args[1].pdispVal = topLevel ? page_ : frame_;
        DISPPARAMS params = {args, nullptr, 2, 0};
        panel->OnBrowserEvent(DISPID_DOCUMENTCOMPLETE, params);
        VariantClear(&address);
    }
    // NavigateError(frame, url, target, status, cancel).
    void Failed(TestNewsWnd* panel, bool topLevel) {
        VARIANT empty;
        VariantInit(&empty);
        VARIANT_BOOL cancel = VARIANT_FALSE;
        VARIANTARG args[5];
        args[0].vt = VT_BYREF | VT_BOOL;
        args[0].pboolVal = &cancel;
        for (int i = 1; i < 4; ++i) {
            args[i].vt = VT_BYREF | VT_VARIANT;
            args[i].pvarVal = &empty;
        }
        args[4].vt = VT_DISPATCH;
        args[4].pdispVal = topLevel ? page_ : frame_;
        DISPPARAMS params = {args, nullptr, 5, 0};
        panel->OnBrowserEvent(DISPID_NAVIGATEERROR, params);
    }

private:
    IDispatch* page_ = nullptr;
    IDispatch* frame_ = nullptr;
};

// The browser is shown with the page, nothing of the face is.
void ExpectPage(PagePanelWnd* panel) {
    auto* browser = static_cast<CActiveXUI*>(panel->paintManager.FindControl(L"IE"));
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(static_cast<int>(panel->face()), static_cast<int>(PageFace::Page));
    EXPECT_TRUE(browser->IsVisible());
    ASSERT_NE(browser->GetHostWindow(), nullptr);
    EXPECT_TRUE(IsWindowVisible(browser->GetHostWindow()));
    EXPECT_FALSE(panel->paintManager.FindControl(L"OfflineFace")->IsVisible());
}

TEST_F(PagePanels, ALoadedPageReplacesTheFaceUntilANavigationFails) {
    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    server.Serve("/news.html", "<html><body>news</body></html>", true, "text/html");
    server.Fail("/news.html", test::HttpFault::Stall);
    const PanelKind kind = {"testNews", [] { return new TestNewsWnd(); }};
    auto* panel = static_cast<TestNewsWnd*>(Open(kind, 0, server.Url("/news.html")));
    BrowserEvents events(panel);
    ASSERT_TRUE(events.ok());
    const std::wstring page = server.Url("/news.html");

    // Loading: neither the browser nor the face; a frame's page decides nothing.
    auto* browser = static_cast<CActiveXUI*>(panel->paintManager.FindControl(L"IE"));
    EXPECT_FALSE(browser->IsVisible());
    EXPECT_FALSE(panel->paintManager.FindControl(L"OfflineFace")->IsVisible());
    events.Completed(panel, false, page.c_str());
    EXPECT_EQ(static_cast<int>(panel->face()), static_cast<int>(PageFace::Loading));

    // No page in time: the face. The page that arrives later replaces it.
    ASSERT_TRUE(PumpUntil([&] { return panel->face() == PageFace::Offline; },
                          PagePanelWnd::PageTimeoutMs + 5000));
    ExpectOfflineFace(panel);
    events.Completed(panel, true, page.c_str());
    ExpectPage(panel);

    // A frame that fails leaves the page; the page's own next navigation failing brings the face
    // back, and the browser's error page after it does not take it away.
    events.Failed(panel, false);
    ExpectPage(panel);
    events.Failed(panel, true);
    events.Completed(panel, true, L"res://ieframe.dll/navcancl.htm#http://127.0.0.1/news.html");
    events.Completed(panel, true, page.c_str());
    ExpectOfflineFace(panel);
}

// The browser cannot be created (COM is not initialised on the panel's thread): the face shows
// at once, without waiting for a timeout.
TEST_F(PagePanels, ShowsTheFaceAtOnceWithoutABrowser) {
    PageFace faceAtCreation = PageFace::Loading;
    std::thread([&] {
        PagePanelWnd* panel = Open(kPanels[1], 0, L"http://127.0.0.1:1/get_web/new_right.html");
        faceAtCreation = panel->face();
        auto* host = static_cast<CActiveXUI*>(panel->paintManager.FindControl(L"IE"));
        EXPECT_EQ(host->GetHostWindow(), nullptr) << "no browser was created";
        ExpectOfflineFace(panel);
        DestroyWindow(panel->GetHWND());
    }).join();
    EXPECT_EQ(static_cast<int>(faceAtCreation), static_cast<int>(PageFace::Offline));
}

// The window goes, or the launcher frees the object while the window stays (its teardown), while
// the page timer runs and the browser still waits for a stalled server: nothing reaches the freed
// panels afterwards. A third panel, opened last, tells when their timers would have fired.
TEST_F(PagePanels, SurvivesItsEndWhileThePageIsStillLoading) {
    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    server.Serve("/top.html", "<html></html>", true, "text/html");
    server.Fail("/top.html", test::HttpFault::Stall);
    const std::wstring address = server.Url("/top.html");

    PagePanelWnd* destroyed = Open(kPanels[2], 0, address);
    launcher_->topWnd = static_cast<UITopWnd*>(destroyed);
    PagePanelWnd* freed = Open(kPanels[0], 0, address);
    const HWND freedWindow = freed->GetHWND();
    PagePanelWnd* witness = Open(kPanels[1], 0, address);
    ASSERT_TRUE(PumpUntil([&] { return server.RequestCount("/top.html") >= 3; }, 10000));
    ASSERT_EQ(static_cast<int>(destroyed->face()), static_cast<int>(PageFace::Loading));
    DestroyWindow(destroyed->GetHWND());
    EXPECT_EQ(launcher_->topWnd, nullptr) << "the panel freed itself";
    delete freed;
    EXPECT_TRUE(IsWindow(freedWindow));
    EXPECT_TRUE(PumpUntil([&] { return witness->face() == PageFace::Offline; },
                          PagePanelWnd::PageTimeoutMs + 5000));
    EXPECT_TRUE(IsWindow(freedWindow));
}

} // namespace
