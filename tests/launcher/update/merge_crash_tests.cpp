// A merge killed half-way: whatever moment the process ends at, every installed index record
// points at complete bytes of its entry, old or new, and merging again finishes the update. A
// merge ended at any one of its writes, and a roll-back ended at any one of its own, is rolled
// back to exactly the files from before, even when the update's data is gone by then.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/launcher/update/update_test_support.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <string>
#include <vector>

using update_test::Record;
using update_test::UpdateRecord;

namespace {

// Installed entry i of n: version 0. The update changes every entry: kind 0 rewrites it shorter
// (in place), kind 1 longer (appended), kind 2 with the same length (in place), and kind 3 adds a
// new entry n + i instead.
uint32_t Kind(uint32_t i) {
    return i % 4;
}
uint32_t OldLength(uint32_t entry) {
    return 40 + (entry * 7919) % 81;
}
uint32_t NewLength(uint32_t entry, uint32_t n) {
    if (entry >= n)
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
bool RewrittenInPlace(uint32_t entry, uint32_t n) {
    return entry < n && (Kind(entry) == 0 || Kind(entry) == 2);
}
std::string Bytes(uint32_t entry, uint32_t version, uint32_t length) {
    return update_test::Pattern(length, entry * 4 + version);
}

Record Described(uint32_t entry, uint32_t version, uint32_t offset, uint32_t length) {
    return Record{offset, length, static_cast<uint16_t>(version), 0x5A5A, entry, ~entry};
}

enum class State { Old, Mixed, New };

// What merge_probe did: its exit code and the writes it counted.
struct ProbeRun {
    DWORD exitCode = 0;
    long writes = -1;
};

// The installed files of n entries ("orig", copied to "game" for each run) and an update of them
// ("upd"), and merge_probe runs on them. The update names its records in index order with the new
// ones last (merged streaming), or with the new ones among the others (merged through an image of
// the installed index).
class MergeFiles {
protected:
    void Prepare(uint32_t n, bool streamed) {
        n_ = n;
        for (const wchar_t* sub : {L"orig", L"game", L"upd"})
            ASSERT_TRUE(CreateDirectoryW((dir_ / sub).c_str(), nullptr));
        std::string data;
        std::vector<Record> installed;
        for (uint32_t i = 0; i < n; ++i) {
            installed.push_back(Described(i, 0, static_cast<uint32_t>(data.size()), OldLength(i)));
            data += Bytes(i, 0, OldLength(i));
        }
        originalDataSize_ = data.size();
        ASSERT_TRUE(test::WriteFileBytes(dir_ / L"orig\\login.dat", data));
        ASSERT_TRUE(test::WriteFileBytes(dir_ / L"orig\\login.dat.i",
                                         update_test::InstalledIndex(installed)));

        std::vector<uint32_t> entries;
        for (uint32_t i = 0; i < n; ++i)
            entries.push_back(Kind(i) == 3 ? n + i : i);
        if (streamed)
            std::stable_partition(entries.begin(), entries.end(),
                                  [n](uint32_t entry) { return entry < n; });
        std::string updateData;
        std::vector<UpdateRecord> update;
        for (const uint32_t entry : entries) {
            UpdateRecord record;
            record.record =
                Described(entry, 1, static_cast<uint32_t>(updateData.size()), NewLength(entry, n));
            record.target = entry;
            update.push_back(record);
            updateData += Bytes(entry, 1, NewLength(entry, n));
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

    // Runs merge_probe with arguments until it ends: at its stopAt-th write (0: never), or
    // killAfterMs after its run began (never when negative). The probe's first line tells that it
    // reached its own code: one that ended without it never did, which Wine on a loaded machine has
    // been seen to do once in thousands of starts, and it is started once more; so is one whose
    // start failed outright (error 1359 from Wine, seen as rarely). Its output after that line goes
    // to *output; the time from the start of the run to the end of the process.
    DWORD RunProbeProcess(const std::wstring& arguments, long stopAt, int killAfterMs,
                          DWORD* exitCode, std::string* output = nullptr) {
        static const std::string kFirstLine = "merge_probe"; // and the end of the line
        const std::wstring eventName =
            L"merge_probe_started_" + std::to_wstring(GetCurrentProcessId());
        for (int start = 1; start <= 2; ++start) {
            HANDLE started = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
            test::ChildProcess probe;
            if (!probe.Start(test::BuildFile(L"tests\\launcher\\update\\merge_probe.exe"),
                             arguments + L" " + eventName + L" " + std::to_wstring(stopAt))) {
                const DWORD error = GetLastError();
                CloseHandle(started);
                if (start < 2) {
                    printf("merge_probe could not be started (error %lu); started again\n",
                           static_cast<unsigned long>(error));
                    continue;
                }
                ADD_FAILURE() << "merge_probe could not be started (error " << error << ")";
                return 0;
            }
            // The run began, or the process ended without beginning it.
            const HANDLE either[] = {started, probe.handle()};
            EXPECT_NE(WaitForMultipleObjects(2, either, FALSE, 60000), WAIT_TIMEOUT)
                << "the merge did not start";
            const DWORD begin = GetTickCount();
            if (killAfterMs >= 0 && WaitForSingleObject(started, 0) == WAIT_OBJECT_0) {
                Sleep(static_cast<DWORD>(killAfterMs));
                TerminateProcess(probe.handle(), 99);
            }
            EXPECT_TRUE(probe.Wait(60000, exitCode)) << "the probe did not end";
            const DWORD took = GetTickCount() - begin;
            CloseHandle(started);
            const std::string& printed = probe.output();
            if (printed.compare(0, kFirstLine.size(), kFirstLine) == 0) {
                if (output != nullptr)
                    *output = printed.substr(std::min(printed.find('\n'), printed.size()));
                return took;
            }
            printf("merge_probe ended with code %lu before its own code ran%s\n",
                   static_cast<unsigned long>(*exitCode), start == 1 ? "; started again" : "");
        }
        ADD_FAILURE() << "merge_probe never reached its own code";
        return 0;
    }

    // Starts a merge and kills it killAfterMs after it has begun (never when negative). The time
    // from the start of the merge to the end of the process, when it ended by itself.
    DWORD RunMerge(int killAfterMs, DWORD* exitCode) {
        return RunProbeProcess(L"\"" + (dir_ / L"upd\\login.dat.i") + L"\" \"" +
                                   (dir_ / L"game\\login.dat.i") + L"\"",
                               0, killAfterMs, exitCode);
    }

    // One merge_probe run, the merge of the update (rollBack: the roll-back of the installed
    // index), ended at its stopAt-th write (0: never).
    ProbeRun RunProbe(bool rollBack, long stopAt = 0) {
        const std::wstring installed = L"\"" + (dir_ / L"game\\login.dat.i") + L"\"";
        ProbeRun run;
        std::string output;
        RunProbeProcess((rollBack ? L"--roll-back" : L"\"" + (dir_ / L"upd\\login.dat.i") + L"\"") +
                            L" " + installed,
                        stopAt, -1, &run.exitCode, &output);
        double ms = 0;
        if (std::sscanf(output.c_str(), "%lf %ld", &ms, &run.writes) != 2)
            run.writes = -1;
        return run;
    }

    std::string InstalledFiles() const {
        return update_test::ReadAll(dir_ / L"game\\login.dat.i") + "|" +
               update_test::ReadAll(dir_ / L"game\\login.dat");
    }
    std::string OriginalFiles() const {
        return update_test::ReadAll(dir_ / L"orig\\login.dat.i") + "|" +
               update_test::ReadAll(dir_ / L"orig\\login.dat");
    }
    // Nothing of an undo stays once it is done.
    void ExpectNoUndoLeft() const {
        for (const wchar_t* left :
             {L"game\\login.dat.i.undo", L"game\\login.dat.i.undo.new", L"game\\login.dat.i.prev",
              L"game\\login.dat.i.new", L"game\\login.dat.new"})
            EXPECT_FALSE(test::FileExists(dir_ / left)) << test::Narrow(left);
    }

    // Checks every installed record and tells which index is installed. Between the two renames
    // of the index's replacement, the previous index is the one the undo puts back.
    State Check() {
        const std::string data = update_test::ReadAll(dir_ / L"game\\login.dat");
        std::wstring index = dir_ / L"game\\login.dat.i";
        if (!test::FileExists(index))
            index += L".prev";
        const std::vector<Record> records =
            update_test::ParseInstalledIndex(update_test::ReadAll(index));
        const bool newIndex = records.size() == n_ + n_ / 4;
        EXPECT_TRUE(newIndex || records.size() == n_) << records.size();
        EXPECT_GE(data.size(), originalDataSize_);
        bool mixed = data.size() != originalDataSize_;
        uint32_t added = 0;
        for (size_t number = 0; number < records.size(); ++number) {
            const Record& record = records[number];
            const uint32_t entry =
                number < n_ ? static_cast<uint32_t>(number) : n_ + 4 * added++ + 3;
            if (uint64_t{record.offset} + record.length > data.size()) {
                ADD_FAILURE() << "record " << number << " points past the end of the data file";
                return State::Old;
            }
            const std::string bytes = data.substr(record.offset, record.length);
            const uint32_t newLength = NewLength(entry, n_);
            const bool isNew = record.length == newLength && record.extra1 == 1 &&
                               record.extra3 == entry && bytes == Bytes(entry, 1, newLength);
            const bool untouched = number < n_ && Kind(entry) == 3;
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
            const std::string fresh = Bytes(entry, 1, newLength);
            size_t written = 0;
            while (written < fresh.size() && bytes[written] == fresh[written])
                ++written;
            if (!RewrittenInPlace(entry, n_) ||
                bytes.compare(written, std::string::npos, old, written, std::string::npos) != 0) {
                ADD_FAILURE() << "record " << number << " points at bytes of neither version";
                return State::Old;
            }
            mixed = true;
        }
        return newIndex ? State::New : mixed ? State::Mixed : State::Old;
    }

    test::TempDir dir_;
    uint32_t n_ = 0;
    size_t originalDataSize_ = 0;
};

class MergeCrashTest : public MergeFiles, public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { Prepare(200000, GetParam()); }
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

// Few enough entries to end the merge at every one of its writes, on several data pages.
class MergeEndedAtEachWrite : public MergeFiles, public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { Prepare(3000, GetParam()); }

    // The update's data made unreadable, as a removed temporary folder or a failing disk leaves
    // it: only the undo can put the files back.
    void HideUpdateData(bool hide) {
        const std::wstring data = dir_ / L"upd\\login.dat";
        const std::wstring hidden = dir_ / L"upd\\login.dat.hidden";
        ASSERT_TRUE(hide ? MoveFileW(data.c_str(), hidden.c_str())
                         : MoveFileW(hidden.c_str(), data.c_str()));
    }
};

TEST_P(MergeEndedAtEachWrite, IsRolledBackToTheOldFilesAndMergesAgainToTheNewOnes) {
    RestoreInstalledFiles();
    const ProbeRun whole = RunProbe(false);
    ASSERT_EQ(whole.exitCode, 0u);
    ASSERT_GT(whole.writes, 5) << "the probe did not see the merge's writes";
    ASSERT_EQ(Check(), State::New);
    const std::string merged = InstalledFiles();
    const std::string original = OriginalFiles();

    int mixed = 0;
    for (long stopAt = 1; stopAt <= whole.writes; ++stopAt) {
        SCOPED_TRACE("ended at write " + std::to_string(stopAt) + " of " +
                     std::to_string(whole.writes));
        RestoreInstalledFiles();
        ASSERT_EQ(RunProbe(false, stopAt).exitCode, 99u) << "the merge did not end there";
        const State state = Check();
        if (HasFailure())
            return;
        mixed += state == State::Mixed;

        // The launcher's next start rolls the step back, or it applies the same update again
        // while its data can no longer be read: either way the files are the old ones, byte for
        // byte (compared as truth values: they are large).
        if (stopAt % 2 == 0) {
            EXPECT_EQ(RunProbe(true).exitCode, 0u) << "rolling back";
        } else {
            HideUpdateData(true);
            EXPECT_EQ(RunProbe(false).exitCode, 1u) << "merging without the update's data";
            HideUpdateData(false);
        }
        EXPECT_TRUE(InstalledFiles() == original) << "the files after rolling back";
        ExpectNoUndoLeft();

        // With its data, the update merges again to the files of one merge.
        EXPECT_EQ(RunProbe(false).exitCode, 0u);
        EXPECT_TRUE(InstalledFiles() == merged) << "the files after merging again";
        if (HasFailure())
            return;
    }
    EXPECT_GE(mixed, 1) << "no write ended the merge with the data partly written";
}

TEST_P(MergeEndedAtEachWrite, ARollBackEndedAtEachWriteIsFinishedByTheNext) {
    // The merge over, its step not recorded: the launcher's start rolls it back and is killed.
    RestoreInstalledFiles();
    ASSERT_EQ(RunProbe(false).exitCode, 0u);
    const ProbeRun whole = RunProbe(true);
    ASSERT_EQ(whole.exitCode, 0u);
    ASSERT_GT(whole.writes, 3) << "the probe did not see the roll-back's writes";
    const std::string original = OriginalFiles();
    ASSERT_TRUE(InstalledFiles() == original);

    for (long stopAt = 1; stopAt <= whole.writes; ++stopAt) {
        SCOPED_TRACE("ended at write " + std::to_string(stopAt) + " of " +
                     std::to_string(whole.writes));
        RestoreInstalledFiles();
        ASSERT_EQ(RunProbe(false).exitCode, 0u);
        ASSERT_EQ(RunProbe(true, stopAt).exitCode, 99u) << "the roll-back did not end there";
        EXPECT_EQ(RunProbe(true).exitCode, 0u) << "rolling back again";
        EXPECT_TRUE(InstalledFiles() == original) << "the files after rolling back again";
        ExpectNoUndoLeft();
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Merge, MergeEndedAtEachWrite, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Streamed" : "ThroughTheImage";
                         });

} // namespace
