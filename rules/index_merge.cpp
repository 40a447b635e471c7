// The arithmetic of bringing an update index into an installed index.
#include "rules/index_merge.h"

#include <algorithm>

namespace index_merge {

MergePlacer::MergePlacer(Bytes& image, uint64_t installedCount, uint64_t dataLength,
                         uint64_t updateDataSize)
    : image_(image), installedCount_(installedCount), dataLength_(dataLength),
      originalDataLength_(dataLength), updateDataSize_(updateDataSize) {}

PlaceResult PlaceRecord(const index_file::InstalledRecord* old, bool placedByThisMerge,
                        const index_file::UpdateRecord& entry, uint64_t originalDataLength,
                        uint64_t updateDataSize, uint64_t* dataLength,
                        index_file::InstalledRecord* record) {
    const index_file::InstalledRecord& source = entry.record;
    if (static_cast<uint64_t>(source.offset) + source.length > updateDataSize)
        return PlaceResult::OutsideUpdateData;
    *record = source;
    bool inPlace = false;
    if (old != nullptr) {
        // An old record that does not lie inside the data file gets its bytes appended instead
        // of writing past the end and leaving unwritten bytes between, or over bytes this merge
        // appended for another record. A record this merge placed already owns what it points at.
        const uint64_t end = placedByThisMerge ? *dataLength : originalDataLength;
        inPlace = source.length <= old->length &&
                  static_cast<uint64_t>(old->offset) + source.length <= end;
        record->offset = old->offset;
    }
    if (!inPlace) {
        if (*dataLength >= kOffsetLimit || *dataLength + source.length > kOffsetLimit)
            return PlaceResult::BeyondOffsetLimit;
        record->offset = static_cast<uint32_t>(*dataLength);
        *dataLength += source.length;
    }
    return PlaceResult::Ok;
}

PlaceResult MergePlacer::Place(const index_file::UpdateRecord& entry, uint32_t* position) {
    index_file::InstalledRecord record;
    uint64_t number = entry.target;
    PlaceResult result;
    if (entry.target < installedCount_) {
        const index_file::InstalledRecord old =
            index_file::ReadInstalledRecord(InstalledRecordBytes(image_, entry.target));
        if (placed_.empty())
            placed_.resize(static_cast<size_t>(installedCount_));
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
    index_file::WriteInstalledRecord(record, InstalledRecordBytes(image_, number));
}

void MarkAllOffsets(Bytes& image, uint64_t count) {
    // Never past the image, whatever count says.
    count =
        std::min(count, index_file::RecordCount(image.size(), index_file::kInstalledRecordSize));
    for (uint64_t i = 0; i < count; ++i) {
        unsigned char* bytes = InstalledRecordBytes(image, i);
        std::fill(bytes, bytes + 4, 0xFF);
    }
}

} // namespace index_merge
