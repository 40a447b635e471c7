// A merge killed half-way: whatever moment the process ends at, every installed index record
// points at complete bytes of its entry, old or new, and merging again finishes the update.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/launcher/update/update_test_support.h"
#include "tests/support/test_support.h"

#include <string>
#include <vector>

using update_test::Record;
using update_test::UpdateRecord;

namespace {

constexpr uint32_t kEntries = 200000;

// Installed entry i: version 0. The update changes every entry: kind 0 rewrites it shorter (in
// place), kind 1 longer (appended), kind 2 with the same length (in place), and kind 3 adds a
// new entry kEntries + i instead.
uint32_t Kind(uint32_t i) {
    return i % 4;
}
uint32_t OldLength(uint32_t entry) {
    return 40 + (entry * 7919) % 81;
}
uint32_t NewLength(uint32_t entry) {
    if (entry >= kEntries)
        return 50;
    switch (Kind(entry)) {
    case 0:
        return OldLength(entry) - 10;
    case 1:
        return OldLength(entry) + 30;
    default:
        return OldLength(entry);
    }
}
bool RewrittenInPlace(uint32_t entry) {
    return entry < kEntries && (Kind(entry) == 0 || Kind(entry) == 2);
}
std::string Bytes(uint32_t entry, uint32_t version, uint32_t length) {
    return update_test::Pattern(length, entry * 4 + version);
}

Record Described(uint32_t entry, uint32_t version, uint32_t offset, uint32_t length) {
    return Record{offset, length, static_cast<uint16_t>(version), 0x5A5A, entry, ~entry};
}

enum class State { Old, Mixed, New };

// The update names its records in index order with the new ones last (merged streaming), or
// with the new ones among the others (merged through an image of the installed index).
class MergeCrashTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        for (const wchar_t* sub : {L"orig", L"game", L"upd"})
            ASSERT_TRUE(CreateDirectoryW((dir_ / sub).c_str(), nullptr));
        std::string data;
        std::vector<Record> installed;
        for (uint32_t i = 0; i < kEntries; ++i) {
            installed.push_back(Described(i, 0, static_cast<uint32_t>(data.size()), OldLength(i)));
            data += Bytes(i, 0, OldLength(i));
        }
        originalDataSize_ = data.size();
        ASSERT_TRUE(test::WriteFileBytes(dir_ / L"orig\\login.dat", data));
        ASSERT_TRUE(test::WriteFileBytes(dir_ / L"orig\\login.dat.i",
                                         update_test::InstalledIndex(installed)));

        std::vector<uint32_t> entries;
        for (uint32_t i = 0; i < kEntries; ++i)
            entries.push_back(Kind(i) == 3 ? kEntries + i : i);
        if (GetParam())
            std::stable_partition(entries.begin(), entries.end(),
                                  [](uint32_t entry) { return entry < kEntries; });
        std::string updateData;
        std::vector<UpdateRecord> update;
        for (const uint32_t entry : entries) {
            UpdateRecord record;
            record.record =
                Described(entry, 1, static_cast<uint32_t>(updateData.size()), NewLength(entry));
            record.target = entry;
            update.push_back(record);
            updateData += Bytes(entry, 1, NewLength(entry));
        }
        ASSERT_TRUE(test::WriteFileBytes(dir_ / L"upd\\login.dat", updateData));
        ASSERT_TRUE(
            test::WriteFileBytes(dir_ / L"upd\\login.dat.i", update_test::UpdateIndex(update)));
    }

    void RestoreInstalledFiles() {
        // What a merge keeps to undo itself belongs to the run before.
        for (const wchar_t* left :
             {L"game\\login.dat.i.undo", L"game\\login.dat.i.prev", L"game\\login.dat.i.new"})
            DeleteFileW((dir_ / left).c_str());
        ASSERT_TRUE(CopyFileW((dir_ / L"orig\\login.dat").c_str(),
                              (dir_ / L"game\\login.dat").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((dir_ / L"orig\\login.dat.i").c_str(),
                              (dir_ / L"game\\login.dat.i").c_str(), FALSE));
    }

    // Starts a merge and kills it killAfterMs after it has begun (never when negative). The time
    // from the start of the merge to the end of the process, when it ended by itself.
    DWORD RunMerge(int killAfterMs, DWORD* exitCode) {
        const std::wstring eventName =
            L"merge_probe_started_" + std::to_wstring(GetCurrentProcessId());
        HANDLE started = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        test::ChildProcess probe;
        const std::wstring arguments = L"\"" + (dir_ / L"upd\\login.dat.i") + L"\" \"" +
                                       (dir_ / L"game\\login.dat.i") + L"\" " + eventName;
        EXPECT_TRUE(
            probe.Start(test::BuildFile(L"tests\\launcher\\update\\merge_probe.exe"), arguments));
        EXPECT_EQ(WaitForSingleObject(started, 60000), WAIT_OBJECT_0) << "the merge did not start";
        const DWORD begin = GetTickCount();
        if (killAfterMs >= 0) {
            Sleep(static_cast<DWORD>(killAfterMs));
            TerminateProcess(probe.handle(), 99);
        }
        EXPECT_TRUE(probe.Wait(60000, exitCode)) << "the merge did not end";
        const DWORD took = GetTickCount() - begin;
        CloseHandle(started);
        return took;
    }

    // Checks every installed record and tells which index is installed.
    State Check() {
        const std::string data = update_test::ReadAll(dir_ / L"game\\login.dat");
        const std::vector<Record> records =
            update_test::ParseInstalledIndex(update_test::ReadAll(dir_ / L"game\\login.dat.i"));
        const bool newIndex = records.size() == kEntries + kEntries / 4;
        EXPECT_TRUE(newIndex || records.size() == kEntries) << records.size();
        EXPECT_GE(data.size(), originalDataSize_);
        bool mixed = data.size() != originalDataSize_;
        uint32_t added = 0;
        for (size_t number = 0; number < records.size(); ++number) {
            const Record& record = records[number];
            const uint32_t entry =
                number < kEntries ? static_cast<uint32_t>(number) : kEntries + 4 * added++ + 3;
            if (uint64_t{record.offset} + record.length > data.size()) {
                ADD_FAILURE() << "record " << number << " points past the end of the data file";
                return State::Old;
            }
            const std::string bytes = data.substr(record.offset, record.length);
            const bool isNew = record.length == NewLength(entry) && record.extra1 == 1 &&
                               record.extra3 == entry && bytes == Bytes(entry, 1, NewLength(entry));
            const bool untouched = number < kEntries && Kind(entry) == 3;
            const bool isOld = record.length == OldLength(entry) && record.extra1 == 0 &&
                               record.extra3 == entry && bytes == Bytes(entry, 0, OldLength(entry));
            if (newIndex) {
                if (untouched ? !isOld : !isNew) {
                    ADD_FAILURE() << "record " << number << " of the new index is not complete";
                    return State::New;
                }
                continue;
            }
            if (record.extra1 != 0 || record.length != OldLength(entry) || record.extra3 != entry) {
                ADD_FAILURE() << "record " << number << " of the old index was changed";
                return State::Old;
            }
            if (isOld)
                continue;
            const std::string old = Bytes(entry, 0, OldLength(entry));
            // Rewritten in place: the start of the new bytes over the old ones.
            const std::string fresh = Bytes(entry, 1, NewLength(entry));
            size_t written = 0;
            while (written < fresh.size() && bytes[written] == fresh[written])
                ++written;
            if (!RewrittenInPlace(entry) ||
                bytes.compare(written, std::string::npos, old, written, std::string::npos) != 0) {
                ADD_FAILURE() << "record " << number << " points at bytes of neither version";
                return State::Old;
            }
            mixed = true;
        }
        return newIndex ? State::New : mixed ? State::Mixed : State::Old;
    }

    test::TempDir dir_;
    size_t originalDataSize_ = 0;
};

TEST_P(MergeCrashTest, AKilledMergeLeavesCompleteRecordsAndMergingAgainFinishes) {
    RestoreInstalledFiles();
    DWORD exitCode = 0;
    const DWORD whole = RunMerge(-1, &exitCode);
    ASSERT_EQ(exitCode, 0u);
    ASSERT_EQ(Check(), State::New);
    const std::string mergedData = update_test::ReadAll(dir_ / L"game\\login.dat");
    const std::string mergedIndex = update_test::ReadAll(dir_ / L"game\\login.dat.i");

    int halfway = 0;
    const int kRuns = 10;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("kill run " + std::to_string(run));
        RestoreInstalledFiles();
        // Spread over the merge, most of them where the data is written.
        const int killAfter = static_cast<int>(whole * (0.2 + 0.75 * run / kRuns));
        RunMerge(killAfter, &exitCode);
        const State state = Check();
        if (HasFailure())
            return;
        halfway += state == State::Mixed;
        printf("kill after %d of %lu ms: %s\n", killAfter, static_cast<unsigned long>(whole),
               state == State::Old     ? "old index, data untouched"
               : state == State::Mixed ? "old index, data partly written"
                                       : "new index");

        // The step is applied again, as the launcher does when it was killed before recording
        // it, whether or not the merge was over: the merge first undoes what the killed one did,
        // so the files end exactly as after one merge (compared as truth values: they are large).
        RunMerge(-1, &exitCode);
        EXPECT_EQ(exitCode, 0u);
        EXPECT_EQ(Check(), State::New) << "merging again after the kill";
        EXPECT_TRUE(update_test::ReadAll(dir_ / L"game\\login.dat") == mergedData)
            << "data file after merging again";
        EXPECT_TRUE(update_test::ReadAll(dir_ / L"game\\login.dat.i") == mergedIndex)
            << "index after merging again";
    }
    EXPECT_GE(halfway, 1) << "no kill landed while the data was written";
}

INSTANTIATE_TEST_SUITE_P(Merge, MergeCrashTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Streamed" : "ThroughTheImage";
                         });

} // namespace
