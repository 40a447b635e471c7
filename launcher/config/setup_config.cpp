// The launcher configuration store over "qd.ini": update addresses and the selected game server.
#include "launcher/config/setup_config.h"

#include "launcher/config/profile_file.h"
#include "launcher/config/store_file.h"

namespace {

// The new-style version-check address next to an old-style one: ".../v.xml" gives
// ".../v_newStyle.xml". False when the old address has no ".".
bool DeriveNewStyleAddress(const wxString& oldStyle, wxString& newStyle) {
    const size_t dot = oldStyle.rfind(L'.');
    if (dot == wxString::npos)
        return false;
    newStyle = oldStyle.substr(0, dot) + L"_newStyle.xml";
    return true;
}

} // namespace

SetupConfig& SetupConfig::Instance() {
    static SetupConfig instance;
    return instance;
}

bool SetupConfig::Load(wxString filePath) {
    if (filePath.empty())
        return false;
    path = filePath;
    {
        const std::unique_ptr<wxFileConfig> config = OpenStoreFile(path);
        if (!config)
            return false;
        config->Read(L"Setup/ServerListUrl", &serverListUrl);
        config->Read(L"Setup/UpdateVersionUrl", &updateVersionUrl);
        config->Read(L"Setup/WeiServer", &weiServer);
        config->Read(L"Setup/WeiServer2", &weiServer2);
        config->Read(L"Setup/ServerListUrl2", &serverListUrl2);
        config->Read(L"Setup/UpdateVersionUrl2", &updateVersionUrl2);
        config->Read(L"Setup/NewUpdateVersionUrl1", &newUpdateVersionUrl1);
        config->Read(L"Setup/NewUpdateVersionUrl2", &newUpdateVersionUrl2);
        config->Read(L"Setup/ServerAddr", &serverAddr);
        config->Read(L"Setup/ServerPort", &serverPort);
        config->Read(L"Setup/ChargeUrl", &chargeUrl);
        config->Read(L"Setup/ServerSid", &serverSid);
    }
    // The derived addresses are not among the saved keys: the save only writes the selected
    // server back, and the derivation is repeated at every start.
    if (newUpdateVersionUrl2.empty() && !updateVersionUrl2.empty() &&
        DeriveNewStyleAddress(updateVersionUrl2, newUpdateVersionUrl2))
        Save();
    if (newUpdateVersionUrl1.empty() && !updateVersionUrl.empty() &&
        DeriveNewStyleAddress(updateVersionUrl, newUpdateVersionUrl1))
        Save();
    return true;
}

bool SetupConfig::Save() {
    std::unique_ptr<wxFileConfig> config = OpenStoreFile(path);
    if (!config) {
        // A deleted qd.ini is recreated holding just the selected server.
        CreateFileIfMissing(path);
        config = OpenStoreFile(path);
        if (!config)
            return false;
    }
    bool written = config->Write(L"Setup/ServerAddr", serverAddr);
    written = config->Write(L"Setup/ServerPort", serverPort) && written;
    written = config->Write(L"Setup/ChargeUrl", chargeUrl) && written;
    written = config->Write(L"Setup/ServerSid", serverSid) && written;
    return SaveStoreFile(*config, path) && written;
}
