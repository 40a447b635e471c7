// Starting the game client "qd.exe" with the chosen server and ending the launcher.
#include "launcher/system/game_launch.h"

#include "launcher/config/setup_config.h"
#include "common/message_box.h"

#include <shellapi.h>
#include <wx/filefn.h>

namespace {

constexpr wchar_t kCompatibilityLayersKey[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
// A tilde and one blank: the layer entry without any compatibility mode.
constexpr wchar_t kCompatibilityLayer[] = L"~ ";

constexpr wchar_t kSaveFailedText[] =
    L"无法把所选服务器保存到 qd.ini，游戏没有启动。请检查游戏目录是否可写、磁盘空间是否足够！";
constexpr wchar_t kStartFailedText[] = L"游戏启动失败，请重试或重新安装游戏！";

void SetCompatibilityLayer(HKEY key, const wxString& program) {
    RegSetValueExW(key, program.wc_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(kCompatibilityLayer), sizeof kCompatibilityLayer);
}

} // namespace

bool LaunchGame(HWND launcherWindow, const wxString& exeDir) {
    // The game reads the chosen server from qd.ini: started without it, it would go to the server
    // the file held before.
    if (!SetupConfig::Instance().Save()) {
        ShowMessageBox(launcherWindow, kSaveFailedText, L"错误", MB_OK);
        return false;
    }

    const wxString game = exeDir + L"qd.exe";
    if (!wxFileExists(game)) {
        ShowMessageBox(launcherWindow, L"游戏无法启动，缺少 qd.exe 文件或重新安装游戏！", L"错误",
                       MB_OK);
        PostMessageW(launcherWindow, WM_QUIT, 0, 0);
        return false;
    }

    // The key is opened, never created: where the system has no layers key, nothing is marked.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kCompatibilityLayersKey, 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
        SetCompatibilityLayer(key, exeDir + L"launcher.exe");
        SetCompatibilityLayer(key, game);
        RegCloseKey(key);
    }

    // No working directory: the game inherits the launcher's current directory. A game that
    // does not start leaves the launcher open, or the player would see both vanish.
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(launcherWindow, L"open", game.wc_str(), L"ws", nullptr, SW_SHOWNORMAL));
    if (started <= 32) {
        ShowMessageBox(launcherWindow, kStartFailedText, L"错误", MB_OK);
        return false;
    }
    PostMessageW(launcherWindow, WM_QUIT, 0, 0);
    return true;
}
