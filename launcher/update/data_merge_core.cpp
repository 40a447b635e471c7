// The file work of the data-file merge and the index patch over any random-access file.
#include "launcher/update/data_merge_core.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace data_merge {

// Loads an installed index into memory, walks an update index in batches, and carries the update's
// data bytes into the installed data file through a read window and a page cache. For a merge,
// PlanMerge first settles where each record's bytes go, then CopyUpdateBytes makes a second pass
// over the same records and writes to those positions, so a refused plan leaves the data file
// untouched. PatchRecords needs only the index image. UpdateRecords must be opened before use, and
// each pass begins with Rewind.
bool LoadIndex(RandomAccessFile& file, size_t recordSize, LoadedIndex* index, uint64_t room) {
    uint64_t size = 0;
    if (!file.Size(&size) || size < index_file::kHeaderSize)
        return false;
    index->count = index_file::RecordCount(size, recordSize);
    const uint64_t used = index_file::RecordPosition(index->count, recordSize);
    // Subtracting avoids a wrapped sum: with used 100 and room SIZE_MAX - 50, used + room would
    // come out as 49 and pass.
    if (used > SIZE_MAX || room > SIZE_MAX - used)
        return false;
    try {
        // Reserving room here lets the image grow by that many bytes later without being
        // reallocated and copied.
        index->image.reserve(static_cast<size_t>(used + room));
        index->image.resize(static_cast<size_t>(used));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return file.ReadAt(0, index->image.data(), index->image.size());
}

bool UpdateRecords::Open() {
    uint64_t size = 0;
    if (!file_.Size(&size) || size < index_file::kHeaderSize)
        return false;
    count_ = index_file::RecordCount(size, index_file::kUpdateRecordSize);
    buffer_.resize(recordsPerRead_ * index_file::kUpdateRecordSize);
    return true;
}

// Refills the buffer once its records are used up; the last batch is cut to what remains. Call it
// at most count() times per pass, since the end is not reported.
bool UpdateRecords::Next(index_file::UpdateRecord* record) {
    if (used_ == buffered_) {
        buffered_ = static_cast<size_t>(std::min<uint64_t>(recordsPerRead_, count_ - next_));
        used_ = 0;
        if (!file_.ReadAt(index_file::RecordPosition(next_, index_file::kUpdateRecordSize),
                          buffer_.data(), buffered_ * index_file::kUpdateRecordSize))
            return false;
    }
    *record =
        index_file::ReadUpdateRecord(buffer_.data() + used_++ * index_file::kUpdateRecordSize);
    ++next_;
    return true;
}

// The range must lie inside the file and be no longer than the window. The returned pointer holds
// only until the next call, which may refill the window.
const unsigned char* WindowReader::Get(uint64_t position, size_t length) {
    if (position < start_ || position + length > start_ + filled_) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(window_.size(), size_ - position));
        if (!file_.ReadAt(position, window_.data(), want))
            return nullptr;
        // The window starts at the requested position, so records stored one after another are
        // served by a single read.
        start_ = position;
        filled_ = want;
    }
    return window_.data() + (position - start_);
}

// Splits the bytes at page borders: with 4096-byte pages, 200 bytes at position 4000 become 96 at
// the end of page 0 and 104 at the start of page 1. Success may mean only that the bytes are
// cached.
bool PagedWriter::Write(uint64_t position, const unsigned char* bytes, size_t length) {
    while (length > 0) {
        const uint64_t number = position / page_;
        const size_t at = static_cast<size_t>(position % page_);
        const size_t piece = std::min(length, page_ - at);
        Page* page = GetPage(number);
        if (page == nullptr)
            return false;
        std::copy(bytes, bytes + piece, page->bytes.begin() + at);
        page->valid = std::max(page->valid, at + piece);
        position += piece;
        bytes += piece;
        length -= piece;
    }
    // Counts whole pages, however little of each is filled, and empties the cache when the limit
    // is reached.
    return pages_.size() * page_ < cachedBytes_ || WritePages();
}

bool PagedWriter::WritePages() {
    std::vector<uint64_t> numbers;
    numbers.reserve(pages_.size());
    for (const auto& page : pages_)
        numbers.push_back(page.first);
    // Ascending order lets appended pages extend the file from its old end onward.
    std::sort(numbers.begin(), numbers.end());
    for (uint64_t number : numbers) {
        const Page& page = pages_[number];
        const uint64_t start = number * page_;
        if (!file_.WriteAt(start, page.bytes.data(), page.valid))
            return false;
        // A page dropped from the cache may be needed again, and GetPage reads back only what lies
        // below this length. Growing a 5000-byte file to 6000 makes a later append at 6000 reload
        // bytes 4096 to 5999 first.
        diskLength_ = std::max(diskLength_, start + page.valid);
    }
    // The buffers are kept for the next pages: fresh memory is slow to touch.
    for (auto& page : pages_)
        spare_.push_back(std::move(page.second.bytes));
    pages_.clear();
    return true;
}

PagedWriter::Page* PagedWriter::GetPage(uint64_t number) {
    auto found = pages_.find(number);
    if (found != pages_.end())
        return &found->second;
    Page page;
    // Bytes past valid are never written out, and writes never leave a gap before them.
    if (!spare_.empty()) {
        page.bytes = std::move(spare_.back());
        spare_.pop_back();
    } else {
        page.bytes.resize(page_);
    }
    const uint64_t start = number * page_;
    // The page is written back from its start, so bytes already on disk must be loaded before a
    // write changes part of them.
    if (start < diskLength_) {
        page.valid = static_cast<size_t>(std::min<uint64_t>(page_, diskLength_ - start));
        if (!file_.ReadAt(start, page.bytes.data(), page.valid))
            return nullptr;
    }
    return &pages_.emplace(number, std::move(page)).first->second;
}

// Touches no file on disk. The positions vector must arrive empty, because entry i has to belong
// to update record i; use it only when the result is Ok.
PlanResult PlanMerge(UpdateRecords& update, uint64_t updateDataSize, LoadedIndex& installed,
                     uint64_t dataLength, std::vector<uint32_t>* positions) {
    try {
        positions->reserve(static_cast<size_t>(update.count()));
        update.Rewind();
        index_merge::MergePlacer placer(installed.image, installed.count, dataLength,
                                        updateDataSize);
        for (uint64_t i = 0; i < update.count(); ++i) {
            index_file::UpdateRecord entry;
            if (!update.Next(&entry))
                return PlanResult::ReadFailed;
            uint32_t position = 0;
            switch (placer.Place(entry, &position)) {
            case index_merge::PlaceResult::Ok:
                break;
            case index_merge::PlaceResult::OutsideUpdateData:
                return PlanResult::OutsideUpdateData;
            case index_merge::PlaceResult::BeyondOffsetLimit:
                return PlanResult::BeyondOffsetLimit;
            }
            positions->push_back(position);
        }
    } catch (const std::bad_alloc&) {
        return PlanResult::OutOfMemory;
    }
    return PlanResult::Ok;
}

// Expects the positions of a successful PlanMerge over the same update, whose checks keep the
// reads inside the update's data file.
CopyResult CopyUpdateBytes(UpdateRecords& update, RandomAccessFile& updateData,
                           uint64_t updateDataSize, RandomAccessFile& installedData,
                           uint64_t dataLength, const std::vector<uint32_t>& positions,
                           const BufferSizes& sizes) {
    WindowReader reader(updateData, updateDataSize, sizes.readWindow);
    PagedWriter writer(installedData, dataLength, sizes.dataPage, sizes.cachedDataBytes);
    update.Rewind();
    for (uint64_t i = 0; i < update.count(); ++i) {
        index_file::UpdateRecord entry;
        if (!update.Next(&entry))
            return CopyResult::UpdateIndexReadFailed;
        const index_file::InstalledRecord& source = entry.record;
        for (uint32_t done = 0; done < source.length;) {
            // A record longer than the window goes in pieces: 150000 bytes through a 65536-byte
            // window take 65536, 65536 and 18928.
            const size_t piece = std::min<size_t>(source.length - done, sizes.readWindow);
            const unsigned char* bytes =
                reader.Get(static_cast<uint64_t>(source.offset) + done, piece);
            if (bytes == nullptr)
                return CopyResult::UpdateDataReadFailed;
            if (!writer.Write(static_cast<uint64_t>(positions[i]) + done, bytes, piece))
                return CopyResult::DataWriteFailed;
            done += static_cast<uint32_t>(piece);
        }
    }
    // The last pages are still only in memory; without this call they would be lost although every
    // Write succeeded.
    if (!writer.WritePages())
        return CopyResult::DataWriteFailed;
    return CopyResult::Ok;
}

// Changes only the image in memory, in update order; writing it to disk is left to the caller, who
// should do so only on Ok.
PatchResult PatchRecords(UpdateRecords& update, LoadedIndex& installed) {
    try {
        update.Rewind();
        index_merge::IndexPatcher patcher(installed.image, installed.count);
        for (uint64_t i = 0; i < update.count(); ++i) {
            index_file::UpdateRecord entry;
            if (!update.Next(&entry))
                return PatchResult::ReadFailed;
            patcher.Apply(entry);
        }
    } catch (const std::bad_alloc&) {
        return PatchResult::OutOfMemory;
    }
    return PatchResult::Ok;
}

} // namespace data_merge
