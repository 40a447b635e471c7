// Merging data-file indexes of update packages into the installed files.
//
// Crash safety: an index record may only ever point at complete bytes. The merge therefore checks
// everything it can before it writes anything, then works in batches: the data bytes of a batch of
// update records are written and flushed first, then the batch's index records. Index records are
// written so that no write that a killed process can leave half done splits a record: the kernel
// copies a write page by page (4 KiB), so each write stays within one page, except the single
// records that straddle a page boundary, which are written alone.
#include "launcher/update/data_merge.h"

#include "launcher/run_log.h"
#include "launcher/update/index_file.h"

#include <windows.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint64_t kOffsetLimit = 1ull << 32; // index offsets are 32 bits
constexpr uint64_t kKernelPage = 4096;
constexpr size_t kMaxIoChunk = 1u << 26;           // one ReadFile/WriteFile call
constexpr size_t kReadWindow = 1u << 20;           // reads of the update's data file
constexpr size_t kDataPage = 1u << 16;             // cached pages of the installed data file
constexpr size_t kBatchDataBytes = 16u << 20;      // dirty data that ends a batch
constexpr size_t kBatchRecords = 1u << 18;         // index records that end a batch

class WinFile {
public:
    WinFile() = default;
    ~WinFile() { Close(); }
    WinFile(const WinFile&) = delete;
    WinFile& operator=(const WinFile&) = delete;

    bool OpenForReading(const wxString& path) {
        return Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    }
    bool OpenForWriting(const wxString& path) {
        return Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    }
    void Close() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    bool Size(uint64_t* size) {
        LARGE_INTEGER value = {};
        if (!GetFileSizeEx(handle_, &value))
            return Failed();
        *size = static_cast<uint64_t>(value.QuadPart);
        return true;
    }

    // Reads exactly length bytes at position.
    bool ReadAt(uint64_t position, void* buffer, size_t length) {
        auto* bytes = static_cast<unsigned char*>(buffer);
        while (length > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min(length, kMaxIoChunk));
            OVERLAPPED at = Position(position);
            DWORD done = 0;
            if (!ReadFile(handle_, bytes, chunk, &done, &at))
                return Failed();
            if (done == 0) {
                error_ = ERROR_HANDLE_EOF;
                return false;
            }
            bytes += done;
            position += done;
            length -= done;
        }
        return true;
    }

    bool WriteAt(uint64_t position, const void* buffer, size_t length) {
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        while (length > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min(length, kMaxIoChunk));
            OVERLAPPED at = Position(position);
            DWORD done = 0;
            if (!WriteFile(handle_, bytes, chunk, &done, &at))
                return Failed();
            if (done == 0) {
                error_ = ERROR_WRITE_FAULT;
                return false;
            }
            bytes += done;
            position += done;
            length -= done;
        }
        return true;
    }

    bool Flush() { return FlushFileBuffers(handle_) ? true : Failed(); }

    DWORD error() const { return error_; }

private:
    bool Open(const wxString& path, DWORD access, DWORD share, DWORD disposition) {
        Close();
        handle_ = CreateFileW(path.wc_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle_ != INVALID_HANDLE_VALUE ? true : Failed();
    }
    bool Failed() {
        error_ = GetLastError();
        return false;
    }
    static OVERLAPPED Position(uint64_t position) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        return at;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
};

// An index file read whole: image holds the header and every whole record (bytes after the last
// whole record are left out, so records appended to the image land where they belong).
struct LoadedIndex {
    Bytes image;
    uint64_t count = 0;
};

bool LoadIndex(WinFile& file, size_t recordSize, LoadedIndex* index) {
    uint64_t size = 0;
    if (!file.Size(&size) || size < index_file::kHeaderSize)
        return false;
    index->count = index_file::RecordCount(size, recordSize);
    const uint64_t used = index_file::RecordPosition(index->count, recordSize);
    if (used > SIZE_MAX)
        return false;
    try {
        index->image.resize(static_cast<size_t>(used));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return file.ReadAt(0, index->image.data(), index->image.size());
}

bool LoadIndexFile(const wxString& path, size_t recordSize, LoadedIndex* index) {
    WinFile file;
    return file.OpenForReading(path) && LoadIndex(file, recordSize, index);
}

unsigned char* InstalledRecordBytes(Bytes& image, uint64_t number) {
    return image.data() + index_file::RecordPosition(number, index_file::kInstalledRecordSize);
}

// Writes the records of an installed index that changed since the last Write, from the image.
class IndexWriter {
public:
    IndexWriter(WinFile& file, Bytes& image) : file_(file), image_(image) {}

    void MarkChanged(uint64_t number) { changed_.push_back(number); }
    size_t pending() const { return changed_.size(); }

    bool Write() {
        std::sort(changed_.begin(), changed_.end());
        changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
        size_t i = 0;
        while (i < changed_.size()) {
            size_t j = i + 1;
            while (j < changed_.size() && changed_[j] == changed_[j - 1] + 1)
                ++j;
            if (!WriteRun(Position(changed_[i]), Position(changed_[j - 1] + 1)))
                return false;
            i = j;
        }
        changed_.clear();
        return true;
    }

private:
    static uint64_t Position(uint64_t number) {
        return index_file::RecordPosition(number, index_file::kInstalledRecordSize);
    }

    // Writes [begin, end) (whole records) in pieces that never split a record at a page boundary.
    bool WriteRun(uint64_t begin, uint64_t end) {
        const uint64_t size = index_file::kInstalledRecordSize;
        while (begin < end) {
            const uint64_t pageEnd = (begin / kKernelPage + 1) * kKernelPage;
            uint64_t pieceEnd = end;
            if (pageEnd < end) {
                const uint64_t recordStart =
                    index_file::kHeaderSize + (pageEnd - index_file::kHeaderSize) / size * size;
                if (recordStart == pageEnd || recordStart > begin)
                    pieceEnd = recordStart; // up to the page boundary, or to the straddling record
                else
                    pieceEnd = begin + size; // the straddling record alone
            }
            if (!file_.WriteAt(begin, image_.data() + begin, static_cast<size_t>(pieceEnd - begin)))
                return false;
            begin = pieceEnd;
        }
        return true;
    }

    WinFile& file_;
    Bytes& image_;
    std::vector<uint64_t> changed_;
};

// Reads of the update's data file through a window, so that the many small records of an update
// (which usually lie one after another) cost few reads.
class WindowReader {
public:
    WindowReader(WinFile& file, uint64_t size) : file_(file), size_(size), window_(kReadWindow) {}

    // The length bytes at position (length at most kReadWindow, inside the file).
    const unsigned char* Get(uint64_t position, size_t length) {
        if (position < start_ || position + length > start_ + filled_) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadWindow, size_ - position));
            if (!file_.ReadAt(position, window_.data(), want))
                return nullptr;
            start_ = position;
            filled_ = want;
        }
        return window_.data() + (position - start_);
    }

private:
    WinFile& file_;
    uint64_t size_;
    Bytes window_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
};

// Writes to the installed data file through cached pages: the scattered small writes of an update
// become few large ones. Pages that hold file bytes are read first, so rewriting a page writes its
// unchanged bytes with the same values. Bytes are appended only at the current end.
class PagedWriter {
public:
    PagedWriter(WinFile& file, uint64_t length) : file_(file), diskLength_(length) {}

    bool Write(uint64_t position, const unsigned char* bytes, size_t length) {
        while (length > 0) {
            const uint64_t number = position / kDataPage;
            const size_t at = static_cast<size_t>(position % kDataPage);
            const size_t piece = std::min(length, kDataPage - at);
            Page* page = GetPage(number);
            if (page == nullptr)
                return false;
            std::copy(bytes, bytes + piece, page->bytes.begin() + at);
            page->valid = std::max(page->valid, at + piece);
            position += piece;
            bytes += piece;
            length -= piece;
        }
        return true;
    }

    size_t cachedBytes() const { return pages_.size() * kDataPage; }

    // Writes every cached page in file order and empties the cache.
    bool WritePages() {
        std::vector<uint64_t> numbers;
        numbers.reserve(pages_.size());
        for (const auto& page : pages_)
            numbers.push_back(page.first);
        std::sort(numbers.begin(), numbers.end());
        for (uint64_t number : numbers) {
            const Page& page = pages_[number];
            const uint64_t start = number * kDataPage;
            if (!file_.WriteAt(start, page.bytes.data(), page.valid))
                return false;
            diskLength_ = std::max(diskLength_, start + page.valid);
        }
        pages_.clear();
        return true;
    }

private:
    struct Page {
        Bytes bytes;
        size_t valid = 0; // bytes from the page start that hold file data
    };

    Page* GetPage(uint64_t number) {
        auto found = pages_.find(number);
        if (found != pages_.end())
            return &found->second;
        Page page;
        page.bytes.resize(kDataPage);
        const uint64_t start = number * kDataPage;
        if (start < diskLength_) {
            page.valid = static_cast<size_t>(std::min<uint64_t>(kDataPage, diskLength_ - start));
            if (!file_.ReadAt(start, page.bytes.data(), page.valid))
                return nullptr;
        }
        return &pages_.emplace(number, std::move(page)).first->second;
    }

    WinFile& file_;
    uint64_t diskLength_;
    std::unordered_map<uint64_t, Page> pages_;
};

// Where one update record goes: its bytes at dataPosition of the installed data file, its index
// record as number recordNumber (new records get numbers from the installed count on).
struct Placement {
    uint64_t dataPosition = 0;
    uint64_t recordNumber = 0;
};

enum class PlanResult { Ok, OutsideUpdateData, BeyondOffsetLimit };

// Places the update records one by one, changing the installed image (installed.count records,
// then the appended ones) as the merge changes the installed index, and calls place for each.
// Stops before the first record that cannot be placed.
template <typename Place>
PlanResult PlaceRecords(const LoadedIndex& update, uint64_t updateDataSize, Bytes& installed,
                        uint64_t installedCount, uint64_t dataLength, Place place) {
    const uint64_t updateCount = update.count;
    uint64_t appended = 0;
    for (uint64_t i = 0; i < updateCount; ++i) {
        const index_file::UpdateRecord entry = index_file::ReadUpdateRecord(
            update.image.data() + index_file::RecordPosition(i, index_file::kUpdateRecordSize));
        const index_file::InstalledRecord& source = entry.record;
        if (static_cast<uint64_t>(source.offset) + source.length > updateDataSize)
            return PlanResult::OutsideUpdateData;

        index_file::InstalledRecord record = source;
        Placement placement;
        bool inPlace = false;
        if (entry.target < installedCount) {
            placement.recordNumber = entry.target;
            const index_file::InstalledRecord old =
                index_file::ReadInstalledRecord(InstalledRecordBytes(installed, entry.target));
            // An old record that does not lie inside the data file gets its bytes appended instead
            // of writing past the end and leaving a gap of unwritten bytes.
            inPlace = source.length <= old.length &&
                      static_cast<uint64_t>(old.offset) + source.length <= dataLength;
            if (inPlace) {
                placement.dataPosition = old.offset;
                record.offset = old.offset;
            }
        } else {
            placement.recordNumber = installedCount + appended++;
        }
        if (!inPlace) {
            if (dataLength + source.length > kOffsetLimit || dataLength >= kOffsetLimit)
                return PlanResult::BeyondOffsetLimit;
            placement.dataPosition = dataLength;
            record.offset = static_cast<uint32_t>(dataLength);
            dataLength += source.length;
        }
        if (placement.recordNumber >= installedCount)
            installed.resize(installed.size() + index_file::kInstalledRecordSize);
        index_file::WriteInstalledRecord(record,
                                         InstalledRecordBytes(installed, placement.recordNumber));
        if (!place(source, placement))
            break;
    }
    return PlanResult::Ok;
}

wxString WithoutExtension(const wxString& path) {
    const int dot = path.Find('.', true);
    return dot == wxNOT_FOUND ? wxString() : path.Left(static_cast<size_t>(dot));
}

// Copies over target; the failure is the caller's to report, not wxWidgets'.
bool QuietCopy(const wxString& source, const wxString& target) {
    wxLogNull quiet;
    return wxCopyFile(source, target, true);
}

void LogLoadError(const wxString& installedIndex, const wxString& updateIndex) {
    RUNLOG_ERROR(" %s file or %s file load error ,may be the file format wrong!", installedIndex,
                 updateIndex);
}

bool IoFailed(const wxString& path, const WinFile& file) {
    RUNLOG_ERROR(" %s file read or write failure because %d !", path, static_cast<int>(file.error()));
    return false;
}

} // namespace

bool MergeDataFiles(const wxString& updateIndex, const wxString& installedIndex) {
    const wxString updateData = WithoutExtension(updateIndex);
    const wxString installedData = WithoutExtension(installedIndex);
    if (updateData.empty() || installedData.empty())
        return false;

    if (!wxFileExists(installedData)) {
        if (QuietCopy(updateData, installedData) && QuietCopy(updateIndex, installedIndex))
            return true;
        RUNLOG_ERROR("  in pathList.xml %s may be config error! or %s file not exsited", updateData,
                     updateIndex);
        return false;
    }
    if (!wxFileExists(updateIndex)) {
        RUNLOG_ERROR("   %s file not exsited", updateIndex);
        return false;
    }
    if (!wxFileExists(installedIndex)) {
        RUNLOG_ERROR(" %s file not exsited", installedIndex);
        return false;
    }

    WinFile indexFile;
    LoadedIndex installed;
    LoadedIndex update;
    if (!indexFile.OpenForWriting(installedIndex))
        return IoFailed(installedIndex, indexFile);
    if (!LoadIndex(indexFile, index_file::kInstalledRecordSize, &installed) ||
        !LoadIndexFile(updateIndex, index_file::kUpdateRecordSize, &update)) {
        LogLoadError(installedIndex, updateIndex);
        return false;
    }
    if (update.count == 0)
        return true;

    // The update's data file must hold every record it names.
    WinFile updateDataFile;
    uint64_t updateDataSize = 0;
    if (!updateDataFile.OpenForReading(updateData) || !updateDataFile.Size(&updateDataSize)) {
        LogLoadError(installedIndex, updateIndex);
        return false;
    }
    WinFile dataFile;
    uint64_t dataLength = 0;
    if (!dataFile.OpenForWriting(installedData) || !dataFile.Size(&dataLength))
        return IoFailed(installedData, dataFile);

    // Everything is checked on a copy before the first byte is written. The copy also tells the
    // final size of the index image, so that the merge itself allocates nothing more.
    {
        PlanResult plan = PlanResult::Ok;
        try {
            Bytes trial = installed.image;
            plan = PlaceRecords(
                update, updateDataSize, trial, installed.count, dataLength,
                [](const index_file::InstalledRecord&, const Placement&) { return true; });
            installed.image.reserve(trial.size());
        } catch (const std::bad_alloc&) {
            LogLoadError(installedIndex, updateIndex);
            return false;
        }
        if (plan == PlanResult::OutsideUpdateData) {
            LogLoadError(installedIndex, updateIndex);
            return false;
        }
        if (plan == PlanResult::BeyondOffsetLimit) {
            RUNLOG_ERROR(" %s file would grow beyond 4 GiB, %s file not merged!", installedData,
                         updateIndex);
            return false;
        }
    }

    WindowReader reader(updateDataFile, updateDataSize);
    PagedWriter writer(dataFile, dataLength);
    IndexWriter records(indexFile, installed.image);
    const WinFile* failed = nullptr;
    const wxString* failedPath = nullptr;
    auto fail = [&](const WinFile& file, const wxString& path) {
        failed = &file;
        failedPath = &path;
        return false;
    };
    // The records of a batch follow its data, which is on disk first.
    auto commit = [&]() {
        if (!writer.WritePages() || !dataFile.Flush())
            return fail(dataFile, installedData);
        if (!records.Write())
            return fail(indexFile, installedIndex);
        return true;
    };
    PlaceRecords(update, updateDataSize, installed.image, installed.count, dataLength,
                 [&](const index_file::InstalledRecord& source, const Placement& placement) {
                     for (uint32_t done = 0; done < source.length;) {
                         const size_t piece = std::min<size_t>(source.length - done, kReadWindow);
                         const unsigned char* bytes =
                             reader.Get(static_cast<uint64_t>(source.offset) + done, piece);
                         if (bytes == nullptr)
                             return fail(updateDataFile, updateData);
                         if (!writer.Write(placement.dataPosition + done, bytes, piece))
                             return fail(dataFile, installedData);
                         done += static_cast<uint32_t>(piece);
                         // A record longer than a batch: its first bytes go out early, still
                         // before its index record.
                         if (writer.cachedBytes() >= 2 * kBatchDataBytes && !writer.WritePages())
                             return fail(dataFile, installedData);
                     }
                     records.MarkChanged(placement.recordNumber);
                     if (writer.cachedBytes() >= kBatchDataBytes ||
                         records.pending() >= kBatchRecords)
                         return commit();
                     return true;
                 });
    if (failed == nullptr && commit() && !indexFile.Flush())
        fail(indexFile, installedIndex);
    if (failed != nullptr)
        return IoFailed(*failedPath, *failed);
    return true;
}

bool PatchIndexFile(const wxString& updateIndex, const wxString& installedIndex) {
    WinFile indexFile;
    LoadedIndex installed;
    if (!wxFileExists(installedIndex)) {
        if (!QuietCopy(updateIndex, installedIndex))
            return false;
        if (!indexFile.OpenForWriting(installedIndex))
            return false;
        // A copy shorter than a header holds no records to mark.
        if (!LoadIndex(indexFile, index_file::kInstalledRecordSize, &installed))
            return true;
        IndexWriter records(indexFile, installed.image);
        for (uint64_t i = 0; i < installed.count; ++i) {
            unsigned char* bytes = InstalledRecordBytes(installed.image, i);
            index_file::InstalledRecord record = index_file::ReadInstalledRecord(bytes);
            record.offset = index_file::kNoOffset;
            index_file::WriteInstalledRecord(record, bytes);
            records.MarkChanged(i);
        }
        return records.Write() && indexFile.Flush();
    }
    if (!wxFileExists(updateIndex))
        return false;
    LoadedIndex update;
    if (!LoadIndexFile(updateIndex, index_file::kUpdateRecordSize, &update) ||
        !indexFile.OpenForWriting(installedIndex) ||
        !LoadIndex(indexFile, index_file::kInstalledRecordSize, &installed))
        return false;
    if (update.count == 0)
        return true;
    try {
        installed.image.reserve(installed.image.size() +
                                static_cast<size_t>(update.count) * index_file::kInstalledRecordSize);
    } catch (const std::bad_alloc&) {
        return false;
    }

    IndexWriter records(indexFile, installed.image);
    uint64_t appended = 0;
    for (uint64_t i = 0; i < update.count; ++i) {
        const index_file::UpdateRecord entry = index_file::ReadUpdateRecord(
            update.image.data() + index_file::RecordPosition(i, index_file::kUpdateRecordSize));
        index_file::InstalledRecord record = entry.record;
        record.offset = index_file::kNoOffset;
        uint64_t number = entry.target;
        if (entry.target >= installed.count) {
            number = installed.count + appended++;
            installed.image.resize(installed.image.size() + index_file::kInstalledRecordSize);
        }
        index_file::WriteInstalledRecord(record, InstalledRecordBytes(installed.image, number));
        records.MarkChanged(number);
    }
    if (!records.Write() || !indexFile.Flush())
        return IoFailed(installedIndex, indexFile);
    return true;
}
