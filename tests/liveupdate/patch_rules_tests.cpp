// The patch module's pure rules (version order, accepted item paths, item addresses) and its
// MD5 digest through CNG.
#include <gtest/gtest.h>

#include "liveupdate/background_md5.h"
#include "liveupdate/md5_digest.h"
#include "liveupdate/patch_rules.h"

#include <algorithm>
#include <string>

namespace {

using namespace patch_rules;

TEST(VersionOrder, ComparesCodeUnitByCodeUnit) {
    struct Row {
        const wchar_t* left;
        const wchar_t* right;
        bool less;
    };
    const Row rows[] = {
        {L"1", L"2", true},
        {L"2", L"1", false},
        {L"2", L"2", false},
        {L"10", L"9", true},
        {L"1.10", L"1.9", true},
        {L"1.9", L"1.10", false},
        {L"", L"0", true},
        {L"0", L"", false},
        {L"", L"", false},
        {L"1.0", L"1.0.1", true},
        {L"1.0.1", L"1.0", false},
        {L"A", L"a", true},
        {L"\x4E00", L"\xFF10", true}, // code units above 0x7FFF compare as unsigned
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsVersionLess(row.left, row.right), row.less)
            << wxString(row.left) << " < " << wxString(row.right);
}

TEST(ItemPaths, OnlyPathsInsideTheirFolderAreAccepted) {
    struct Row {
        const wchar_t* path;
        bool confined;
    };
    const Row rows[] = {
        {L"", true},
        {L"p2.upd", true},
        {L"temp", true},
        {L"temp\\p2.upd", true},
        {L"sub/dir/p2.upd", true},
        {L"p2..upd", true},
        {L"..p2.upd", true},
        {L".hidden", true},
        {L"..", false},
        {L"..\\p2.upd", false},
        {L"../p2.upd", false},
        {L"temp\\..\\..\\p2.upd", false},
        {L"temp\\..", false},
        {L"temp/../p2.upd", false},
        {L"...\\p2.upd", false},
        {L". .\\p2.upd", false},
        {L"\\p2.upd", false},
        {L"/p2.upd", false},
        {L"\\\\server\\share\\p2.upd", false},
        {L"C:\\p2.upd", false},
        {L"C:p2.upd", false},
        {L"p2.upd:stream", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsConfinedRelativePath(row.path), row.confined) << wxString(row.path);
}

TEST(ItemAddresses, RelativeOnesHangOffTheBaseAddress) {
    EXPECT_EQ(BaseUrlFor(L"http://h/v/manifest.xml", L""), L"http://h/v/");
    EXPECT_EQ(BaseUrlFor(L"http://h/v/manifest.xml", L"http://cdn/x/"), L"http://cdn/x/");
    EXPECT_EQ(BaseUrlFor(L"manifest.xml", L""), L"");
    EXPECT_EQ(BaseUrlFor(L"", L""), L"");

    EXPECT_EQ(ItemAddress(L"pkg/a.upd", L"http://h/v/"), L"http://h/v/pkg/a.upd");
    EXPECT_EQ(ItemAddress(L"http://o/a.upd", L"http://h/v/"), L"http://o/a.upd");
    // Only "http:" marks an address as absolute.
    EXPECT_EQ(ItemAddress(L"https://o/a.upd", L"http://h/v/"), L"http://h/v/https://o/a.upd");
}

TEST(ItemSize, IsReadAsALeadingDecimalNumber) {
    EXPECT_EQ(LeadingDecimal(L"42"), 42);
    EXPECT_EQ(LeadingDecimal(L" 42kb"), 42);
    EXPECT_EQ(LeadingDecimal(L"size"), 0);
    EXPECT_EQ(LeadingDecimal(L"99999999999"), 2147483647);
}

TEST(Md5, KnownDigestsAlsoWhenFedInPieces) {
    Md5Digest digest;
    ASSERT_TRUE(digest.Restart());
    EXPECT_EQ(digest.FinishHex(), "d41d8cd98f00b204e9800998ecf8427e");

    ASSERT_TRUE(digest.Restart());
    digest.Add("a", 1);
    digest.Add("bc", 2);
    EXPECT_EQ(digest.FinishHex(), "900150983cd24fb0d6963f7d28e17f72");

    // Restart drops what was fed before.
    ASSERT_TRUE(digest.Restart());
    digest.Add("junk", 4);
    ASSERT_TRUE(digest.Restart());
    const std::string text = "The quick brown fox jumps over the lazy dog";
    digest.Add(text.data(), text.size());
    EXPECT_EQ(digest.FinishHex(), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(BackgroundMd5, MatchesTheDirectDigestOverManyQueuedBlocks) {
    // More than the queue holds, in uneven blocks, so the producer has to wait for the worker.
    std::string data(3 * BackgroundMd5::kMaxQueuedBytes + 12345, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    Md5Digest direct;
    ASSERT_TRUE(direct.Restart());
    direct.Add(data.data(), data.size());
    const std::string expected = direct.FinishHex();

    BackgroundMd5 background;
    ASSERT_TRUE(background.Start());
    background.Add("abandoned attempt", 17);
    ASSERT_TRUE(background.Start()); // a new attempt drops the old one
    for (size_t at = 0, block = 1; at < data.size(); at += block, block = block * 3 % 700001 + 1)
        background.Add(data.data() + at, std::min(block, data.size() - at));
    EXPECT_EQ(background.Finish(), expected);
    EXPECT_EQ(background.Finish(), ""); // nothing started since
}

TEST(BackgroundMd5, ARetryAfterAnAttemptStoppedWithAFullQueueHashesOnlyItsOwnData) {
    // A download reset mid-body while blocks still wait for the worker, then a clean retry: none
    // of the abandoned bytes may reach the retry's digest. Several rounds, because how many
    // blocks are still queued at the reset depends on the worker's pace.
    const std::string abandoned(BackgroundMd5::kBlockBytes, 'x');
    BackgroundMd5 background;
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(background.Start());
        for (size_t sent = 0; sent < 2 * BackgroundMd5::kMaxQueuedBytes; sent += abandoned.size())
            background.Add(abandoned.data(), abandoned.size());
        ASSERT_TRUE(background.Start()); // the retry
        background.Add("abc", 3);
        EXPECT_EQ(background.Finish(), "900150983cd24fb0d6963f7d28e17f72") << "round " << round;
    }
}

} // namespace
