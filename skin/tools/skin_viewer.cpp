// Skin viewer: shows the skin package's windows as the launcher arranges them, for looking at the
// skins with the real ui layer (a designer's tool; it runs no launcher logic).
//
//   skin_viewer.exe PACKAGE_DIR CLASS [settings]
//
// CLASS is the screen size class 0, 1 or 2. The main window opens with its page panels (showing
// their offline faces) and update panel at their offsets, sample values in the update panel and
// the server list popup open; with "settings" the settings backdrop and dialog are shown over it
// instead of the popup. The viewer runs until its main window is closed.
#include <windows.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "ui/ui.h"

namespace {

struct Offsets {
    POINT news, news2, top, update, serverList;
};
const Offsets kOffsets[3] = {
    {{199, 323}, {499, 323}, {189, 197}, {106, 580}, {566, 280}},
    {{186, 286}, {492, 286}, {190, 186}, {105, 545}, {567, 480}},
    {{132, 236}, {383, 236}, {128, 148}, {70, 453}, {420, 480}},
};
const wchar_t* const kSuffix[3] = {L"", L"_720", L"_600"};

// One skinned window: builds its skin on WM_CREATE and rounds its region like the launcher.
class SkinWindow : public CWindowWnd, public INotifyUI {
public:
    explicit SkinWindow(std::wstring skin, bool quitOnClose = false)
        : skin_(std::move(skin)), quitOnClose_(quitOnClose) {}

    HWND Open(HWND owner, int x, int y) {
        return Create(owner, L"", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, x,
                      y, 0, 0);
    }
    LPCTSTR GetWindowClassName() const override { return L"SkinViewerFrame"; }
    UINT GetClassStyle() const override { return CS_DBLCLKS; }

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        switch (uMsg) {
        case WM_CREATE: {
            paintManager.Init(GetHWND());
            CDialogBuilder builder;
            paintManager.AttachDialog(builder.Create(skin_.c_str(), nullptr, nullptr, &paintManager));
            paintManager.AddNotifier(this);
            return 0;
        }
        case WM_SIZE: {
            SIZE corner = paintManager.GetRoundCorner();
            if (!IsIconic(GetHWND()) && (corner.cx != 0 || corner.cy != 0)) {
                RECT rc;
                GetWindowRect(GetHWND(), &rc);
                HRGN region = CreateRoundRectRgn(0, 0, rc.right - rc.left + 1,
                                                 rc.bottom - rc.top + 1, corner.cx, corner.cy);
                SetWindowRgn(GetHWND(), region, TRUE);
            }
            break;
        }
        case WM_DESTROY:
            if (quitOnClose_)
                PostQuitMessage(0);
            break;
        default:
            break;
        }
        LRESULT result = 0;
        if (paintManager.MessageHandler(uMsg, wParam, lParam, result))
            return result;
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }
    void Notify(TNotifyUI& msg) override {
        if (msg.sType == L"click" && msg.pSender != nullptr &&
            (msg.pSender->GetName() == L"CloseBtn" || msg.pSender->GetName() == L"CancelBtn"))
            PostQuitMessage(0);
    }

    CPaintManagerUI paintManager;

private:
    std::wstring skin_;
    bool quitOnClose_;
};

template <class T>
T* Find(SkinWindow& window, const wchar_t* name) {
    return static_cast<T*>(window.paintManager.FindControl(name));
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 3) {
        MessageBoxW(nullptr, L"skin_viewer PACKAGE_DIR CLASS [settings]", L"skin_viewer", MB_OK);
        return 2;
    }
    const int sizeClass = std::wcstol(argv[2], nullptr, 10) % 3;
    const bool settings = argc > 3 && std::wstring(argv[3]) == L"settings";
    std::wstring dir = argv[1];
    if (!dir.empty() && dir.back() != L'\\')
        dir += L'\\';

    CoInitialize(nullptr);
    CPaintManagerUI::SetInstance(instance);
    CPaintManagerUI::SetResourcePath(dir.c_str());
    CPaintManagerUI::SetResourceZip(L"bt.dat");

    const Offsets& at = kOffsets[sizeClass];
    const std::wstring suffix = kSuffix[sizeClass];
    const int x = 30, y = 30;
    std::vector<SkinWindow*> windows;
    auto open = [&](const std::wstring& skin, HWND owner, POINT offset, bool quit = false) {
        auto* window = new SkinWindow(skin, quit);
        window->Open(owner, x + offset.x, y + offset.y);
        windows.push_back(window);
        return window;
    };

    SkinWindow* main = open(L"launcherSkin" + suffix + L".xml", nullptr, POINT{0, 0}, true);
    // The page panels show their offline face: the viewer loads no pages (and Wine has no engine
    // to show one).
    for (const auto& [panel, offset] : {std::pair<std::wstring, POINT>{L"news", at.news},
                                        {L"news2", at.news2},
                                        {L"top", at.top}}) {
        SkinWindow* window = open(panel + suffix + L".xml", *main, offset);
        if (auto* browser = Find<CControlUI>(*window, L"IE"))
            browser->SetVisible(false);
        if (auto* face = Find<CControlUI>(*window, L"OfflineFace"))
            face->SetVisible(true);
    }
    SkinWindow* update = open(L"server" + suffix + L".xml", *main, at.update);

    // Sample state of a running update with a server picked.
    if (auto* progress = Find<CProgressUI>(*update, L"ProgressCtrl")) {
        progress->SetValue(62);
        if (auto* image = Find<CControlUI>(*update, L"ProgressImg")) {
            RECT bar = progress->GetPos();
            RECT pos = image->GetPos();
            const int left = static_cast<int>(bar.left + (bar.right - bar.left) * 0.62f - 5.0f);
            image->SetPos(RECT{left, pos.top, left + pos.right - pos.left, pos.bottom});
        }
    }
    if (auto* text = Find<CControlUI>(*update, L"ProgressTxt"))
        text->SetText(L"62%");
    if (auto* text = Find<CControlUI>(*update, L"CurVersionTxt"))
        text->SetText(L"1.0.3.7");
    auto* serverBtn = Find<COptionUI>(*update, L"ServerBtn");
    if (serverBtn != nullptr)
        serverBtn->SetText(L"晨曦之城");

    if (!settings) {
        // The server list popup, open above the server button with three rows.
        SkinWindow* list = open(L"serverList.xml", *main, at.serverList);
        if (auto* domains = Find<CListUI>(*list, L"domainlist")) {
            for (const wchar_t* name : {L"晨曦之城", L"龙脊山脉", L"星落平原"}) {
                auto* row = new CListLabelElementUI;
                if (domains->Add(row))
                    row->SetText(name);
                else
                    delete row;
            }
            const int height = 3 * 27 + 4;
            SetWindowPos(*list, nullptr, x + at.serverList.x, y + at.update.y + 46 - height, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            RECT rc;
            GetClientRect(*list, &rc);
            list->ResizeClient(rc.right, height);
        }
        if (serverBtn != nullptr)
            serverBtn->Selected(true);
    } else {
        // The settings backdrop (sized by the launcher on the smaller classes) and the dialog.
        const POINT backdropAt[3] = {{190, 200}, {180, 180}, {130, 140}};
        const SIZE backdropSize[3] = {{0, 0}, {615, 370}, {510, 310}};
        SkinWindow* backdrop = open(L"backGround.xml", *main, backdropAt[sizeClass]);
        if (backdropSize[sizeClass].cx != 0)
            backdrop->ResizeClient(backdropSize[sizeClass].cx, backdropSize[sizeClass].cy);
        if (auto* button = Find<CControlUI>(*main, L"GameSetBtn"))
            button->SetEnabled(false);
        SkinWindow* dialog = open(L"setting.xml", *backdrop, POINT{0, 0});
        dialog->CenterWindow();
        if (auto* option = Find<COptionUI>(*dialog, L"pel1024_768"))
            option->Selected(true);
        if (auto* option = Find<COptionUI>(*dialog, L"FullScreenOption"))
            option->Selected(true);
    }

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if ((*it)->GetHWND() != nullptr)
            DestroyWindow((*it)->GetHWND());
    }
    // Window objects are left to the process end: a viewer, not a long-running program.
    CoUninitialize();
    return 0;
}
