// The display-size class of the launcher and the panel offsets that belong to it.
#include "launcher/screen_variant.h"

#include <windows.h>

// Sorts the display into one of three size classes and maps a class to fixed panel positions.
// CurrentScreenVariant gets the size from ReadDisplayMode, or from the system metrics when that
// fails, and lets ChooseScreenVariant turn it into the index that PanelOffsetsForVariant takes. No
// state is kept between calls.
int ChooseScreenVariant(int width, int height) {
    if (width >= 1024 && height >= 768)
        return 0;
    // Both sides must pass: 1280 x 720 is too low for 0 and gives 1, while 800 x 768 fails the
    // strict width test and gives 2.
    if (width > 800 && height >= 720)
        return 1;
    return 2;
}

bool ReadDisplayMode(int* width, int* height) {
    DEVMODEW mode = {};
    // Windows needs the structure's size filled in before the call.
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return false;
    if (mode.dmPelsWidth == 0 || mode.dmPelsHeight == 0)
        return false;
    *width = static_cast<int>(mode.dmPelsWidth);
    *height = static_cast<int>(mode.dmPelsHeight);
    return true;
}

int CurrentScreenVariant() {
    int width = 0;
    int height = 0;
    if (!ReadDisplayMode(&width, &height)) {
        width = GetSystemMetrics(SM_CXSCREEN);
        height = GetSystemMetrics(SM_CYSCREEN);
        if (width <= 0 || height <= 0)
            return 2;
    }
    return ChooseScreenVariant(width, height);
}

PanelOffsets PanelOffsetsForVariant(int variant) {
    switch (variant) {
    case 1:
        return {{186, 286}, {492, 286}, {190, 186}, {105, 545}, {567, 480}};
    case 2:
        return {{132, 236}, {383, 236}, {128, 148}, {70, 453}, {420, 480}};
    // Values outside 0 to 2 also get the large layout.
    default:
        return {{199, 323}, {499, 323}, {189, 197}, {106, 580}, {566, 280}};
    }
}
