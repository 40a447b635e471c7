// Linked into the test programs that run under the UTF-8 ANSI code page: every test fails unless
// the manifest took effect, and the program's own calls are held to the documented code page rules.
#include <gtest/gtest.h>

#include <windows.h>

#include "tests/support/code_page_rules.h"

namespace {

class Utf8CodePageEnvironment : public ::testing::Environment {
public:
    // Non-fatal checks: a fatal one here would skip every test, and ctest counts a skipped test as
    // no failure.
    void SetUp() override {
        // A manifest the system ignored would leave these tests testing the usual code page.
        EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
        EXPECT_TRUE(test::HoldToCodePageRules(GetModuleHandleW(nullptr)));
    }
};

const auto* const utf8CodePage = ::testing::AddGlobalTestEnvironment(new Utf8CodePageEnvironment);

} // namespace
