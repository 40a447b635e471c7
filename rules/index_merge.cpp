// The arithmetic of bringing an update index into an installed index.
#include "rules/index_merge.h"

#include <algorithm>

namespace index_merge {

// Update records go in one at a time, each overwriting a record of the image or growing it by one.
// The data length and append count carry over between calls, so call order decides the offsets.
// MergePlacer takes each offset from PlaceRecord and touches the image only after Ok; IndexPatcher
// stores kNoOffset instead.
MergePlacer::MergePlacer(Bytes& image, uint64_t installedCount, uint64_t dataLength,
                         uint64_t updateDataSize)
    : image_(image), installedCount_(installedCount), dataLength_(dataLength),
      originalDataLength_(dataLength), updateDataSize_(updateDataSize) {}

PlaceResult MergePlacer::Place(const index_file::UpdateRecord& entry, uint32_t* position) {
    index_file::InstalledRecord record;
    uint64_t number = entry.target;
    PlaceResult result;
    if (entry.target < installedCount_) {
        const index_file::InstalledRecord old =
            index_file::ReadInstalledRecord(InstalledRecordBytes(image_, entry.target));
        // Allocated at the first replacement, so a merge that only appends needs no flags.
        if (placed_.empty())
            placed_.resize(static_cast<size_t>(installedCount_));
        // With 1000 data bytes, an 80-byte entry replacing a 50-byte record lands at 1000; a later
        // 60-byte entry for that target reuses 1000, because the flag raises the bound to 1080.
        result = PlaceRecord(&old, placed_[entry.target], entry, originalDataLength_,
                             updateDataSize_, &dataLength_, &record);
        if (result != PlaceResult::Ok)
            return result;
        placed_[entry.target] = true;
    } else {
        result = PlaceRecord(nullptr, false, entry, originalDataLength_, updateDataSize_,
                             &dataLength_, &record);
        if (result != PlaceResult::Ok)
            return result;
        // The target's value is dropped: with 10 installed records, targets 500 and 10 become
        // records 10 and 11.
        number = installedCount_ + appended_++;
        image_.resize(image_.size() + index_file::kInstalledRecordSize);
    }
    index_file::WriteInstalledRecord(record, InstalledRecordBytes(image_, number));
    lastRecord_ = number;
    *position = record.offset;
    return PlaceResult::Ok;
}

void IndexPatcher::Apply(const index_file::UpdateRecord& entry) {
    index_file::InstalledRecord record = entry.record;
    record.offset = index_file::kNoOffset;
    uint64_t number = entry.target;
    if (entry.target >= installedCount_) {
        number = installedCount_ + appended_++;
        image_.resize(image_.size() + index_file::kInstalledRecordSize);
    }
    // The record's address is taken after the resize, which may move the image.
    index_file::WriteInstalledRecord(record, InstalledRecordBytes(image_, number));
}

void MarkAllOffsets(Bytes& image, uint64_t count) {
    // Never past the image, whatever count says.
    count =
        std::min(count, index_file::RecordCount(image.size(), index_file::kInstalledRecordSize));
    for (uint64_t i = 0; i < count; ++i) {
        unsigned char* bytes = InstalledRecordBytes(image, i);
        // The offset is the record's first four bytes, all 0xFF in kNoOffset.
        std::fill(bytes, bytes + 4, 0xFF);
    }
}

} // namespace index_merge
