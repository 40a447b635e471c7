// Merging data-file indexes of update packages into the installed files.
//
// Crash safety: an index record may only ever point at complete bytes. The merge checks everything
// it can before it writes anything. Then it writes every update record's bytes into the installed
// data file and flushes them to disk, and only then puts the new index in place: written whole to
// a file beside the installed index and renamed over it. A merge that stops anywhere therefore
// leaves either the old index (its records point at the old bytes, which stay where they were,
// except those rewritten in place) or the new one. Rewriting records in place instead would not
// be safe: a process that is killed while the kernel copies a write into the page cache can leave
// the write done up to a 4 KiB page boundary, and index records (20 bytes after a 136-byte header)
// straddle such boundaries, so a record could keep half of an old offset.
//
// Memory: the installed index is held whole (its records are changed in any order); the update
// index is read twice, record by record through a buffer (once to place and check every record,
// once to copy the bytes), and the data file is written through a small cache of pages.
#include "launcher/update/data_merge.h"

#include "launcher/run_log.h"
#include "launcher/update/index_file.h"
#include "launcher/update/index_merge.h"

#include <windows.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

using Bytes = index_merge::Bytes;

constexpr size_t kMaxIoChunk = 1u << 26;      // one ReadFile/WriteFile call
constexpr size_t kReadWindow = 1u << 20;      // reads of the update's data file
constexpr size_t kDataPage = 1u << 16;        // cached pages of the installed data file
constexpr size_t kCachedDataBytes = 4u << 20; // cached pages written out when reached

// The new index is written here first and then renamed over the installed index.
const wchar_t kNewIndexSuffix[] = L".new";

// A file read and written at explicit positions. The position is set before each read or write
// rather than passed in an OVERLAPPED: under Wine that is several times faster, and the merge
// issues many small reads and writes.
class WinFile {
public:
    WinFile() = default;
    ~WinFile() { Close(); }
    WinFile(const WinFile&) = delete;
    WinFile& operator=(const WinFile&) = delete;

    bool Open(const wxString& path, DWORD access, DWORD share, DWORD disposition) {
        Close();
        handle_ = CreateFileW(path.wc_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle_ != INVALID_HANDLE_VALUE ? true : Failed();
    }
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
        if (!Seek(position))
            return false;
        auto* bytes = static_cast<unsigned char*>(buffer);
        while (length > 0) {
            DWORD done = 0;
            if (!ReadFile(handle_, bytes, static_cast<DWORD>(std::min(length, kMaxIoChunk)), &done,
                          nullptr))
                return Failed();
            if (done == 0) {
                error_ = ERROR_HANDLE_EOF;
                return false;
            }
            bytes += done;
            length -= done;
        }
        return true;
    }

    bool WriteAt(uint64_t position, const void* buffer, size_t length) {
        if (!Seek(position))
            return false;
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        while (length > 0) {
            DWORD done = 0;
            if (!WriteFile(handle_, bytes, static_cast<DWORD>(std::min(length, kMaxIoChunk)), &done,
                           nullptr))
                return Failed();
            if (done == 0) {
                error_ = ERROR_WRITE_FAULT;
                return false;
            }
            bytes += done;
            length -= done;
        }
        return true;
    }

    bool Flush() { return FlushFileBuffers(handle_) ? true : Failed(); }

    DWORD error() const { return error_; }

private:
    bool Seek(uint64_t position) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(position);
        return SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) ? true : Failed();
    }
    bool Failed() {
        error_ = GetLastError();
        return false;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
};

// A failure to report: the file and the system's error code.
struct IoFailure {
    wxString path;
    DWORD error = 0;
};

bool Fail(const wxString& path, DWORD error, IoFailure* failure) {
    failure->path = path;
    failure->error = error;
    return false;
}

// An index file read whole: image holds the header and every whole record (bytes after the last
// whole record are left out, so records appended to the image land where they belong).
struct LoadedIndex {
    Bytes image;
    uint64_t count = 0;
};

// room: bytes to keep free behind the image for records to be appended (reserved, not touched).
bool LoadIndex(const wxString& path, size_t recordSize, LoadedIndex* index, uint64_t room = 0) {
    WinFile file;
    uint64_t size = 0;
    if (!file.OpenForReading(path) || !file.Size(&size) || size < index_file::kHeaderSize)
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

// The records of an update index, read in file order through a buffer.
class UpdateRecords {
public:
    // False when the file cannot be opened or is shorter than its header.
    bool Open(const wxString& path) {
        uint64_t size = 0;
        if (!file_.OpenForReading(path) || !file_.Size(&size) || size < index_file::kHeaderSize)
            return false;
        count_ = index_file::RecordCount(size, index_file::kUpdateRecordSize);
        buffer_.resize(kRecordsPerRead * index_file::kUpdateRecordSize);
        return true;
    }
    uint64_t count() const { return count_; }

    void Rewind() {
        next_ = 0;
        buffered_ = 0;
        used_ = 0;
    }

    // The next record; false when it cannot be read.
    bool Next(index_file::UpdateRecord* record) {
        if (used_ == buffered_) {
            buffered_ = static_cast<size_t>(std::min<uint64_t>(kRecordsPerRead, count_ - next_));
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

    DWORD error() const { return file_.error(); }

private:
    static constexpr size_t kRecordsPerRead = 43690; // about 1 MiB

    WinFile file_;
    uint64_t count_ = 0;
    uint64_t next_ = 0;
    Bytes buffer_;
    size_t buffered_ = 0;
    size_t used_ = 0;
};

// The installed index can be replaced: it can be opened for writing and deleting.
bool CanReplace(const wxString& path, IoFailure* failure) {
    WinFile file;
    if (!file.Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, OPEN_EXISTING))
        return Fail(path, file.error(), failure);
    return true;
}

// Puts image in place of the index file at path in one step: written and flushed beside it, then
// renamed over it.
bool ReplaceIndexFile(const wxString& path, const Bytes& image, IoFailure* failure) {
    const wxString newPath = path + kNewIndexSuffix;
    {
        WinFile file;
        if (!file.Open(newPath, GENERIC_WRITE, 0, CREATE_ALWAYS) ||
            !file.WriteAt(0, image.data(), image.size()) || !file.Flush())
            return Fail(newPath, file.error(), failure);
    }
    if (!MoveFileExW(newPath.wc_str(), path.wc_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(newPath.wc_str());
        return Fail(path, error, failure);
    }
    return true;
}

// Reads of the update's data file through a window, so that the many small records of an update
// (which usually lie one after another) cost few reads.
class WindowReader {
public:
    WindowReader(WinFile& file, uint64_t size) : file_(file), size_(size), window_(kReadWindow) {}

    // The length bytes at position (length at most kReadWindow, inside the file).
    const unsigned char* Get(uint64_t position, size_t length) {
        if (position < start_ || position + length > start_ + filled_) {
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(kReadWindow, size_ - position));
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

// Writes to the installed data file through cached pages, so that the scattered small writes of
// an update become few large ones. Pages that hold file bytes are read first: writing a page back
// writes its unchanged bytes with the values they have. Bytes are appended only at the current
// end, so pages have no gaps.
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
        return pages_.size() * kDataPage < kCachedDataBytes || WritePages();
    }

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
        // The buffers are kept for the next pages: fresh memory is slow to touch.
        for (auto& page : pages_)
            spare_.push_back(std::move(page.second.bytes));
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
        // Bytes past valid are never written out, and writes never leave a gap before them.
        if (!spare_.empty()) {
            page.bytes = std::move(spare_.back());
            spare_.pop_back();
        } else {
            page.bytes.resize(kDataPage);
        }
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
    std::vector<Bytes> spare_;
};

enum class PlanResult { Ok, OutsideUpdateData, BeyondOffsetLimit, ReadFailed };

// Places the update records one by one into the installed image (installedCount records, then the
// appended ones), as the merge changes the installed index (see index_merge::MergePlacer), for a
// data file of dataLength bytes. positions receives where each update record's bytes go. Nothing
// is written to disk; the image is only good when the result is Ok.
PlanResult PlaceRecords(UpdateRecords& update, uint64_t updateDataSize, Bytes& installed,
                        uint64_t installedCount, uint64_t dataLength,
                        std::vector<uint32_t>& positions) {
    update.Rewind();
    index_merge::MergePlacer placer(installed, installedCount, dataLength, updateDataSize);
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
        positions.push_back(position);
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

bool LoadFailed(const wxString& installedIndex, const wxString& updateIndex) {
    RUNLOG_ERROR(" %s file or %s file load error ,may be the file format wrong!", installedIndex,
                 updateIndex);
    return false;
}

bool IoFailed(const IoFailure& failure) {
    RUNLOG_ERROR(" %s file read or write failure because %d !", failure.path,
                 static_cast<int>(failure.error));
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

    // Every update record may add an installed record.
    LoadedIndex installed;
    UpdateRecords update;
    if (!update.Open(updateIndex) ||
        !LoadIndex(installedIndex, index_file::kInstalledRecordSize, &installed,
                   update.count() * index_file::kInstalledRecordSize))
        return LoadFailed(installedIndex, updateIndex);
    if (update.count() == 0)
        return true;

    // The update's data file must hold every record it names.
    WinFile updateDataFile;
    uint64_t updateDataSize = 0;
    if (!updateDataFile.OpenForReading(updateData) || !updateDataFile.Size(&updateDataSize))
        return LoadFailed(installedIndex, updateIndex);
    IoFailure failure;
    WinFile dataFile;
    uint64_t dataLength = 0;
    if (!dataFile.OpenForWriting(installedData) || !dataFile.Size(&dataLength))
        return IoFailed({installedData, dataFile.error()});
    if (!CanReplace(installedIndex, &failure))
        return IoFailed(failure);

    // Every record is placed and checked, in memory, before the first byte is written.
    std::vector<uint32_t> positions;
    PlanResult plan = PlanResult::Ok;
    try {
        positions.reserve(static_cast<size_t>(update.count()));
        plan = PlaceRecords(update, updateDataSize, installed.image, installed.count, dataLength,
                            positions);
    } catch (const std::bad_alloc&) {
        return LoadFailed(installedIndex, updateIndex);
    }
    if (plan == PlanResult::ReadFailed)
        return IoFailed({updateIndex, update.error()});
    if (plan == PlanResult::OutsideUpdateData)
        return LoadFailed(installedIndex, updateIndex);
    if (plan == PlanResult::BeyondOffsetLimit) {
        RUNLOG_ERROR(" %s file would grow beyond 4 GiB, %s file not merged!", installedData,
                     updateIndex);
        return false;
    }

    // The data first, on disk before the index that points at it.
    WindowReader reader(updateDataFile, updateDataSize);
    PagedWriter writer(dataFile, dataLength);
    update.Rewind();
    for (uint64_t i = 0; i < update.count(); ++i) {
        index_file::UpdateRecord entry;
        if (!update.Next(&entry))
            return IoFailed({updateIndex, update.error()});
        const index_file::InstalledRecord& source = entry.record;
        for (uint32_t done = 0; done < source.length;) {
            const size_t piece = std::min<size_t>(source.length - done, kReadWindow);
            const unsigned char* bytes =
                reader.Get(static_cast<uint64_t>(source.offset) + done, piece);
            if (bytes == nullptr)
                return IoFailed({updateData, updateDataFile.error()});
            if (!writer.Write(static_cast<uint64_t>(positions[i]) + done, bytes, piece))
                return IoFailed({installedData, dataFile.error()});
            done += static_cast<uint32_t>(piece);
        }
    }
    if (!writer.WritePages() || !dataFile.Flush())
        return IoFailed({installedData, dataFile.error()});
    if (!ReplaceIndexFile(installedIndex, installed.image, &failure))
        return IoFailed(failure);
    return true;
}

bool PatchIndexFile(const wxString& updateIndex, const wxString& installedIndex) {
    LoadedIndex installed;
    IoFailure failure;
    if (!wxFileExists(installedIndex)) {
        // The update index, taken as an installed index, with every offset marked.
        if (!QuietCopy(updateIndex, installedIndex))
            return false;
        if (!LoadIndex(installedIndex, index_file::kInstalledRecordSize, &installed))
            return true; // shorter than a header: no records to mark
        index_merge::MarkAllOffsets(installed.image, installed.count);
        // The bytes after the last whole record stay as they were copied.
        WinFile file;
        if (!file.OpenForWriting(installedIndex) ||
            !file.WriteAt(0, installed.image.data(), installed.image.size()))
            return IoFailed({installedIndex, file.error()});
        return true;
    }
    if (!wxFileExists(updateIndex))
        return false;
    UpdateRecords update;
    if (!update.Open(updateIndex) ||
        !LoadIndex(installedIndex, index_file::kInstalledRecordSize, &installed,
                   update.count() * index_file::kInstalledRecordSize))
        return false;
    if (update.count() == 0)
        return true;
    if (!CanReplace(installedIndex, &failure))
        return IoFailed(failure);

    try {
        index_merge::IndexPatcher patcher(installed.image, installed.count);
        for (uint64_t i = 0; i < update.count(); ++i) {
            index_file::UpdateRecord entry;
            if (!update.Next(&entry))
                return IoFailed({updateIndex, update.error()});
            patcher.Apply(entry);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ReplaceIndexFile(installedIndex, installed.image, &failure))
        return IoFailed(failure);
    return true;
}
