// The settings store over "resolution.ini": display mode, full screen, sound and the download
// speed limit.
#include "launcher/config/setting_config.h"

#include "launcher/config/store_file.h"
#include "common/message_box.h"

int DownloadLimitFromText(const wxString& text) {
    long value = 0;
    if (!text.Strip(wxString::both).ToLong(&value))
        return 0;
    for (const int choice : kDownloadLimitChoices) {
        if (value == choice)
            return choice;
    }
    return 0;
}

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
    // A file without the key comes from before the limit existed: no limit.
    downloadLimit = DownloadLimitFromText(config->Read(L"Setting/DownloadLimit", wxString()));
    return true;
}

bool SettingConfig::Save() {
    const std::unique_ptr<wxFileConfig> config = OpenStoreFile(path);
    if (!config)
        return false;
    bool written = config->Write(L"Setting/FullScreen", fullScreen);
    written = config->Write(L"Setting/Resolution", resolution) && written;
    written = config->Write(L"Setting/Voice", voice) && written;
    written = config->Write(L"Setting/DownloadLimit", static_cast<long>(downloadLimit)) && written;
    return SaveStoreFile(*config, path) && written;
}

uint64_t SettingConfig::DownloadCapBytesPerSecond() const {
    return static_cast<uint64_t>(downloadLimit.load()) * 1024 * 1024;
}
