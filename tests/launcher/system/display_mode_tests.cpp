// Forcing 32 bits per pixel: the mode requests made. (Wine cannot change the colour depth of an X
// display, so the real display has nothing to show here.)
#include <gtest/gtest.h>

#include "launcher/system/display_mode.h"

#include <vector>

namespace {

class FakeDisplay : public DisplaySettings {
public:
    DWORD bitsPerPel = 16;
    bool queryWorks = true;
    int failuresBeforeSuccess = 0; // negative: every request fails
    std::vector<DEVMODEW> requests;
    std::vector<DWORD> pauses;

    bool QueryCurrent(DEVMODEW* mode) override {
        if (!queryWorks)
            return false;
        mode->dmBitsPerPel = bitsPerPel;
        mode->dmPelsWidth = 1024;
        mode->dmPelsHeight = 768;
        mode->dmDisplayFrequency = 60;
        mode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
        return true;
    }
    LONG Change(DEVMODEW* mode) override {
        requests.push_back(*mode);
        if (failuresBeforeSuccess < 0 || static_cast<int>(requests.size()) <= failuresBeforeSuccess)
            return DISP_CHANGE_FAILED;
        return DISP_CHANGE_SUCCESSFUL;
    }
    void Pause(DWORD milliseconds) override { pauses.push_back(milliseconds); }
};

TEST(ForceTrueColorDisplay, LeavesA32BitDisplayAndAFailedQueryAlone) {
    FakeDisplay display;
    display.bitsPerPel = 32;
    ForceTrueColorDisplay(display);
    display.queryWorks = false;
    ForceTrueColorDisplay(display);
    EXPECT_TRUE(display.requests.empty());
}

TEST(ForceTrueColorDisplay, AsksForTheSameModeAt32Bits) {
    FakeDisplay display;
    ForceTrueColorDisplay(display);
    ASSERT_EQ(display.requests.size(), 1u);
    const DEVMODEW& mode = display.requests[0];
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    EXPECT_EQ(mode.dmPelsWidth, 1024u);
    EXPECT_EQ(mode.dmPelsHeight, 768u);
    EXPECT_EQ(mode.dmDisplayFrequency, 60u);
    EXPECT_EQ(mode.dmSize, sizeof(DEVMODEW));
    EXPECT_EQ(mode.dmDriverExtra, 0);
    EXPECT_TRUE(display.pauses.empty());
}

TEST(ForceTrueColorDisplay, RepeatsAFailingRequestABoundedNumberOfTimes) {
    // Repeated, with a pause between attempts, but not for ever: a display that refuses every
    // mode keeps its own.
    FakeDisplay refusing;
    refusing.failuresBeforeSuccess = -1;
    ForceTrueColorDisplay(refusing);
    EXPECT_GE(refusing.requests.size(), 2u);
    EXPECT_LE(refusing.requests.size(), 10u);
    EXPECT_EQ(refusing.pauses.size(), refusing.requests.size() - 1);
    for (DWORD pause : refusing.pauses) {
        EXPECT_GT(pause, 0u);
        EXPECT_LE(pause, 1000u);
    }

    FakeDisplay oneFailure;
    oneFailure.failuresBeforeSuccess = 1;
    ForceTrueColorDisplay(oneFailure);
    EXPECT_EQ(oneFailure.requests.size(), 2u);
    EXPECT_EQ(oneFailure.pauses.size(), 1u);
}

} // namespace
