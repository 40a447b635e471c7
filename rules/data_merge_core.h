// The file work of the data-file merge and the index patch over any random-access file: loading an
// installed index, reading an update index record by record, placing every record before anything
// is written, copying the update's bytes into the installed data file through cached pages, and
// patching index records. data_merge.cpp runs it on Windows files (and adds the undo file, the
// renames and the run log); the fuzz targets run it on files in memory. Standard C++ only.
#pragma once

#include "rules/index_file.h"
#include "rules/index_merge.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace data_merge {

using Bytes = index_merge::Bytes;

// A file read and written at explicit positions. Each call either does all it is asked or fails;
// the file remembers why (the Windows file keeps the system's error code for the run log).
class RandomAccessFile {
public:
    virtual ~RandomAccessFile() = default;
    [[nodiscard]] virtual bool Size(uint64_t* size) = 0;
    // Reads exactly length bytes at position; false at the end of the file or on an error.
    [[nodiscard]] virtual bool ReadAt(uint64_t position, void* buffer, size_t length) = 0;
    // Writes length bytes at position, extending the file when they reach past its end.
    [[nodiscard]] virtual bool WriteAt(uint64_t position, const void* buffer, size_t length) = 0;
    // Makes every byte written so far durable (on disk, not only in a cache).
    [[nodiscard]] virtual bool Flush() = 0;
};

// Where a merge keeps the bytes of the installed data file it is about to overwrite, so that a
// merge cut short can be rolled back (merge_undo.h). Keep receives the old bytes of a range
// before anything in it changes; Seal makes everything kept so far durable, and comes before the
// changed bytes are written.
class OverwriteJournal {
public:
    virtual ~OverwriteJournal() = default;
    [[nodiscard]] virtual bool Keep(uint64_t position, const unsigned char* bytes,
                                    size_t length) = 0;
    [[nodiscard]] virtual bool Seal() = 0;
};

// Reads of the update index (records at a time), of the update's data file (kReadWindow at a
// time), and the cached pages of the installed data file. Reads of a quarter megabyte cost no more
// per byte than larger ones, and their buffers are cheaper: memory touched for the first time
// costs a page fault per 4 KiB. The page cache is written out when full, each time after a flush
// of the undo file, so it stays large enough to keep those flushes few.
constexpr size_t kRecordsPerRead = 10922; // about 256 KiB
constexpr size_t kReadWindow = 1u << 18;
constexpr size_t kDataPage = 1u << 16;
constexpr size_t kCachedDataBytes = 4u << 20; // cached pages written out when reached

// The buffer sizes above, which the fuzz targets make small to reach every buffer boundary.
struct BufferSizes {
    size_t recordsPerRead = kRecordsPerRead;
    size_t readWindow = kReadWindow;
    size_t dataPage = kDataPage;
    size_t cachedDataBytes = kCachedDataBytes;
};

// An index file read whole: image holds the header and every whole record (bytes after the last
// whole record are left out, so records appended to the image land where they belong).
struct LoadedIndex {
    Bytes image;
    uint64_t count = 0;
};

// Reads the index file whole into index. room: bytes to keep free behind the image for records to
// be appended (reserved, not touched). False when the file is shorter than its header, cannot be
// read, or does not fit in memory.
[[nodiscard]] bool LoadIndex(RandomAccessFile& file, size_t recordSize, LoadedIndex* index,
                             uint64_t room = 0);

// The records of an update index, read in file order through a buffer.
class UpdateRecords {
public:
    explicit UpdateRecords(RandomAccessFile& file, size_t recordsPerRead = kRecordsPerRead)
        : file_(file), recordsPerRead_(recordsPerRead) {}

    // False when the file's size cannot be read or it is shorter than its header.
    [[nodiscard]] bool Open();
    uint64_t count() const { return count_; }

    void Rewind() {
        next_ = 0;
        buffered_ = 0;
        used_ = 0;
    }

    // The next record (at most count() of them); false when it cannot be read.
    [[nodiscard]] bool Next(index_file::UpdateRecord* record);

private:
    RandomAccessFile& file_;
    size_t recordsPerRead_;
    uint64_t count_ = 0;
    uint64_t next_ = 0;
    Bytes buffer_;
    size_t buffered_ = 0;
    size_t used_ = 0;
};

// Reads of the update's data file through a window, so that the many small records of an update
// (which usually lie one after another) cost few reads.
class WindowReader {
public:
    WindowReader(RandomAccessFile& file, uint64_t size, size_t window = kReadWindow)
        : file_(file), size_(size), window_(window) {}

    // The length bytes at position (length at most the window, inside the file); null when they
    // cannot be read.
    const unsigned char* Get(uint64_t position, size_t length);

private:
    RandomAccessFile& file_;
    uint64_t size_;
    Bytes window_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
};

// Writes to the installed data file through cached pages, so that the scattered small writes of
// an update become few large ones. Pages that hold file bytes are read first: writing a page back
// writes its unchanged bytes with the values they have. Bytes are appended only at the current
// end, so pages have no gaps. With a journal, the old bytes of every page below the file's
// starting length go to the journal when the page is first read, and the journal is sealed before
// any such page is written: each page once, so the journal holds the bytes from before the merge.
// Pages wholly past the starting length hold no old bytes and may be written without a seal.
class PagedWriter {
public:
    PagedWriter(RandomAccessFile& file, uint64_t length, OverwriteJournal* journal,
                size_t page = kDataPage, size_t cachedBytes = kCachedDataBytes)
        : file_(file), diskLength_(length), keptBelow_(length), journal_(journal), page_(page),
          cachedBytes_(cachedBytes) {}

    [[nodiscard]] bool Write(uint64_t position, const unsigned char* bytes, size_t length);
    // Writes every cached page in file order and empties the cache.
    [[nodiscard]] bool WritePages();

private:
    struct Page {
        Bytes bytes;
        size_t valid = 0; // bytes from the page start that hold file data
    };

    // The page of that number, from the cache or read into it; null when it cannot be read (or
    // its old bytes cannot be kept). GetPage looks at the two pages written last first.
    Page* GetPage(uint64_t number);
    Page* FindPage(uint64_t number);
    // Writes cached pages in file order and drops them from the cache: every page, or with
    // appendedOnly those wholly past the file's starting length that follow the bytes on disk.
    [[nodiscard]] bool WriteOut(bool appendedOnly);

    RandomAccessFile& file_;
    uint64_t diskLength_;
    uint64_t keptBelow_; // the file's length before the merge: the bytes the journal keeps
    OverwriteJournal* journal_;
    bool unsealed_ = false; // bytes were kept since the journal was last sealed
    size_t page_;
    size_t cachedBytes_;
    std::unordered_map<uint64_t, Page> pages_;
    // The two pages written last (a merge writes in place and at the end by turns): most writes
    // find their page here without a look-up. Emptied whenever pages are dropped.
    uint64_t recentNumber_[2] = {};
    Page* recentPage_[2] = {};
    std::unordered_set<uint64_t> kept_; // pages whose old bytes went to the journal
    std::vector<Bytes> spare_;
};

// Keeps the old bytes of the installed data file that a merge will overwrite in place, in the
// journal, a page at a time and each page once. A merge that knows every place it will overwrite
// before it writes (the streamed merge's check, see CheckStreamedMerge) keeps them all first and
// makes them durable once; its writes then never wait for the journal. Pages are kept whole: a
// page written back holds its unchanged bytes with the values they have, so the old bytes of the
// places written are all that the undo needs, and whole pages hold them.
class OverwrittenPageSaver {
public:
    // data: the installed data file, length bytes long before the merge.
    OverwrittenPageSaver(RandomAccessFile& data, uint64_t length, OverwriteJournal& journal,
                         size_t page = kDataPage);

    // Keeps every page that the bytes [position, position + length) reach below the file's
    // length and that is not kept yet. False when a page cannot be read or kept.
    [[nodiscard]] bool Save(uint64_t position, uint64_t length);

private:
    RandomAccessFile& data_;
    uint64_t length_;
    OverwriteJournal& journal_;
    size_t page_;
    // One flag per page below the length (offsets are 32 bits, so pages only below 4 GiB are
    // ever overwritten in place): the page is kept.
    std::vector<bool> kept_;
    Bytes buffer_;
};

enum class PlanResult { Ok, OutsideUpdateData, BeyondOffsetLimit, ReadFailed, OutOfMemory };

// Places the update records one by one into the installed image, as the merge changes the
// installed index (see index_merge::MergePlacer), for a data file of dataLength bytes. positions
// receives where each update record's bytes go. Nothing is written to any file; the image is only
// good when the result is Ok.
[[nodiscard]] PlanResult PlanMerge(UpdateRecords& update, uint64_t updateDataSize,
                                   LoadedIndex& installed, uint64_t dataLength,
                                   std::vector<uint32_t>* positions);

enum class CopyResult { Ok, UpdateIndexReadFailed, UpdateDataReadFailed, DataWriteFailed };

// Copies every update record's bytes from the update's data file to the place PlanMerge gave it in
// the installed data file (dataLength bytes before the merge), and writes out every cached page.
// journal (may be null) keeps the bytes overwritten (see PagedWriter). The caller flushes the
// data file.
[[nodiscard]] CopyResult CopyUpdateBytes(UpdateRecords& update, RandomAccessFile& updateData,
                                         uint64_t updateDataSize, RandomAccessFile& installedData,
                                         uint64_t dataLength,
                                         const std::vector<uint32_t>& positions,
                                         OverwriteJournal* journal,
                                         const BufferSizes& sizes = BufferSizes());

// ---- The streamed merge ----
//
// When the update names installed records in increasing order, each at most once, and its new
// records come after them (as the publisher's tool writes updates), the merge needs no image of
// the installed index: it reads the installed index front to back beside the update index and
// writes the new index as it goes, in a few buffers of the sizes below. The files it gives are the
// ones PlanMerge, CopyUpdateBytes and writing the image give. A large index is far cheaper this
// way: the image of a million records is 20 MB of memory touched for the first time.

enum class StreamCheck {
    Ok,
    NotInOrder, // merge through the image instead
    OutsideUpdateData,
    BeyondOffsetLimit,
    UpdateIndexReadFailed,
    InstalledIndexReadFailed,
    SaveFailed, // the saver could not read or keep a page
};

// Checks every update record as PlanMerge does (the first failure in file order is the same),
// writing nothing to the installed files. installedCount: whole records of the installed index
// (of at least its header). With saver, every page of the installed data file (dataLength bytes)
// that the merge will overwrite in place is kept on the way, so that StreamMerge needs no journal
// once the saved pages are durable; the saved pages are only good when the result is Ok.
[[nodiscard]] StreamCheck CheckStreamedMerge(UpdateRecords& update,
                                             RandomAccessFile& installedIndex,
                                             uint64_t installedCount, uint64_t dataLength,
                                             uint64_t updateDataSize,
                                             const BufferSizes& sizes = BufferSizes(),
                                             OverwrittenPageSaver* saver = nullptr);

enum class StreamResult {
    Ok,
    NotAsChecked, // a record no longer places as CheckStreamedMerge found: a file changed
    UpdateIndexReadFailed,
    InstalledIndexReadFailed,
    UpdateDataReadFailed,
    DataWriteFailed,
    IndexWriteFailed,
};

// After CheckStreamedMerge gave Ok, and the pages its saver kept are durable: copies every
// update record's bytes into the installed data file (dataLength bytes before the merge), writing
// out every cached page, and writes the new installed index (header, records, appended records)
// into newIndex, an empty file. The caller flushes both files.
[[nodiscard]] StreamResult StreamMerge(UpdateRecords& update, RandomAccessFile& installedIndex,
                                       uint64_t installedCount, RandomAccessFile& updateData,
                                       uint64_t updateDataSize, RandomAccessFile& installedData,
                                       uint64_t dataLength, RandomAccessFile& newIndex,
                                       const BufferSizes& sizes = BufferSizes());

enum class PatchResult { Ok, ReadFailed, OutOfMemory };

// Rewrites or appends the installed records the update index names (index_merge::IndexPatcher).
[[nodiscard]] PatchResult PatchRecords(UpdateRecords& update, LoadedIndex& installed);

} // namespace data_merge
