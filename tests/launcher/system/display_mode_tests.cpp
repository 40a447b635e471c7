// Forcing 32 bits per pixel: the mode requests made, and the real display under Wine.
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
    EXPECT_TRUE(ForceTrueColorDisplay(display));
    display.queryWorks = false;
    EXPECT_TRUE(ForceTrueColorDisplay(display));
    EXPECT_TRUE(display.requests.empty());
}

TEST(ForceTrueColorDisplay, AsksForTheSameModeAt32Bits) {
    FakeDisplay display;
    EXPECT_TRUE(ForceTrueColorDisplay(display));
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
    FakeDisplay refusing;
    refusing.failuresBeforeSuccess = -1;
    EXPECT_TRUE(ForceTrueColorDisplay(refusing));
    EXPECT_EQ(refusing.requests.size(), static_cast<size_t>(kDisplayModeAttempts));
    EXPECT_EQ(refusing.pauses,
              std::vector<DWORD>(kDisplayModeAttempts - 1, kDisplayModeRetryPauseMs));

    FakeDisplay oneFailure;
    oneFailure.failuresBeforeSuccess = 1;
    EXPECT_TRUE(ForceTrueColorDisplay(oneFailure));
    EXPECT_EQ(oneFailure.requests.size(), 2u);
}

TEST(ForceTrueColorDisplay, RealDisplayEndsAt32Bits) {
    EXPECT_TRUE(ForceTrueColorDisplay());
    DEVMODEW mode = {};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
}

} // namespace
