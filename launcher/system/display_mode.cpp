// Forcing the display to 32 bits per pixel.
#include "launcher/system/display_mode.h"

namespace {

class SystemDisplay : public DisplaySettings {
public:
    bool QueryCurrent(DEVMODEW* mode) override {
        return EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, mode) != FALSE;
    }
    LONG Change(DEVMODEW* mode) override { return ChangeDisplaySettingsW(mode, 0); }
    void Pause(DWORD milliseconds) override { Sleep(milliseconds); }
};

} // namespace

DisplaySettings& SystemDisplaySettings() {
    static SystemDisplay display;
    return display;
}

bool ForceTrueColorDisplay() {
    return ForceTrueColorDisplay(SystemDisplaySettings());
}

bool ForceTrueColorDisplay(DisplaySettings& display) {
    DEVMODEW mode = {};
    mode.dmSize = sizeof mode;
    mode.dmDriverExtra = 0;
    if (!display.QueryCurrent(&mode) || mode.dmBitsPerPel == 32)
        return true;
    mode.dmBitsPerPel = 32;
    // A display that refuses the mode is asked a bounded number of times: this runs on every
    // non-client paint, so an endless retry would freeze the launcher window.
    for (int attempt = 1; attempt <= kDisplayModeAttempts; ++attempt) {
        if (display.Change(&mode) == DISP_CHANGE_SUCCESSFUL)
            break;
        if (attempt < kDisplayModeAttempts)
            display.Pause(kDisplayModeRetryPauseMs);
    }
    return true;
}
