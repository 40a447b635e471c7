// The settings store over "resolution.ini": display mode, full screen and sound.
#include "launcher/config/setting_config.h"

#include "launcher/config/store_file.h"
#include "common/message_box.h"

SettingConfig& SettingConfig::Instance() {
    static SettingConfig instance;
    return instance;
}

bool SettingConfig::Load(wxString filePath) {
    if (filePath.empty())
        return false;
    path = filePath;
    const std::unique_ptr<wxFileConfig> config = OpenStoreFile(path);
    if (!config) {
        ShowMessageBox(nullptr, L"游戏无法启动，缺少 Resolution.ini 文件或重新安装游戏！", L"错误",
                       MB_OK);
        return false;
    }
    config->Read(L"Setting/FullScreen", &fullScreen);
    config->Read(L"Setting/Resolution", &resolution);
    // Files written before the display modes were numbered hold the size itself; the number
    // replaces it in the file at the next save.
    if (resolution == L"800*600")
        resolution = L"0";
    else if (resolution == L"1024*768")
        resolution = L"1";
    config->Read(L"Setting/Voice", &voice);
    return true;
}

bool SettingConfig::Save() {
    const std::unique_ptr<wxFileConfig> config = OpenStoreFile(path);
    if (!config)
        return false;
    bool written = config->Write(L"Setting/FullScreen", fullScreen);
    written = config->Write(L"Setting/Resolution", resolution) && written;
    written = config->Write(L"Setting/Voice", voice) && written;
    return SaveStoreFile(*config, path) && written;
}
