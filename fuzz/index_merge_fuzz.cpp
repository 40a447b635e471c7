// libFuzzer target for the data-file merge and the index patch (launcher/update/data_merge_core
// with index_merge) on files in memory: the product's own sequence of MergeDataFiles (load the
// installed index, open the update index, place every record, copy the bytes) and of
// PatchIndexFile, and the streamed merge against it. After a merge every record it placed lies
// inside the data file and reads the update's bytes, unless another record of the installed index
// already shared them; the data file grows by the appended bytes only, without gaps; records it did
// not name keep their bytes. Whether a merge ends or fails half-way, the bytes its undo file holds
// durably at that moment put the data file's old bytes back (launcher/update/merge_undo): saved as
// the merge goes (through the image), or all saved by the streamed check and sealed before the
// streamed merge writes.
//
// Input: an 8-byte head (the sizes of the installed index, the update index and the installed data
// file, 16 bits each, a byte of flags and a byte of buffer sizes), the three files in that order,
// then the update's data file. Flags: bit 0 runs the index patch instead of the merge; bits 1-3
// pick a file whose calls fail after the count in bits 4-7 (1-4 in that order, 5 the undo file).
// Buffer sizes, far below the product's so that every buffer boundary is reached: bits 0-1 records
// per read, bits 2-4 the read window, bits 5-7 the data page (powers of two).
#include "fuzz/support/check.h"
#include "fuzz/support/memory_file.h"
#include "rules/data_merge_core.h"
#include "rules/index_file.h"
#include "rules/merge_undo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Input {
    Bytes installedIndex;
    Bytes updateIndex;
    Bytes installedData;
    Bytes updateData;
    bool patch = false;
    unsigned failingFile = 0; // 1..4 in the order above, 5 the undo file; 0: none
    unsigned failAfter = 0;
    size_t recordsPerRead = 1;
    data_merge::BufferSizes sizes;
};

bool Split(const uint8_t* data, size_t size, Input* input) {
    if (size < 8)
        return false;
    const size_t sizes[3] = {static_cast<size_t>(data[0] | (data[1] << 8)),
                             static_cast<size_t>(data[2] | (data[3] << 8)),
                             static_cast<size_t>(data[4] | (data[5] << 8))};
    const uint8_t flags = data[6];
    input->patch = flags & 1;
    input->failingFile = (flags >> 1) & 7;
    input->failAfter = flags >> 4;
    const uint8_t buffers = data[7];
    input->recordsPerRead = 1 + (buffers & 3);
    input->sizes.recordsPerRead = input->recordsPerRead;
    input->sizes.readWindow = size_t{1} << ((buffers >> 2) & 7);
    input->sizes.dataPage = size_t{1} << ((buffers >> 5) & 7);
    input->sizes.cachedDataBytes = input->sizes.dataPage * 2;
    size_t at = 8;
    Bytes* files[3] = {&input->installedIndex, &input->updateIndex, &input->installedData};
    for (int i = 0; i < 3; ++i) {
        const size_t length = std::min(sizes[i], size - at);
        files[i]->assign(data + at, data + at + length);
        at += length;
    }
    input->updateData.assign(data + at, data + size);
    return true;
}

index_file::InstalledRecord InstalledRecordOf(const Bytes& image, uint64_t number) {
    return index_file::ReadInstalledRecord(
        image.data() + index_file::RecordPosition(number, index_file::kInstalledRecordSize));
}

void CheckUntouched(const Bytes& before, const Bytes& after, uint64_t count,
                    const std::set<uint64_t>& named) {
    FUZZ_CHECK(std::memcmp(before.data(), after.data(), index_file::kHeaderSize) == 0);
    for (uint64_t i = 0; i < count; ++i) {
        if (named.count(i) != 0)
            continue;
        const size_t at = index_file::RecordPosition(i, index_file::kInstalledRecordSize);
        FUZZ_CHECK(std::memcmp(before.data() + at, after.data() + at,
                               index_file::kInstalledRecordSize) == 0);
    }
}

// The undo file of a merge: its head (not looked at here), then what the merge saves behind it.
struct Undo {
    fuzz::MemoryFile file{Bytes(merge_undo::kHeadSize)};
    merge_undo::SavedBytesWriter saved{file, merge_undo::kHeadSize};
};

// What a power cut would leave of the undo file at this moment puts back the data file's bytes
// from before the merge, even where every write of the data file since reached the disk.
void CheckRollBack(const Undo& undo, const fuzz::MemoryFile& data, const Bytes& before) {
    fuzz::MemoryFile saved(undo.file.durableBytes());
    fuzz::MemoryFile restored(data.bytes());
    FUZZ_CHECK(merge_undo::RestoreSavedBytes(saved, saved.bytes().size(), before.size(),
                                             restored) == merge_undo::RestoreResult::Ok);
    FUZZ_CHECK(restored.bytes().size() >= before.size());
    FUZZ_CHECK(std::equal(before.begin(), before.end(), restored.bytes().begin()));
}

// As MergeDataFiles and PatchIndexFile start: the update index opened, the installed index loaded
// with room for every update record.
bool OpenAndLoad(data_merge::UpdateRecords& update, fuzz::MemoryFile& installedIndex,
                 data_merge::LoadedIndex* installed) {
    return update.Open() &&
           data_merge::LoadIndex(installedIndex, index_file::kInstalledRecordSize, installed,
                                 update.count() * index_file::kInstalledRecordSize);
}

void RunMerge(const Input& input, fuzz::MemoryFile& installedIndex, fuzz::MemoryFile& updateIndex,
              fuzz::MemoryFile& installedData, fuzz::MemoryFile& updateData, Undo& undo,
              bool failing) {
    data_merge::LoadedIndex installed;
    data_merge::UpdateRecords update(updateIndex, input.recordsPerRead);
    if (!OpenAndLoad(update, installedIndex, &installed))
        return;
    if (update.count() == 0)
        return;
    uint64_t updateDataSize = 0;
    uint64_t dataLength = 0;
    if (!updateData.Size(&updateDataSize) || !installedData.Size(&dataLength))
        return;
    const Bytes before = installed.image;
    const uint64_t installedCount = installed.count;
    std::vector<uint32_t> positions;
    if (data_merge::PlanMerge(update, updateDataSize, installed, dataLength, &positions) !=
        data_merge::PlanResult::Ok)
        return;
    const data_merge::CopyResult copied =
        data_merge::CopyUpdateBytes(update, updateData, updateDataSize, installedData, dataLength,
                                    positions, &undo.saved, input.sizes);
    CheckRollBack(undo, installedData, input.installedData);
    if (failing)
        return;
    FUZZ_CHECK(copied == data_merge::CopyResult::Ok);
    FUZZ_CHECK(positions.size() == update.count());

    // The update records again, straight from the file's bytes, and which installed record each
    // one ends up as.
    std::vector<index_file::UpdateRecord> records;
    std::vector<uint64_t> numbers;
    std::set<uint64_t> named;
    uint64_t appended = 0;
    for (uint64_t i = 0; i < update.count(); ++i) {
        records.push_back(index_file::ReadUpdateRecord(
            input.updateIndex.data() +
            index_file::RecordPosition(i, index_file::kUpdateRecordSize)));
        const uint64_t target = records.back().target;
        numbers.push_back(target < installedCount ? target : installedCount + appended++);
        named.insert(target < installedCount ? target : numbers.back());
    }
    FUZZ_CHECK(
        installed.image.size() ==
        index_file::RecordPosition(installedCount + appended, index_file::kInstalledRecordSize));
    CheckUntouched(before, installed.image, installedCount, named);

    // The data file: the old bytes, then the appended ones, no gap.
    const Bytes& data = installedData.bytes();
    FUZZ_CHECK(!installedData.leftGap());
    uint64_t end = dataLength;
    for (size_t i = 0; i < records.size(); ++i)
        end =
            std::max<uint64_t>(end, static_cast<uint64_t>(positions[i]) + records[i].record.length);
    FUZZ_CHECK(data.size() == end);

    // Which update record wrote each byte last.
    std::vector<long> lastWriter(data.size(), -1);
    for (size_t i = 0; i < records.size(); ++i) {
        for (uint32_t k = 0; k < records[i].record.length; ++k)
            lastWriter[positions[i] + k] = static_cast<long>(i);
    }
    // The update record that placed each named record last.
    std::vector<long> finalPlacement(installed.image.size(), -1);
    for (size_t i = 0; i < records.size(); ++i)
        finalPlacement[numbers[i]] = static_cast<long>(i);
    for (size_t i = 0; i < records.size(); ++i) {
        if (finalPlacement[numbers[i]] != static_cast<long>(i))
            continue;
        const index_file::InstalledRecord placed = InstalledRecordOf(installed.image, numbers[i]);
        const index_file::InstalledRecord& source = records[i].record;
        FUZZ_CHECK(placed.offset == positions[i] && placed.length == source.length &&
                   placed.extra1 == source.extra1 && placed.extra2 == source.extra2 &&
                   placed.extra3 == source.extra3 && placed.extra4 == source.extra4);
        FUZZ_CHECK(static_cast<uint64_t>(placed.offset) + placed.length <= data.size());
        bool overwritten = false;
        for (uint32_t k = 0; k < placed.length; ++k) {
            if (lastWriter[placed.offset + k] == static_cast<long>(i))
                continue;
            // Only bytes that installed records already shared may be written twice: bytes
            // appended by the merge belong to their record alone.
            FUZZ_CHECK(static_cast<uint64_t>(placed.offset) + k < dataLength);
            overwritten = true;
        }
        if (overwritten)
            continue;
        FUZZ_CHECK(placed.length == 0 ||
                   std::memcmp(data.data() + placed.offset, input.updateData.data() + source.offset,
                               placed.length) == 0);
    }
    // Bytes before the old end that no record was written to keep their values.
    for (uint64_t k = 0; k < dataLength; ++k) {
        if (lastWriter[k] < 0)
            FUZZ_CHECK(data[k] == input.installedData[k]);
    }
}

// Whether the update can be streamed: the installed records it names in increasing order, each
// once, and its new records after them.
bool InStreamOrder(const Bytes& updateIndex, uint64_t updateCount, uint64_t installedCount) {
    uint64_t lowest = 0;
    bool appending = false;
    for (uint64_t i = 0; i < updateCount; ++i) {
        const uint64_t target =
            index_file::ReadUpdateRecord(
                updateIndex.data() + index_file::RecordPosition(i, index_file::kUpdateRecordSize))
                .target;
        if (target >= installedCount) {
            appending = true;
        } else {
            if (appending || target < lowest)
                return false;
            lowest = target + 1;
        }
    }
    return true;
}

// The streamed merge gives the very files the merge through the image gives, and refuses what it
// refuses; or it finds the update out of order, which it then is. With a failing file it only
// has to end.
void CompareStreamedMerge(const Input& input) {
    fuzz::MemoryFile updateIndex(input.updateIndex);
    fuzz::MemoryFile updateData(input.updateData);
    data_merge::UpdateRecords update(updateIndex, input.recordsPerRead);
    if (!update.Open() || update.count() == 0 ||
        input.installedIndex.size() < index_file::kHeaderSize)
        return;
    const uint64_t installedCount =
        index_file::RecordCount(input.installedIndex.size(), index_file::kInstalledRecordSize);
    const uint64_t dataLength = input.installedData.size();
    const uint64_t updateDataSize = input.updateData.size();

    fuzz::MemoryFile streamIndex(input.installedIndex);
    fuzz::MemoryFile streamData(input.installedData);
    fuzz::MemoryFile newIndex;
    // As the launcher streams a merge: the check saves the pages the merge will overwrite, the
    // undo is sealed, and the merge writes without a journal.
    Undo streamUndo;
    data_merge::OverwrittenPageSaver saver(streamData, dataLength, streamUndo.saved,
                                           input.sizes.dataPage);
    const bool failing = input.failingFile >= 1 && input.failingFile <= 5;
    if (failing) {
        fuzz::MemoryFile* files[5] = {&streamIndex, &updateIndex, &streamData, &updateData,
                                      &streamUndo.file};
        files[input.failingFile - 1]->FailAfter(input.failAfter);
        if (data_merge::CheckStreamedMerge(update, streamIndex, installedCount, dataLength,
                                           updateDataSize, input.sizes,
                                           &saver) == data_merge::StreamCheck::Ok &&
            streamUndo.saved.Seal()) {
            (void)data_merge::StreamMerge(update, streamIndex, installedCount, updateData,
                                          updateDataSize, streamData, dataLength, newIndex,
                                          input.sizes);
            CheckRollBack(streamUndo, streamData, input.installedData);
        }
        return;
    }

    fuzz::MemoryFile imageIndex(input.installedIndex);
    fuzz::MemoryFile imageData(input.installedData);
    data_merge::LoadedIndex installed;
    FUZZ_CHECK(data_merge::LoadIndex(imageIndex, index_file::kInstalledRecordSize, &installed,
                                     update.count() * index_file::kInstalledRecordSize));
    FUZZ_CHECK(installed.count == installedCount);
    std::vector<uint32_t> positions;
    const data_merge::PlanResult planned =
        data_merge::PlanMerge(update, updateDataSize, installed, dataLength, &positions);
    const data_merge::StreamCheck checked = data_merge::CheckStreamedMerge(
        update, streamIndex, installedCount, dataLength, updateDataSize, input.sizes, &saver);
    const bool inOrder = InStreamOrder(input.updateIndex, update.count(), installedCount);
    if (checked == data_merge::StreamCheck::NotInOrder) {
        FUZZ_CHECK(!inOrder);
        return;
    }
    // A refusal comes at the first record that does not place, which both see alike: the records
    // before it are in order, those after it are not looked at.
    FUZZ_CHECK(inOrder || checked != data_merge::StreamCheck::Ok);
    FUZZ_CHECK((checked == data_merge::StreamCheck::Ok) == (planned == data_merge::PlanResult::Ok));
    FUZZ_CHECK((checked == data_merge::StreamCheck::OutsideUpdateData) ==
               (planned == data_merge::PlanResult::OutsideUpdateData));
    FUZZ_CHECK((checked == data_merge::StreamCheck::BeyondOffsetLimit) ==
               (planned == data_merge::PlanResult::BeyondOffsetLimit));
    if (planned != data_merge::PlanResult::Ok)
        return;
    FUZZ_CHECK(data_merge::CopyUpdateBytes(update, updateData, updateDataSize, imageData,
                                           dataLength, positions, nullptr,
                                           input.sizes) == data_merge::CopyResult::Ok);
    FUZZ_CHECK(streamUndo.saved.Seal());
    FUZZ_CHECK(data_merge::StreamMerge(update, streamIndex, installedCount, updateData,
                                       updateDataSize, streamData, dataLength, newIndex,
                                       input.sizes) == data_merge::StreamResult::Ok);
    FUZZ_CHECK(streamData.bytes() == imageData.bytes());
    FUZZ_CHECK(newIndex.bytes() == installed.image);
    CheckRollBack(streamUndo, streamData, input.installedData);
}

void RunPatch(const Input& input, fuzz::MemoryFile& installedIndex, fuzz::MemoryFile& updateIndex,
              bool failing) {
    data_merge::LoadedIndex installed;
    data_merge::UpdateRecords update(updateIndex, input.recordsPerRead);
    if (!OpenAndLoad(update, installedIndex, &installed))
        return;
    const Bytes before = installed.image;
    const data_merge::PatchResult result = data_merge::PatchRecords(update, installed);
    if (failing)
        return;
    FUZZ_CHECK(result == data_merge::PatchResult::Ok);
    std::set<uint64_t> named;
    uint64_t appended = 0;
    update.Rewind();
    for (uint64_t i = 0; i < update.count(); ++i) {
        index_file::UpdateRecord entry;
        FUZZ_CHECK(update.Next(&entry));
        const uint64_t number =
            entry.target < installed.count ? entry.target : installed.count + appended++;
        named.insert(number);
        FUZZ_CHECK(InstalledRecordOf(installed.image, number).offset == index_file::kNoOffset);
    }
    FUZZ_CHECK(
        installed.image.size() ==
        index_file::RecordPosition(installed.count + appended, index_file::kInstalledRecordSize));
    CheckUntouched(before, installed.image, installed.count, named);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input;
    if (!Split(data, size, &input))
        return 0;
    fuzz::MemoryFile installedIndex(input.installedIndex);
    fuzz::MemoryFile updateIndex(input.updateIndex);
    fuzz::MemoryFile installedData(input.installedData);
    fuzz::MemoryFile updateData(input.updateData);
    Undo undo;
    fuzz::MemoryFile* files[5] = {&installedIndex, &updateIndex, &installedData, &updateData,
                                  &undo.file};
    const bool failing = input.failingFile >= 1 && input.failingFile <= 5;
    if (failing)
        files[input.failingFile - 1]->FailAfter(input.failAfter);
    if (input.patch) {
        RunPatch(input, installedIndex, updateIndex, failing);
    } else {
        RunMerge(input, installedIndex, updateIndex, installedData, updateData, undo, failing);
        CompareStreamedMerge(input);
    }
    return 0;
}
