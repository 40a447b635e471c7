// Installing an unpacked package into a launcher directory: copies, whole directories, index
// files, the delete list, files in use, the progress count.
#include <gtest/gtest.h>

#include "launcher/update/file_install.h"
#include "tests/launcher/update/update_test_support.h"
#include "tests/support/test_support.h"

#include <wx/init.h>

#include <algorithm>
#include <string>
#include <vector>

using update_test::Record;
using update_test::UpdateRecord;

namespace {

// Runs FileInstaller on real files: a case lays out a launcher directory and an unpacked package
// side by side in a temporary directory, walks the package and reads the launcher directory back.
// The fixture owns the counters and hooks that its installers work with, so a case sets its hooks
// before Install and reads the counts after it. Failures are provoked with destinations that are
// held open or read-only, or with updates that do not match their data. The cases without the
// fixture call the name tables and the copy functions directly.
class InstallTest : public ::testing::Test {
protected:
    InstallTest() {
        // Both roots are made here because CreateDirectoryW adds only one level, and some cases
        // create a package subdirectory without going through Put.
        CreateDirectoryW(Game().c_str(), nullptr);
        CreateDirectoryW(Package().c_str(), nullptr);
    }

    std::wstring Game() const { return dir_ / L"game"; }
    std::wstring Package() const { return dir_ / L"pkg"; }
    std::wstring GameFile(const std::wstring& relative) const { return Game() + L"\\" + relative; }
    std::wstring PackageFile(const std::wstring& relative) const {
        return Package() + L"\\" + relative;
    }

    // Writes a file, creating its directories.
    static void Put(const std::wstring& path, const std::string& bytes) {
        // The search starts at index 3 to step over the backslash of a drive root such as "C:\".
        // For "C:\t\game\data\one.txt" it creates C:\t, C:\t\game and C:\t\game\data. Failures are
        // ignored, since most of these exist already; a directory that is really lacking makes the
        // write below fail.
        for (size_t at = path.find(L'\\', 3); at != std::wstring::npos;
             at = path.find(L'\\', at + 1))
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        // A fatal assertion in a helper leaves only the helper: the test is marked failed but its
        // body goes on.
        ASSERT_TRUE(test::WriteFileBytes(path, bytes));
    }
    static bool IsDirectory(const std::wstring& path) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first
        // check a missing path would pass for a directory.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    bool Install(bool tree = false) {
        // Each call makes a new installer over the same counters and hooks, so a second Install in
        // one case adds to the first one's counts unless the case resets them.
        FileInstaller installer(wxString(Game() + L"\\"), counters_, hooks_);
        return installer.FileTranvers(wxString(Package()), wxString(Package()), tree);
    }

    // Declared first, so wxWidgets is initialised before the other members are made and shut down
    // after they are gone.
    wxInitializer wx_;
    test::TempDir dir_;
    InstallCounters counters_;
    InstallHooks hooks_;
};

TEST_F(InstallTest, FilesAreCopiedOverTheirDestinationsAndExistingDirectoriesWalked) {
    Put(GameFile(L"qd.exe"), "old game");
    // In the launcher directory only: it survives just when "data" is walked file by file and not
    // replaced as a whole.
    Put(GameFile(L"data\\keep.txt"), "untouched");
    Put(GameFile(L"data\\one.txt"), "old one");
    Put(PackageFile(L"qd.exe"), "new game");
    Put(PackageFile(L"data\\one.txt"), "new one");
    Put(PackageFile(L"data\\two.txt"), "new two");
    Put(PackageFile(L"Mixed.TXT"), "case");

    ASSERT_TRUE(Install());
    EXPECT_EQ(update_test::ReadAll(GameFile(L"qd.exe")), "new game");
    EXPECT_EQ(update_test::ReadAll(GameFile(L"data\\keep.txt")), "untouched");
    EXPECT_EQ(update_test::ReadAll(GameFile(L"data\\one.txt")), "new one");
    EXPECT_EQ(update_test::ReadAll(GameFile(L"data\\two.txt")), "new two");
    EXPECT_EQ(update_test::ReadAll(GameFile(L"Mixed.TXT")), "case");
}

TEST_F(InstallTest, NewDirectoriesAreCopiedWholeWithoutSpecialFiles) {
    // A directory the launcher directory lacks is one shell copy: an index file, "login.dat" and
    // a delete list inside it are copied like any file.
    Put(GameFile(L"victim.txt"), "stays");
    Put(PackageFile(L"fresh\\a.pak.i"), "index bytes");
    Put(PackageFile(L"fresh\\login.dat"), "data bytes");
    // The two words cover both ways the list could be read: "..\victim.txt" reaches the file from
    // inside "fresh", "victim.txt" from the launcher directory.
    Put(PackageFile(L"fresh\\del.lst"), "..\\victim.txt victim.txt");
    Put(PackageFile(L"fresh\\deeper\\x.txt"), "x");
    // Made directly, since Put creates only directories that lead to a file.
    ASSERT_TRUE(CreateDirectoryW(PackageFile(L"empty").c_str(), nullptr));

    ASSERT_TRUE(Install());
    EXPECT_EQ(update_test::ReadAll(GameFile(L"fresh\\a.pak.i")), "index bytes");
    EXPECT_EQ(update_test::ReadAll(GameFile(L"fresh\\login.dat")), "data bytes");
    EXPECT_EQ(update_test::ReadAll(GameFile(L"fresh\\del.lst")), "..\\victim.txt victim.txt");
    EXPECT_EQ(update_test::ReadAll(GameFile(L"fresh\\deeper\\x.txt")), "x");
    EXPECT_EQ(update_test::ReadAll(GameFile(L"victim.txt")), "stays");
    EXPECT_TRUE(IsDirectory(GameFile(L"empty")));
}

TEST_F(InstallTest, AnEmptyDirectoryOverAnExistingOneAddsNothing) {
    ASSERT_TRUE(CreateDirectoryW(PackageFile(L"empty").c_str(), nullptr));
    Put(GameFile(L"empty\\kept.txt"), "kept");
    ASSERT_TRUE(Install());
    // A directory copied into the existing one, and not walked, would show up as empty\empty.
    EXPECT_FALSE(IsDirectory(GameFile(L"empty\\empty")));
    EXPECT_EQ(update_test::ReadAll(GameFile(L"empty\\kept.txt")), "kept");
}

TEST_F(InstallTest, IndexFilesOfAnUpdatePackageArePatchedNotCopied) {
    // Four records of length 10 at offsets 0, 10, 20 and 30.
    std::vector<Record> installed(4);
    for (uint32_t i = 0; i < 4; ++i)
        installed[i] = Record{i * 10, 10, 0, 0, i, 0};
    Put(GameFile(L"data\\a.pak.i"), update_test::InstalledIndex(installed));
    std::vector<UpdateRecord> update(1);
    // The update's only record is aimed at installed record 2; its own position in the update is
    // 0, so a patch by position would change the wrong record.
    update[0].record = Record{0, 33, 1, 2, 3, 4};
    update[0].target = 2;
    const std::string updateIndex = update_test::UpdateIndex(update);
    // Upper case on purpose: the name must be known as an index file, and find its lower-case
    // destination, whatever its case.
    Put(PackageFile(L"data\\A.PAK.I"), updateIndex);

    ASSERT_TRUE(Install(false));
    const std::vector<Record> patched =
        update_test::ParseInstalledIndex(update_test::ReadAll(GameFile(L"data\\a.pak.i")));
    ASSERT_EQ(patched.size(), 4u);
    // The patched record takes the update's length, 33, but neither the update's offset 0 nor its
    // old offset 20. Record 1 keeps offset 10, so the neighbours are left alone.
    EXPECT_EQ(patched[2].offset, 0xFFFFFFFFu);
    EXPECT_EQ(patched[2].length, 33u);
    EXPECT_EQ(patched[1].offset, 10u);

    // A tree package copies the same file like any other.
    ASSERT_TRUE(Install(true));
    // Byte for byte the package's file, so the copy also replaced the index patched above.
    EXPECT_EQ(update_test::ReadAll(GameFile(L"data\\a.pak.i")), updateIndex);
}

TEST_F(InstallTest, LoginDataIsMergedThroughItsIndexAndNotCopied) {
    Put(GameFile(L"login.dat"), "0123456789");
    // One record that covers all ten bytes of login.dat.
    Put(GameFile(L"login.dat.i"), update_test::InstalledIndex({Record{0, 10, 0, 0, 0, 0}}));
    std::vector<UpdateRecord> update(1);
    update[0].record = Record{0, 4, 9, 9, 9, 9};
    update[0].target = 0;
    Put(PackageFile(L"LOGIN.DAT"), "abcd");
    Put(PackageFile(L"Login.dat.i"), update_test::UpdateIndex(update));

    ASSERT_TRUE(Install());
    // The four new bytes fit into the old entry's ten and are written over its start: "0123456789"
    // becomes "abcd456789", and the record's length drops to 4. A plain copy would have left just
    // "abcd".
    EXPECT_EQ(update_test::ReadAll(GameFile(L"login.dat")), "abcd456789");
    const std::vector<Record> merged =
        update_test::ParseInstalledIndex(update_test::ReadAll(GameFile(L"login.dat.i")));
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].length, 4u);
    EXPECT_EQ(merged[0].extra3, 9u);
}

TEST_F(InstallTest, AFailedMergeEndsTheWalk) {
    Put(GameFile(L"login.dat"), "0123456789");
    Put(GameFile(L"login.dat.i"), update_test::InstalledIndex({Record{0, 10, 0, 0, 0, 0}}));
    std::vector<UpdateRecord> update(1);
    update[0].record = Record{0, 40, 9, 9, 9, 9}; // more bytes than the update's data file holds
    Put(PackageFile(L"login.dat"), "abcd");
    Put(PackageFile(L"login.dat.i"), update_test::UpdateIndex(update));
    EXPECT_FALSE(Install());
    // The failure must come before any byte of the installed data is overwritten.
    EXPECT_EQ(update_test::ReadAll(GameFile(L"login.dat")), "0123456789");
}

TEST_F(InstallTest, AnIndexMergeThatCannotBeNotedIsNotBegun) {
    Put(GameFile(L"login.dat"), "0123456789");
    const std::string index = update_test::InstalledIndex({Record{0, 10, 0, 0, 0, 0}});
    Put(GameFile(L"login.dat.i"), index);
    std::vector<UpdateRecord> update(1);
    update[0].record = Record{0, 4, 9, 9, 9, 9};
    Put(PackageFile(L"login.dat"), "abcd");
    Put(PackageFile(L"login.dat.i"), update_test::UpdateIndex(update));
    std::vector<std::wstring> noted;
    // The installer asks this hook before it merges an index; false forbids the merge and makes
    // the whole install fail.
    hooks_.beforeIndexMerge = [&](const wxString& destination) {
        noted.push_back(destination.ToStdWstring());
        return false; // the journal could not be written
    };
    EXPECT_FALSE(Install());
    // Asked once, and with the path of the launcher's index, not the package's.
    EXPECT_EQ(noted, std::vector<std::wstring>{GameFile(L"login.dat.i")});
    EXPECT_EQ(update_test::ReadAll(GameFile(L"login.dat")), "0123456789");
    EXPECT_EQ(update_test::ReadAll(GameFile(L"login.dat.i")), index);
    // A merge keeps an undo file next to the index, so its absence shows that the merge never
    // started.
    EXPECT_FALSE(test::FileExists(GameFile(L"login.dat.i.undo")));
}

TEST_F(InstallTest, TheWalkNamesEveryFileAndDirectoryItPutInPlace) {
    // What it copies or moves is flushed before the step is recorded; merges flush their own
    // files, and a file of the in-use table that could not be replaced was not written.
    Put(GameFile(L"data\\keep.txt"), "kept");
    Put(GameFile(L"vuruze.dll"), "old");
    Put(PackageFile(L"qd.exe"), "new game");
    Put(PackageFile(L"data\\one.txt"), "one");
    Put(PackageFile(L"fresh\\deeper\\x.txt"), "x");
    Put(PackageFile(L"vuruze.dll"), "new");
    Put(PackageFile(L"del.lst"), "nothing.txt");
    std::vector<UpdateRecord> update(1);
    update[0].record = Record{0, 4, 9, 9, 9, 9};
    // The launcher directory has no a.pak.i; the walk still succeeds and does not name the file.
    Put(PackageFile(L"a.pak.i"), update_test::UpdateIndex(update));
    std::vector<std::wstring> installed;
    hooks_.installed = [&](const wxString& path) { installed.push_back(path.ToStdWstring()); };
    // Share mode 0 keeps everyone else from opening the file until the handle is closed, so it
    // cannot be replaced.
    HANDLE inUse = CreateFileW(GameFile(L"vuruze.dll").c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool done = Install();
    // Closed before the assertion, which would leave the test at once and keep the file locked.
    CloseHandle(inUse);
    ASSERT_TRUE(done);
    // Both lists are sorted because the order in which the walk meets the entries is not part of
    // the check.
    std::sort(installed.begin(), installed.end());
    // "fresh" stands for its whole tree and is named once. The delete list, the index and the dll
    // held open must not appear.
    std::vector<std::wstring> expected = {GameFile(L"data\\one.txt"), GameFile(L"fresh"),
                                          GameFile(L"qd.exe")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(installed, expected);
}

TEST_F(InstallTest, TheDeleteListRemovesListedFilesInsideTheLauncherDirectoryOnly) {
    for (const wchar_t* name : {L"a.txt", L"b.txt", L"data\\c.dat", L"\u6570\u636E.txt", L"ok.txt",
                                L"keep\\x.txt", L"rooted.txt", L"tail.txt", L"sub\\inner.txt"})
        Put(GameFile(name), "bye");
    // Next to the launcher directory, where "..\outside.txt" would reach it.
    Put(dir_ / L"outside.txt", "outside");
    // fscanf's "%255s" would read this word as "LLL...L" and "tail.txt".
    const std::string longWord = std::string(255, 'L') + "tail.txt";
    // Words are parted by spaces, tabs and both kinds of line end, and one is a Chinese name in
    // UTF-8. "missing.txt" does not exist and must not stop the pass. The next words climb out
    // with "..", start at a root or a drive, or name a directory: "sub\.." is the launcher
    // directory itself. The long word has 263 characters. "ok.txt" comes last to show that none of
    // these ends the reading.
    const std::string list = "a.txt b.txt\r\nmissing.txt\n\tdata\\c.dat "
                             "\xE6\x95\xB0\xE6\x8D\xAE.txt\n"
                             "..\\outside.txt /rooted.txt \\rooted.txt C:rooted.txt "
                             "sub\\..\\..\\outside.txt sub\\.. keep " +
                             longWord + " ok.txt";
    Put(PackageFile(L"del.lst"), list);

    ASSERT_TRUE(Install());
    // The list itself must not stay in the launcher directory either.
    for (const wchar_t* gone :
         {L"a.txt", L"b.txt", L"data\\c.dat", L"\u6570\u636E.txt", L"ok.txt", L"del.lst"})
        EXPECT_FALSE(test::FileExists(GameFile(gone))) << test::Narrow(gone);
    // rooted.txt shows that a rooted word is refused, not stripped down to its name; tail.txt
    // shows that the long word was not cut in two.
    for (const wchar_t* kept : {L"rooted.txt", L"tail.txt", L"keep\\x.txt", L"sub\\inner.txt"})
        EXPECT_TRUE(test::FileExists(GameFile(kept))) << test::Narrow(kept);
    EXPECT_TRUE(test::FileExists(dir_ / L"outside.txt"));
}

TEST_F(InstallTest, TheProtectionServiceIsRemovedBeforeItsFilesAreCopied) {
    Put(GameFile(L"vuRuze.exe"), "old service");
    Put(PackageFile(L"vuRuze.exe"), "new service");
    Put(PackageFile(L"other.dll"), "other");
    std::vector<std::string> seen;
    hooks_.removeProtectionService = [&] {
        // Reads the installed file at the moment of the call: "old service" proves that the
        // removal comes before the copy.
        seen.push_back(update_test::ReadAll(GameFile(L"vuRuze.exe")));
    };
    ASSERT_TRUE(Install());
    // A single entry: other.dll did not cause a second removal.
    EXPECT_EQ(seen, std::vector<std::string>{"old service"});
    EXPECT_EQ(update_test::ReadAll(GameFile(L"vuRuze.exe")), "new service");
}

TEST_F(InstallTest, InUseFilesThatCannotBeCopiedArePassedOver) {
    // Held open by a "running program": the copy fails.
    Put(GameFile(L"vuruze.dll"), "old");
    Put(GameFile(L"oldvuruze.dll"), "old");
    Put(PackageFile(L"vuruze.dll"), "new");
    Put(PackageFile(L"oldvuruze.dll"), "new");
    Put(PackageFile(L"after\\late.txt"), "late");
    HANDLE first = CreateFileW(GameFile(L"vuruze.dll").c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE second = CreateFileW(GameFile(L"oldvuruze.dll").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    int removals = 0;
    hooks_.removeProtectionService = [&] { ++removals; };
    const bool installed = Install();
    CloseHandle(first);
    CloseHandle(second);
    EXPECT_TRUE(installed);
    // Once for each of the two files, even though neither could then be copied.
    EXPECT_EQ(removals, 2);
    EXPECT_EQ(update_test::ReadAll(GameFile(L"vuruze.dll")), "old");
    // The rest of the package still arrives.
    EXPECT_EQ(update_test::ReadAll(GameFile(L"after\\late.txt")), "late");
}

TEST_F(InstallTest, AnOrdinaryFileThatCannotBeCopiedEndsTheWalk) {
    Put(GameFile(L"qd.exe"), "old");
    Put(PackageFile(L"qd.exe"), "new");
    // Held just like the files in the case before, but qd.exe is not in the in-use table, so the
    // same failure ends the install.
    HANDLE inUse = CreateFileW(GameFile(L"qd.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool installed = Install();
    CloseHandle(inUse);
    EXPECT_FALSE(installed);
    EXPECT_EQ(update_test::ReadAll(GameFile(L"qd.exe")), "old");
}

TEST_F(InstallTest, ADirectoryThatCannotBeListedFails) {
    FileInstaller installer(wxString(Game() + L"\\"), counters_, hooks_);
    // A missing source is an error, while a directory that exists but is empty installs
    // successfully.
    EXPECT_FALSE(
        installer.FileTranvers(wxString(dir_ / L"nothing"), wxString(dir_ / L"nothing"), false));
}

TEST_F(InstallTest, ProgressCountsTheBytesOfEveryEntry) {
    Put(PackageFile(L"a.bin"), std::string(300, 'a'));
    Put(PackageFile(L"data\\b.bin"), std::string(100, 'b'));
    Put(PackageFile(L"login.dat"), std::string(50, 'l'));
    // With "data" already there the walk enters it and counts the 100 bytes of b.bin; a new
    // directory would not be counted by its files.
    CreateDirectoryW(GameFile(L"data").c_str(), nullptr);
    std::vector<float> progress;
    hooks_.progress = [&](float percent) { progress.push_back(percent); };
    counters_.installTotalBytes = 900;
    ASSERT_TRUE(Install());
    // 300 + 100 + 50 = 450 bytes, half of the 900 set as the total. Progress comes once per file,
    // and the walked directory adds no call of its own.
    EXPECT_EQ(counters_.installedBytes, 450u);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_FLOAT_EQ(progress.back(), 50.0f);

    // A new directory counts 1 (its size query finds no file) and is copied whole.
    Put(PackageFile(L"newdir\\c.bin"), std::string(10, 'c'));
    // Without the reset the second run would go on from 450.
    counters_ = InstallCounters{};
    counters_.installTotalBytes = 0;
    progress.clear();
    ASSERT_TRUE(Install());
    // The 450 bytes from before plus 1 for "newdir"; the ten bytes of c.bin are not counted.
    EXPECT_EQ(counters_.installedBytes, 451u);
    for (float percent : progress)
        EXPECT_EQ(percent, 100.0f) << "without a total the install is shown as done";
}

TEST(InstallTables, NamesMatchAtTheEndOfTheLowerCasedPath) {
    struct Case {
        const char* path;
        bool inUse;
        bool service;
    };
    // The ".bak" and ".old" rows hold a listed name that is not at the end and must not match. The
    // service rows are in-use files as well, but not the other way round.
    const Case cases[] = {
        {"c:\\game\\pkg\\vuruze.exe", true, true},
        {"c:\\game\\pkg\\oldvuruze.dll", true, true},
        {"c:\\game\\pkg\\bin\\linkgate64.dll", true, false},
        {"c:\\game\\pkg\\api-ms-win-crt-runtime-l1-1-0.dll", true, false},
        {"c:\\game\\pkg\\vcruntime140.dll", true, false},
        {"c:\\game\\pkg\\pindrv.dll", true, false},
        {"c:\\game\\pkg\\vuruze.exe.bak", false, false},
        {"c:\\game\\pkg\\msvcp140.dll.old", false, false},
        {"c:\\game\\pkg\\qd.exe", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsInUseFile(c.path), c.inUse) << c.path;
        EXPECT_EQ(IsProtectionServiceFile(c.path), c.service) << c.path;
    }
}

TEST(ShellCopy, CopiesFilesAndTreesAndReportsFailure) {
    test::TempDir dir;
    ASSERT_TRUE(CreateDirectoryW((dir / L"tree").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((dir / L"tree\\sub").c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(dir / L"tree\\sub\\f.txt", "f"));
    // The destination does not exist yet, so it becomes the copy of "tree" itself: f.txt is at
    // copy\sub, not at copy\tree\sub.
    EXPECT_TRUE(ShellCopy(wxString(dir / L"tree"), wxString(dir / L"copy")));
    EXPECT_EQ(update_test::ReadAll(dir / L"copy\\sub\\f.txt"), "f");
    EXPECT_TRUE(ShellCopy(wxString(dir / L"tree\\sub\\f.txt"), wxString(dir / L"g.txt")));
    EXPECT_EQ(update_test::ReadAll(dir / L"g.txt"), "f");
    EXPECT_FALSE(ShellCopy(wxString(dir / L"missing"), wxString(dir / L"x")));
}

} // namespace

namespace {

// How a destination is held while the walk replaces it.
enum class Hold { None, ReadOnly, OpenWithoutDeleteSharing };

struct ReplaceCase {
    const char* name;
    Hold hold;
    bool replaced;
};

// googletest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplacingAFile : public ::testing::TestWithParam<ReplaceCase> {};

// A file is replaced in one rename: the destination keeps its old bytes or takes the new ones,
// and the copy it was written to never stays behind.
TEST_P(ReplacingAFile, LeavesTheOldBytesOrTheNewAndNoCopy) {
    const ReplaceCase& c = GetParam();
    test::TempDir dir;
    const std::wstring source = dir / L"new.bin";
    const std::wstring target = dir / L"game.bin";
    // Much longer than the nine old bytes, so a target written only in part equals neither
    // version.
    const std::string fresh = update_test::Pattern(300000, 1);
    ASSERT_TRUE(test::WriteFileBytes(source, fresh));
    ASSERT_TRUE(test::WriteFileBytes(target, "old bytes"));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.hold == Hold::ReadOnly)
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    // Others may read and write the file but not delete it, which also keeps a rename from
    // replacing it.
    if (c.hold == Hold::OpenWithoutDeleteSharing)
        held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);

    EXPECT_EQ(InstallFileCopy(wxString(source), wxString(target)), c.replaced);

    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    // Windows does not delete read-only files, so the attribute is cleared before the temporary
    // directory goes.
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Compared as a truth value: the bytes are too many to print.
    EXPECT_TRUE(update_test::ReadAll(target) == (c.replaced ? fresh : std::string("old bytes")));
    EXPECT_FALSE(test::FileExists(target + L".updating"));
}

// The case names become part of the test names, so they are made of letters only.
INSTANTIATE_TEST_SUITE_P(
    InstallTest, ReplacingAFile,
    ::testing::Values(ReplaceCase{"writable", Hold::None, true},
                      ReplaceCase{"readOnly", Hold::ReadOnly, false},
                      ReplaceCase{"heldOpen", Hold::OpenWithoutDeleteSharing, false}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST(InstallSteps, ANewDirectoryArrivesWholeOrNotAtAll) {
    test::TempDir dir;
    ASSERT_TRUE(CreateDirectoryW((dir / L"src").c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(dir / L"src\\a.txt", "a"));
    // A copy left by a walk cut short is replaced, not nested.
    ASSERT_TRUE(CreateDirectoryW((dir / L"dst.updating").c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(dir / L"dst.updating\\half.txt", "half"));
    EXPECT_TRUE(CopyDirectoryInOneStep(wxString(dir / L"src"), wxString(dir / L"dst")));
    EXPECT_EQ(update_test::ReadAll(dir / L"dst\\a.txt"), "a");
    // The leftover's file must be gone: the old copy is cleared first and not filled up with the
    // new files.
    EXPECT_FALSE(test::FileExists(dir / L"dst\\half.txt"));
    EXPECT_FALSE(test::DirectoryExists(dir / L"dst.updating"));
}

} // namespace
