// The merge journal: noted on disk before a merge begins, or the merge does not begin; at start,
// the merges of a step that was recorded are let go and those of a step that was not are rolled
// back. The full-disk case runs from on_full_disk.sh, on a small filesystem it mounts.
#include <gtest/gtest.h>

#include "launcher/update/data_merge.h"
#include "launcher/update/merge_journal.h"
#include "tests/launcher/update/update_test_support.h"
#include "tests/support/test_support.h"

#include <wx/init.h>

#include <cstdlib>
#include <string>
#include <vector>

using update_test::Record;
using update_test::UpdateRecord;

namespace {

const char kVersionsBefore[] = "1.0.1\t7";
const char kVersionsAfter[] = "1.0.2\t7";

class MergeJournalTest : public ::testing::Test {
protected:
    std::wstring Journal() const { return dir_ / L"merge.journal"; }
    std::wstring Index() const { return dir_ / L"game\\login.dat.i"; }
    std::string Files() const {
        return update_test::ReadAll(Index()) + "|" +
               update_test::ReadAll(dir_ / L"game\\login.dat");
    }

    // Installed files of two entries and an update that rewrites the first in place and appends
    // a third, merged; its undo kept as for a step not recorded yet. *before: the files before.
    void Merge(std::string* before) {
        CreateDirectoryW((dir_ / L"game").c_str(), nullptr);
        CreateDirectoryW((dir_ / L"upd").c_str(), nullptr);
        ASSERT_TRUE(test::WriteFileBytes(dir_ / L"game\\login.dat", std::string(40, 'o')));
        ASSERT_TRUE(test::WriteFileBytes(
            Index(),
            update_test::InstalledIndex({Record{0, 20, 0, 0, 0, 0}, Record{20, 20, 0, 0, 1, 0}})));
        std::vector<UpdateRecord> update(2);
        update[0].record = Record{0, 10, 1, 0, 0, 0};
        update[0].target = 0;
        update[1].record = Record{10, 5, 1, 0, 2, 0};
        update[1].target = 9;
        ASSERT_TRUE(test::WriteFileBytes(dir_ / L"upd\\login.dat", std::string(15, 'n')));
        ASSERT_TRUE(
            test::WriteFileBytes(dir_ / L"upd\\login.dat.i", update_test::UpdateIndex(update)));
        *before = Files();
        ASSERT_TRUE(merge_journal::Note(wxString(Journal()), kVersionsBefore, wxString(Index())));
        ASSERT_TRUE(MergeDataFiles(wxString(dir_ / L"upd\\login.dat.i"), wxString(Index())));
        ASSERT_FALSE(Files() == *before);
        ASSERT_TRUE(test::FileExists(Index() + L".undo"));
    }

    wxInitializer wx_;
    test::TempDir dir_;
};

TEST_F(MergeJournalTest, NotesFollowTheVersionsOfTheStepTheyBelongTo) {
    ASSERT_TRUE(merge_journal::Note(wxString(Journal()), kVersionsBefore, "C:\\game\\login.dat.i"));
    ASSERT_TRUE(merge_journal::Note(wxString(Journal()), kVersionsBefore, "C:\\game\\a.pak.i"));
    EXPECT_EQ(update_test::ReadAll(Journal()),
              std::string(kVersionsBefore) + "\nC:\\game\\login.dat.i\nC:\\game\\a.pak.i\n");
}

TEST_F(MergeJournalTest, AJournalThatCannotBeWrittenStopsTheMergeWithItsLine) {
    ASSERT_TRUE(CreateDirectoryW(Journal().c_str(), nullptr)); // in the journal's way
    update_test::RunLogCapture log;
    EXPECT_FALSE(merge_journal::Note(wxString(Journal()), kVersionsBefore, wxString(Index())));
    EXPECT_EQ(log.LinesWith("): " + test::Narrow(Journal()) + " cannot be written because "), 1)
        << log.Text();
}

TEST_F(MergeJournalTest, AtStartAStepNotRecordedIsRolledBackAndARecordedOneLetGo) {
    struct Case {
        const char* what;
        const char* versionsAtStart;
        bool rolledBack;
    };
    const Case cases[] = {
        {"the step was not recorded", kVersionsBefore, true},
        {"the step was recorded", kVersionsAfter, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before;
        Merge(&before);
        const std::string merged = Files();
        merge_journal::Settle(wxString(Journal()), c.versionsAtStart);
        EXPECT_TRUE(Files() == (c.rolledBack ? before : merged));
        EXPECT_FALSE(test::FileExists(Index() + L".undo"));
        EXPECT_FALSE(test::FileExists(Index() + L".prev"));
        EXPECT_FALSE(test::FileExists(Journal()));
    }
}

TEST_F(MergeJournalTest, ANoteAfterARecordedStepLetsThatStepsMergesGoFirst) {
    std::string before;
    Merge(&before);
    const std::string merged = Files();
    // The step was recorded, but the launcher ended before it let the merges go.
    ASSERT_TRUE(merge_journal::Note(wxString(Journal()), kVersionsAfter, "C:\\game\\a.pak.i"));
    EXPECT_TRUE(Files() == merged);
    EXPECT_FALSE(test::FileExists(Index() + L".undo"));
    EXPECT_EQ(update_test::ReadAll(Journal()),
              std::string(kVersionsAfter) + "\nC:\\game\\a.pak.i\n");
}

// On a disk that fills up: the journal cannot take the note, and the merge must not begin.
class OnAFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        const wchar_t* dir = _wgetenv(L"LAUNCHER_TEST_FULL_DISK_DIR");
        if (dir == nullptr || *dir == L'\0')
            GTEST_SKIP() << "runs from on_full_disk.sh, on a small filesystem it mounts";
        dir_ = dir;
    }
    void TearDown() override {
        for (const wchar_t* name : {L"filler", L"merge.journal"})
            DeleteFileW((dir_ + name).c_str());
    }

    // Takes every free byte of the filesystem.
    void FillTheDisk() {
        HANDLE filler = CreateFileW((dir_ + L"filler").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(filler, INVALID_HANDLE_VALUE);
        const std::string block(64 * 1024, 'f');
        for (DWORD piece : {DWORD(64 * 1024), DWORD(4096), DWORD(1)}) {
            DWORD written = 0;
            while (WriteFile(filler, block.data(), piece, &written, nullptr) && written == piece) {
            }
        }
        CloseHandle(filler);
    }

    wxInitializer wx_;
    std::wstring dir_;
};

TEST_F(OnAFullDisk, AJournalNoteThatCannotBeWrittenStopsTheMergeWithItsLine) {
    FillTheDisk();
    const std::wstring journal = dir_ + L"merge.journal";
    update_test::RunLogCapture log;
    EXPECT_FALSE(merge_journal::Note(wxString(journal), kVersionsBefore, "C:\\game\\login.dat.i"));
    EXPECT_EQ(log.LinesWith("): " + test::Narrow(journal) + " cannot be written because "), 1)
        << log.Text();
}

} // namespace
