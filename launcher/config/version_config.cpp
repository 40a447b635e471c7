// The version store over "version.ini": the two local version texts the update compares.
#include "launcher/config/version_config.h"

#include "launcher/config/store_file.h"
#include "common/message_box.h"

VersionConfig& VersionConfig::Instance() {
    static VersionConfig instance;
    return instance;
}

bool VersionConfig::Load(wxString filePath) {
    if (filePath.empty())
        return false;
    path = filePath;
    const std::unique_ptr<wxFileConfig> config = OpenStoreFile(path);
    // path is already set at this point, so it names the requested file even after a failed load.
    if (!config) {
        ShowMessageBox(nullptr, L"游戏无法启动，缺少 Version.ini 文件或重新安装游戏！", L"错误",
                       MB_OK);
        return false;
    }
    if (!config->Read(L"Version/Version", &version))
        return false;
    // Clearing keeps a text from an earlier Load from being paired with the new Version.
    if (!config->Read(L"Version/LVersion", &lVersion))
        lVersion.clear();
    return true;
}

InstalledVersions VersionConfig::Snapshot() const {
    // One lock covers both copies, but the setters lock separately, so a snapshot taken between
    // them pairs a new version with the old lVersion.
    std::lock_guard<std::mutex> hold(lock_);
    return {version, lVersion};
}

void VersionConfig::SetVersion(const wxString& value) {
    std::lock_guard<std::mutex> hold(lock_);
    version = value;
}

void VersionConfig::SetLVersion(const wxString& value) {
    std::lock_guard<std::mutex> hold(lock_);
    lVersion = value;
}

bool VersionConfig::Save() {
    // The file is read afresh so that its other entries are carried into the rewritten document.
    const std::unique_ptr<wxFileConfig> config = OpenStoreFile(path);
    if (!config)
        return false;
    bool written = config->Write(L"Version/Version", version);
    // Write stands before && so that LVersion is attempted even when Version failed.
    written = config->Write(L"Version/LVersion", lVersion) && written;
    return SaveStoreFile(*config, path) && written;
}
