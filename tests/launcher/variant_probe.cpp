// Prints the display mode and the launcher's screen variant for the current display.
#include <cstdio>

#include "launcher/screen_variant.h"

int main() {
    int width = 0;
    int height = 0;
    const bool read = ReadDisplayMode(&width, &height);
    std::printf("mode %s %dx%d variant %d\n", read ? "read" : "unreadable", width, height,
                CurrentScreenVariant());
    return 0;
}
