// Indexed data files: the update the tool plans for "login.dat" and what the launcher's merge
// (played with its own arithmetic) makes of it.
#include "tests/tools/publish/publish_fixture.h"
#include "tools/publish/index_pair.h"
#include "tools/publish/install_simulation.h"

#include <gtest/gtest.h>

namespace publish_test {
namespace {

using publish::PairPlan;

// Checks how an index file (".i") and its data file are published: how PlanPairUpdate chooses
// between an update, a full replacement and no change, and what the merge then makes of the
// installed pair. PlanCases supplies the pairs before and after; UpdateData collects the planned
// bytes, Merge installs them and CompareWithWanted holds the result against the target. The later
// tests take index checks, pair comparison and the text form of shared groups on their own.
DataEntry Entry(const std::string& bytes, uint32_t extra3 = 0) {
    DataEntry entry;
    entry.bytes = bytes;
    entry.extra3 = extra3;
    return entry;
}

struct PlanCase {
    const char* what;
    IndexedData before;
    IndexedData after;
    PairPlan plan;
    uint64_t records; // records of the update, for PairPlan::Update
    size_t changedBytes; // the changed records' bytes: all the update data may carry
};

// The pair with its data file cut to size bytes.
IndexedData Cut(IndexedData pair, size_t size) {
    // The index is left alone, so its records can now point past the data: 20 bytes cut to 15
    // leave a record at offset 10 with length 10 five bytes short.
    pair.data.resize(size);
    return pair;
}

// A long record's bytes with one of them changed.
DataEntry Changed(DataEntry entry, size_t at) {
    // XOR with a value other than zero changes the byte whatever it was, so the record differs
    // while its length stays. at must lie inside the record.
    entry.bytes[at] ^= 0x55;
    return entry;
}

std::vector<PlanCase> PlanCases() {
    const DataEntry a = Entry("aaaaaaaaaa");
    const DataEntry b = Entry("bbbbbbbbbb");
    // Records longer than the pieces the tool reads files in (64 KiB).
    const DataEntry longA = Entry(NoiseBytes(150000, 1));
    // 70000 bytes run past the first piece of 65536, so a change at 69999, the last byte, lies in
    // the second piece. A comparison that stopped after one piece would call the records equal.
    const DataEntry longB = Entry(NoiseBytes(70000, 2));
    const DataEntry longC = Entry(NoiseBytes(90000, 3));
    // Sharing decides two of the cases. Both records use bytes 0 to 9: a rewrite of equal length
    // would go in place and change the other record too, so the pair is replaced. Twelve bytes do
    // not fit in ten, so they are appended at 10 and the shared bytes stay, which an update can
    // do. The byte limits count whole records, even for one changed byte: 70000 + 90000 = 160000.
    return {
        {"a record rewritten with as many bytes", MakeIndexedData({a, b}),
         MakeIndexedData({Entry("AAAAAAAAAA"), b}), PairPlan::Update, 1, 10},
        {"a record that shrinks", MakeIndexedData({a, b}), MakeIndexedData({Entry("AAAA"), b}),
         PairPlan::Update, 1, 4},
        {"a record that grows", MakeIndexedData({a, b}),
         MakeIndexedData({Entry("AAAAAAAAAAAAAAAAAAAA"), b}), PairPlan::Update, 1, 20},
        {"new records", MakeIndexedData({a, b}),
         MakeIndexedData({a, b, Entry("ccc"), Entry("dddd")}), PairPlan::Update, 2, 7},
        {"a changed field with the same bytes", MakeIndexedData({a, b}),
         MakeIndexedData({Entry("aaaaaaaaaa", 7), b}), PairPlan::Update, 1, 10},
        {"the same records at other offsets", MakeIndexedData({a, b}),
         MakeIndexedDataAt({a, b}, {30, 0}, 50), PairPlan::Unchanged, 0, 0},
        {"a new header", MakeIndexedData({a, b}), MakeIndexedData({a, b}, 'X'), PairPlan::Replace,
         0, 0},
        {"a record fewer", MakeIndexedData({a, b}), MakeIndexedData({a}), PairPlan::Replace, 0, 0},
        {"bytes two records share, rewritten in place for one",
         MakeIndexedDataAt({a, a}, {0, 0}, 10), MakeIndexedData({Entry("AAAAAAAAAA"), a}),
         PairPlan::Replace, 0, 0},
        {"bytes two records share, one record growing", MakeIndexedDataAt({a, a}, {0, 0}, 10),
         MakeIndexedDataAt({Entry("AAAAAAAAAAAA"), a}, {10, 0}, 22), PairPlan::Update, 1, 12},
        {"an installed record beyond its data file", Cut(MakeIndexedData({a, b}), 15),
         MakeIndexedData({a, b}), PairPlan::Update, 1, 10},
        {"long records that differ only after their first piece",
         MakeIndexedData({longA, longB, longC}),
         MakeIndexedData({longA, Changed(longB, 69999), Changed(longC, 70000)}), PairPlan::Update,
         2, 160000},
        {"long records changed apart, one kept between them",
         MakeIndexedData({longA, longB, longC}),
         MakeIndexedData({Changed(longA, 100000), longB, Changed(longC, 5)}), PairPlan::Update, 2,
         240000},
        {"long records that keep their bytes at other offsets",
         MakeIndexedData({longA, longB, longC}),
         MakeIndexedDataAt({longA, longB, longC}, {160000, 0, 70000}, 310000), PairPlan::Unchanged,
         0, 0},
    };
}

// The update's data file as the package receives it.
std::string UpdateData(const publish::PairUpdate& update) {
    std::string bytes;
    std::string error;
    // The bytes arrive in pieces and are joined in the order of the calls; returning true accepts
    // a piece. The total is then held against updateDataSize, so that the size the plan announces
    // is the size the package gets.
    EXPECT_TRUE(publish::WriteUpdateData(
        update,
        [&](const char* piece, size_t count, std::string*) {
            bytes.append(piece, count);
            return true;
        },
        &error))
        << error;
    EXPECT_EQ(bytes.size(), update.updateDataSize);
    return bytes;
}

// Three copies of the pair live under dir_: old is what the plan reads, game is what the merge
// changes, wanted is the target. Keeping old apart from game leaves the plan's input as it was.
class PairUpdateTest : public ::testing::Test {
protected:
    // Merges the update into the installed pair as the launcher does.
    void Merge(const publish::PairUpdate& update) {
        WriteFile(dir_ / "package/data/login.dat", UpdateData(update));
        WriteFile(dir_ / "package/data/login.dat.i", update.updateIndex);
        publish::SimulatedInstall install(dir_ / "game");
        std::string failure;
        ASSERT_TRUE(install.MergeDataFiles(dir_ / "package/data/login.dat.i",
                                           dir_ / "game/data/login.dat.i", &failure))
            << failure;
    }
    // An empty return means that the pairs are equal. Trouble in the comparison itself is reported
    // through error, which is checked here so that it cannot pass for equality.
    std::string CompareWithWanted() {
        std::string error;
        const std::string difference =
            publish::ComparePairs(dir_ / "game/data/login.dat.i", dir_ / "game/data/login.dat",
                                  dir_ / "wanted/login.dat.i", dir_ / "wanted/login.dat", &error);
        EXPECT_EQ(error, "");
        return difference;
    }

    TempDir dir_;
};

TEST_F(PairUpdateTest, TheMergeOfThePlannedUpdateGivesTheNewPairAlsoWhenRepeated) {
    // The cases share one folder, so each writes all three pairs afresh; otherwise it would start
    // from the pair that the case before had merged.
    for (const PlanCase& test : PlanCases()) {
        SCOPED_TRACE(test.what);
        WriteIndexedData(dir_ / "game/data/login.dat", test.before);
        WriteIndexedData(dir_ / "old/login.dat", test.before);
        WriteIndexedData(dir_ / "wanted/login.dat", test.after);
        publish::PairUpdate update;
        std::string reason;
        std::string error;
        const PairPlan plan = publish::PlanPairUpdate(
            dir_ / "old/login.dat.i", dir_ / "old/login.dat", dir_ / "wanted/login.dat.i",
            dir_ / "wanted/login.dat", {}, &update, &reason, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(plan, test.plan) << reason;
        if (plan == PairPlan::Replace) {
            EXPECT_NE(reason, "");
        }
        if (plan != PairPlan::Update)
            continue;
        EXPECT_EQ(update.records, test.records);
        // Only the changed records' bytes travel.
        EXPECT_LE(update.updateDataSize, test.changedBytes);
        Merge(update);
        EXPECT_EQ(CompareWithWanted(), "");
        // A retried step merges the same update again.
        const size_t records = ReadRecords(dir_ / "game/data/login.dat.i").size();
        Merge(update);
        EXPECT_EQ(CompareWithWanted(), "");
        EXPECT_EQ(ReadRecords(dir_ / "game/data/login.dat.i").size(), records);
    }
}

TEST_F(PairUpdateTest, RecordsThatKeepTheirBytesKeepTheirPlace) {
    const DataEntry a = Entry("aaaaaaaaaa");
    WriteIndexedData(dir_ / "old/login.dat", MakeIndexedData({a, Entry("bbbbbbbbbb")}));
    WriteIndexedData(dir_ / "game/data/login.dat", MakeIndexedData({a, Entry("bbbbbbbbbb")}));
    WriteIndexedData(dir_ / "wanted/login.dat",
                     MakeIndexedData({a, Entry("BBBBBB"), Entry("cccccccccccc")}));
    publish::PairUpdate update;
    std::string reason;
    std::string error;
    ASSERT_EQ(publish::PlanPairUpdate(dir_ / "old/login.dat.i", dir_ / "old/login.dat",
                                      dir_ / "wanted/login.dat.i", dir_ / "wanted/login.dat",
                                      {}, &update, &reason, &error),
              PairPlan::Update);
    // The first record does not travel. Six bytes fit in the ten at offset 10, so they go there
    // and bytes 16 to 19 fall out of use; the twelve bytes of the new record go to the end of the
    // 20-byte file.
    EXPECT_EQ(UpdateData(update), "BBBBBBcccccccccccc");
    Merge(update);
    const auto records = ReadRecords(dir_ / "game/data/login.dat.i");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].offset, 0u);
    EXPECT_EQ(records[1].offset, 10u); // written in place
    EXPECT_EQ(records[1].length, 6u);
    EXPECT_EQ(records[2].offset, 20u); // appended
}

TEST(IndexProblems, AreNamed) {
    TempDir dir;
    const IndexedData sound = MakeIndexedData({Entry("0123456789")});
    struct Case {
        const char* what;
        IndexedData pair;
        const char* problem; // a part of the message; empty: no problem
    };
    const Case cases[] = {
        {"a sound index", sound, ""},
        {"shorter than its header",
         {sound.data, std::string(100, 'H')},
         "shorter than the 136-byte header"},
        {"a partial record", {sound.data, sound.index + "xyz"}, "record size does not fit"},
        {"bytes beyond the data file", Cut(sound, 5), "beyond the end"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        WriteIndexedData(dir / "login.dat", test.pair);
        const std::string problem = publish::IndexProblem(dir / "login.dat.i", dir / "login.dat");
        // Handled apart, since a search for an empty string succeeds in any message.
        if (std::string(test.problem).empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(test.problem), std::string::npos) << problem;
        }
    }
}

TEST(PairComparison, LooksAtRecordsNotAtOffsets) {
    TempDir dir;
    const DataEntry a = Entry("aaaa");
    const DataEntry b = Entry("bbbbbb");
    WriteIndexedData(dir / "x/login.dat", MakeIndexedData({a, b}));
    struct Case {
        const char* what;
        IndexedData other;
        bool equal;
    };
    // In the moved pair, a lies at bytes 20 to 23 and b at 2 to 7 of 40; the gaps between them do
    // not count. A different field or header makes the pairs unequal even when the record bytes
    // agree.
    const Case cases[] = {
        {"the same", MakeIndexedData({a, b}), true},
        {"moved entries with unused bytes", MakeIndexedDataAt({a, b}, {20, 2}, 40), true},
        {"other bytes", MakeIndexedData({a, Entry("bbbbbB")}), false},
        {"another field", MakeIndexedData({a, Entry("bbbbbb", 1)}), false},
        {"another header", MakeIndexedData({a, b}, 'Z'), false},
        {"one record more", MakeIndexedData({a, b, a}), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        WriteIndexedData(dir / "y/login.dat", test.other);
        std::string error;
        const std::string difference =
            publish::ComparePairs(dir / "x/login.dat.i", dir / "x/login.dat", dir / "y/login.dat.i",
                                  dir / "y/login.dat", &error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(difference.empty(), test.equal) << difference;
    }
}

TEST(SharedGroupsNote, ReadsWhatItWroteAndRefusesDamage) {
    // 4294967295 is the largest 32-bit value and must survive the round trip; one more is refused
    // below.
    const std::map<std::string, publish::SharedGroups> pairs = {
        {"login.dat.i", {{0, 1}, {5, 9, 4294967295u}}}, {"data/more login.dat.i", {{2, 3}}}};
    std::map<std::string, publish::SharedGroups> read;
    std::string error;
    ASSERT_TRUE(publish::ParseSharedGroups(publish::SharedGroupsText(pairs), &read, &error))
        << error;
    EXPECT_EQ(read, pairs);
    // In order: no tab, a group of one number, a letter in place of a number, two spaces, a number
    // past 32 bits, no file name, a minus sign. The message must name the line.
    for (const char* damaged : {"login.dat.i\n", "login.dat.i\t7\n", "login.dat.i\t1 x\n",
                                "login.dat.i\t1  2\n", "login.dat.i\t1 4294967296\n",
                                "\t1 2\n", "login.dat.i\t-1 2\n"}) {
        EXPECT_FALSE(publish::ParseSharedGroups(damaged, &read, &error)) << damaged;
        EXPECT_NE(error.find("line 1"), std::string::npos) << damaged;
    }
}

} // namespace
} // namespace publish_test
