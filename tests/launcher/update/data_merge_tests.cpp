// Merging an update's "login.dat" index into the installed data file, and patching other index
// files, with real index and data files.
#include <gtest/gtest.h>

#include "launcher/update/data_merge.h"
#include "tests/launcher/update/update_test_support.h"
#include "tests/support/test_support.h"

#include <wx/init.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using update_test::Record;
using update_test::UpdateRecord;

namespace {

// The extra fields say which entry and which version a record describes.
Record Described(uint32_t entry, uint32_t version, uint32_t offset, uint32_t length) {
    // Every field depends on the arguments or is fixed, so a test can build the expected record
    // again and compare it whole. For entry 5, version 1, extra3 is 5 and extra4 is 5 * 7 + 1 =
    // 36. The version is cut to 16 bits in extra1.
    Record record;
    record.offset = offset;
    record.length = length;
    record.extra1 = static_cast<uint16_t>(version);
    record.extra2 = 0xBEEF;
    record.extra3 = entry;
    record.extra4 = entry * 7 + version;
    return record;
}

// The seed differs by entry and version: entry 1 gives 1000 for version 0 and 1001 for version 1.
// Old bytes left where new ones belong, or bytes of another entry, therefore show up in a
// comparison. This holds for versions below 1000.
std::string Payload(uint32_t entry, uint32_t version, size_t length) {
    return update_test::Pattern(length, entry * 1000 + version);
}

// The update's files lie in "upd" and the installed ones in "game", both inside a temporary
// directory. Tests call Install, then Update, then Merge, and read the result back through Records
// and Data. GoogleTest builds a new fixture for each test, so no files carry over between tests,
// only between rounds of a loop inside one.
class MergeTest : public ::testing::Test {
protected:
    MergeTest() {
        // Both directories have to exist before Install or Update writes a file into them.
        CreateDirectoryW((dir_ / L"upd").c_str(), nullptr);
        CreateDirectoryW((dir_ / L"game").c_str(), nullptr);
    }

    std::wstring UpdateIndex() const { return dir_ / L"upd\\login.dat.i"; }
    std::wstring UpdateData() const { return dir_ / L"upd\\login.dat"; }
    std::wstring InstalledIndex() const { return dir_ / L"game\\login.dat.i"; }
    std::wstring InstalledData() const { return dir_ / L"game\\login.dat"; }

    // Installed entries 0..n-1 of the given lengths, one after another in the data file.
    void Install(const std::vector<size_t>& lengths) {
        std::string data;
        // Tests that loop over cases call Install once a round, so the records of the round before
        // must go.
        installed_.clear();
        for (size_t i = 0; i < lengths.size(); ++i) {
            const uint32_t entry = static_cast<uint32_t>(i);
            // The offset is the size of the data before this entry's payload is added, so the
            // record has to be made first. Lengths 50, 100 and 30 give offsets 0, 50 and 150 and a
            // file of 180 bytes.
            installed_.push_back(Described(entry, 0, static_cast<uint32_t>(data.size()),
                                           static_cast<uint32_t>(lengths[i])));
            data += Payload(entry, 0, lengths[i]);
        }
        // A failed ASSERT leaves only this helper, not the test that called it: the test is marked
        // as failed but runs on.
        ASSERT_TRUE(test::WriteFileBytes(InstalledData(), data));
        ASSERT_TRUE(
            test::WriteFileBytes(InstalledIndex(), update_test::InstalledIndex(installed_)));
    }

    // Update records (target, length) with version-1 payloads of the targeted entry, one after
    // another in the update's data file.
    void Update(const std::vector<std::pair<uint32_t, size_t>>& items) {
        std::string data;
        std::vector<UpdateRecord> records;
        for (const auto& [target, length] : items) {
            UpdateRecord update;
            // The offset counts within the update's own data file, not the installed one. The
            // targeted record's number also serves as the entry, so a test can tell from extra3
            // which update a merged record came from.
            update.record = Described(target, 1, static_cast<uint32_t>(data.size()),
                                      static_cast<uint32_t>(length));
            update.target = target;
            records.push_back(update);
            data += Payload(target, 1, length);
        }
        ASSERT_TRUE(test::WriteFileBytes(UpdateData(), data));
        ASSERT_TRUE(test::WriteFileBytes(UpdateIndex(), update_test::UpdateIndex(records)));
    }

    bool Merge() { return MergeDataFiles(wxString(UpdateIndex()), wxString(InstalledIndex())); }

    // Reads the index from disk on each call, so the result reflects the last merge and not
    // installed_.
    std::vector<Record> Records() const {
        return update_test::ParseInstalledIndex(update_test::ReadAll(InstalledIndex()));
    }
    std::string Data() const { return update_test::ReadAll(InstalledData()); }
    // Loads the whole data file for one entry, which is too slow inside a loop over many records.
    // An offset beyond the end of the file makes substr throw; a length beyond the end only
    // shortens the result.
    std::string BytesOf(const Record& record) const {
        return Data().substr(record.offset, record.length);
    }

    // Keeps wxWidgets initialized while the test runs. Being declared first, it is destroyed after
    // the other members.
    wxInitializer wx_;
    test::TempDir dir_;
    // The records as Install last wrote them. Tests damage a copy of the index by changing these
    // and writing the file again.
    std::vector<Record> installed_;
};

bool SameRecord(const Record& a, const Record& b) {
    return a.offset == b.offset && a.length == b.length && a.extra1 == b.extra1 &&
           a.extra2 == b.extra2 && a.extra3 == b.extra3 && a.extra4 == b.extra4;
}

// Entry 1 shrinks from 100 to 80 bytes and keeps offset 50, so bytes 50 to 129 are new. Bytes 130
// to 149 are the unused rest of the old entry, and entry 2 still starts at 150.
TEST_F(MergeTest, AShorterEntryOverwritesTheOldBytesInPlace) {
    Install({50, 100, 30});
    Update({{1, 80}});
    const std::string before = Data();
    const std::string indexBefore = update_test::ReadAll(InstalledIndex());

    ASSERT_TRUE(Merge());
    const std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(SameRecord(records[1], Described(1, 1, 50, 80)));
    EXPECT_EQ(BytesOf(records[1]), Payload(1, 1, 80));
    EXPECT_EQ(Data().size(), before.size());
    EXPECT_EQ(Data().substr(130), before.substr(130)) << "the old entry's tail and what follows";
    EXPECT_EQ(Data().substr(0, 50), before.substr(0, 50));
    const std::string indexAfter = update_test::ReadAll(InstalledIndex());
    // The header takes 136 bytes and a record 20, so record 0 ends at 156 and record 1, the one
    // that changes, fills 156 to 175.
    EXPECT_EQ(indexAfter.substr(0, 156), indexBefore.substr(0, 156)) << "header and record 0";
    EXPECT_EQ(indexAfter.substr(176), indexBefore.substr(176)) << "record 2";
}

// 120 bytes do not fit into the old 100, so the entry moves to the end of the data file, at 50 +
// 100 + 30 = 180. Its old bytes stay behind unreferenced.
TEST_F(MergeTest, ALongerEntryIsAppendedAndTheOldBytesStay) {
    Install({50, 100, 30});
    Update({{1, 120}});
    const std::string before = Data();
    ASSERT_TRUE(Merge());
    const std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(SameRecord(records[1], Described(1, 1, 180, 120)));
    EXPECT_EQ(Data(), before + Payload(1, 1, 120));
}

TEST_F(MergeTest, TargetsBeyondTheInstalledRecordsAreAppendedInUpdateOrder) {
    Install({10, 10});
    // Only records 0 and 1 are installed, so targets 7 and 2 are both new and become records 2 and
    // 3. Target 2 stays new even though record 2 exists by the time its turn comes: the count from
    // before the merge decides.
    Update({{7, 5}, {2, 6}, {0, 4}});
    ASSERT_TRUE(Merge());
    const std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(SameRecord(records[0], Described(0, 1, 0, 4)));
    // The two installed entries fill 20 bytes, so the new ones start at 20 and at 20 + 5 = 25.
    // Entry 0 shrinks in place and adds nothing to the file.
    EXPECT_TRUE(SameRecord(records[2], Described(7, 1, 20, 5)));
    EXPECT_TRUE(SameRecord(records[3], Described(2, 1, 25, 6)));
    EXPECT_EQ(BytesOf(records[2]), Payload(7, 1, 5));
    EXPECT_EQ(BytesOf(records[3]), Payload(2, 1, 6));
}

TEST_F(MergeTest, TheSameRecordTwiceEndsWithTheLastVersion) {
    // Grows (appended), then shrinks: in place at its new position.
    Install({40, 40});
    std::vector<UpdateRecord> updates(2);
    // Both updates aim at record 0. The first has 60 bytes for an old length of 40 and is appended
    // at 80; the second has 50, fits into those 60 and is written at 80 again. The file ends at 80
    // + 60 = 140.
    updates[0].record = Described(0, 1, 0, 60);
    updates[1].record = Described(0, 2, 60, 50);
    const std::string updateData = Payload(0, 1, 60) + Payload(0, 2, 50);
    ASSERT_TRUE(test::WriteFileBytes(UpdateData(), updateData));
    ASSERT_TRUE(test::WriteFileBytes(UpdateIndex(), update_test::UpdateIndex(updates)));
    ASSERT_TRUE(Merge());
    const std::vector<Record> records = Records();
    EXPECT_TRUE(SameRecord(records[0], Described(0, 2, 80, 50)));
    EXPECT_EQ(BytesOf(records[0]), Payload(0, 2, 50));
    EXPECT_EQ(Data().size(), 140u);
}

TEST_F(MergeTest, AnOldRecordOutsideTheDataFileGetsItsBytesAppended) {
    Install({10, 10});
    // The new 30 bytes would fit the old length of 100, so the length alone would allow writing in
    // place. The position must be checked against the data file as well, or the write at 5000
    // would leave a hole after byte 20.
    installed_[1].offset = 5000; // damaged: beyond the end of the data file
    installed_[1].length = 100;
    ASSERT_TRUE(test::WriteFileBytes(InstalledIndex(), update_test::InstalledIndex(installed_)));
    Update({{1, 30}});
    ASSERT_TRUE(Merge());
    // The 20 installed bytes plus the 30 appended ones.
    EXPECT_EQ(Data().size(), 50u) << "no gap of unwritten bytes";
    EXPECT_TRUE(SameRecord(Records()[1], Described(1, 1, 20, 30)));
    EXPECT_EQ(BytesOf(Records()[1]), Payload(1, 1, 30));
}

TEST_F(MergeTest, AnOldRecordPastTheEndNeverOverwritesBytesAppendedForAnother) {
    // Found by fuzzing (fuzz/index_merge_fuzz.cpp): entry 1 points just past the end of the data
    // file, where entry 0's new bytes are appended first; entry 1's new bytes, short enough for
    // its old length, used to be written there too.
    Install({10, 10});
    // 20 is exactly the size of the data file, the first offset outside it. Entry 0's 30 bytes go
    // to 20 through 49, so entry 1 has to go to 50 and the file ends at 80.
    installed_[1].offset = 20;
    installed_[1].length = 30;
    ASSERT_TRUE(test::WriteFileBytes(InstalledIndex(), update_test::InstalledIndex(installed_)));
    Update({{0, 30}, {1, 30}});
    ASSERT_TRUE(Merge());
    const std::vector<Record> records = Records();
    EXPECT_TRUE(SameRecord(records[0], Described(0, 1, 20, 30)));
    EXPECT_TRUE(SameRecord(records[1], Described(1, 1, 50, 30)));
    EXPECT_EQ(BytesOf(records[0]), Payload(0, 1, 30));
    EXPECT_EQ(BytesOf(records[1]), Payload(1, 1, 30));
    EXPECT_EQ(Data().size(), 80u);
}

// An index of only a header is valid, not an error: the merge succeeds and leaves both installed
// files byte for byte the same.
TEST_F(MergeTest, AnUpdateWithAHeaderOnlyChangesNothing) {
    Install({10, 20});
    Update({});
    const std::string data = Data();
    const std::string index = update_test::ReadAll(InstalledIndex());
    ASSERT_TRUE(Merge());
    EXPECT_EQ(Data(), data);
    EXPECT_EQ(update_test::ReadAll(InstalledIndex()), index);
}

// Nothing is installed here, so there is nothing to merge into. The index can be taken over with
// its offsets unchanged because the data file they point into is copied along with it.
TEST_F(MergeTest, WithoutAnInstalledDataFileBothUpdateFilesAreCopiedIn) {
    Update({{0, 10}, {3, 20}});
    ASSERT_TRUE(Merge());
    EXPECT_EQ(Data(), update_test::ReadAll(UpdateData()));
    EXPECT_EQ(update_test::ReadAll(InstalledIndex()), update_test::ReadAll(UpdateIndex()));
}

// The seven extra bytes are too few for a record. The new record has to start at 136 + 2 * 20 =
// 176, right after the last whole record and over those bytes; put after them, it would be out of
// step with the 20-byte grid.
TEST_F(MergeTest, TrailingBytesOfTheInstalledIndexAreIgnoredAndAppendsLandAfterTheRecords) {
    Install({10, 10});
    ASSERT_TRUE(test::WriteFileBytes(InstalledIndex(),
                                     update_test::InstalledIndex(installed_) + "1234567"));
    Update({{1, 4}, {9, 8}});
    ASSERT_TRUE(Merge());
    const std::string index = update_test::ReadAll(InstalledIndex());
    // The header and three records, 196 bytes, with nothing of the extra bytes left at the end.
    EXPECT_EQ(index.size(), 136u + 3 * 20);
    const std::vector<Record> records = Records();
    EXPECT_TRUE(SameRecord(records[1], Described(1, 1, 10, 4)));
    EXPECT_TRUE(SameRecord(records[2], Described(9, 1, 20, 8)));
}

TEST_F(MergeTest, LargeEntriesAreCopiedWhole) {
    Install({100, 100});
    // Entries of 3 MiB and of 5 MiB plus 17 bytes, with a small in-place one between them. The odd
    // 17 bytes leave a partial last piece for any copy that works in blocks of a power of two.
    Update({{0, 3u << 20}, {1, 50}, {5, (5u << 20) + 17}});
    ASSERT_TRUE(Merge());
    const std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(BytesOf(records[0]), Payload(0, 1, 3u << 20));
    EXPECT_EQ(BytesOf(records[1]), Payload(1, 1, 50));
    EXPECT_EQ(BytesOf(records[2]), Payload(5, 1, (5u << 20) + 17));
}

TEST_F(MergeTest, ManyRecordsMergeAcrossBatches) {
    // More records than one batch holds: in place, appended and new ones, interleaved.
    const uint32_t count = 300000;
    // Lengths run from 8 to 20, so taking 3 away below still leaves at least 5 bytes.
    std::vector<size_t> lengths(count);
    for (uint32_t i = 0; i < count; ++i)
        lengths[i] = 8 + i % 13;
    Install(lengths);
    std::vector<std::pair<uint32_t, size_t>> items;
    for (uint32_t i = 0; i < count; i += 1) {
        if (i % 3 == 0)
            items.push_back({i, lengths[i] - 3}); // in place
        else if (i % 3 == 1)
            items.push_back({i, lengths[i] + 5}); // appended
        else
            items.push_back({count + i, 9}); // new
    }
    Update(items);
    ASSERT_TRUE(Merge());

    const std::vector<Record> records = Records();
    // Read once for the whole loop; BytesOf would load the file again for each of the 400000
    // records.
    const std::string data = Data();
    // One update in three is new: 300000 + 100000 records.
    ASSERT_EQ(records.size(), count + count / 3);
    // The number the next new record should have. New records are numbered in update order, so i =
    // 2 is record 300000 with entry 300002, and i = 5 is record 300001 with entry 300005.
    uint32_t appended = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t number = i % 3 == 2 ? appended++ : i;
        const uint32_t entry = i % 3 == 2 ? count + i : i;
        const Record& record = records[number];
        ASSERT_EQ(record.extra3, entry) << number;
        ASSERT_EQ(record.extra1, 1) << number;
        // Summed in 64 bits so that a wrong offset near the 32-bit limit cannot wrap around and
        // pass. The check also has to come before the comparison, which would throw for an offset
        // beyond the data.
        ASSERT_LE(uint64_t{record.offset} + record.length, data.size()) << number;
        ASSERT_EQ(data.compare(record.offset, record.length, Payload(entry, 1, record.length)), 0)
            << number;
    }
}

TEST_F(MergeTest, MissingAndUnreadableFilesFailWithTheirLine) {
    struct Case {
        const char* what;
        // Run after Install and Update have written good files, so each case breaks only what it
        // names.
        std::function<void()> spoil;
        std::string line; // after "%s(%d):"
    };
    const auto narrow = [](const std::wstring& path) { return test::Narrow(path); };
    // The expected lines are built once, before the loop. That works because the paths depend only
    // on dir_, which stays the same through all rounds.
    const Case cases[] = {
        {"no update index", [this] { DeleteFileW(UpdateIndex().c_str()); },
         "):   " + narrow(UpdateIndex()) + " file not exsited"},
        {"no installed index", [this] { DeleteFileW(InstalledIndex().c_str()); },
         "): " + narrow(InstalledIndex()) + " file not exsited"},
        {"installed index shorter than its header",
         [this] { test::WriteFileBytes(InstalledIndex(), std::string(135, 'h')); },
         "): " + narrow(InstalledIndex()) + " file or " + narrow(UpdateIndex()) +
             " file load error ,may be the file format wrong!"},
        {"update index shorter than its header",
         [this] { test::WriteFileBytes(UpdateIndex(), std::string(100, 'h')); },
         "): " + narrow(InstalledIndex()) + " file or " + narrow(UpdateIndex()) +
             " file load error ,may be the file format wrong!"},
        {"no installed data file, no update data file",
         [this] {
             // Without the installed data file the merge turns to copying the update's files in,
             // and that route needs the update's data file, which is gone too.
             DeleteFileW(InstalledData().c_str());
             DeleteFileW(UpdateData().c_str());
         },
         "):  in pathList.xml " + narrow(UpdateData()) + " may be config error! or " +
             narrow(UpdateIndex()) + " file not exsited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the files again that the round before deleted or cut short.
        Install({10, 10});
        Update({{1, 5}});
        c.spoil();
        // Started after the files are set up, so the captured lines come from the merge alone. The
        // failure has to be reported exactly once.
        update_test::RunLogCapture log;
        EXPECT_FALSE(Merge());
        EXPECT_EQ(log.LinesWith(c.line), 1) << log.Text();
    }
}

TEST_F(MergeTest, AnUpdateThatNamesBytesItDoesNotHoldChangesNothing) {
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t length;
        bool removeData;
    };
    // The update's data file holds 5 + 30 = 35 bytes. The first case ends at 40 and the second
    // starts at 100. In the third, 0xFFFFFFF0 + 0x20 cut to 32 bits is 16, which would look valid,
    // so the end has to be computed in a wider type.
    const Case cases[] = {
        {"ends past the data", 10, 30, false},
        {"starts past the data", 100, 1, false},
        {"wraps around in 32 bits", 0xFFFFFFF0u, 0x20, false},
        {"no update data file", 0, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install({10, 10, 10});
        // A good record first: even it is not written.
        std::vector<UpdateRecord> updates(2);
        updates[0].record = Described(0, 1, 0, 5);
        updates[0].target = 0;
        updates[1].record = Described(2, 1, c.offset, c.length);
        // With three records installed, target 5 is a new one, so the bad record would be
        // appended.
        updates[1].target = 5;
        ASSERT_TRUE(test::WriteFileBytes(UpdateData(), Payload(0, 1, 5) + std::string(30, 'u')));
        ASSERT_TRUE(test::WriteFileBytes(UpdateIndex(), update_test::UpdateIndex(updates)));
        if (c.removeData)
            DeleteFileW(UpdateData().c_str());
        const std::string data = Data();
        const std::string index = update_test::ReadAll(InstalledIndex());

        update_test::RunLogCapture log;
        EXPECT_FALSE(Merge());
        EXPECT_EQ(log.LinesWith(" file load error ,may be the file format wrong!"), 1)
            << log.Text();
        // Record 0 was valid and would have been written in place. Unchanged data shows that the
        // whole update is checked before the first write.
        EXPECT_EQ(Data(), data);
        EXPECT_EQ(update_test::ReadAll(InstalledIndex()), index);
    }
}

TEST_F(MergeTest, AnInstalledDataFileInUseFailsWithoutChanges) {
    Install({10, 10});
    Update({{0, 5}, {1, 20}});
    const std::string index = update_test::ReadAll(InstalledIndex());
    // A share mode of 0 makes every other attempt to open the file fail until the handle is
    // closed, even one that only reads.
    HANDLE inUse = CreateFileW(InstalledData().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
    update_test::RunLogCapture log;
    EXPECT_FALSE(Merge());
    CloseHandle(inUse);
    EXPECT_EQ(log.LinesWith("): " + test::Narrow(InstalledData()) +
                            " file read or write failure because "),
              1)
        << log.Text();
    EXPECT_EQ(update_test::ReadAll(InstalledIndex()), index);
}

// In both cases entry 0 grows from 50 to 60 bytes and would be appended at 180, while entries 1
// and 2 fit in place. The items are the same; only their order differs, and that order selects the
// route: ascending targets are streamed, descending ones go through the image.
TEST_F(MergeTest, AMergeThatFailsAfterItBeganLeavesTheFilesAsTheyWere) {
    // The new index cannot be written: a scanner holds the file it goes to. Streamed, the merge
    // fails before the data; through the image, after the data was written in place and appended.
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, size_t>> items;
    };
    const Case cases[] = {
        {"streamed", {{0, 60}, {1, 80}, {2, 30}}},
        {"through the image", {{2, 30}, {1, 80}, {0, 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install({50, 100, 30});
        Update(c.items);
        const std::string data = Data();
        const std::string index = update_test::ReadAll(InstalledIndex());
        const std::wstring newIndex = InstalledIndex() + L".new";
        ASSERT_TRUE(test::WriteFileBytes(newIndex, ""));
        // Delete sharing is left out, so while this handle is open the file can be neither deleted
        // nor renamed.
        HANDLE held =
            CreateFileW(newIndex.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        update_test::RunLogCapture log;
        EXPECT_FALSE(Merge());
        // The handle must be closed before the file can be deleted, and the file must be gone
        // before the next round puts its own there.
        CloseHandle(held);
        DeleteFileW(newIndex.c_str());
        EXPECT_EQ(
            log.LinesWith("): " + test::Narrow(newIndex) + " file read or write failure because "),
            1)
            << log.Text();
        // Compared as truth values: the bytes are not text.
        EXPECT_TRUE(Data() == data) << "the data file";
        EXPECT_TRUE(update_test::ReadAll(InstalledIndex()) == index) << "the index";
        // A failed merge must clean up after itself: an undo file left here would make a later
        // call treat the merge as one that had been applied.
        EXPECT_FALSE(test::FileExists(InstalledIndex() + L".undo"));
        EXPECT_FALSE(test::FileExists(InstalledIndex() + L".prev"));
    }
}

TEST_F(MergeTest, AStreamedMergeWhoseUndoCannotBeStagedChangesNothing) {
    // The streamed merge saves what it will overwrite beside the index before it writes: a
    // scanner holding that file stops the merge before anything changes.
    Install({50, 100, 30});
    Update({{0, 40}, {1, 80}});
    const std::string data = Data();
    const std::string index = update_test::ReadAll(InstalledIndex());
    const std::wstring staged = InstalledIndex() + L".undo.new";
    ASSERT_TRUE(test::WriteFileBytes(staged, ""));
    // Only reading is shared, so opening the file for writing is refused while this handle is
    // open.
    HANDLE held = CreateFileW(staged.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    update_test::RunLogCapture log;
    EXPECT_FALSE(Merge());
    CloseHandle(held);
    DeleteFileW(staged.c_str());
    EXPECT_EQ(log.LinesWith("): " + test::Narrow(staged) + " file read or write failure because "),
              1)
        << log.Text();
    EXPECT_TRUE(Data() == data) << "the data file";
    EXPECT_TRUE(update_test::ReadAll(InstalledIndex()) == index) << "the index";
    EXPECT_FALSE(test::FileExists(InstalledIndex() + L".undo"));
    // Nothing stands in the way any more: the same merge goes through.
    ASSERT_TRUE(Merge());
    EXPECT_EQ(BytesOf(Records()[0]), Payload(0, 1, 40));
}

// The undo file an earlier launcher left between a merge and its step's record: its second form
// sums each block of saved bytes a byte at a time (FNV-1a). Rewritten here from the undo of a
// merge, it must still put the data file's old bytes back.
std::string InSecondUndoForm(std::string undo) {
    // The blocks of saved bytes start after a head of 31 bytes. Each block begins with 8 bytes, a
    // 4-byte length and an 8-byte sum, 20 in all, followed by as many saved bytes as the length
    // says.
    constexpr size_t kHeadSize = 31;
    constexpr size_t kBlockHead = 8 + 4 + 8;
    // Reads a little-endian number: the bytes 2C 01 00 00 give 300. The cast to unsigned char
    // matters where char is signed, since a byte of 0x80 or more would otherwise set all the
    // higher bits too.
    const auto get = [&undo](size_t at, size_t width) {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value |= static_cast<uint64_t>(static_cast<unsigned char>(undo[at + i])) << (8 * i);
        return value;
    };
    // Turns the '3' of "QMUNDO3" into a '2'. The parameter is a copy, so the caller's string keeps
    // its form.
    undo[6] = '2';
    // Steps from block to block by the stored length and stops when fewer than 20 bytes remain. It
    // relies on an intact undo file, since a length that runs past the end is not checked here.
    for (size_t at = kHeadSize; at + kBlockHead <= undo.size();) {
        const size_t length = static_cast<size_t>(get(at + 8, 4));
        // The sum covers the block's first 12 bytes and the saved bytes, but not the 8 bytes that
        // hold the sum itself. FNV-1a combines each byte by XOR first and multiplies afterwards;
        // the other order gives a different hash.
        uint64_t hash = 0xCBF29CE484222325ull;
        for (size_t i = 0; i < 12; ++i)
            hash = (hash ^ static_cast<unsigned char>(undo[at + i])) * 0x100000001B3ull;
        for (size_t i = 0; i < length; ++i)
            hash = (hash ^ static_cast<unsigned char>(undo[at + kBlockHead + i])) * 0x100000001B3ull;
        // Stored lowest byte first, the same order in which get reads numbers.
        for (size_t i = 0; i < 8; ++i)
            undo[at + 12 + i] = static_cast<char>(hash >> (8 * i));
        at += kBlockHead + length;
    }
    return undo;
}

TEST_F(MergeTest, AnUndoOfTheSecondFormPutsTheOldBytesBack) {
    Install({100, 50, 80});
    const std::string data = Data();
    const std::string index = update_test::ReadAll(InstalledIndex());
    // Entry 2 shrinks in place and entry 0 with it: old bytes are overwritten and saved.
    Update({{0, 60}, {2, 30}, {7, 40}});
    ASSERT_TRUE(Merge());
    ASSERT_FALSE(Data() == data);
    const std::wstring undo = InstalledIndex() + L".undo";
    // The undo file outlives a merge that succeeded; it goes only when the step is committed or
    // rolled back.
    const std::string written = update_test::ReadAll(undo);
    // Makes sure the merge wrote the third form. Otherwise the rewriting would work on a layout it
    // does not know.
    ASSERT_EQ(written.compare(0, 8, "QMUNDO3\n"), 0);
    ASSERT_TRUE(test::WriteFileBytes(undo, InSecondUndoForm(written)));

    ASSERT_TRUE(RollBackDataMerge(wxString(InstalledIndex())));
    EXPECT_TRUE(Data() == data) << "the data file";
    EXPECT_TRUE(update_test::ReadAll(InstalledIndex()) == index) << "the index";
    EXPECT_FALSE(test::FileExists(undo));
}

// An installed data file just below 4 GiB, made sparse: the sizes are set, not written.
class MergeNearFourGiBTest : public MergeTest {
protected:
    // One more than the largest offset that fits a record's 32-bit field.
    static constexpr uint64_t kFourGiB = 1ull << 32;

    void SetUp() override {
        Install({10, 10});
        HANDLE file = CreateFileW(InstalledData().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end;
        // Ends the file at 0xFFFFFFF6, which leaves room for exactly ten more bytes below 4 GiB.
        // The two installed entries stay in its first 20 bytes.
        end.QuadPart = static_cast<LONGLONG>(kFourGiB - 10);
        // SetEndOfFile sets the size to the current file position, so the position has to be moved
        // first.
        ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        CloseHandle(file);
    }
    // Runs before the fixture's members are destroyed, so the huge file is gone by the time the
    // temporary directory is cleaned up.
    void TearDown() override { DeleteFileW(InstalledData().c_str()); }

    // Asks for the size without opening the file. Data() is no use in these tests, as it would
    // read almost 4 GiB into memory.
    uint64_t DataSize() const {
        WIN32_FILE_ATTRIBUTE_DATA data;
        GetFileAttributesExW(InstalledData().c_str(), GetFileExInfoStandard, &data);
        return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    }
    std::string ReadAt(uint64_t offset, size_t length) const {
        HANDLE file = CreateFileW(InstalledData().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::string bytes(length, '\0');
        // With a handle opened for ordinary synchronous use, the OVERLAPPED structure only gives
        // the position to read from, split into two 32-bit halves.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        ReadFile(file, &bytes[0], static_cast<DWORD>(length), &read, &at);
        CloseHandle(file);
        // Cut to what was really read, so that a read that fails or meets the end of the file does
        // not pass as zero bytes.
        bytes.resize(read);
        return bytes;
    }
};

// 0xFFFFFFF6 + 10 is exactly 4 GiB. That is still allowed, because the offset fits 32 bits and
// only the end of the entry reaches the limit.
TEST_F(MergeNearFourGiBTest, AnAppendThatEndsAtFourGiBIsMade) {
    Update({{5, 10}});
    ASSERT_TRUE(Merge());
    EXPECT_EQ(DataSize(), kFourGiB);
    EXPECT_TRUE(SameRecord(Records()[2], Described(5, 1, 0xFFFFFFF6u, 10)));
    EXPECT_EQ(ReadAt(0xFFFFFFF6u, 10), Payload(5, 1, 10));
}

TEST_F(MergeNearFourGiBTest, AnAppendPastFourGiBRefusesTheWholeMerge) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, size_t>> items;
    };
    // Ten bytes are free. Entry 1 needs 11, one too many for an append. Two new entries of 6 bytes
    // fit singly but not together, so the sizes must be added up. In the last case the first entry
    // ends at 4 GiB, and the empty one after it would need the offset 0x100000000, which a 32-bit
    // field cannot hold.
    const Case cases[] = {
        {"one record ends past it", {{0, 5}, {1, 11}}},
        {"two records together", {{0, 5}, {6, 6}, {7, 6}}},
        {"an empty record starting at it", {{5, 10}, {9, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the update's files are written again each round. The installed ones are reused,
        // which works because a refused merge leaves them alone.
        Update(c.items);
        const std::string index = update_test::ReadAll(InstalledIndex());
        const std::string head = ReadAt(0, 20);
        update_test::RunLogCapture log;
        EXPECT_FALSE(Merge());
        EXPECT_EQ(log.LinesWith(" file would grow beyond 4 GiB, "), 1) << log.Text();
        EXPECT_EQ(DataSize(), kFourGiB - 10);
        // The first 20 bytes hold both installed entries. In the first two cases entry 0 would
        // have been overwritten here, so the total size must be checked before any in-place write.
        EXPECT_EQ(ReadAt(0, 20), head);
        EXPECT_EQ(update_test::ReadAll(InstalledIndex()), index);
    }
}

// --- PatchIndexFile ---------------------------------------------------------------------------

class PatchTest : public MergeTest {
protected:
    std::wstring UpdatePak() const { return dir_ / L"upd\\a.pak.i"; }
    std::wstring InstalledPak() const { return dir_ / L"game\\a.pak.i"; }
    // Works on index files alone: the call is given no data file, and the tests check the offsets
    // of the records it writes to be 0xFFFFFFFF.
    bool Patch() { return PatchIndexFile(wxString(UpdatePak()), wxString(InstalledPak())); }
};

TEST_F(PatchTest, WithoutAnInstalledIndexTheUpdateIndexIsCopiedInAndMarked) {
    std::vector<UpdateRecord> updates(5);
    for (uint32_t i = 0; i < 5; ++i) {
        updates[i].record = Described(i, 1, 100 + i, 10 + i);
        updates[i].target = i;
    }
    const std::string update = update_test::UpdateIndex(updates) + "xyz";
    ASSERT_TRUE(test::WriteFileBytes(UpdatePak(), update));
    ASSERT_TRUE(Patch());
    std::string expected = update;
    // The offset is the first four bytes of a record. With five records and "xyz" the file has 239
    // bytes; the last record starts at 216, and at 236 no whole record is left, so the three extra
    // bytes are expected to be copied as they are.
    for (size_t at = 136; at + 20 <= expected.size(); at += 20)
        expected.replace(at, 4, "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(update_test::ReadAll(InstalledPak()), expected);
}

TEST_F(PatchTest, NamedRecordsAreRewrittenAndNewOnesAppended) {
    std::vector<Record> records;
    for (uint32_t i = 0; i < 10; ++i)
        records.push_back(Described(i, 0, i * 100, 100));
    const std::string before = update_test::InstalledIndex(records);
    ASSERT_TRUE(test::WriteFileBytes(InstalledPak(), before));
    std::vector<UpdateRecord> updates(3);
    updates[0].record = Described(3, 1, 77, 55);
    updates[0].target = 3;
    // Ten records are installed, so targets 40 and 10 are both new and become records 10 and 11 in
    // update order. Target 10 must not overwrite the record just added at that number.
    updates[1].record = Described(40, 1, 1, 2);
    updates[1].target = 40;
    updates[2].record = Described(10, 1, 3, 4);
    updates[2].target = 10;
    ASSERT_TRUE(test::WriteFileBytes(UpdatePak(), update_test::UpdateIndex(updates)));

    ASSERT_TRUE(Patch());
    const std::string after = update_test::ReadAll(InstalledPak());
    ASSERT_EQ(after.size(), before.size() + 40);
    // Records 0 to 2 end at 136 + 60 = 196. Record 3 fills 196 to 215, and the next check covers
    // records 4 to 9 behind it.
    EXPECT_EQ(after.substr(0, 136 + 3 * 20), before.substr(0, 136 + 3 * 20));
    EXPECT_EQ(after.substr(136 + 4 * 20, 6 * 20), before.substr(136 + 4 * 20, 6 * 20));
    const std::vector<Record> patched = update_test::ParseInstalledIndex(after);
    // The length and the extra fields come from the update, but its offset, 77 here, is replaced
    // by 0xFFFFFFFF.
    EXPECT_TRUE(SameRecord(patched[3], Described(3, 1, 0xFFFFFFFFu, 55)));
    EXPECT_TRUE(SameRecord(patched[10], Described(40, 1, 0xFFFFFFFFu, 2)));
    EXPECT_TRUE(SameRecord(patched[11], Described(10, 1, 0xFFFFFFFFu, 4)));
}

TEST_F(PatchTest, UpdateIndexesOfFourGiBOrMoreAreRefusedWithTheirLine) {
    // Sparse files: the sizes are set, not written. Refused before a byte of them is read: a
    // 32-bit build could not hold one, and its records could not point beyond 4 GiB.
    struct Case {
        const char* what;
        bool merge;
        bool installed; // installed files exist
        uint64_t size;
    };
    // Cut to 32 bits, these sizes would be 200, 0 and 20. The first would even pass for a header
    // with three records, so the size has to be compared in 64 bits.
    const Case cases[] = {
        {"patch without an installed index", false, false, (1ull << 32) + 200},
        {"patch without an installed index, exactly 4 GiB", false, false, 1ull << 32},
        {"patch of an installed index", false, true, (1ull << 32) + 20},
        {"login.dat merge", true, true, (1ull << 32) + 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring update = c.merge ? UpdateIndex() : UpdatePak();
        const std::wstring installed = c.merge ? InstalledIndex() : InstalledPak();
        DeleteFileW(installed.c_str());
        // Install writes the "login.dat" pair; for a patch its index is then copied to the name
        // the patch works on.
        if (c.installed)
            Install({10, 10});
        if (c.installed && !c.merge) {
            ASSERT_TRUE(CopyFileW(InstalledIndex().c_str(), InstalledPak().c_str(), FALSE));
        }
        const std::string before = update_test::ReadAll(installed);
        // Starts as a valid index of only a header, so its size is the one thing that can make it
        // be refused.
        ASSERT_TRUE(test::WriteFileBytes(update, update_test::UpdateIndex({})));
        HANDLE file = CreateFileW(update.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(c.size);
        ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        CloseHandle(file);

        update_test::RunLogCapture log;
        EXPECT_FALSE(c.merge ? Merge() : Patch());
        // Removed before the checks, so the huge file does not stay on the disk for the next
        // round.
        DeleteFileW(update.c_str());
        EXPECT_EQ(log.LinesWith("): " + test::Narrow(update) + " file of " +
                                std::to_string(c.size) +
                                " bytes is too large, 4 GiB or more, not installed!"),
                  1)
            << log.Text();
        EXPECT_EQ(test::FileExists(installed), c.installed);
        EXPECT_TRUE(update_test::ReadAll(installed) == before);
        EXPECT_FALSE(test::FileExists(installed + L".undo"));
    }
}

// The stages build on each other: each one supplies what the stage before lacked, so a different
// fault causes each failure. Both short files are below the 136 bytes of a header.
TEST_F(PatchTest, MissingOrShortIndexesFail) {
    EXPECT_FALSE(Patch()); // neither exists
    ASSERT_TRUE(test::WriteFileBytes(InstalledPak(), update_test::InstalledIndex({})));
    EXPECT_FALSE(Patch()); // no update index
    ASSERT_TRUE(test::WriteFileBytes(UpdatePak(), std::string(50, 'u')));
    EXPECT_FALSE(Patch());
    ASSERT_TRUE(test::WriteFileBytes(UpdatePak(), update_test::UpdateIndex({})));
    ASSERT_TRUE(test::WriteFileBytes(InstalledPak(), std::string(10, 'i')));
    EXPECT_FALSE(Patch());
    EXPECT_EQ(update_test::ReadAll(InstalledPak()), std::string(10, 'i'));
}

} // namespace

namespace {

// An update step applied again before the launcher recorded it (killed, or a later package of
// the step failed) ends as if applied once; once recorded (committed), the same files apply as a
// new step. Each kind of index, with and without installed files.
struct ReapplyCase {
    // Also ends the name of the generated test, so it may hold only letters, digits and
    // underscores, and no two cases may share one.
    const char* name;
    bool login;        // login.dat merge, else an index patch
    bool installed;    // installed files exist before the step
};

// GoogleTest finds this by argument type and uses it in its messages; without it the struct would
// be printed as raw bytes.
void PrintTo(const ReapplyCase& c, std::ostream* os) { *os << c.name; }

class ApplyingAStepAgain : public MergeTest, public ::testing::WithParamInterface<ReapplyCase> {
protected:
    // Both kinds work on the "login.dat" index, so the same helpers and checks serve them. For a
    // patch the data file plays no part and stays as it is.
    bool Apply() {
        return GetParam().login
                   ? Merge()
                   : PatchIndexFile(wxString(UpdateIndex()), wxString(InstalledIndex()));
    }
    // Index and data in one string, so that one comparison notices a change in either.
    std::string Files() const {
        return update_test::ReadAll(InstalledIndex()) + "|" + update_test::ReadAll(InstalledData());
    }
};

TEST_P(ApplyingAStepAgain, GivesTheFilesOfOneApplicationUntilTheStepIsRecorded) {
    if (GetParam().installed)
        Install({100, 50, 80});
    // Entry 1 grows (appended), entry 2 shrinks (in place), two new entries are added.
    Update({{1, 120}, {2, 30}, {7, 40}, {9, 10}});
    ASSERT_TRUE(Apply());
    // With installed files there are now five records: three old ones and the new entries 7 and 9.
    // Applying the step again without first undoing it would find targets 7 and 9 beyond the last
    // record and append them once more.
    const std::string once = Files();
    ASSERT_TRUE(Apply());
    EXPECT_TRUE(Files() == once) << "applied again before the step was recorded";
    ASSERT_TRUE(Apply());
    EXPECT_TRUE(Files() == once) << "applied a third time";

    // Committing removes what a roll-back would need, and with it the sign that the step was
    // already applied.
    EXPECT_TRUE(CommitDataMerge(wxString(InstalledIndex())));
    EXPECT_FALSE(test::FileExists(InstalledIndex() + L".undo"));
    EXPECT_FALSE(test::FileExists(InstalledIndex() + L".prev"));
    // Now the new entries are appended a second time: five records become seven. In the fresh
    // cases the first application copied four records, and targets 7 and 9 make them six.
    ASSERT_TRUE(Apply());
    // Recorded: the same files are a step of their own, whose new records come once more.
    EXPECT_GT(Records().size(), update_test::ParseInstalledIndex(once.substr(0, once.find('|'))).size());
}

TEST_P(ApplyingAStepAgain, RolledBackLeavesTheFilesFromBefore) {
    // As the launcher's start does for a step it did not record.
    if (GetParam().installed)
        Install({100, 50, 80});
    // Noted separately from the contents, because a roll-back of a fresh install has to remove the
    // files it created and not leave empty ones.
    const bool hadIndex = test::FileExists(InstalledIndex());
    const bool hadData = test::FileExists(InstalledData());
    const std::string before = Files();
    Update({{1, 120}, {2, 30}, {7, 40}, {9, 10}});
    ASSERT_TRUE(Apply());
    // Without a real change here, the comparison after the roll-back would prove nothing.
    ASSERT_FALSE(Files() == before);

    ASSERT_TRUE(RollBackDataMerge(wxString(InstalledIndex())));
    EXPECT_EQ(test::FileExists(InstalledIndex()), hadIndex);
    EXPECT_EQ(test::FileExists(InstalledData()), hadData);
    EXPECT_TRUE(Files() == before);
    EXPECT_FALSE(test::FileExists(InstalledIndex() + L".undo"));
    EXPECT_FALSE(test::FileExists(InstalledIndex() + L".prev"));
    // Nothing left to undo: a second roll-back changes nothing.
    ASSERT_TRUE(RollBackDataMerge(wxString(InstalledIndex())));
    EXPECT_TRUE(Files() == before);
}

// Both kinds of step, each with and without installed files, run through both tests. The last
// argument makes names that end in the case, such as "/loginMerge", in place of a number.
INSTANTIATE_TEST_SUITE_P(
    MergeTest, ApplyingAStepAgain,
    ::testing::Values(ReapplyCase{"loginMerge", true, true},
                      ReapplyCase{"loginFreshInstall", true, false},
                      ReapplyCase{"indexPatch", false, true},
                      ReapplyCase{"indexPatchFresh", false, false}),
    [](const ::testing::TestParamInfo<ReapplyCase>& info) { return std::string(info.param.name); });

} // namespace
