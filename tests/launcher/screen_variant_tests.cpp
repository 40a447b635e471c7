// The screen variant rule: which display sizes count as large, medium and small.
#include <gtest/gtest.h>

#include "launcher/screen_variant.h"

namespace {

struct VariantCase {
    int width;
    int height;
    int variant;
};

TEST(ScreenVariant, ChosenFromTheDisplaySize) {
    const VariantCase cases[] = {
        {1024, 768, 0}, {1920, 1080, 0}, {1024, 767, 1}, {1024, 720, 1}, {801, 720, 1},
        {800, 720, 2},  {1280, 719, 2},  {800, 600, 2},  {640, 480, 2},
    };
    for (const VariantCase& c : cases)
        EXPECT_EQ(ChooseScreenVariant(c.width, c.height), c.variant)
            << c.width << " x " << c.height;
}

} // namespace
