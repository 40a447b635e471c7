// The launcher's merge, patch and install walk as the tool plays them (on the launcher's own
// arithmetic and rules), against the behaviour the launcher documents.
#include "tests/tools/publish/publish_fixture.h"
#include "tools/publish/install_simulation.h"
#include "tools/publish/zip_package.h"

#include <gtest/gtest.h>

namespace publish_test {
namespace {

// Plays merges, index patches and package installs with publish::SimulatedInstall on real files in
// a temporary game folder, then reads the files back and compares them. UpdateIndex builds the
// binary update indexes. MergeTest starts from ten records of equal length so that expected
// offsets can be worked out by hand; WalkTest writes real packages to the game's temp folder and
// installs them. When InstallPackage reports a replacement, the new files arrive only with
// RunReplacement on the same object.
DataEntry Bytes(size_t count, char fill) {
    DataEntry entry;
    entry.bytes.assign(count, fill);
    return entry;
}

// An update index: header, then 24-byte records (offset, length, extras, target).
struct UpdateRecord {
    uint32_t offset;
    uint32_t length;
    uint32_t extra3;
    // Zero-based number of the installed record to change; a number past the last record adds a
    // record instead.
    uint32_t target;
};
std::string UpdateIndex(const std::vector<UpdateRecord>& records) {
    std::string bytes(index_file::kHeaderSize, 'U');
    for (const UpdateRecord& record : records) {
        index_file::UpdateRecord update;
        update.record.offset = record.offset;
        update.record.length = record.length;
        update.record.extra3 = record.extra3;
        update.target = record.target;
        unsigned char raw[index_file::kUpdateRecordSize];
        index_file::WriteUpdateRecord(update, raw);
        // Appended with an explicit length because the raw record contains zero bytes, at which a
        // plain C string would end.
        bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
    }
    return bytes;
}

class MergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed: ten records of 100 bytes each ('0' to '9').
        std::vector<DataEntry> entries;
        for (int i = 0; i < 10; ++i)
            entries.push_back(Bytes(100, static_cast<char>('0' + i)));
        // Record n lies at offset 100n, so the data file ends at 1000, where an append goes.
        WriteIndexedData(dir_ / "game/login.dat", MakeIndexedData(entries));
    }
    bool Merge(const std::string& updateData, const std::vector<UpdateRecord>& records) {
        WriteFile(dir_ / "pkg/login.dat", updateData);
        WriteFile(dir_ / "pkg/login.dat.i", UpdateIndex(records));
        std::string failure;
        return install_.MergeDataFiles(dir_ / "pkg/login.dat.i", dir_ / "game/login.dat.i",
                                       &failure);
    }

    TempDir dir_;
    // Built from dir_, so it must be declared after it: members are initialised in the order of
    // their declaration.
    publish::SimulatedInstall install_{dir_ / "game"};
};

// 80 bytes fit in the 100 of record 3, which keeps offset 300 and gets the shorter length. 120
// bytes do not fit in record 4, so they go to the end at 1000, the file grows to 1120 and record 4
// points there.
TEST_F(MergeTest, FewerBytesAreWrittenInPlaceMoreAreAppended) {
    ASSERT_TRUE(
        Merge(std::string(80, 'x') + std::string(120, 'y'), {{0, 80, 5, 3}, {80, 120, 6, 4}}));
    const auto records = ReadRecords(dir_ / "game/login.dat.i");
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[3].offset, 300u);
    EXPECT_EQ(records[3].length, 80u);
    EXPECT_EQ(records[3].extra3, 5u);
    EXPECT_EQ(records[4].offset, 1000u);
    EXPECT_EQ(records[4].length, 120u);
    const std::string data = ReadFile(dir_ / "game/login.dat");
    ASSERT_EQ(data.size(), 1120u);
    EXPECT_EQ(data.substr(300, 80), std::string(80, 'x'));
    EXPECT_EQ(data.substr(380, 20), std::string(20, '3')); // the rest of the old bytes stay
    EXPECT_EQ(data.substr(1000), std::string(120, 'y'));
}

// Records 0 to 9 exist, so targets 40 and 10 both lie beyond them. They become records 10 and 11
// in the order of the update, not of their target numbers, and no gap is filled up to 40; their
// bytes follow at 1000 and 1002.
TEST_F(MergeTest, TargetsBeyondTheRecordsAreAppendedInUpdateOrder) {
    ASSERT_TRUE(Merge("abcde", {{0, 2, 1, 40}, {2, 3, 2, 10}}));
    const auto records = ReadRecords(dir_ / "game/login.dat.i");
    ASSERT_EQ(records.size(), 12u);
    EXPECT_EQ(records[10].extra3, 1u);
    EXPECT_EQ(records[10].offset, 1000u);
    EXPECT_EQ(records[11].extra3, 2u);
    EXPECT_EQ(records[11].offset, 1002u);
}

// An update without records succeeds and does nothing; one that asks for 10 bytes out of 3 fails.
// After both, index and data must be the same byte for byte, so that no half-done merge is left
// behind.
TEST_F(MergeTest, RefusedUpdatesChangeNothing) {
    const std::string index = ReadFile(dir_ / "game/login.dat.i");
    const std::string data = ReadFile(dir_ / "game/login.dat");
    EXPECT_TRUE(Merge("", {}));                  // a header only
    EXPECT_FALSE(Merge("abc", {{0, 10, 0, 1}})); // bytes the update data does not hold
    EXPECT_EQ(ReadFile(dir_ / "game/login.dat.i"), index);
    EXPECT_EQ(ReadFile(dir_ / "game/login.dat"), data);
}

// The index is compared as raw bytes, because what arrives is the update's own file, still with
// its 24-byte records.
TEST_F(MergeTest, WithoutAnInstalledDataFileTheUpdatesFilesAreCopiedIn) {
    fs::remove(dir_ / "game/login.dat");
    ASSERT_TRUE(Merge("new bytes", {{0, 9, 0, 0}}));
    EXPECT_EQ(ReadFile(dir_ / "game/login.dat"), "new bytes");
    EXPECT_EQ(ReadFile(dir_ / "game/login.dat.i"), UpdateIndex({{0, 9, 0, 0}}));
}

TEST(PatchTest, RecordsAreRewrittenWithoutOffsetsAndACopiedIndexIsMarked) {
    TempDir dir;
    publish::SimulatedInstall install(dir / "game");
    std::vector<DataEntry> entries(10, Bytes(4, 'z'));
    WriteIndexedData(dir / "game/a.pak", MakeIndexedData(entries));
    WriteFile(dir / "pkg/a.pak.i", UpdateIndex({{0, 77, 9, 3}}));
    std::string failure;
    ASSERT_TRUE(install.PatchIndexFile(dir / "pkg/a.pak.i", dir / "game/a.pak.i", &failure));
    auto records = ReadRecords(dir / "game/a.pak.i");
    ASSERT_EQ(records.size(), 10u);
    // The offset becomes 0xFFFFFFFF rather than the update's 0, while the length is taken over.
    // The neighbours keep their offsets of 4n: 8 for record 2 and 16 for record 4.
    EXPECT_EQ(records[3].offset, 0xFFFFFFFFu);
    EXPECT_EQ(records[3].length, 77u);
    EXPECT_EQ(records[2].offset, 8u);
    EXPECT_EQ(records[4].offset, 16u);

    // No installed index: the update's index is copied in, each 20-byte record marked.
    WriteFile(dir / "pkg/b.pak.i", MakeIndexedData({Bytes(4, 'q'), Bytes(4, 'r')}).index);
    ASSERT_TRUE(install.PatchIndexFile(dir / "pkg/b.pak.i", dir / "game/b.pak.i", &failure));
    records = ReadRecords(dir / "game/b.pak.i");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].offset, 0xFFFFFFFFu);
    EXPECT_EQ(records[1].offset, 0xFFFFFFFFu);
    EXPECT_EQ(records[1].length, 4u);
}

// Installing packages: the walk's handling of each kind of file.
class WalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir_ / "game/data/old.txt", "old");
        WriteFile(dir_ / "game/data/keep.txt", "keep");
        std::vector<DataEntry> entries(3, Bytes(5, 'k'));
        WriteIndexedData(dir_ / "game/data/a.pak", MakeIndexedData(entries));
    }
    // Writes a package with the entries (name, bytes; a name ending with '/' is a directory).
    fs::path Package(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
        const fs::path path = dir_ / "game/temp" / name;
        fs::create_directories(path.parent_path());
        publish::PackageWriter writer;
        std::string error;
        // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and so fits
        // only void functions.
        EXPECT_TRUE(writer.Open(path, &error)) << error;
        for (const auto& [entry, bytes] : entries) {
            if (!entry.empty() && entry.back() == '/')
                EXPECT_TRUE(writer.AddDirectory(entry.substr(0, entry.size() - 1), &error));
            else
                EXPECT_TRUE(writer.AddBytes(entry, bytes, &error));
        }
        EXPECT_TRUE(writer.Close(&error)) << error;
        return path;
    }
    publish::SimulatedInstall::Outcome Install(const std::string& name, const fs::path& path,
                                               bool serviceFiles = false) {
        std::string failure;
        const auto outcome = install_.InstallPackage(name, path, serviceFiles, &failure);
        EXPECT_NE(outcome, publish::SimulatedInstall::Outcome::Failed) << failure;
        return outcome;
    }

    TempDir dir_;
    publish::SimulatedInstall install_{dir_ / "game"};
};

TEST_F(WalkTest, AnUpdatePackageCopiesDeletesPatchesAndGoes) {
    const std::string index = MakeIndexedData({Bytes(5, 'n')}).index;
    // del.lst holds names separated by white space, and missing.txt, which is not installed, must
    // not stop the install. The index under data meets an installed one and is patched, so record
    // 1 loses its offset.
    const fs::path package = Package("p.upd", {{"del.lst", "data\\old.txt missing.txt\r\n"},
                                               {"data/new.txt", "new"},
                                               {"data/a.pak.i", UpdateIndex({{0, 5, 0, 1}})},
                                               {"fresh/x.i", index},
                                               {"fresh/login.dat", "raw"},
                                               {"empty/", ""}});
    Install("p.upd", package);
    EXPECT_FALSE(fs::exists(dir_ / "game/data/old.txt"));
    EXPECT_EQ(ReadFile(dir_ / "game/data/keep.txt"), "keep");
    EXPECT_EQ(ReadFile(dir_ / "game/data/new.txt"), "new");
    EXPECT_FALSE(fs::exists(dir_ / "game/del.lst"));
    EXPECT_EQ(ReadRecords(dir_ / "game/data/a.pak.i")[1].offset, 0xFFFFFFFFu);
    // A directory new to the game is copied whole, index and login.dat as they are.
    EXPECT_EQ(ReadFile(dir_ / "game/fresh/x.i"), index);
    EXPECT_EQ(ReadFile(dir_ / "game/fresh/login.dat"), "raw");
    EXPECT_TRUE(fs::is_directory(dir_ / "game/empty"));
    // The download folder goes with the package.
    EXPECT_FALSE(fs::exists(dir_ / "game/temp"));
}

TEST_F(WalkTest, ATreePackageCopiesIndexFilesAndStays) {
    const std::string index = MakeIndexedData({Bytes(5, 'n')}).index;
    // The same kind of index entry is treated differently by package: here it replaces the
    // installed index byte for byte, where the .upd package above has it patched record by record.
    const fs::path package = Package("p.tre", {{"data/a.pak.i", index}});
    Install("p.tre", package);
    EXPECT_EQ(ReadFile(dir_ / "game/data/a.pak.i"), index);
    EXPECT_TRUE(fs::exists(dir_ / "game/temp/p.tre"));
}

TEST_F(WalkTest, NamesAreComparedIgnoringCaseAndExtensionsAreNot) {
    // "P.UPD" is not taken for a package because of its upper-case extension, so keep.txt stays as
    // it was. In q.upd the entry DATA/KEEP.TXT reaches the installed data/keep.txt despite its
    // different case.
    const fs::path package = Package("P.UPD", {{"DATA/KEEP.TXT", "changed"}});
    EXPECT_EQ(Install("P.UPD", package), publish::SimulatedInstall::Outcome::NotAPackage);
    EXPECT_EQ(ReadFile(dir_ / "game/data/keep.txt"), "keep");
    const fs::path same = Package("q.upd", {{"DATA/KEEP.TXT", "changed"}});
    Install("q.upd", same);
    EXPECT_EQ(ReadFile(dir_ / "game/data/keep.txt"), "changed");
}

TEST_F(WalkTest, AReplacementPackageIsNotWalkedUntilTheReplacementRuns) {
    const fs::path package = Package("l.upd", {{"launcherupdate.exe", "updater"},
                                               {"launcher.exe", "new launcher"},
                                               {"vuRuze.exe", "new service"}});
    EXPECT_EQ(Install("l.upd", package), publish::SimulatedInstall::Outcome::Replacement);
    EXPECT_FALSE(fs::exists(dir_ / "game/launcher.exe"));
    std::string failure;
    // Until this call the package's files stay out of the game folder. install_ carries over what
    // InstallPackage found, so the same object must make both calls. The updater itself is not
    // copied along with the rest.
    ASSERT_TRUE(install_.RunReplacement(&failure)) << failure;
    EXPECT_EQ(ReadFile(dir_ / "game/launcher.exe"), "new launcher");
    EXPECT_FALSE(fs::exists(dir_ / "game/launcherupdate.exe"));

    // Asked for the service files, the same package brings those only.
    publish::SimulatedInstall restore(dir_ / "game");
    const fs::path again = Package("m.upd", {{"launcherupdate.exe", "updater"},
                                             {"launcher.exe", "newer launcher"},
                                             {"vuRuze.exe", "newer service"}});
    // A second object makes this call, so it carries nothing over from the replacement above. The
    // newer contents tell the two packages apart: vuruze.exe changes, while launcher.exe keeps
    // what the first package brought.
    EXPECT_EQ(restore.InstallPackage("m.upd", again, true, &failure),
              publish::SimulatedInstall::Outcome::ServiceFiles);
    EXPECT_EQ(ReadFile(dir_ / "game/vuruze.exe"), "newer service");
    EXPECT_EQ(ReadFile(dir_ / "game/launcher.exe"), "new launcher");
}

} // namespace
} // namespace publish_test
