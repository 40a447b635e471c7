// Starting the game client "qd.exe" with the chosen server and ending the launcher.
#include "launcher/system/game_launch.h"

#include "launcher/config/setup_config.h"
#include "launcher/system/message_box.h"

#include <shellapi.h>
#include <wx/filefn.h>

namespace {

constexpr wchar_t kCompatibilityLayersKey[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
// A tilde and one blank: the layer entry without any compatibility mode.
constexpr wchar_t kCompatibilityLayer[] = L"~ ";

void SetCompatibilityLayer(HKEY key, const wxString& program) {
    RegSetValueExW(key, program.wc_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(kCompatibilityLayer), sizeof kCompatibilityLayer);
}

} // namespace

void LaunchGame(HWND launcherWindow, const wxString& exeDir) {
    SetupConfig::Instance().Save();

    const wxString game = exeDir + L"qd.exe";
    if (!wxFileExists(game)) {
        ShowMessageBox(launcherWindow, L"游戏无法启动，缺少 qd.exe 文件或重新安装游戏！", L"错误",
                       MB_OK);
        PostMessageW(launcherWindow, WM_QUIT, 0, 0);
        return;
    }

    // The key is opened, never created: where the system has no layers key, nothing is marked.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kCompatibilityLayersKey, 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
        SetCompatibilityLayer(key, exeDir + L"launcher.exe");
        SetCompatibilityLayer(key, game);
        RegCloseKey(key);
    }

    // No working directory: the game inherits the launcher's current directory.
    ShellExecuteW(launcherWindow, L"open", game.wc_str(), L"ws", nullptr, SW_SHOWNORMAL);
    PostMessageW(launcherWindow, WM_QUIT, 0, 0);
}
