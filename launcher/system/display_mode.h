// Forcing the display to 32 bits per pixel.
#pragma once

#include <windows.h>

// A failing mode request is made at most this many times, kDisplayModeRetryPauseMs apart; then
// the display keeps its current mode.
constexpr int kDisplayModeAttempts = 3;
constexpr DWORD kDisplayModeRetryPauseMs = 50;

// The display calls ForceTrueColorDisplay makes; the system's are SystemDisplaySettings().
class DisplaySettings {
public:
    virtual ~DisplaySettings() = default;
    // EnumDisplaySettingsW of the primary display, ENUM_CURRENT_SETTINGS.
    virtual bool QueryCurrent(DEVMODEW* mode) = 0;
    // ChangeDisplaySettingsW with flags 0 (a dynamic change, not stored).
    virtual LONG Change(DEVMODEW* mode) = 0;
    virtual void Pause(DWORD milliseconds) = 0;
};
DisplaySettings& SystemDisplaySettings();

// When the display runs at another colour depth than 32 bits per pixel, asks for the same mode at
// 32 (dynamically; the launcher never switches back). Always true. Runs on the UI thread.
bool ForceTrueColorDisplay();
bool ForceTrueColorDisplay(DisplaySettings& display);
