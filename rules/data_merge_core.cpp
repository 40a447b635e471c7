// The file work of the data-file merge and the index patch over any random-access file.
#include "rules/data_merge_core.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

namespace data_merge {

bool LoadIndex(RandomAccessFile& file, size_t recordSize, LoadedIndex* index, uint64_t room) {
    uint64_t size = 0;
    if (!file.Size(&size) || size < index_file::kHeaderSize)
        return false;
    index->count = index_file::RecordCount(size, recordSize);
    const uint64_t used = index_file::RecordPosition(index->count, recordSize);
    if (used > SIZE_MAX || room > SIZE_MAX - used)
        return false;
    try {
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

const unsigned char* WindowReader::Get(uint64_t position, size_t length) {
    if (position < start_ || position + length > start_ + filled_) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(window_.size(), size_ - position));
        if (!file_.ReadAt(position, window_.data(), want))
            return nullptr;
        start_ = position;
        filled_ = want;
    }
    return window_.data() + (position - start_);
}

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
    if (pages_.size() * page_ < cachedBytes_)
        return true;
    // Pages wholly past the file's starting length hold no old bytes, so they need no seal of the
    // journal: while they make up an eighth of the cache or more they go out alone, and the pages
    // over old bytes stay until they fill more of the cache: fewer seals for an update that
    // appends as it overwrites.
    if (journal_ != nullptr) {
        const size_t appended = static_cast<size_t>(
            std::count_if(pages_.begin(), pages_.end(),
                          [this](const auto& page) { return page.first * page_ >= keptBelow_; }));
        if (appended * 8 >= pages_.size() && !WriteOut(/*appendedOnly=*/true))
            return false;
        if (pages_.size() * page_ < cachedBytes_)
            return true;
    }
    return WritePages();
}

bool PagedWriter::WritePages() {
    return WriteOut(/*appendedOnly=*/false);
}

bool PagedWriter::WriteOut(bool appendedOnly) {
    // The old bytes of every page about to be written are durable in the journal first.
    if (!appendedOnly && unsealed_) {
        if (!journal_->Seal())
            return false;
        unsealed_ = false;
    }
    std::vector<uint64_t> numbers;
    numbers.reserve(pages_.size());
    for (const auto& page : pages_) {
        if (!appendedOnly || page.first * page_ >= keptBelow_)
            numbers.push_back(page.first);
    }
    std::sort(numbers.begin(), numbers.end());
    recentPage_[0] = recentPage_[1] = nullptr;
    for (uint64_t number : numbers) {
        auto page = pages_.find(number);
        const uint64_t start = number * page_;
        // Writes never leave a gap before them: appended pages wait for the page before them.
        if (appendedOnly && start > diskLength_)
            break;
        if (!file_.WriteAt(start, page->second.bytes.data(), page->second.valid))
            return false;
        diskLength_ = std::max(diskLength_, start + page->second.valid);
        // The buffer is kept for the next pages: fresh memory is slow to touch.
        spare_.push_back(std::move(page->second.bytes));
        pages_.erase(page);
    }
    return true;
}

PagedWriter::Page* PagedWriter::GetPage(uint64_t number) {
    if (recentPage_[0] != nullptr && recentNumber_[0] == number)
        return recentPage_[0];
    if (recentPage_[1] != nullptr && recentNumber_[1] == number) {
        std::swap(recentNumber_[0], recentNumber_[1]);
        std::swap(recentPage_[0], recentPage_[1]);
        return recentPage_[0];
    }
    Page* page = FindPage(number);
    if (page != nullptr) {
        recentNumber_[1] = recentNumber_[0];
        recentPage_[1] = recentPage_[0];
        recentNumber_[0] = number;
        recentPage_[0] = page;
    }
    return page;
}

PagedWriter::Page* PagedWriter::FindPage(uint64_t number) {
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
    if (start < diskLength_) {
        page.valid = static_cast<size_t>(std::min<uint64_t>(page_, diskLength_ - start));
        if (!file_.ReadAt(start, page.bytes.data(), page.valid))
            return nullptr;
        // A page read again after it was written holds new bytes: only its first reading is kept.
        if (journal_ != nullptr && start < keptBelow_ && kept_.insert(number).second) {
            const size_t old =
                static_cast<size_t>(std::min<uint64_t>(page.valid, keptBelow_ - start));
            if (!journal_->Keep(start, page.bytes.data(), old))
                return nullptr;
            unsealed_ = true;
        }
    }
    return &pages_.emplace(number, std::move(page)).first->second;
}

OverwrittenPageSaver::OverwrittenPageSaver(RandomAccessFile& data, uint64_t length,
                                           OverwriteJournal& journal, size_t page)
    : data_(data), length_(length), journal_(journal), page_(std::max<size_t>(page, 1)) {
    const uint64_t overwritable = std::min(length_, index_merge::kOffsetLimit);
    kept_.resize(static_cast<size_t>((overwritable + page_ - 1) / page_));
}

bool OverwrittenPageSaver::Save(uint64_t position, uint64_t length) {
    if (length == 0 || position >= length_)
        return true;
    const uint64_t end = std::min(length_, position + length);
    for (uint64_t number = position / page_; number * page_ < end; ++number) {
        // In-place writes lie below the offset limit; a page past the flags is kept every time
        // rather than trusted to be kept.
        if (number < kept_.size()) {
            if (kept_[static_cast<size_t>(number)])
                continue;
            kept_[static_cast<size_t>(number)] = true;
        }
        const uint64_t start = number * page_;
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(page_, length_ - start));
        buffer_.resize(page_);
        if (!data_.ReadAt(start, buffer_.data(), bytes) ||
            !journal_.Keep(start, buffer_.data(), bytes))
            return false;
    }
    return true;
}

namespace {

enum class BytesCopied { Ok, ReadFailed, WriteFailed };

// Copies the bytes source names in the update's data file to position in the installed data
// file, a window at a time.
BytesCopied CopyRecordBytes(const index_file::InstalledRecord& source, uint64_t position,
                            WindowReader& reader, PagedWriter& writer, size_t window) {
    for (uint32_t done = 0; done < source.length;) {
        const size_t piece = std::min<size_t>(source.length - done, window);
        const unsigned char* bytes = reader.Get(static_cast<uint64_t>(source.offset) + done, piece);
        if (bytes == nullptr)
            return BytesCopied::ReadFailed;
        if (!writer.Write(position + done, bytes, piece))
            return BytesCopied::WriteFailed;
        done += static_cast<uint32_t>(piece);
    }
    return BytesCopied::Ok;
}

} // namespace

PlanResult PlanMerge(UpdateRecords& update, uint64_t updateDataSize, LoadedIndex& installed,
                     uint64_t dataLength, std::vector<uint32_t>* positions) {
    // A count beyond what memory can index could not be reserved: refused as memory would be.
    if (update.count() > SIZE_MAX / sizeof(uint32_t))
        return PlanResult::OutOfMemory;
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

CopyResult CopyUpdateBytes(UpdateRecords& update, RandomAccessFile& updateData,
                           uint64_t updateDataSize, RandomAccessFile& installedData,
                           uint64_t dataLength, const std::vector<uint32_t>& positions,
                           OverwriteJournal* journal, const BufferSizes& sizes) {
    WindowReader reader(updateData, updateDataSize, sizes.readWindow);
    PagedWriter writer(installedData, dataLength, journal, sizes.dataPage, sizes.cachedDataBytes);
    update.Rewind();
    for (uint64_t i = 0; i < update.count(); ++i) {
        index_file::UpdateRecord entry;
        if (!update.Next(&entry))
            return CopyResult::UpdateIndexReadFailed;
        switch (CopyRecordBytes(entry.record, positions[i], reader, writer, sizes.readWindow)) {
        case BytesCopied::Ok:
            break;
        case BytesCopied::ReadFailed:
            return CopyResult::UpdateDataReadFailed;
        case BytesCopied::WriteFailed:
            return CopyResult::DataWriteFailed;
        }
    }
    if (!writer.WritePages())
        return CopyResult::DataWriteFailed;
    return CopyResult::Ok;
}

namespace {

// The installed index's records, front to back, through a buffer of recordsPerRead records.
class InstalledRecordReader {
public:
    InstalledRecordReader(RandomAccessFile& file, uint64_t count, size_t recordsPerRead)
        : file_(file), count_(count), perRead_(std::max<size_t>(recordsPerRead, 1)),
          buffer_(perRead_ * index_file::kInstalledRecordSize) {}

    // The bytes of record number (below the count; never below a number asked before); null when
    // they cannot be read.
    const unsigned char* Get(uint64_t number) {
        if (number < first_ || number >= first_ + held_) {
            held_ = static_cast<size_t>(std::min<uint64_t>(perRead_, count_ - number));
            first_ = number;
            if (!file_.ReadAt(index_file::RecordPosition(number, index_file::kInstalledRecordSize),
                              buffer_.data(), held_ * index_file::kInstalledRecordSize)) {
                held_ = 0;
                return nullptr;
            }
        }
        return buffer_.data() + (number - first_) * index_file::kInstalledRecordSize;
    }

private:
    RandomAccessFile& file_;
    uint64_t count_;
    size_t perRead_;
    Bytes buffer_;
    uint64_t first_ = 0;
    size_t held_ = 0;
};

// Writes a file front to back through a buffer.
class SequentialWriter {
public:
    SequentialWriter(RandomAccessFile& file, size_t bufferSize)
        : file_(file), buffer_(std::max<size_t>(bufferSize, index_file::kHeaderSize)) {}

    bool Write(const unsigned char* bytes, size_t length) {
        // A record fits the buffer almost always: one copy of a known size.
        if (length == index_file::kInstalledRecordSize && buffer_.size() - used_ >= length) {
            std::memcpy(buffer_.data() + used_, bytes, index_file::kInstalledRecordSize);
            used_ += index_file::kInstalledRecordSize;
            return true;
        }
        while (length > 0) {
            if (used_ == buffer_.size() && !Flush())
                return false;
            const size_t piece = std::min(length, buffer_.size() - used_);
            std::copy(bytes, bytes + piece, buffer_.begin() + used_);
            used_ += piece;
            bytes += piece;
            length -= piece;
        }
        return true;
    }

    bool Flush() {
        if (used_ > 0 && !file_.WriteAt(position_, buffer_.data(), used_))
            return false;
        position_ += used_;
        used_ = 0;
        return true;
    }

private:
    RandomAccessFile& file_;
    Bytes buffer_;
    size_t used_ = 0;
    uint64_t position_ = 0;
};

// Places the records of an update that names installed records in order (see
// CheckStreamedMerge) against the installed index read front to back, by
// index_merge::PlaceRecord: each installed record is named at most once, so none was placed by
// this merge before.
class OrderedPlacer {
public:
    enum class Step {
        Ok,
        NotInOrder,
        InstalledIndexReadFailed,
        OutsideUpdateData,
        BeyondOffsetLimit,
        KeepFailed,
    };
    // Receives the bytes of each installed record the update passes over; false stops the walk.
    using Keep = std::function<bool(const unsigned char*)>;

    OrderedPlacer(RandomAccessFile& installedIndex, uint64_t installedCount, uint64_t dataLength,
                  uint64_t updateDataSize, size_t recordsPerRead)
        : installed_(installedIndex, installedCount, recordsPerRead), count_(installedCount),
          originalDataLength_(dataLength), dataLength_(dataLength),
          updateDataSize_(updateDataSize) {}

    // Places entry, *record receiving the record to write for it. With keep, every installed
    // record it passes over on the way goes to keep first.
    Step Place(const index_file::UpdateRecord& entry, index_file::InstalledRecord* record,
               const Keep* keep) {
        index_merge::PlaceResult placed;
        if (entry.target < count_) {
            if (entry.target < next_)
                return Step::NotInOrder;
            const Step passed = PassOver(entry.target, keep);
            if (passed != Step::Ok)
                return passed;
            const unsigned char* bytes = installed_.Get(entry.target);
            if (bytes == nullptr)
                return Step::InstalledIndexReadFailed;
            const index_file::InstalledRecord old = index_file::ReadInstalledRecord(bytes);
            placed = index_merge::PlaceRecord(&old, false, entry, originalDataLength_,
                                              updateDataSize_, &dataLength_, record);
            ++next_;
        } else {
            // New records come after every installed one the update names.
            const Step passed = PassOver(count_, keep);
            if (passed != Step::Ok)
                return passed;
            placed = index_merge::PlaceRecord(nullptr, false, entry, originalDataLength_,
                                              updateDataSize_, &dataLength_, record);
        }
        switch (placed) {
        case index_merge::PlaceResult::Ok:
            return Step::Ok;
        case index_merge::PlaceResult::OutsideUpdateData:
            return Step::OutsideUpdateData;
        case index_merge::PlaceResult::BeyondOffsetLimit:
            return Step::BeyondOffsetLimit;
        }
        return Step::OutsideUpdateData;
    }

    // Passes over the installed records below end (read only when keep wants them).
    Step PassOver(uint64_t end, const Keep* keep) {
        for (; next_ < end; ++next_) {
            if (keep == nullptr)
                continue;
            const unsigned char* bytes = installed_.Get(next_);
            if (bytes == nullptr)
                return Step::InstalledIndexReadFailed;
            if (!(*keep)(bytes))
                return Step::KeepFailed;
        }
        return Step::Ok;
    }

private:
    InstalledRecordReader installed_;
    uint64_t count_;
    uint64_t originalDataLength_;
    uint64_t dataLength_;
    uint64_t updateDataSize_;
    uint64_t next_ = 0; // the lowest installed record the update may still name
};

} // namespace

StreamCheck CheckStreamedMerge(UpdateRecords& update, RandomAccessFile& installedIndex,
                               uint64_t installedCount, uint64_t dataLength,
                               uint64_t updateDataSize, const BufferSizes& sizes,
                               OverwrittenPageSaver* saver) {
    OrderedPlacer placer(installedIndex, installedCount, dataLength, updateDataSize,
                         sizes.recordsPerRead);
    update.Rewind();
    for (uint64_t i = 0; i < update.count(); ++i) {
        index_file::UpdateRecord entry;
        if (!update.Next(&entry))
            return StreamCheck::UpdateIndexReadFailed;
        index_file::InstalledRecord record;
        switch (placer.Place(entry, &record, nullptr)) {
        case OrderedPlacer::Step::Ok:
            break;
        case OrderedPlacer::Step::NotInOrder:
            return StreamCheck::NotInOrder;
        case OrderedPlacer::Step::InstalledIndexReadFailed:
        case OrderedPlacer::Step::KeepFailed:
            return StreamCheck::InstalledIndexReadFailed;
        case OrderedPlacer::Step::OutsideUpdateData:
            return StreamCheck::OutsideUpdateData;
        case OrderedPlacer::Step::BeyondOffsetLimit:
            return StreamCheck::BeyondOffsetLimit;
        }
        // Bytes placed below the data file's old end are written over old ones: an appended
        // record starts at the end or beyond.
        if (saver != nullptr && record.offset < dataLength &&
            !saver->Save(record.offset, record.length))
            return StreamCheck::SaveFailed;
    }
    return StreamCheck::Ok;
}

StreamResult StreamMerge(UpdateRecords& update, RandomAccessFile& installedIndex,
                         uint64_t installedCount, RandomAccessFile& updateData,
                         uint64_t updateDataSize, RandomAccessFile& installedData,
                         uint64_t dataLength, RandomAccessFile& newIndex,
                         const BufferSizes& sizes) {
    OrderedPlacer placer(installedIndex, installedCount, dataLength, updateDataSize,
                         sizes.recordsPerRead);
    SequentialWriter out(newIndex, sizes.recordsPerRead * index_file::kInstalledRecordSize);
    WindowReader reader(updateData, updateDataSize, sizes.readWindow);
    // The check saved the pages over old bytes: no journal to seal before they are written.
    PagedWriter writer(installedData, dataLength, nullptr, sizes.dataPage, sizes.cachedDataBytes);

    unsigned char header[index_file::kHeaderSize];
    if (!installedIndex.ReadAt(0, header, sizeof header))
        return StreamResult::InstalledIndexReadFailed;
    if (!out.Write(header, sizeof header))
        return StreamResult::IndexWriteFailed;
    // The installed records the update does not name go to the new index as they are.
    const OrderedPlacer::Keep keep = [&out](const unsigned char* bytes) {
        return out.Write(bytes, index_file::kInstalledRecordSize);
    };
    const auto failed = [](OrderedPlacer::Step step) {
        switch (step) {
        case OrderedPlacer::Step::InstalledIndexReadFailed:
            return StreamResult::InstalledIndexReadFailed;
        case OrderedPlacer::Step::KeepFailed:
            return StreamResult::IndexWriteFailed;
        default:
            return StreamResult::NotAsChecked;
        }
    };

    update.Rewind();
    for (uint64_t i = 0; i < update.count(); ++i) {
        index_file::UpdateRecord entry;
        if (!update.Next(&entry))
            return StreamResult::UpdateIndexReadFailed;
        index_file::InstalledRecord record;
        const OrderedPlacer::Step placed = placer.Place(entry, &record, &keep);
        if (placed != OrderedPlacer::Step::Ok)
            return failed(placed);
        unsigned char recordBytes[index_file::kInstalledRecordSize];
        index_file::WriteInstalledRecord(record, recordBytes);
        if (!out.Write(recordBytes, sizeof recordBytes))
            return StreamResult::IndexWriteFailed;
        switch (CopyRecordBytes(entry.record, record.offset, reader, writer, sizes.readWindow)) {
        case BytesCopied::Ok:
            break;
        case BytesCopied::ReadFailed:
            return StreamResult::UpdateDataReadFailed;
        case BytesCopied::WriteFailed:
            return StreamResult::DataWriteFailed;
        }
    }
    const OrderedPlacer::Step rest = placer.PassOver(installedCount, &keep);
    if (rest != OrderedPlacer::Step::Ok)
        return failed(rest);
    if (!writer.WritePages())
        return StreamResult::DataWriteFailed;
    if (!out.Flush())
        return StreamResult::IndexWriteFailed;
    return StreamResult::Ok;
}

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
