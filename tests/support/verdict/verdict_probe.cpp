// Staged tests that must fail when LAUNCHER_VERDICT_PROBE is set: one whose check in the parent
// fails on purpose after its staged child has passed, one whose staged child ends with exit code
// 0 before its test has ended. ctest must call both failed (see verdict_self_test.cmake).
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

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

TEST(TestVerdict, StagedChildThatEndsBeforeItsSummary) {
    if (test::RanStaged({}, [](const test::TempDir& dir) {
            EXPECT_TRUE(test::FileExists(dir / L"child-ran.txt")) << "the staged child did not run";
        }))
        return;
    ASSERT_TRUE(test::WriteFileBytes(test::ProgramDirectory() + L"child-ran.txt", "yes"));
    // As a crash that Wine ends with exit code 0 does: before any check could fail.
    if (ProbeAsked()) {
        fflush(stdout);
        ExitProcess(0);
    }
}

} // namespace
