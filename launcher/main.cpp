// The launcher's entry point: start-up in a fixed order, the message loop, and the teardown.
// libcurl brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>

#include <windows.h>

#include <cstdio>

#include "common/message_box.h"
#include "common/wx_checks.h"
#include "launcher/config/startup_title.h"
#include "launcher/launcher.h"
#include "launcher/mini_dumper.h"
#include "launcher/system/single_instance.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Only this run says when its message boxes are quiet; not the environment it was given.
    ClearInheritedMessageBoxState();
    // The crash handler lives for the whole run and is armed before anything else runs.
    LauncherMiniDumper crashHandler;
    crashHandler.Install();
    LogFailedWxChecks();

    CPaintManagerUI::SetInstance(instance);
    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
    CPaintManagerUI::SetResourceZip(L"bt.dat");

    // A second start of the same game (a double click, a shortcut clicked twice) shows the
    // launcher that runs and ends before it reads or writes anything. A launcher that is ending
    // (a hand-over, a close) is waited for a moment.
    LauncherInstanceLock instanceLock;
    const std::wstring gameDir = CPaintManagerUI::GetInstancePath().GetData();
    if (!instanceLock.Acquire(gameDir, 3000)) {
        ActivateRunningLauncher(gameDir, kLauncherWindowClass);
        return 0;
    }

    if (FAILED(CoInitialize(nullptr)))
        return 0;

    g_launcherWnd = new LauncherFrameWnd();

    const wxString launcherDir = CPaintManagerUI::GetInstancePath().GetData();
    StartupTitleReader titleReader(launcherDir);
    // Creation runs the window's initialisation (skin, controls, run log, settings files).
    g_launcherWnd->Create(nullptr, titleReader.Title().wc_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                          0, 0, 0, 800, 572);
    titleReader.RemoveCopy();
    if (g_launcherWnd != nullptr)
        g_launcherWnd->CenterWindow();

    // wxWidgets' socket layer is not built: the launcher's network traffic is libcurl's.
    curl_global_init(CURL_GLOBAL_ALL);

    // The update thread waits for the window's preparation before it does anything.
    if (g_launcherWnd != nullptr)
        g_launcherWnd->StartUpdateThread();

    CPaintManagerUI::MessageLoop();

    if (g_launcherWnd != nullptr) {
        if (!g_launcherWnd->StopWorkers()) {
            // A worker still runs after its time limit (inside the patch module, say) and may
            // still use the window, the panels, the run log and libcurl: nothing is freed under
            // it. The run log is written out (StopWorkers) and the process ends here, without
            // the destructors; the system ends the thread first.
            fflush(nullptr);
            ExitProcess(0);
        }
        g_launcherWnd->ReleasePanels();
        delete g_launcherWnd;
        g_launcherWnd = nullptr;
    }
    CoUninitialize();
    curl_global_cleanup();
    return 0;
}
