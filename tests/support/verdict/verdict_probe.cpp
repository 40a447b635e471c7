// A staged test whose check in the parent fails on purpose when LAUNCHER_VERDICT_PROBE is set,
// after its staged child has passed: ctest must call it failed (see verdict_self_test.cmake).
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

bool ProbeAsked() {
    wchar_t value[8];
    return GetEnvironmentVariableW(L"LAUNCHER_VERDICT_PROBE", value, 8) > 0;
}

TEST(TestVerdict, ParentCheckAfterAPassingStagedChild) {
    if (test::RanStaged({}, [](const test::TempDir& dir) {
            EXPECT_TRUE(test::FileExists(dir / L"child-ran.txt")) << "the staged child did not run";
            if (ProbeAsked())
                ADD_FAILURE() << "the parent's check fails on purpose";
        }))
        return;
    ASSERT_TRUE(test::WriteFileBytes(test::ProgramDirectory() + L"child-ran.txt", "yes"));
}

} // namespace
