// Putting a new index file in place while keeping the one it replaces: the installed index is
// always there, old or new, even when the new one cannot take its place.
#include <gtest/gtest.h>

#include "launcher/update/file_replace.h"
#include "tests/launcher/update/update_test_support.h"
#include "tests/support/test_support.h"

#include <string>

namespace {

struct ReplaceCase {
    const char* name;
    bool newFileHeld; // a scanner holds the new file, without sharing its deletion
    bool replaced;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplacingAnIndex : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplacingAnIndex, LeavesTheOldOrTheNewInPlaceAndKeepsTheOldOnlyBehindTheNew) {
    const ReplaceCase& c = GetParam();
    test::TempDir dir;
    const std::wstring path = dir / L"login.dat.i";
    const std::wstring replacement = path + L".new";
    const std::wstring previous = path + L".prev";
    ASSERT_TRUE(test::WriteFileBytes(path, "old index"));
    ASSERT_TRUE(test::WriteFileBytes(replacement, "new index"));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.newFileHeld) {
        held = CreateFileW(replacement.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }

    DWORD error = 0;
    const bool replaced =
        ReplaceKeepingPrevious(wxString(replacement), wxString(path), wxString(previous), &error);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);

    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(update_test::ReadAll(path), c.replaced ? "new index" : "old index");
    EXPECT_EQ(test::FileExists(previous), c.replaced);
    if (c.replaced)
        EXPECT_EQ(update_test::ReadAll(previous), "old index");
    else
        EXPECT_NE(error, 0u);
}

INSTANTIATE_TEST_SUITE_P(MergeTest, ReplacingAnIndex,
                         ::testing::Values(ReplaceCase{"free", false, true},
                                           ReplaceCase{"newFileHeld", true, false}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
