// The settings store over "resolution.ini": display mode, full screen, sound and the download
// speed limit.
#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstdint>

// The download speed limits a player can choose, in MB/s (1 MB = 1024 x 1024 bytes); 0: none.
inline constexpr int kDownloadLimitChoices[] = {0, 1, 2, 5, 10};

// The limit a "Setting/DownloadLimit" text holds: one of kDownloadLimitChoices, and 0 (no limit)
// for anything else, so that a damaged or hand-edited file never slows or stops a download.
int DownloadLimitFromText(const wxString& text);

// One process-wide object, reached only through Instance(). Not locked; used on the UI thread.
class SettingConfig {
public:
    // The single instance, created on first use (construction is thread-safe).
    static SettingConfig& Instance();

    // Reads [Setting] from the file at path (a full path). A missing file is reported to the
    // player with a message box. The legacy resolution texts "800*600" and "1024*768" read as
    // "0" and "1". False for an empty path or a missing file.
    [[nodiscard]] bool Load(wxString path);

    // Writes FullScreen, Resolution, Voice (booleans as "1"/"0") and DownloadLimit into the file
    // named by path, keeping every other entry. False when the file cannot be opened (it is not recreated) or
    // not written.
    bool Save();

    bool fullScreen = false; // Setting/FullScreen
    wxString resolution;     // Setting/Resolution: "0" 800x600, "1" 1024x768, "2" 1280x800, ...
    bool voice = true;       // Setting/Voice
    // Setting/DownloadLimit: MB/s, one of kDownloadLimitChoices. Written on the UI thread (Load,
    // the settings dialog); read by every transfer's progress function, so a change applies to
    // the transfers under way.
    std::atomic<int> downloadLimit{0};
    wxString path;           // full path of the file, set by Load

    // downloadLimit in bytes per second; 0: no limit. Any thread.
    uint64_t DownloadCapBytesPerSecond() const;

private:
    SettingConfig() = default;
    SettingConfig(const SettingConfig&) = delete;
    SettingConfig& operator=(const SettingConfig&) = delete;
};
