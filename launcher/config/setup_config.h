// The launcher configuration store over "qd.ini": update addresses and the selected game server.
#pragma once

#include <wx/string.h>

// One process-wide object, reached only through Instance(). Members are read and assigned
// directly by their users; nothing here is locked (the UI thread changes it, the server-list
// thread reads it when it restores the selection).
class SetupConfig {
public:
    // The single instance, created on first use (construction is thread-safe).
    static SetupConfig& Instance();

    // Reads [Setup] from the file at path (a full path). Keys missing from the file leave their
    // members unchanged, so loading twice mixes both files. When a NewUpdateVersionUrl is
    // missing it is derived from the old-style address and the file is saved (the derived
    // address itself stays in memory only). False for an empty path or an unreadable file.
    [[nodiscard]] bool Load(wxString path);

    // Writes ServerAddr, ServerPort, ChargeUrl and ServerSid into the file named by path,
    // keeping every other entry; recreates the file when it is missing.
    bool Save();

    wxString serverListUrl;        // Setup/ServerListUrl
    wxString updateVersionUrl;     // Setup/UpdateVersionUrl
    wxString serverListUrl2;       // Setup/ServerListUrl2
    wxString updateVersionUrl2;    // Setup/UpdateVersionUrl2
    wxString serverAddr;           // Setup/ServerAddr (saved)
    wxString serverPort;           // Setup/ServerPort (saved)
    wxString chargeUrl;            // Setup/ChargeUrl (saved)
    wxString newUpdateVersionUrl1; // Setup/NewUpdateVersionUrl1
    wxString newUpdateVersionUrl2; // Setup/NewUpdateVersionUrl2
    wxString weiServer;            // Setup/WeiServer
    wxString weiServer2;           // Setup/WeiServer2
    wxString serverSid;            // Setup/ServerSid (saved)
    wxString path;                 // full path of the file, set by Load

private:
    SetupConfig() = default;
    SetupConfig(const SetupConfig&) = delete;
    SetupConfig& operator=(const SetupConfig&) = delete;
};
