// How the publisher writes package entries: ZIP64 sizes wherever the deflated entry may reach
// 4 GiB, which for incompressible data is below 4 GiB of input.
#include "tools/publish/zip_package.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(PackageWriting, EntriesThatMayDeflateTo4GiBHaveZip64Sizes) {
    struct Case {
        uint64_t size;
        bool zip64;
    };
    const Case cases[] = {
        {0, false},
        {1ull << 30, false},
        {3758096384ull, false}, // 3.5 GiB: even stored blocks stay below 4 GiB
        {4026531840ull, true},  // 3.75 GiB: stored blocks could pass 4 GiB
        {0xFFFFFFFEull, true},  // just under 4 GiB
        {0xFFFFFFFFull, true},
        {1ull << 33, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(publish::NeedsZip64(c.size), c.zip64) << c.size << " bytes";
}

} // namespace
