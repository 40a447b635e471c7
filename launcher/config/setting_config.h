// The settings store over "resolution.ini": display mode, full screen and sound.
#pragma once

#include <wx/string.h>

// One process-wide object, reached only through Instance(). Not locked; used on the UI thread.
class SettingConfig {
public:
    // The single instance, created on first use (construction is thread-safe).
    static SettingConfig& Instance();

    // Reads [Setting] from the file at path (a full path). A missing file is reported to the
    // player with a message box. The legacy resolution texts "800*600" and "1024*768" read as
    // "0" and "1". False for an empty path or a missing file.
    [[nodiscard]] bool Load(wxString path);

    // Writes FullScreen, Resolution and Voice (booleans as "1"/"0") into the file named by path,
    // keeping every other entry. False when the file cannot be opened (it is not recreated) or
    // not written.
    bool Save();

    bool fullScreen = false; // Setting/FullScreen
    wxString resolution;     // Setting/Resolution: "0" 800x600, "1" 1024x768, "2" 1280x800, ...
    bool voice = true;       // Setting/Voice
    wxString path;           // full path of the file, set by Load

private:
    SettingConfig() = default;
    SettingConfig(const SettingConfig&) = delete;
    SettingConfig& operator=(const SettingConfig&) = delete;
};
