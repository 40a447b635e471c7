// The launcher window in-process for the window tests: built the way start-up builds it, driven
// with posted mouse messages, with message boxes recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/message_box.h"
#include "launcher/launcher.h"
#include "tests/support/test_support.h"

namespace test {

// Builds the launcher window the way start-up does, in the staged directory.
// beforeCreate, when given, may change the constructed window before its creation (a screen
// variant other than the display's, say).
class LauncherWindowChild {
public:
    explicit LauncherWindowChild(const std::function<void(LauncherFrameWnd&)>& beforeCreate = {}) {
        CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
        CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
        CPaintManagerUI::SetResourceZip(L"bt.dat");
        CoInitialize(nullptr);
        g_launcherWnd = new LauncherFrameWnd();
        window_ = g_launcherWnd;
        if (beforeCreate)
            beforeCreate(*window_);
        g_launcherWnd->Create(nullptr, L"Quenda游戏", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 0,
                              800, 572);
    }
    ~LauncherWindowChild() {
        if (g_launcherWnd != nullptr) {
            // As start-up's teardown: a test that started the update thread waits for it here.
            EXPECT_TRUE(g_launcherWnd->FinishUpdateThread());
            g_launcherWnd->ReleasePanels();
            delete g_launcherWnd;
            g_launcherWnd = nullptr;
        }
        CoUninitialize();
    }
    LauncherFrameWnd& window() { return *window_; }

    // Presses and releases the left mouse button over the control, as the player does.
    void Click(CControlUI* control) {
        const RECT& rc = control->GetPos();
        const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
        PostMessageW(window_->GetHWND(), WM_MOUSEMOVE, 0, at);
        PostMessageW(window_->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(window_->GetHWND(), WM_LBUTTONUP, 0, at);
    }

    // The same click, handed to the window at once: returns when the window has handled it
    // (after whatever the click opened modally has closed again).
    void ClickAndWait(CControlUI* control) {
        const RECT& rc = control->GetPos();
        const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
        SendMessageW(window_->GetHWND(), WM_MOUSEMOVE, 0, at);
        SendMessageW(window_->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(window_->GetHWND(), WM_LBUTTONUP, 0, at);
    }

    // Runs the message loop until it ends or timeoutMs passes; true when it ended by itself.
    bool RunLoopUntilQuit(DWORD timeoutMs) {
        const UINT_PTR timer = SetTimer(nullptr, 0, timeoutMs, nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timer) {
                KillTimer(nullptr, timer);
                return false;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        KillTimer(nullptr, timer);
        return true;
    }

    // Pumps messages until done() holds or timeoutMs passes; true when it holds.
    bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
        const DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            Pump(10);
        }
        return true;
    }
    // The first paint has brought "windowinit" and the preparation has run.
    bool PumpUntilPrepared() {
        return PumpUntil([this] { return window_->prepared.load(); });
    }

    // Pumps messages for a while (paints, posted clicks).
    void Pump(DWORD ms) {
        const DWORD start = GetTickCount();
        MSG msg;
        while (GetTickCount() - start < ms) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            Sleep(10);
        }
    }

private:
    LauncherFrameWnd* window_;
};

// Records the message boxes shown while it lives, as "caption|text", answering each with OK.
class BoxRecorder {
public:
    BoxRecorder() {
        SetMessageBoxObserver(
            [this](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
                shown.push_back(caption + L"|" + text);
                return IDOK;
            });
    }
    ~BoxRecorder() { SetMessageBoxObserver(nullptr); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<std::wstring> shown;
};

// Puts the stand-in game into a staged launcher directory; it writes qd_start.log when it starts.
inline void StageStandInGame(const test::TempDir& dir) {
    ASSERT_TRUE(CopyFileW(test::BuildFile(L"tools\\outside\\qd.exe").c_str(),
                          (dir / L"qd.exe").c_str(), FALSE));
}

} // namespace test
