// Package extraction: the entry rules (names, attributes, extended times) and real archives
// unpacked to disk, good and damaged.
#include <gtest/gtest.h>

#include "launcher/update/package_reader.h"
#include "rules/path_rules.h"
#include "rules/zip_entry_rules.h"
#include "tests/launcher/update/update_test_support.h"
#include "tests/support/test_support.h"

#include <wx/init.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using update_test::ZipItem;

namespace {

// --- entry rules ------------------------------------------------------------------------------

struct NameCase {
    // The name as an archive may hold it, with either kind of slash, a drive letter or dots, and
    // beside it the exact text expected back, slashes included.
    const wchar_t* stored;
    const wchar_t* safe;
};

// The results are compared letter for letter, so the table also fixes what is left alone: the
// slashes keep the direction they were stored with, and the slash that ends a directory's name
// stays. In "a/../../b.txt" the second ".." has nothing left to climb out of and is dropped too,
// which gives "b.txt". A name that is only a climb, such as "..", comes out empty.
TEST(SafeEntryName, KeepsEveryNameBelowTheBaseDirectory) {
    const NameCase cases[] = {
        {L"a/b/c.txt", L"a/b/c.txt"},
        {L"dir/", L"dir/"},
        {L"C:\\x\\y.dat", L"x\\y.dat"},
        {L"\\abs.txt", L"abs.txt"},
        {L"//server/share/x", L"server/share/x"},
        {L"a/../../b.txt", L"b.txt"},
        {L"../up.txt", L"up.txt"},
        {L"..\\..\\x", L"x"},
        {L"C:..\\x", L"x"},
        {L"x:y", L"y"},
        {L"a\\..\\b\\..\\c", L"c"},
        {L"a/..\\b", L"b"},
        // What Windows also reads as "..": trailing dots and spaces dropped, a last "..".
        {L"a/.. /b", L"b"},
        {L"a\\...\\b", L"b"},
        {L"a/..", L""},
        {L"..", L""},
        // Names that only look odd stay.
        {L"a..b/c", L"a..b/c"},
        {L"..a/b", L"..a/b"},
        {L"./x", L"./x"},
        {L"CON", L"CON"},
        {L"aux.txt", L"aux.txt"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(zip_rules::SafeEntryName(c.stored), std::wstring(c.safe))
            << test::Narrow(c.stored);
}

// Random names from the characters that matter, resolved by Windows itself.
TEST(SafeEntryName, NoRandomNameResolvesOutsideTheBase) {
    // Seven characters, with the dot in twice: it is drawn two times in seven, so ".." turns up
    // often. The picks run from 0 to 6 and so never reach the terminating null at index 7.
    const wchar_t alphabet[] = L"a./\\: .";
    // The fixed seed makes a run repeatable: with the same standard library, a failing name comes
    // up again at the same step.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> pick(0, 6);
    std::uniform_int_distribution<int> length(1, 14);
    const std::wstring base = L"C:\\base\\dir\\";
    for (int i = 0; i < 20000; ++i) {
        std::wstring name;
        for (int n = length(random); n > 0; --n)
            name.push_back(alphabet[pick(random)]);
        const std::wstring safe = zip_rules::SafeEntryName(name);
        // This needs a check of its own. Joined to the base, "\x" would become "C:\base\dir\\x",
        // which resolves below the base, so the comparison further down would not notice a rooted
        // name.
        ASSERT_FALSE(path_rules::IsRooted(safe)) << test::Narrow(name);
        wchar_t full[MAX_PATH * 2];
        // On success the result is the length without the terminating null; for a buffer that is
        // too small it would be the size needed. The base has 12 characters and a drawn name at
        // most 14, so 520 are ample.
        const DWORD size = GetFullPathNameW((base + safe).c_str(), MAX_PATH * 2, full, nullptr);
        ASSERT_GT(size, 0u);
        std::wstring resolved(full, size);
        // A name such as "." resolves to the base itself without its last backslash. Adding one
        // lets the base count as inside, while the comparison with "C:\base\dir\" still turns down
        // a neighbour such as "C:\base\dirx".
        if (resolved.back() != L'\\')
            resolved += L'\\';
        ASSERT_EQ(resolved.compare(0, base.size(), base), 0)
            << '"' << test::Narrow(name) << "\" -> \"" << test::Narrow(safe) << "\" -> "
            << test::Narrow(resolved);
    }
}

// The high byte of versionMadeBy is the host system, the low byte a version: 0x0314 is host 3,
// 0x0014 host 0. The host decides which part of external is read, the low byte for MS-DOS
// attributes or the upper 16 bits for a Unix mode.
struct AttributeCase {
    uint32_t versionMadeBy;
    uint32_t external;
    uint32_t attributes;
};

// Worked through: 0x21 is 0x20 for archive and 0x01 for read-only, while 0xFFC8 has none of the
// known bits and gives 0. Mode 0100444 lacks the owner's write bit 0200, so the file is read-only.
// The low 0x07 beside a Unix mode is ignored. An external value of 0 from host 0x13 has no write
// bit either, so it also comes out read-only.
TEST(EntryAttributes, FollowTheHostSystem) {
    const uint32_t archive = FILE_ATTRIBUTE_ARCHIVE;
    const uint32_t readOnly = FILE_ATTRIBUTE_READONLY;
    const uint32_t directory = FILE_ATTRIBUTE_DIRECTORY;
    const AttributeCase cases[] = {
        // MS-DOS attributes for the hosts 0, 7, 11, 14; other bits are dropped.
        {0x0014, 0x21, archive | readOnly},
        {0x0014, 0x10, directory},
        {0x0714, 0x06, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {0x0B14, 0xFFC8, 0},
        {0x0E14, 0x20, archive},
        // Unix modes for every other host: archive always, read-only without owner write.
        {0x0314, 0100644u << 16, archive},
        {0x0314, 0100444u << 16, archive | readOnly},
        {0x0314, (040755u << 16) | 0x10, archive | directory},
        {0x0314, (0100644u << 16) | 0x07, archive},
        {0x1314, 0, archive | readOnly},
    };
    for (const AttributeCase& c : cases)
        EXPECT_EQ(zip_rules::EntryAttributes(c.versionMadeBy, c.external), c.attributes)
            << std::hex << c.versionMadeBy << " " << c.external;
}

// Expected times go through the same conversion that the rules use, so these comparisons show
// which time was picked, not that the conversion is right. One expectation below spells the
// arithmetic out in numbers and pins the conversion itself.
uint64_t Unix(uint32_t seconds) {
    return zip_rules::UnixTimeToFileTime(seconds);
}

// A record is a two-byte id, a two-byte length with the low byte first, and then its data. For
// "UT" the data is a flag byte followed by four-byte times, in the order modified, accessed,
// created. Flag bits 1, 2 and 4 announce them, so 7 stands for all three.
TEST(FindExtendedTimestamp, ReadsTheTimesItsFlagsAnnounce) {
    using update_test::ExtendedTimestampRecord;
    zip_rules::ExtendedTimestamp times;

    const std::string all = ExtendedTimestampRecord(7, {1000, 2000, 3000});
    ASSERT_TRUE(zip_rules::FindExtendedTimestamp(reinterpret_cast<const unsigned char*>(all.data()),
                                                 all.size(), &times));
    EXPECT_TRUE(times.hasModified && times.hasAccessed && times.hasCreated);
    EXPECT_EQ(times.modified, Unix(1000));
    EXPECT_EQ(times.accessed, Unix(2000));
    EXPECT_EQ(times.created, Unix(3000));

    // Behind another record; only the modification time; a second "UT" record is not read.
    const std::string other = std::string("\x0a\x00\x04\x00wxyz", 8);
    const std::string onlyModified =
        other + ExtendedTimestampRecord(1, {1700000000u}) + ExtendedTimestampRecord(7, {1, 2, 3});
    // Emptied because the first part left all three flags true; otherwise the check that no access
    // or creation time was found could fail on old values.
    times = {};
    ASSERT_TRUE(zip_rules::FindExtendedTimestamp(
        reinterpret_cast<const unsigned char*>(onlyModified.data()), onlyModified.size(), &times));
    EXPECT_TRUE(times.hasModified);
    // Had the second "UT" record been read as well, its flags 7 would have made both of these
    // true.
    EXPECT_FALSE(times.hasAccessed || times.hasCreated);
    // File times count 100-nanosecond steps from 1601, so the seconds are multiplied by 10,000,000
    // and the distance to 1970 is added: 1700000000 gives 133444736000000000. The ull suffixes
    // keep the product in 64 bits.
    EXPECT_EQ(times.modified, 116444736000000000ull + 1700000000ull * 10000000ull);

    // Flags announce more times than the record holds: only those present count.
    const std::string shortRecord = ExtendedTimestampRecord(7, {5});
    times = {};
    ASSERT_TRUE(zip_rules::FindExtendedTimestamp(
        reinterpret_cast<const unsigned char*>(shortRecord.data()), shortRecord.size(), &times));
    // Flags 7 promise three times, but only one is there. The record is still accepted, and the
    // two missing times are reported as not there instead of being read from beyond its end.
    EXPECT_TRUE(times.hasModified);
    EXPECT_FALSE(times.hasAccessed || times.hasCreated);

    // A time past 2038 (unsigned).
    const std::string late = ExtendedTimestampRecord(1, {0xF0000000u});
    ASSERT_TRUE(zip_rules::FindExtendedTimestamp(
        reinterpret_cast<const unsigned char*>(late.data()), late.size(), &times));
    // 0xF0000000 is 4026531840, above the largest signed 32-bit value of 2147483647. Read as
    // signed, it would turn negative and land before 1970.
    EXPECT_EQ(times.modified, Unix(0xF0000000u));
}

TEST(FindExtendedTimestamp, FindsNothingInShortOrBrokenFields) {
    zip_rules::ExtendedTimestamp times;
    // The lengths are passed along because the literals contain zero bytes, which would otherwise
    // end the strings early. The fourth field announces 9 bytes of data and has 4. In the last,
    // the first record claims 0x30 bytes, 48, in a field of 13, so the well-formed "UT" record
    // behind it must not be reached.
    const std::string cases[] = {
        std::string(),
        std::string("UT\x01\x00", 4),                 // no longer than 4 bytes
        std::string("\x0a\x00\x02\x00zz", 6),         // another record only
        std::string("UT\x09\x00\x01\x01\x02\x03", 8), // runs past the end
        std::string("\x0a\x00\x30\x00UT\x05\x00\x01\x01\x02\x03\x04", 13),
    };
    // The size is enough to name a failing case, since the five fields are 0, 4, 6, 8 and 13 bytes
    // long.
    for (const std::string& field : cases)
        EXPECT_FALSE(zip_rules::FindExtendedTimestamp(
            reinterpret_cast<const unsigned char*>(field.data()), field.size(), &times))
            << field.size();
}

// --- archives on disk -------------------------------------------------------------------------

class PackageTest : public ::testing::Test {
protected:
    // The package's base path: the archive is Base() + ".upd", unpacked into Base().
    std::wstring Base() const { return dir_ / L"pkg"; }
    std::wstring Unpacked(const std::wstring& relative) const { return Base() + L"\\" + relative; }

    // A failed ASSERT in here returns from this helper only; the test that called it is marked as
    // failed but goes on.
    void MakePackage(const std::vector<ZipItem>& items, const wchar_t* extension = L".upd") {
        ASSERT_TRUE(update_test::WriteZip(Base() + extension, items));
    }

    // Clears the progress first, so that progress_ holds the values of the latest run alone and a
    // test may unpack several times. With tree set, the archive is looked for under ".tre" instead
    // of ".upd".
    bool Unzip(bool tree = false) {
        progress_.clear();
        return UnzipPackage(wxString(Base()), tree, [this](float p) { progress_.push_back(p); });
    }

    std::string Read(const std::wstring& relative) const {
        return update_test::ReadAll(Unpacked(relative));
    }
    // True for files and directories alike.
    bool Exists(const std::wstring& relative) const {
        return GetFileAttributesW(Unpacked(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // Everything directly in the scratch directory but the package and its directory.
    std::vector<std::wstring> Strays() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((dir_ / L"*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::wstring name = found.cFileName;
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the name begins with "pkg.", which covers both "pkg.upd" and "pkg.tre".
            if (name != L"." && name != L".." && name != L"pkg" && name.rfind(L"pkg.", 0) != 0)
                names.push_back(name);
        } while (FindNextFileW(find, &found));
        FindClose(find);
        return names;
    }

    // Declared first, so wxWidgets is up before the other members are made and goes down after
    // they are gone.
    wxInitializer wx_;
    test::TempDir dir_;
    std::vector<float> progress_;
};

// No entry names "data/" or "data/deep/er/", so the folders above a file have to be made from the
// file's own name. The stored entry takes the path without inflating, the others the one with it.
TEST_F(PackageTest, UnpacksFilesAndDirectoriesWithProgressPerEntry) {
    const std::string big = update_test::Pattern(100000, 1);
    ZipItem stored = ZipItem::File("data/stored.bin", update_test::Pattern(5000, 2));
    stored.deflate = false;
    MakePackage({ZipItem::File("readme.txt", "hello"), ZipItem::Directory("empty/"), stored,
                 ZipItem::File("data/deep/er/big.bin", big)});

    ASSERT_TRUE(Unzip());
    EXPECT_EQ(Read(L"readme.txt"), "hello");
    EXPECT_EQ(Read(L"data\\stored.bin"), update_test::Pattern(5000, 2));
    EXPECT_EQ(Read(L"data\\deep\\er\\big.bin"), big);
    const DWORD empty = GetFileAttributesW(Unpacked(L"empty").c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so for a missing path the directory bit alone
    // would look present; this has to be ruled out first.
    ASSERT_NE(empty, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(empty & FILE_ATTRIBUTE_DIRECTORY);
    // Each of the four entries counts for a quarter, the empty directory as much as the 100000
    // bytes. These quarters are exact as floats, so comparing them for equality is sound.
    EXPECT_EQ(progress_, (std::vector<float>{25.0f, 50.0f, 75.0f, 100.0f}));
}

// The archive is read through read-ahead windows far smaller than this one: entries that cross
// their edges, one larger than a window, and entries taken out of order all come out whole.
TEST_F(PackageTest, ArchivesLargerThanTheReadAheadComeOutWhole) {
    std::vector<ZipItem> items;
    std::vector<std::string> bodies;
    for (int i = 0; i < 80; ++i) {
        // The sizes climb from 9000 to 40363 bytes in steps of 397, so that entries begin at
        // uneven offsets. Entry 40 is the large one, and since 40 % 3 is 1 it is deflated.
        bodies.push_back(update_test::Pattern(i == 40 ? 700000 : 9000 + 397 * i, i + 3));
        items.push_back(ZipItem::File("part/" + std::to_string(i) + ".bin", bodies.back()));
        items.back().deflate = i % 3 != 0; // stored entries keep the archive as large as its data
    }
    MakePackage(items);
    ASSERT_TRUE(Unzip());
    for (size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(Read(L"part\\" + std::to_wstring(i) + L".bin"), bodies[i]) << i;

    ZipArchive* archive = ZipOpen((Base() + L".upd").c_str());
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(ZipSetBaseDir(archive, Base().c_str()), kZipOk);
    ZipEntry entry;
    // Starts with a jump to the last entry and back to the first, then walks backwards over the
    // large entry 40 from its neighbours. The files go to a folder of their own, so that what the
    // first unpacking wrote cannot pass for them.
    for (int index : {79, 0, 41, 40, 39, 78, 1}) {
        ASSERT_EQ(ZipGetEntry(archive, index, &entry), kZipOk);
        const std::wstring name = L"again\\" + std::to_wstring(index) + L".bin";
        ASSERT_EQ(ZipExtractEntry(archive, index, name.c_str()), kZipOk) << index;
        EXPECT_EQ(Read(name), bodies[index]) << index;
    }
    EXPECT_EQ(ZipClose(archive), kZipOk);
}

// Only "pkg.tre" is on disk. The first call must fail, which shows that a package missing under
// ".upd" is not silently taken from the other extension.
TEST_F(PackageTest, TreePackagesAreReadFromTheirOwnExtension) {
    MakePackage({ZipItem::File("t.txt", "tree")}, L".tre");
    EXPECT_FALSE(Unzip(false));
    EXPECT_TRUE(Unzip(true));
    EXPECT_EQ(Read(L"t.txt"), "tree");
}

TEST_F(PackageTest, AnArchiveWithoutEntriesUnpacksWithoutProgress) {
    MakePackage({});
    EXPECT_TRUE(Unzip());
    EXPECT_TRUE(progress_.empty());

    ZipArchive* archive = ZipOpen((Base() + L".upd").c_str());
    ASSERT_NE(archive, nullptr);
    ZipEntry entry;
    // Index -1 asks for the archive as a whole and gives its number of entries in entry.index.
    // That works on an empty archive too, where index 0 is already out of range.
    EXPECT_EQ(ZipGetEntry(archive, -1, &entry), kZipOk);
    EXPECT_EQ(entry.index, 0);
    EXPECT_EQ(ZipGetEntry(archive, 0, &entry), kZipBadArguments);
    EXPECT_EQ(ZipClose(archive), kZipOk);

    // The same record with a comment: still no entries. A record that counts one is no archive.
    std::string record = update_test::ReadAll(Base() + L".upd");
    // An archive without entries is just the end record, 22 bytes when it has no comment. The
    // offsets patched below count from its start and hold only because nothing stands before it.
    ASSERT_EQ(record.size(), 22u);
    // The low byte of the comment's length, to match the three bytes "abc" appended next.
    record[20] = 3;
    ASSERT_TRUE(test::WriteFileBytes(Base() + L".upd", record + "abc"));
    EXPECT_TRUE(Unzip());
    record[20] = 0;
    // The low bytes of the two entry counts, for this disk and in total. Both now say 1 while
    // there is no central directory to hold that entry, so the archive has to be refused.
    record[8] = record[10] = 1;
    ASSERT_TRUE(test::WriteFileBytes(Base() + L".upd", record));
    EXPECT_FALSE(Unzip());
}

TEST_F(PackageTest, MissingTruncatedOrForeignArchivesFail) {
    EXPECT_FALSE(Unzip()); // no archive at all

    ASSERT_TRUE(test::WriteFileBytes(Base() + L".upd", update_test::Pattern(3000, 9)));
    EXPECT_FALSE(Unzip());

    MakePackage({ZipItem::File("a.txt", update_test::Pattern(4000, 3))});
    const std::string whole = update_test::ReadAll(Base() + L".upd");
    // The end record stands at the tail of an archive, so the first half has lost it. The archive
    // is refused as a whole: neither a file nor a progress value comes out of it, although the
    // start of the entry's data is still there.
    ASSERT_TRUE(test::WriteFileBytes(Base() + L".upd", whole.substr(0, whole.size() / 2)));
    EXPECT_FALSE(Unzip());
    EXPECT_FALSE(Exists(L"a.txt"));
    EXPECT_TRUE(progress_.empty());
}

TEST_F(PackageTest, HostileNamesLandInsideTheBaseDirectory) {
    // Each entry has its own digit as content, so a name that lands in another entry's place shows
    // up as a wrong digit.
    MakePackage({ZipItem::File("C:\\x\\y.dat", "1"), ZipItem::File("\\abs.txt", "2"),
                 ZipItem::File("a/../../b.txt", "3"), ZipItem::File("../up.txt", "4"),
                 ZipItem::File("..\\..\\two.txt", "5"), ZipItem::File("C:..\\c.txt", "6"),
                 ZipItem::File("d/.. /e.txt", "7")});
    ASSERT_TRUE(Unzip());
    EXPECT_EQ(Read(L"x\\y.dat"), "1");
    EXPECT_EQ(Read(L"abs.txt"), "2");
    EXPECT_EQ(Read(L"b.txt"), "3");
    EXPECT_EQ(Read(L"up.txt"), "4");
    EXPECT_EQ(Read(L"two.txt"), "5");
    EXPECT_EQ(Read(L"c.txt"), "6");
    EXPECT_EQ(Read(L"e.txt"), "7");
    // The message is put together only when the check fails, and then there is a first name to
    // take.
    EXPECT_TRUE(Strays().empty()) << test::Narrow(Strays().front());
}

TEST_F(PackageTest, NamesAreTheOnesWindowsFileFunctionsGive) {
    // Windows drops a name's trailing dots and spaces; the files land under the names the game
    // then opens them by.
    MakePackage({ZipItem::File("dir/dotted.", "1"), ZipItem::File("dir/spaced ", "2"),
                 ZipItem::File("plain.txt", "3")});
    ASSERT_TRUE(Unzip());
    EXPECT_EQ(Read(L"dir\\dotted"), "1");
    EXPECT_EQ(Read(L"dir\\spaced"), "2");
    EXPECT_EQ(Read(L"plain.txt"), "3");
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    // The listing gives the names as they are on disk. It would show a file made with its trailing
    // dot or space kept, or one too many, which reading by the short name alone does not.
    HANDLE find = FindFirstFileW(Unpacked(L"dir\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        if (found.cFileName[0] != L'.')
            names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    // The order in which a directory is listed depends on the file system.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"dotted", L"spaced"}));
}

TEST_F(PackageTest, UnicodeNamesAreReadAsUtf8) {
    // The bytes are UTF-8, three to a character: E6 9B B4 is U+66F4, the first character of the
    // folder read below. Taken in a code page instead, they would give other names and the read
    // would miss the file.
    MakePackage({ZipItem::File("\xE6\x9B\xB4\xE6\x96\xB0/\xE8\xAF\xB4\xE6\x98\x8E.txt", "zh")});
    ASSERT_TRUE(Unzip());
    EXPECT_EQ(Read(L"\u66F4\u65B0\\\u8BF4\u660E.txt"), "zh");
}

TEST_F(PackageTest, AttributesFollowTheHostOfEachEntry) {
    ZipItem unixWritable = ZipItem::File("unix_rw.txt", "a");
    // Host 3, so the upper half of the external attributes is read as a Unix mode.
    unixWritable.versionMadeBy = 0x031E;
    unixWritable.externalAttributes = 0100644u << 16;
    ZipItem unixReadOnly = ZipItem::File("unix_ro.txt", "b");
    unixReadOnly.versionMadeBy = 0x031E;
    unixReadOnly.externalAttributes = 0100444u << 16;
    ZipItem dosHidden = ZipItem::File("dos_hidden.txt", "c");
    // Archive, 0x20, and hidden, 0x02.
    dosHidden.externalAttributes = 0x22;
    ZipItem unixDirectory = ZipItem::Directory("unix_dir/");
    unixDirectory.versionMadeBy = 0x031E;
    unixDirectory.externalAttributes = 040755u << 16;
    // A directory that only its name marks (no directory attribute), as some writers make them.
    ZipItem plainDirectory = ZipItem::Directory("plain_dir/");
    plainDirectory.externalAttributes = 0;
    MakePackage({unixWritable, unixReadOnly, dosHidden, unixDirectory, plainDirectory});

    ASSERT_TRUE(Unzip());
    // Only these bits are compared, because a file system may set others of its own, such as those
    // for compression or indexing.
    const DWORD interesting =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    EXPECT_EQ(GetFileAttributesW(Unpacked(L"unix_rw.txt").c_str()) & interesting,
              FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(Unpacked(L"unix_ro.txt").c_str()) & interesting,
              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributesW(Unpacked(L"dos_hidden.txt").c_str()) & interesting,
              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(GetFileAttributesW(Unpacked(L"unix_dir").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    const DWORD plain = GetFileAttributesW(Unpacked(L"plain_dir").c_str());
    EXPECT_TRUE(plain != INVALID_FILE_ATTRIBUTES && (plain & FILE_ATTRIBUTE_DIRECTORY));
    // Windows does not delete a read-only file, so the attribute comes off before the scratch
    // directory is cleared away.
    SetFileAttributesW(Unpacked(L"unix_ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

uint64_t AsNumber(const FILETIME& time) {
    // Widened before the shift: moving a 32-bit value by 32 places is undefined.
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The DOS time read as local time, in UTC, by another route than the reader takes.
uint64_t DosTimeInUtc(int year, int month, int day, int hour, int minute, int second) {
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    SYSTEMTIME utc = {};
    // A null zone means the machine's current one. The call applies the daylight-saving rule of
    // the date it is given, so a time in July gets its summer offset even when the tests run in
    // winter.
    TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc);
    FILETIME time = {};
    SystemTimeToFileTime(&utc, &time);
    return AsNumber(time);
}

TEST_F(PackageTest, TimesComeFromTheDosFieldsAndTheExtendedTimestamp) {
    ZipItem dosOnly = ZipItem::File("dos.txt", "d");
    // DOS times count in steps of two seconds; the even seconds here and below come back without
    // loss.
    dosOnly.dosDateTime = update_test::DosDateTime(2019, 7, 4, 10, 20, 30);
    ZipItem modifiedOnly = ZipItem::File("ut_m.txt", "m");
    modifiedOnly.dosDateTime = update_test::DosDateTime(2020, 2, 29, 23, 59, 58);
    modifiedOnly.localExtra = update_test::ExtendedTimestampRecord(1, {1600000000u});
    ZipItem allThree = ZipItem::File("ut_all.txt", "a");
    // Another record stands in front of the timestamp, so the reader has to step over it. The
    // three times differ, so one that is swapped for another would be noticed.
    allThree.localExtra =
        std::string("\x0a\x00\x02\x00zz", 6) +
        update_test::ExtendedTimestampRecord(7, {1500000000u, 1500000100u, 1400000000u});
    MakePackage({dosOnly, modifiedOnly, allThree});

    ZipArchive* archive = ZipOpen((Base() + L".upd").c_str());
    ASSERT_NE(archive, nullptr);
    ZipEntry entry;
    ASSERT_EQ(ZipGetEntry(archive, 0, &entry), kZipOk);
    const uint64_t dos = DosTimeInUtc(2019, 7, 4, 10, 20, 30);
    EXPECT_EQ(AsNumber(entry.mtime), dos);
    EXPECT_EQ(AsNumber(entry.atime), dos);
    EXPECT_EQ(AsNumber(entry.ctime), dos);
    ASSERT_EQ(ZipGetEntry(archive, 1, &entry), kZipOk);
    const uint64_t leapDay = DosTimeInUtc(2020, 2, 29, 23, 59, 58);
    // Only the modification time is in the record, so it alone replaces the DOS time; the other
    // two fall back to the DOS field one by one, not as a group.
    EXPECT_EQ(AsNumber(entry.mtime), Unix(1600000000u));
    EXPECT_EQ(AsNumber(entry.atime), leapDay);
    EXPECT_EQ(AsNumber(entry.ctime), leapDay);
    ASSERT_EQ(ZipGetEntry(archive, 2, &entry), kZipOk);
    EXPECT_EQ(AsNumber(entry.mtime), Unix(1500000000u));
    EXPECT_EQ(AsNumber(entry.atime), Unix(1500000100u));
    EXPECT_EQ(AsNumber(entry.ctime), Unix(1400000000u));
    ZipClose(archive);

    // The written files carry them (the file system here keeps modification and access times).
    ASSERT_TRUE(Unzip());
    // The times are asked for by path, and no file's content is read before that, since reading
    // could move the access time.
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(Unpacked(L"dos.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(AsNumber(data.ftLastWriteTime), dos);
    ASSERT_TRUE(GetFileAttributesExW(Unpacked(L"ut_m.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(AsNumber(data.ftLastWriteTime), Unix(1600000000u));
    EXPECT_EQ(AsNumber(data.ftLastAccessTime), leapDay);
    ASSERT_TRUE(
        GetFileAttributesExW(Unpacked(L"ut_all.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(AsNumber(data.ftLastWriteTime), Unix(1500000000u));
    EXPECT_EQ(AsNumber(data.ftLastAccessTime), Unix(1500000100u));
}

TEST_F(PackageTest, EntriesAreFoundForwardAndBackward) {
    MakePackage({ZipItem::File("zero", "0"), ZipItem::File("one", "1"), ZipItem::File("two", "2"),
                 ZipItem::File("three", "3")});
    ZipArchive* archive = ZipOpen((Base() + L".upd").c_str());
    ASSERT_NE(archive, nullptr);
    ZipEntry entry;
    ASSERT_EQ(ZipGetEntry(archive, -1, &entry), kZipOk);
    // With four entries, the index -1 gives 4 and an empty name.
    EXPECT_EQ(entry.index, 4);
    EXPECT_STREQ(entry.name, L"");
    const wchar_t* const names[] = {L"zero", L"one", L"two", L"three"};
    // Covers a jump ahead, a step back, the same entry twice, the next one and a return to the
    // start, so finding an entry must not depend on where the last call left off.
    for (int index : {3, 1, 1, 2, 0, 3}) {
        ASSERT_EQ(ZipGetEntry(archive, index, &entry), kZipOk);
        EXPECT_EQ(entry.index, index);
        EXPECT_STREQ(entry.name, names[index]);
        EXPECT_EQ(entry.uncSize, 1);
    }
    EXPECT_EQ(ZipGetEntry(archive, 4, &entry), kZipBadArguments);
    EXPECT_EQ(ZipGetEntry(archive, -2, &entry), kZipBadArguments);
    // Unlike ZipGetEntry, extraction has no meaning for -1 and refuses it like any other index out
    // of range.
    EXPECT_EQ(ZipExtractEntry(archive, 4, L"x"), kZipBadArguments);
    EXPECT_EQ(ZipExtractEntry(archive, -1, L"x"), kZipBadArguments);

    // Extracting out of order, under a name of the caller's, rooted or relative.
    ASSERT_EQ(ZipSetBaseDir(archive, Base().c_str()), kZipOk);
    EXPECT_EQ(ZipExtractEntry(archive, 2, L"sub/renamed.txt"), kZipOk);
    // A rooted name given by the caller is used as it is, even outside the base directory; only
    // relative names are held inside it.
    EXPECT_EQ(ZipExtractEntry(archive, 0, (dir_ / L"rooted.txt").c_str()), kZipOk);
    // A relative name of the caller's that leads out of the base directory is refused.
    EXPECT_EQ(ZipExtractEntry(archive, 1, L"sub\\..\\..\\escaped.txt"), kZipNoFile);
    // From "pkg", the refused name would climb past "sub" and "pkg" and end exactly here.
    EXPECT_FALSE(test::FileExists(dir_ / L"escaped.txt"));
    EXPECT_EQ(Read(L"sub\\renamed.txt"), "2");
    EXPECT_EQ(update_test::ReadAll(dir_ / L"rooted.txt"), "0");
    // A folder the archive has already made, removed in between, is made again.
    ASSERT_TRUE(DeleteFileW(Unpacked(L"sub\\renamed.txt").c_str()));
    // Windows removes only empty directories, so the file had to go first.
    ASSERT_TRUE(RemoveDirectoryW(Unpacked(L"sub").c_str()));
    EXPECT_EQ(ZipExtractEntry(archive, 3, L"sub/three.txt"), kZipOk);
    EXPECT_EQ(Read(L"sub\\three.txt"), "3");
    EXPECT_EQ(ZipClose(archive), kZipOk);

    EXPECT_EQ(ZipGetEntry(nullptr, 0, &entry), kZipBadArguments);
    EXPECT_EQ(ZipSetBaseDir(nullptr, L"x"), kZipBadArguments);
    EXPECT_EQ(ZipExtractEntry(nullptr, 0, L"x"), kZipBadArguments);
    EXPECT_EQ(ZipClose(nullptr), kZipBadArguments);
}

// A damaged entry between two good ones.
struct DamageCase {
    const char* what;
    ZipItem item;
    // What ZipExtractEntry returns for the item; UnzipPackage itself tells only success or
    // failure.
    ZipResult code;
};

// Builds an entry whose bytes go into the archive as given, with a checksum and size that need not
// fit them. deflated only says how the entry claims to be packed, so a caller passes bytes already
// deflated or ones that are no such stream at all.
ZipItem Raw(std::string name, std::string stored, bool deflated, uint32_t crc, uint64_t size) {
    ZipItem item = ZipItem::File(std::move(name), std::move(stored));
    item.deflate = deflated;
    item.raw = true;
    item.rawCrc = crc;
    item.rawSize = size;
    return item;
}

std::vector<DamageCase> DamageCases() {
    // The damage is done to the same 50000 bytes. crc ^ 1 flips one bit, so it is sure to differ.
    // The stream that ends early is complete but yields 20000 bytes of the promised 50000. A run
    // of 0xFF is no deflate stream because its first block has the reserved type 3.
    const std::string data = update_test::Pattern(50000, 7);
    const uint32_t crc = update_test::Crc32(data);
    const std::string deflated = update_test::Deflate(data);
    ZipItem encrypted = ZipItem::File("bad.bin", data);
    // Bit 0 of an entry's flags marks it as encrypted; its data is otherwise left in order, so the
    // flag alone has to stop it.
    encrypted.flags = 1;
    return {
        {"stored, checksum wrong", Raw("bad.bin", data, false, crc ^ 1, data.size()),
         kZipFlateFailed},
        {"deflated, checksum wrong", Raw("bad.bin", deflated, true, crc ^ 1, data.size()),
         kZipFlateFailed},
        {"stored, data shorter than its size", Raw("bad.bin", data, false, crc, data.size() + 10),
         kZipFlateFailed},
        {"deflated, stream ends early",
         Raw("bad.bin", update_test::Deflate(data.substr(0, 20000)), true, crc, data.size()),
         kZipFlateFailed},
        {"deflated, stream cut",
         Raw("bad.bin", deflated.substr(0, deflated.size() / 2), true, crc, data.size()),
         kZipFlateFailed},
        {"not a deflate stream", Raw("bad.bin", std::string(4000, '\xFF'), true, crc, data.size()),
         kZipFlateFailed},
        {"encrypted", encrypted, kZipPassword},
        {"target path too long", ZipItem::File(std::string(255, 'n') + ".bin", data), kZipNoFile},
        {"stored name too long", ZipItem::File(std::string(300, 'n'), data), kZipNoFile},
    };
}

TEST_F(PackageTest, ADamagedEntryFailsThePackageAndLeavesNoFile) {
    for (const DamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.what);
        // Each case gets a directory of its own, so that files of one case cannot be counted in
        // the next.
        test::TempDir scratch;
        const std::wstring base = scratch / L"pkg";
        ASSERT_TRUE(update_test::WriteZip(base + L".upd", {ZipItem::File("before.txt", "b"), c.item,
                                                           ZipItem::File("after.txt", "a")}));

        std::vector<float> progress;
        EXPECT_FALSE(
            UnzipPackage(wxString(base), false, [&progress](float p) { progress.push_back(p); }));
        EXPECT_EQ(update_test::ReadAll(base + L"\\before.txt"), "b");
        // The entry behind the damaged one is still unpacked: a failure makes the whole result
        // false but does not end the run.
        EXPECT_EQ(update_test::ReadAll(base + L"\\after.txt"), "a");
        EXPECT_FALSE(test::FileExists(base + L"\\bad.bin"));
        std::vector<std::wstring> left;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((base + L"\\*").c_str(), &found);
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                left.push_back(name);
        } while (FindNextFileW(find, &found));
        FindClose(find);
        // Counts whatever is left instead of looking for one name, since two of the cases use
        // other names than "bad.bin" and a half-written file could have any. The two expected are
        // "before.txt" and "after.txt".
        EXPECT_EQ(left.size(), 2u) << "a file of the damaged entry was left";
        // The damaged entry reports its progress as well, so the bar still reaches its end.
        EXPECT_EQ(progress.size(), 3u);

        ZipArchive* archive = ZipOpen((base + L".upd").c_str());
        ASSERT_NE(archive, nullptr);
        ASSERT_EQ(ZipSetBaseDir(archive, base.c_str()), kZipOk);
        ZipEntry entry;
        // Looking the entry up succeeds in all these cases; the damage comes out only when it is
        // extracted.
        ASSERT_EQ(ZipGetEntry(archive, 1, &entry), kZipOk);
        EXPECT_EQ(ZipExtractEntry(archive, 1, entry.name), c.code);
        ZipClose(archive);
    }
}

TEST_F(PackageTest, SizesTheEntryFieldsCannotHoldAreGivenAsMinusOne) {
    // The central directory claims the size; the entry's bytes are never read here.
    struct Case {
        uint64_t size;
        int32_t field;
    };
    // 0x7FFFFFFF is the largest value an int32_t holds and is passed on. One more would wrap to a
    // negative number, and 0xC0000000 would read as -1073741824, so both become -1.
    const Case cases[] = {{0x7FFFFFFFull, 0x7FFFFFFF}, {0x80000000ull, -1}, {0xC0000000ull, -1}};
    const std::string deflated = update_test::Deflate("x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The archive stays tiny, as only the claimed size is large. The checksum of 0 does not
        // matter because nothing is extracted.
        MakePackage({Raw("big.bin", deflated, true, 0, c.size)});
        ZipArchive* archive = ZipOpen((Base() + L".upd").c_str());
        ASSERT_NE(archive, nullptr);
        ZipEntry entry;
        ASSERT_EQ(ZipGetEntry(archive, 0, &entry), kZipOk);
        EXPECT_EQ(entry.uncSize, c.field);
        EXPECT_EQ(entry.compSize, static_cast<int32_t>(deflated.size()));
        ZipClose(archive);
    }
}

TEST_F(PackageTest, ACorruptLocalHeaderFailsThatEntryOnly) {
    MakePackage({ZipItem::File("first.txt", "1"), ZipItem::File("second.txt", "2"),
                 ZipItem::File("third.txt", "3")});
    std::string bytes = update_test::ReadAll(Base() + L".upd");
    // The search starts at 4 to pass over the signature of the first local header at the start of
    // the file; the next one found belongs to "second.txt".
    const size_t second = bytes.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    // Spoils the last byte of the signature. The central directory is untouched, so the number of
    // entries and the places of the others are still known.
    bytes[second + 3] = '\x09';
    ASSERT_TRUE(test::WriteFileBytes(Base() + L".upd", bytes));

    EXPECT_FALSE(Unzip());
    EXPECT_EQ(Read(L"first.txt"), "1");
    EXPECT_FALSE(Exists(L"second.txt"));
    EXPECT_EQ(Read(L"third.txt"), "3");

    ZipArchive* archive = ZipOpen((Base() + L".upd").c_str());
    ASSERT_NE(archive, nullptr);
    ZipEntry entry;
    // Here the lookup itself already fails, since it reads the local header too; damage to an
    // entry's data shows only on extraction.
    EXPECT_EQ(ZipGetEntry(archive, 1, &entry), kZipCorrupt);
    EXPECT_EQ(ZipGetEntry(archive, 2, &entry), kZipOk);
    ZipClose(archive);
}

TEST_F(PackageTest, AFileInUseFailsItsEntryAndStays) {
    MakePackage({ZipItem::File("locked.txt", "new"), ZipItem::File("free.txt", "new")});
    ASSERT_TRUE(CreateDirectoryW(Base().c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(Unpacked(L"locked.txt"), "old"));
    // A share mode of 0 keeps everyone else from opening the file while this handle is open.
    HANDLE inUse = CreateFileW(Unpacked(L"locked.txt").c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Unzip());
    // Closed before the file is read below, which the handle would also have prevented.
    CloseHandle(inUse);
    EXPECT_EQ(Read(L"locked.txt"), "old");
    EXPECT_EQ(Read(L"free.txt"), "new");
}

// What an earlier, broken-off unpacking left is written over whole: new files are made as new,
// and only a file that is there already is emptied first.
TEST_F(PackageTest, FilesLeftByAnEarlierUnpackingAreReplacedWhole) {
    MakePackage({ZipItem::File("left.txt", "new"), ZipItem::File("fresh.txt", "fresh")});
    ASSERT_TRUE(CreateDirectoryW(Base().c_str(), nullptr));
    // Longer than the new text on purpose: written over without being emptied, the file would read
    // "newolder and longer text".
    ASSERT_TRUE(test::WriteFileBytes(Unpacked(L"left.txt"), "an older and longer text"));
    ASSERT_TRUE(Unzip());
    EXPECT_EQ(Read(L"left.txt"), "new");
    EXPECT_EQ(Read(L"fresh.txt"), "fresh");
}

TEST_F(PackageTest, ABaseDirectoryThatDoesNotFitIsRefused) {
    MakePackage({ZipItem::File("a.txt", "a")});
    ZipArchive* archive = ZipOpen((Base() + L".upd").c_str());
    ASSERT_NE(archive, nullptr);
    // 258 characters, a separator and the terminating null make 260, which is MAX_PATH; with 259
    // there is no room for all of them.
    EXPECT_EQ(ZipSetBaseDir(archive, std::wstring(259, L'd').c_str()), kZipBadArguments);
    EXPECT_EQ(ZipSetBaseDir(archive, std::wstring(258, L'd').c_str()), kZipOk);
    ZipClose(archive);
}

} // namespace
