// The patch module's pure rules (version order, accepted item paths, item addresses) and its
// MD5 digest through CNG.
#include <gtest/gtest.h>

#include "liveupdate/background_md5.h"
#include "liveupdate/md5_digest.h"
#include "rules/patch_rules.h"

#include <wx/string.h>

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

TEST(ItemPaths, DeviceNamesAreRefusedInEverySegment) {
    struct Row {
        const wchar_t* path;
        bool confined;
    };
    const Row rows[] = {
        {L"CON", false},
        {L"prn", false},
        {L"Aux", false},
        {L"nul", false},
        {L"COM1", false},
        {L"com9", false},
        {L"LPT1", false},
        {L"lpt9", false},
        {L"com\u00B9", false}, // Windows reads COM and LPT with a superscript digit as devices
        {L"CONOUT$", false},
        {L"conin$.txt", false},
        {L"nul.txt", false},
        {L"CON.tar.gz", false},
        {L"nul.", false},
        {L"nul ", false},
        {L"nul .txt", false},
        {L"aux...", false},
        {L"temp\\nul", false},
        {L"temp\\Com1.upd", false},
        {L"sub/prn/p2.upd", false},
        {L"lpt3\\p2.upd", false},
        {L"console", true},
        {L"null", true},
        {L"nuls.txt", true},
        {L"xnul", true},
        {L"com", true},
        {L"com10", true},
        {L"lpt", true},
        {L"comA", true},
        {L"p2.nul", true},
        {L"temp\\auxiliary.upd", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsConfinedRelativePath(row.path), row.confined)
            << wxString(row.path).utf8_string();
}

TEST(ItemAddresses, BaseAddressIsTheCdnOrTheManifestFolder) {
    EXPECT_EQ(BaseUrlFor(L"http://h/v/manifest.xml", L""), L"http://h/v/");
    EXPECT_EQ(BaseUrlFor(L"http://h/v/manifest.xml", L"http://cdn/x/"), L"http://cdn/x/");
    EXPECT_EQ(BaseUrlFor(L"manifest.xml", L""), L"");
    EXPECT_EQ(BaseUrlFor(L"", L""), L"");
}

TEST(ItemAddresses, AbsoluteOnesStandRelativeOnesHangOffTheBase) {
    struct Row {
        const wchar_t* url;
        const wchar_t* address;
    };
    const Row rows[] = {
        {L"pkg/a.upd", L"http://h/v/pkg/a.upd"},
        {L"http://o/a.upd", L"http://o/a.upd"},
        {L"https://o/a.upd", L"https://o/a.upd"},
        {L"HTTPS://o/a.upd", L"HTTPS://o/a.upd"},
        {L"Https://o/a.upd", L"Https://o/a.upd"},
        {L"HTTP://o/a.upd", L"HTTP://o/a.upd"},
        // Sites put "http:" anywhere in an address that is meant to stand as it is.
        {L"mirror?from=http://o/a.upd", L"mirror?from=http://o/a.upd"},
        // "https" not at the start is only part of a relative path.
        {L"pkg/https/a.upd", L"http://h/v/pkg/https/a.upd"},
        {L"a-https:b.upd", L"http://h/v/a-https:b.upd"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(wxString(ItemAddress(row.url, L"http://h/v/")).utf8_string(),
                  wxString(row.address).utf8_string());
}

TEST(ItemSize, IsReadAsALeadingDecimalNumber) {
    EXPECT_EQ(LeadingDecimal(L"42"), 42);
    EXPECT_EQ(LeadingDecimal(L" 42kb"), 42);
    EXPECT_EQ(LeadingDecimal(L"size"), 0);
    EXPECT_EQ(LeadingDecimal(L"99999999999"), 2147483647);
}

// A player's clock somewhat ahead of the publisher's still takes a current manifest.
TEST(ManifestExpiry, CountsOnlyPastTheTolerance) {
    const int64_t expires = 1800000000;
    const int64_t day = 86400;
    struct Row {
        int64_t now;
        bool expired;
    };
    const Row rows[] = {
        {expires - 30 * day, false}, {expires, false},          {expires + day / 2, false},
        {expires + day, false},      {expires + day + 1, true}, {expires + 400 * day, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsExpired(expires, row.now, day), row.expired) << row.now - expires;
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
