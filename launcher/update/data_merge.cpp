// Merging data-file indexes of update packages into the installed files.
//
// Crash safety: an index record may only ever point at complete bytes. The merge checks everything
// it can before it writes anything. Then it writes every update record's bytes into the installed
// data file and flushes them to disk, and only then puts the new index in place: written whole to
// a file beside the installed index and renamed over it. Rewriting index records in place instead
// would not be safe: a process that is killed while the kernel copies a write into the page cache
// can leave the write done up to a 4 KiB page boundary, and index records (20 bytes after a
// 136-byte header) straddle such boundaries, so a record could keep half of an old offset.
//
// Bytes that fit the record they replace are written in place, over the old ones, so until the
// new index is in place the old index can point at partly new bytes. Their old bytes are therefore
// saved in the undo file before they are overwritten (merge_undo.h), durably, and a merge that
// stops anywhere (killed, or failed) is rolled back from there: the old bytes written back, the
// appended ones cut off, the previous index put back. Rolling forward instead would need the
// update's data, which may be gone or unreadable by the time the launcher starts again. The
// streamed merge saves every page it will overwrite while it checks, and makes the undo durable
// once before it writes; the merge through the image saves as it goes, sealing before each write.
//
// Memory: an update that names the installed records in order (as the publisher's tool writes
// them) is merged streaming: the installed index is read front to back beside the update index
// and the new index written as they go, through buffers of a quarter megabyte. Any other update has
// the installed index held whole, as its records are changed in any order. Either way the update
// index is read twice, record by record through a buffer (once to place and check every record,
// once to copy the bytes), and the data file is written through a small cache of pages. The
// update's identity, which the undo file records, is summed on the first of those reads.
#include "launcher/update/data_merge.h"

#include "launcher/run_log.h"
#include "rules/data_merge_core.h"
#include "launcher/update/file_replace.h"
#include "rules/index_file.h"
#include "rules/index_merge.h"
#include "rules/merge_undo.h"

#include <windows.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Bytes = index_merge::Bytes;
using data_merge::kReadWindow;
using data_merge::LoadedIndex;
using data_merge::UpdateRecords;
using merge_undo::UndoHead;
using merge_undo::UpdateIdentity;

constexpr size_t kMaxIoChunk = 1u << 26; // one ReadFile/WriteFile call
// The merged files go to disk early in steps of this many written bytes.
constexpr uint64_t kWriteBehindBytes = 2u << 20;
// The streamed merge's cache of data pages (see MergeStreaming).
constexpr size_t kStreamedCachedDataBytes = 1u << 20;

// Index files of 4 GiB and more are refused, as the publisher's tool refuses to ship them: no
// 32-bit build could hold one in memory, and their records could not reach data beyond 4 GiB.
constexpr uint64_t kIndexSizeLimit = 1ull << 32;

// The new index is written here first and then renamed over the installed index.
const wchar_t kNewIndexSuffix[] = L".new";
// The index a merge replaced, kept until the launcher records the update step.
const wchar_t kPreviousIndexSuffix[] = L".prev";
// What undoes a merge (merge_undo.h), kept as long as the previous index.
const wchar_t kUndoSuffix[] = L".undo";

// Writes files' new bytes to disk on a thread of its own while the merge goes on, so that the
// flush that makes them durable finds little left to write and the disk works beside the merge.
// It only starts early what that flush does anyway: nothing counts on it, and its failures are
// the flush's to find.
class WriteBehind {
public:
    WriteBehind() = default;
    ~WriteBehind() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable())
            worker_.join();
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Asks for what has been written to handle to go to disk soon.
    void Request(HANDLE handle) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (std::find(asked_.begin(), asked_.end(), handle) != asked_.end())
                return;
            if (!worker_.joinable()) {
                try {
                    worker_ = std::thread([this] { Work(); });
                } catch (const std::system_error&) {
                    return; // no thread: the final flushes write everything, as without one
                }
            }
            asked_.push_back(handle);
        }
        changed_.notify_all();
    }

    // Returns once no flush of handle is asked for or under way: before the handle is closed.
    void Settle(HANDLE handle) {
        std::unique_lock<std::mutex> hold(lock_);
        asked_.erase(std::remove(asked_.begin(), asked_.end(), handle), asked_.end());
        changed_.wait(hold, [&] { return flushing_ != handle; });
    }

private:
    void Work() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return closing_ || !asked_.empty(); });
            if (closing_)
                return;
            flushing_ = asked_.front();
            asked_.erase(asked_.begin());
            hold.unlock();
            FlushFileBuffers(flushing_);
            hold.lock();
            flushing_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<HANDLE> asked_;
    HANDLE flushing_ = nullptr;
    bool closing_ = false;
    std::thread worker_; // started at the first request
};

// A file read and written at explicit positions. The position is set before each read or write
// rather than passed in an OVERLAPPED: under Wine that is several times faster, and the merge
// issues many small reads and writes.
class WinFile final : public data_merge::RandomAccessFile {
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
        if (handle_ == INVALID_HANDLE_VALUE)
            return;
        if (writeBehind_ != nullptr)
            writeBehind_->Settle(handle_);
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    // From here on, every `every` bytes written are handed to writeBehind to go to disk early.
    // writeBehind outlives the file.
    void WriteBehindWith(WriteBehind* writeBehind, uint64_t every) {
        writeBehind_ = writeBehind;
        writeBehindEvery_ = every;
    }

    bool Size(uint64_t* size) override {
        LARGE_INTEGER value = {};
        if (!GetFileSizeEx(handle_, &value))
            return Failed();
        *size = static_cast<uint64_t>(value.QuadPart);
        return true;
    }

    // Reads exactly length bytes at position.
    bool ReadAt(uint64_t position, void* buffer, size_t length) override {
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

    bool WriteAt(uint64_t position, const void* buffer, size_t length) override {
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
            unflushed_ += done;
        }
        if (writeBehind_ != nullptr && unflushed_ >= writeBehindEvery_) {
            writeBehind_->Request(handle_);
            unflushed_ = 0;
        }
        return true;
    }

    bool Flush() override { return FlushFileBuffers(handle_) ? true : Failed(); }

    // Cuts the file back to length bytes; a shorter file stays as it is.
    bool CutTo(uint64_t length) {
        uint64_t size = 0;
        if (!Size(&size))
            return false;
        if (size <= length)
            return true;
        return Seek(length) && (SetEndOfFile(handle_) ? true : Failed());
    }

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
    WriteBehind* writeBehind_ = nullptr;
    uint64_t writeBehindEvery_ = 0;
    uint64_t unflushed_ = 0; // written since the last hand-over to writeBehind_
};

// The CRC-32 of bytes, added to crc.
uLong AddToCrc(uLong crc, const unsigned char* bytes, size_t length) {
    while (length > 0) {
        const size_t piece = std::min<size_t>(length, 1u << 30);
        crc = crc32(crc, bytes, static_cast<uInt>(piece));
        bytes += piece;
        length -= piece;
    }
    return crc;
}

// The update index read through a merge's passes, and summed on the way: the CRC-32 of its bytes
// from the start, as far as they have been read in order, so that the identity the undo records
// costs no read of its own. A read past the summed bytes reads and sums those before it first (the
// header, before the first record). Errors are the file's.
class SummingReader final : public data_merge::RandomAccessFile {
public:
    explicit SummingReader(WinFile& file) : file_(file) {}

    bool Size(uint64_t* size) override { return file_.Size(size); }

    bool ReadAt(uint64_t position, void* buffer, size_t length) override {
        if (position > summed_ && !SumTo(position))
            return false;
        if (!file_.ReadAt(position, buffer, length))
            return false;
        if (position + length > summed_) {
            const size_t skipped = static_cast<size_t>(summed_ - position);
            crc_ = AddToCrc(crc_, static_cast<const unsigned char*>(buffer) + skipped,
                            length - skipped);
            summed_ = position + length;
        }
        return true;
    }

    bool WriteAt(uint64_t, const void*, size_t) override { return false; }
    bool Flush() override { return false; }

    // The whole file's identity: what no pass has read yet is read and summed now.
    bool Identify(UpdateIdentity* identity) {
        uint64_t size = 0;
        if (!file_.Size(&size) || !SumTo(size))
            return false;
        identity->size = size;
        identity->crc = static_cast<uint32_t>(crc_);
        return true;
    }

private:
    bool SumTo(uint64_t end) {
        Bytes buffer;
        while (summed_ < end) {
            const size_t piece =
                static_cast<size_t>(std::min<uint64_t>(end - summed_, kReadWindow));
            buffer.resize(piece);
            if (!file_.ReadAt(summed_, buffer.data(), piece))
                return false;
            crc_ = AddToCrc(crc_, buffer.data(), piece);
            summed_ += piece;
        }
        return true;
    }

    WinFile& file_;
    uLong crc_ = crc32(0L, Z_NULL, 0);
    uint64_t summed_ = 0;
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

wxString WithoutExtension(const wxString& path) {
    const int dot = path.Find('.', true);
    return dot == wxNOT_FOUND ? wxString() : path.Left(static_cast<size_t>(dot));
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

// False, with a run-log line, when the update index at path is 4 GiB or larger (see
// kIndexSizeLimit) or its size cannot be read; *size receives it.
bool UpdateIndexSize(const wxString& path, uint64_t* size) {
    WinFile file;
    if (!file.OpenForReading(path) || !file.Size(size))
        return IoFailed({path, file.error()});
    if (*size < kIndexSizeLimit)
        return true;
    RUNLOG_ERROR(" %s file of %s bytes is too large, 4 GiB or more, not installed!", path,
                 wxString(std::to_string(*size)));
    return false;
}

// Loads the index file at path whole (see data_merge::LoadIndex); the file is closed again.
bool LoadIndex(const wxString& path, size_t recordSize, LoadedIndex* index, uint64_t room = 0) {
    WinFile file;
    return file.OpenForReading(path) && data_merge::LoadIndex(file, recordSize, index, room);
}

// The installed index can be replaced: it can be opened for writing and deleting.
bool CanReplace(const wxString& path, IoFailure* failure) {
    WinFile file;
    if (!file.Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, OPEN_EXISTING))
        return Fail(path, file.error(), failure);
    return true;
}

// Moves path + ".new", written and flushed, over the index file at path. With keepPrevious the
// index it replaces stays as path + ".prev" (the undo of the step); path keeps the old index when
// the new one cannot take its place (ReplaceKeepingPrevious). The new file is removed when the
// move fails.
bool PutNewIndexInPlace(const wxString& path, IoFailure* failure, bool keepPrevious) {
    const wxString newPath = path + kNewIndexSuffix;
    if (keepPrevious && wxFileExists(path)) {
        DWORD error = 0;
        if (!ReplaceKeepingPrevious(newPath, path, path + kPreviousIndexSuffix, &error))
            return Fail(path, error, failure);
        return true;
    }
    if (!MoveFileExW(newPath.wc_str(), path.wc_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(newPath.wc_str());
        return Fail(path, error, failure);
    }
    return true;
}

// Puts image in place of the index file at path in one step: written and flushed beside it, then
// renamed over it (PutNewIndexInPlace).
bool ReplaceIndexFile(const wxString& path, const Bytes& image, IoFailure* failure,
                      bool keepPrevious = false) {
    const wxString newPath = path + kNewIndexSuffix;
    {
        WinFile file;
        if (!file.Open(newPath, GENERIC_WRITE, 0, CREATE_ALWAYS) ||
            !file.WriteAt(0, image.data(), image.size()) || !file.Flush())
            return Fail(newPath, file.error(), failure);
    }
    return PutNewIndexInPlace(path, failure, keepPrevious);
}

// Copies the file source to staging, flushed to disk. Written as an ordinary writable file
// whatever the source's attributes: a later merge writes into it.
bool CopyFlushed(const wxString& source, const wxString& staging, IoFailure* failure) {
    WinFile from;
    WinFile to;
    uint64_t size = 0;
    if (!from.OpenForReading(source) || !from.Size(&size))
        return Fail(source, from.error(), failure);
    if (!to.Open(staging, GENERIC_WRITE, 0, CREATE_ALWAYS))
        return Fail(staging, to.error(), failure);
    Bytes buffer(kReadWindow);
    for (uint64_t at = 0; at < size;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - at, buffer.size()));
        if (!from.ReadAt(at, buffer.data(), piece))
            return Fail(source, from.error(), failure);
        if (!to.WriteAt(at, buffer.data(), piece))
            return Fail(staging, to.error(), failure);
        at += piece;
    }
    return to.Flush() ? true : Fail(staging, to.error(), failure);
}

// ---- The undo of a merge ----
//
// An update step whose version the launcher has not recorded is applied again at its next start
// (it was killed, or a later package of the step failed), and a step whose version is never
// recorded must leave the game as it was. So every merge and index patch keeps, beside the
// installed index X, until the launcher records the step (CommitDataMerge), what it needs to undo
// itself: "X.undo" says which update it applies, the data file's length before it and which files
// existed, and holds the data file's bytes it overwrote; "X.prev" is the index before it. A merge
// that fails, and a merge that finds the undo of the same update, return the files to where that
// one started; the undo of another update (a step recorded without its commit) is only tidied
// away, since a finished merge leaves its files consistent.

// The identity of the update index at path, read whole.
bool IdentifyUpdate(const wxString& path, UpdateIdentity* identity) {
    WinFile file;
    SummingReader summed(file);
    return file.OpenForReading(path) && summed.Identify(identity);
}

bool ReadUndoHead(const wxString& index, UndoHead* head) {
    WinFile file;
    uint64_t size = 0;
    unsigned char bytes[merge_undo::kHeadSize];
    return file.OpenForReading(index + kUndoSuffix) && file.Size(&size) &&
           size >= merge_undo::kHeadSize && file.ReadAt(0, bytes, merge_undo::kHeadSize) &&
           merge_undo::DecodeHead(bytes, head);
}

// Written whole beside its place and renamed there, so it is complete or absent.
bool WriteUndoHead(const wxString& index, const UndoHead& head, IoFailure* failure) {
    unsigned char bytes[merge_undo::kHeadSize];
    merge_undo::EncodeHead(head, bytes);
    const wxString path = index + kUndoSuffix;
    const wxString newPath = path + kNewIndexSuffix;
    {
        WinFile file;
        if (!file.Open(newPath, GENERIC_WRITE, 0, CREATE_ALWAYS) ||
            !file.WriteAt(0, bytes, sizeof bytes) || !file.Flush())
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

// The undo file of a merge, in one of two ways. A merge that saves what it overwrites as it goes
// (through the image) has the head on disk before anything changes, and the data file's bytes it
// overwrites saved behind it, each sealed before the bytes change (Start). The streamed merge
// knows everything it will overwrite before it writes anything: it saves those bytes while it
// checks, into the undo file staged beside its place, and then puts the head in front of them,
// makes the whole durable once and renames it into place, complete or absent (Stage, Finish).
// Its writes then never wait for the undo.
class MergeUndo {
public:
    bool Start(const wxString& index, const UndoHead& head, IoFailure* failure) {
        if (!WriteUndoHead(index, head, failure))
            return false;
        path_ = index + kUndoSuffix;
        if (!file_.Open(path_, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING))
            return Fail(path_, file_.error(), failure);
        saved_.emplace(file_, merge_undo::kHeadSize, kUndoBufferBytes);
        return true;
    }

    // Opens the staged undo file, whose bytes go to disk early through writeBehind; journal()
    // then saves behind the room left for the head.
    bool Stage(const wxString& index, WriteBehind* writeBehind, IoFailure* failure) {
        path_ = index + kUndoSuffix + kNewIndexSuffix;
        if (!file_.Open(path_, GENERIC_WRITE, 0, CREATE_ALWAYS))
            return Fail(path_, file_.error(), failure);
        file_.WriteBehindWith(writeBehind, kWriteBehindBytes);
        saved_.emplace(file_, merge_undo::kHeadSize, kUndoBufferBytes);
        staged_ = true;
        return true;
    }

    // The head in front of the staged saves, all of it flushed, then renamed into place.
    bool Finish(const wxString& index, const UndoHead& head, IoFailure* failure) {
        unsigned char bytes[merge_undo::kHeadSize];
        merge_undo::EncodeHead(head, bytes);
        if (!file_.WriteAt(0, bytes, sizeof bytes) || !saved_->Seal()) {
            Fail(path_, file_.error(), failure);
            Discard();
            return false;
        }
        file_.Close();
        const wxString path = index + kUndoSuffix;
        if (!MoveFileExW(path_.wc_str(), path.wc_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            Discard();
            return Fail(path, error, failure);
        }
        staged_ = false;
        path_ = path;
        return true;
    }

    // The staged file goes: the check found the merge cannot be streamed or fails.
    void Discard() {
        file_.Close();
        saved_.reset();
        if (staged_)
            DeleteFileW(path_.wc_str());
        staged_ = false;
    }

    data_merge::OverwriteJournal* journal() { return saved_ ? &*saved_ : nullptr; }
    // The undo file's failure, when a write of the data file failed because saving did.
    bool Failed(IoFailure* failure) const {
        if (file_.error() == 0)
            return false;
        *failure = {path_, file_.error()};
        return true;
    }
    void Close() { file_.Close(); }

private:
    // Saves are gathered in writes of this many bytes.
    static constexpr size_t kUndoBufferBytes = 256u << 10;

    wxString path_;
    WinFile file_;
    std::optional<merge_undo::SavedBytesWriter> saved_;
    bool staged_ = false; // file_ is the staged undo file, path_ its name
};

// Writes the saved bytes of the undo file back into the data file, cuts off what the merge
// appended and flushes it.
bool RestoreData(const wxString& undoPath, const wxString& data, const UndoHead& head,
                 IoFailure* failure) {
    const uint64_t dataLength = head.dataLength;
    WinFile undo;
    WinFile file;
    uint64_t undoSize = 0;
    if (!undo.OpenForReading(undoPath) || !undo.Size(&undoSize))
        return Fail(undoPath, undo.error(), failure);
    if (!file.OpenForWriting(data))
        return Fail(data, file.error(), failure);
    switch (merge_undo::RestoreSavedBytes(undo, undoSize, dataLength, file, head.checksum)) {
    case merge_undo::RestoreResult::Ok:
        break;
    case merge_undo::RestoreResult::UndoReadFailed:
        return Fail(undoPath, undo.error(), failure);
    case merge_undo::RestoreResult::DataWriteFailed:
        return Fail(data, file.error(), failure);
    }
    if (!file.CutTo(dataLength) || !file.Flush())
        return Fail(data, file.error(), failure);
    return true;
}

// Returns the files of the application head undoes to where it started. Each step can be taken
// again: the undo file goes last (LetUndoGo), so an undo cut short is finished by the next one.
bool RollBack(const wxString& index, const UndoHead& head, IoFailure* failure) {
    const wxString previous = index + kPreviousIndexSuffix;
    DeleteFileW((index + kNewIndexSuffix).wc_str()); // a replacement cut short
    // The index first: the previous one back in one rename where the merge had replaced it.
    if (head.hadIndex) {
        if (wxFileExists(previous) &&
            !MoveFileExW(previous.wc_str(), index.wc_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return Fail(index, GetLastError(), failure);
    } else if (wxFileExists(index) && !DeleteFileW(index.wc_str())) {
        return Fail(index, GetLastError(), failure);
    }
    if (!head.mergesData)
        return true;
    const wxString data = WithoutExtension(index);
    DeleteFileW((data + kNewIndexSuffix).wc_str()); // a copy of the data file cut short
    if (!wxFileExists(data))
        return true;
    if (!head.hadData)
        return DeleteFileW(data.wc_str()) ? true : Fail(data, GetLastError(), failure);
    return RestoreData(index + kUndoSuffix, data, head, failure);
}

// Removes the previous index and then the undo file (and an undo head cut short beside it).
bool LetUndoGo(const wxString& index, IoFailure* failure) {
    DeleteFileW((index + kUndoSuffix + kNewIndexSuffix).wc_str());
    for (const wchar_t* suffix : {kPreviousIndexSuffix, kUndoSuffix}) {
        const wxString path = index + suffix;
        if (wxFileExists(path) && !DeleteFileW(path.wc_str()))
            return Fail(path, GetLastError(), failure);
    }
    return true;
}

// Before a merge or index patch of update into index (data: its data file, empty for a patch):
// undoes an earlier application of the same update, or tidies away what an earlier one left.
// update: the update's identity; null when no undo was left beside the index to compare it with.
bool RecoverEarlierMerge(const wxString& index, const wxString& data, const UpdateIdentity* update,
                         IoFailure* failure) {
    const wxString previous = index + kPreviousIndexSuffix;
    DeleteFileW((index + kNewIndexSuffix).wc_str()); // a replacement cut short
    if (!data.empty())
        DeleteFileW((data + kNewIndexSuffix).wc_str()); // a copy of the data file cut short
    UndoHead head;
    if (update != nullptr && ReadUndoHead(index, &head) && head.update == *update) {
        if (!RollBack(index, head, failure))
            return false;
    } else if (!wxFileExists(index) && wxFileExists(previous)) {
        // Caught between the two renames of its index replacement.
        if (!MoveFileExW(previous.wc_str(), index.wc_str(), MOVEFILE_WRITE_THROUGH))
            return Fail(index, GetLastError(), failure);
    }
    return LetUndoGo(index, failure);
}

// A merge or patch that failed after it began to change files: rolled back at once, so that the
// game is left as it was (the step is applied again later). When that fails too, the undo stays
// for the launcher's next start.
void AbandonApplication(const wxString& index) {
    UndoHead head;
    IoFailure failure;
    if (!ReadUndoHead(index, &head))
        return;
    if (RollBack(index, head, &failure) && LetUndoGo(index, &failure))
        return;
    IoFailed(failure);
    RUNLOG_ERROR(" %s could not be rolled back yet, the next start rolls it back", index);
}

// The update's two files are the installed ones, as no installed data file exists: copied in, the
// data first, each flushed before it is renamed into place; an index without its data file is
// kept as the previous index, to be put back if this is undone.
bool CopyIn(const wxString& updateIndex, const wxString& installedIndex, const wxString& updateData,
            const wxString& installedData, const UpdateIdentity& identity) {
    UndoHead head;
    head.update = identity;
    head.hadIndex = wxFileExists(installedIndex);
    head.mergesData = true;
    IoFailure failure;
    if (wxFileExists(updateIndex) && wxFileExists(updateData)) {
        if (!WriteUndoHead(installedIndex, head, &failure))
            return IoFailed(failure);
        const wxString stagedData = installedData + kNewIndexSuffix;
        const bool copied = CopyFlushed(updateData, stagedData, &failure) &&
                            (MoveFileExW(stagedData.wc_str(), installedData.wc_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
                             Fail(installedData, GetLastError(), &failure)) &&
                            CopyFlushed(updateIndex, installedIndex + kNewIndexSuffix, &failure) &&
                            PutNewIndexInPlace(installedIndex, &failure, /*keepPrevious=*/true);
        if (copied)
            return true;
        IoFailed(failure);
        AbandonApplication(installedIndex);
    }
    RUNLOG_ERROR("  in pathList.xml %s may be config error! or %s file not exsited", updateData,
                 updateIndex);
    return false;
}

// The files of one data-file merge, the update's open for reading and the installed data file for
// writing.
struct MergeJob {
    wxString updateIndex;
    wxString installedIndex;
    wxString updateData;
    wxString installedData;
    WinFile& updateIndexFile;
    SummingReader& summedUpdateIndex; // what the update's records are read through
    UpdateRecords& update;
    WinFile updateDataFile;
    uint64_t updateDataSize = 0;
    WinFile dataFile;
    uint64_t dataLength = 0;
    MergeUndo undo{};
    bool changing = false; // the undo is on disk: files may have changed from here on
    WriteBehind* writeBehind = nullptr; // takes the written files' bytes to disk early

    // A write of the installed data file failed: on the data file itself, or on the undo file
    // that saves what it overwrites.
    IoFailure DataWriteFailure() const {
        IoFailure failure{installedData, dataFile.error()};
        undo.Failed(&failure);
        return failure;
    }
};

bool BeyondOffsetLimit(const MergeJob& job) {
    RUNLOG_ERROR(" %s file would grow beyond 4 GiB, %s file not merged!", job.installedData,
                 job.updateIndex);
    return false;
}

// The head of the merge's undo. It names the update by the identity summed as its index was read.
bool MergeUndoHead(MergeJob& job, UndoHead* head, IoFailure* failure) {
    if (!job.summedUpdateIndex.Identify(&head->update))
        return Fail(job.updateIndex, job.updateIndexFile.error(), failure);
    head->dataLength = job.dataLength;
    head->hadIndex = true;
    head->hadData = true;
    head->mergesData = true;
    return true;
}

// What undoes the merge through the image, on disk before the first byte changes.
bool StartMergeUndo(MergeJob& job, IoFailure* failure) {
    UndoHead head;
    if (!MergeUndoHead(job, &head, failure))
        return false;
    job.changing = true;
    return job.undo.Start(job.installedIndex, head, failure);
}

// The merge of an update whose records come in order (CheckStreamedMerge gave Ok, and saved what
// the merge overwrites into the staged undo), reading the installed index through
// installedIndexFile.
bool MergeStreaming(MergeJob& job, WinFile& installedIndexFile, uint64_t installedCount) {
    IoFailure failure;
    UndoHead head;
    if (!MergeUndoHead(job, &head, &failure)) {
        job.undo.Discard();
        return IoFailed(failure);
    }
    // The undo in place first: nothing is left in it to change, whatever the merge does next.
    job.changing = true;
    if (!job.undo.Finish(job.installedIndex, head, &failure))
        return IoFailed(failure);
    // The data first, on disk before the index that points at it; the new index is written
    // beside the installed one meanwhile and only put in place after both are flushed.
    const wxString newPath = job.installedIndex + kNewIndexSuffix;
    WinFile newIndexFile;
    if (!newIndexFile.Open(newPath, GENERIC_WRITE, 0, CREATE_ALWAYS))
        return IoFailed({newPath, newIndexFile.error()});
    newIndexFile.WriteBehindWith(job.writeBehind, kWriteBehindBytes);
    // The pages over old bytes are saved and durable already: the cache only gathers writes.
    data_merge::BufferSizes sizes;
    sizes.cachedDataBytes = kStreamedCachedDataBytes;
    switch (data_merge::StreamMerge(job.update, installedIndexFile, installedCount,
                                    job.updateDataFile, job.updateDataSize, job.dataFile,
                                    job.dataLength, newIndexFile, sizes)) {
    case data_merge::StreamResult::Ok:
        break;
    case data_merge::StreamResult::NotAsChecked:
        return LoadFailed(job.installedIndex, job.updateIndex);
    case data_merge::StreamResult::UpdateIndexReadFailed:
        return IoFailed({job.updateIndex, job.updateIndexFile.error()});
    case data_merge::StreamResult::InstalledIndexReadFailed:
        return IoFailed({job.installedIndex, installedIndexFile.error()});
    case data_merge::StreamResult::UpdateDataReadFailed:
        return IoFailed({job.updateData, job.updateDataFile.error()});
    case data_merge::StreamResult::DataWriteFailed:
        return IoFailed(job.DataWriteFailure());
    case data_merge::StreamResult::IndexWriteFailed:
        return IoFailed({newPath, newIndexFile.error()});
    }
    if (!job.dataFile.Flush())
        return IoFailed({job.installedData, job.dataFile.error()});
    if (!newIndexFile.Flush())
        return IoFailed({newPath, newIndexFile.error()});
    newIndexFile.Close();
    installedIndexFile.Close();
    if (!PutNewIndexInPlace(job.installedIndex, &failure, /*keepPrevious=*/true))
        return IoFailed(failure);
    return true;
}

// The merge of any other update: the installed index is held whole, every record placed in that
// image, the bytes copied, and the image written as the new index.
bool MergeThroughImage(MergeJob& job) {
    // Every update record may add an installed record.
    LoadedIndex installed;
    if (!LoadIndex(job.installedIndex, index_file::kInstalledRecordSize, &installed,
                   job.update.count() * index_file::kInstalledRecordSize))
        return LoadFailed(job.installedIndex, job.updateIndex);
    std::vector<uint32_t> positions;
    switch (data_merge::PlanMerge(job.update, job.updateDataSize, installed, job.dataLength,
                                  &positions)) {
    case data_merge::PlanResult::Ok:
        break;
    case data_merge::PlanResult::ReadFailed:
        return IoFailed({job.updateIndex, job.updateIndexFile.error()});
    case data_merge::PlanResult::OutsideUpdateData:
    case data_merge::PlanResult::OutOfMemory:
        return LoadFailed(job.installedIndex, job.updateIndex);
    case data_merge::PlanResult::BeyondOffsetLimit:
        return BeyondOffsetLimit(job);
    }
    IoFailure failure;
    if (!StartMergeUndo(job, &failure))
        return IoFailed(failure);

    // The data first, on disk before the index that points at it.
    switch (data_merge::CopyUpdateBytes(job.update, job.updateDataFile, job.updateDataSize,
                                        job.dataFile, job.dataLength, positions,
                                        job.undo.journal())) {
    case data_merge::CopyResult::Ok:
        break;
    case data_merge::CopyResult::UpdateIndexReadFailed:
        return IoFailed({job.updateIndex, job.updateIndexFile.error()});
    case data_merge::CopyResult::UpdateDataReadFailed:
        return IoFailed({job.updateData, job.updateDataFile.error()});
    case data_merge::CopyResult::DataWriteFailed:
        return IoFailed(job.DataWriteFailure());
    }
    if (!job.dataFile.Flush())
        return IoFailed({job.installedData, job.dataFile.error()});
    if (!ReplaceIndexFile(job.installedIndex, installed.image, &failure, /*keepPrevious=*/true))
        return IoFailed(failure);
    return true;
}

} // namespace

bool MergeDataFiles(const wxString& updateIndex, const wxString& installedIndex) {
    const wxString updateData = WithoutExtension(updateIndex);
    const wxString installedData = WithoutExtension(installedIndex);
    if (updateData.empty() || installedData.empty())
        return false;

    // An earlier application of this update that was not recorded is undone first. Only an undo
    // left beside the installed index needs the update's identity this early: the merge sums the
    // update index as it reads it.
    UpdateIdentity identity;
    bool identified = false;
    IoFailure failure;
    if (wxFileExists(updateIndex)) {
        uint64_t size = 0;
        if (!UpdateIndexSize(updateIndex, &size))
            return false;
        UndoHead left;
        if (ReadUndoHead(installedIndex, &left)) {
            if (!IdentifyUpdate(updateIndex, &identity))
                return LoadFailed(installedIndex, updateIndex);
            identified = true;
        }
        if (!RecoverEarlierMerge(installedIndex, installedData, identified ? &identity : nullptr,
                                 &failure))
            return IoFailed(failure);
    }

    if (!wxFileExists(installedData)) {
        if (!identified && wxFileExists(updateIndex) && !IdentifyUpdate(updateIndex, &identity))
            return LoadFailed(installedIndex, updateIndex);
        return CopyIn(updateIndex, installedIndex, updateData, installedData, identity);
    }
    if (!wxFileExists(updateIndex)) {
        RUNLOG_ERROR("   %s file not exsited", updateIndex);
        return false;
    }
    if (!wxFileExists(installedIndex)) {
        RUNLOG_ERROR(" %s file not exsited", installedIndex);
        return false;
    }

    WinFile updateIndexFile;
    SummingReader summedUpdateIndex(updateIndexFile);
    UpdateRecords update(summedUpdateIndex);
    uint64_t installedCount = 0;
    {
        WinFile file;
        uint64_t size = 0;
        if (!updateIndexFile.OpenForReading(updateIndex) || !update.Open() ||
            !file.OpenForReading(installedIndex) || !file.Size(&size) ||
            size < index_file::kHeaderSize)
            return LoadFailed(installedIndex, updateIndex);
        installedCount = index_file::RecordCount(size, index_file::kInstalledRecordSize);
    }
    if (update.count() == 0)
        return true;

    // The update's data file must hold every record it names.
    WriteBehind writeBehind; // outlives every file of the job
    MergeJob job{updateIndex,
                 installedIndex,
                 updateData,
                 installedData,
                 updateIndexFile,
                 summedUpdateIndex,
                 update,
                 {},
                 0,
                 {},
                 0};
    if (!job.updateDataFile.OpenForReading(updateData) ||
        !job.updateDataFile.Size(&job.updateDataSize))
        return LoadFailed(installedIndex, updateIndex);
    if (!job.dataFile.OpenForWriting(installedData) || !job.dataFile.Size(&job.dataLength))
        return IoFailed({installedData, job.dataFile.error()});
    job.writeBehind = &writeBehind;
    job.dataFile.WriteBehindWith(&writeBehind, kWriteBehindBytes);
    if (!CanReplace(installedIndex, &failure))
        return IoFailed(failure);

    // An update that names the installed records in order is merged streaming; any other through
    // an image of the installed index. Either way every record is placed and checked before the
    // first byte of an installed file is written. The streamed check also saves the pages the
    // merge will overwrite into the staged undo.
    WinFile installedIndexFile;
    if (!installedIndexFile.OpenForReading(installedIndex))
        return IoFailed({installedIndex, installedIndexFile.error()});
    if (!job.undo.Stage(installedIndex, &writeBehind, &failure))
        return IoFailed(failure);
    data_merge::OverwrittenPageSaver saver(job.dataFile, job.dataLength, *job.undo.journal());
    const data_merge::StreamCheck checked =
        data_merge::CheckStreamedMerge(update, installedIndexFile, installedCount, job.dataLength,
                                       job.updateDataSize, data_merge::BufferSizes(), &saver);
    if (checked != data_merge::StreamCheck::Ok)
        job.undo.Discard();
    bool merged = false;
    switch (checked) {
    case data_merge::StreamCheck::Ok:
        merged = MergeStreaming(job, installedIndexFile, installedCount);
        break;
    case data_merge::StreamCheck::NotInOrder:
        installedIndexFile.Close();
        merged = MergeThroughImage(job);
        break;
    case data_merge::StreamCheck::SaveFailed:
        return IoFailed(job.DataWriteFailure()); // the undo's write or the data file's read
    case data_merge::StreamCheck::UpdateIndexReadFailed:
        return IoFailed({updateIndex, updateIndexFile.error()});
    case data_merge::StreamCheck::InstalledIndexReadFailed:
        return IoFailed({installedIndex, installedIndexFile.error()});
    case data_merge::StreamCheck::OutsideUpdateData:
        return LoadFailed(installedIndex, updateIndex);
    case data_merge::StreamCheck::BeyondOffsetLimit:
        return BeyondOffsetLimit(job);
    }
    if (!merged && job.changing) {
        // Every handle on the files goes before they are put back.
        installedIndexFile.Close();
        updateIndexFile.Close();
        job.updateDataFile.Close();
        job.dataFile.Close();
        job.undo.Close();
        AbandonApplication(installedIndex);
    }
    return merged;
}

bool PatchIndexFile(const wxString& updateIndex, const wxString& installedIndex) {
    if (!wxFileExists(updateIndex))
        return false;
    uint64_t size = 0;
    if (!UpdateIndexSize(updateIndex, &size))
        return false;
    UpdateIdentity identity;
    IoFailure failure;
    if (!IdentifyUpdate(updateIndex, &identity))
        return false;
    if (!RecoverEarlierMerge(installedIndex, wxString(), &identity, &failure))
        return IoFailed(failure);
    UndoHead head;
    head.update = identity;
    head.hadIndex = wxFileExists(installedIndex);

    LoadedIndex installed;
    if (!head.hadIndex) {
        // The update index, taken as an installed index, with the offset of every whole 20-byte
        // record marked; the bytes after the last one stay as they are. Below 4 GiB, its size
        // fits a size_t on every build.
        Bytes copy;
        WinFile file;
        if (!file.OpenForReading(updateIndex))
            return IoFailed({updateIndex, file.error()});
        try {
            copy.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            RUNLOG_ERROR(" %s file of %s bytes does not fit in memory, not installed!", updateIndex,
                         wxString(std::to_string(size)));
            return false;
        }
        if (!file.ReadAt(0, copy.data(), copy.size()))
            return IoFailed({updateIndex, file.error()});
        index_merge::MarkAllOffsets(
            copy, index_file::RecordCount(size, index_file::kInstalledRecordSize));
        if (!WriteUndoHead(installedIndex, head, &failure))
            return IoFailed(failure);
        if (!ReplaceIndexFile(installedIndex, copy, &failure)) {
            IoFailed(failure);
            AbandonApplication(installedIndex);
            return false;
        }
        return true;
    }
    WinFile updateIndexFile;
    UpdateRecords update(updateIndexFile);
    if (!updateIndexFile.OpenForReading(updateIndex) || !update.Open() ||
        !LoadIndex(installedIndex, index_file::kInstalledRecordSize, &installed,
                   update.count() * index_file::kInstalledRecordSize))
        return false;
    if (update.count() == 0)
        return true;
    if (!CanReplace(installedIndex, &failure))
        return IoFailed(failure);

    switch (data_merge::PatchRecords(update, installed)) {
    case data_merge::PatchResult::Ok:
        break;
    case data_merge::PatchResult::ReadFailed:
        return IoFailed({updateIndex, updateIndexFile.error()});
    case data_merge::PatchResult::OutOfMemory:
        return false;
    }
    if (!WriteUndoHead(installedIndex, head, &failure))
        return IoFailed(failure);
    if (!ReplaceIndexFile(installedIndex, installed.image, &failure, /*keepPrevious=*/true)) {
        IoFailed(failure);
        AbandonApplication(installedIndex);
        return false;
    }
    return true;
}

bool RollBackDataMerge(const wxString& installedIndex) {
    IoFailure failure;
    UndoHead head;
    const wxString previous = installedIndex + kPreviousIndexSuffix;
    if (ReadUndoHead(installedIndex, &head)) {
        if (!RollBack(installedIndex, head, &failure))
            return IoFailed(failure);
    } else if (!wxFileExists(installedIndex) && wxFileExists(previous) &&
               !MoveFileExW(previous.wc_str(), installedIndex.wc_str(), MOVEFILE_WRITE_THROUGH)) {
        // Caught between the two renames of an index replacement whose undo is gone.
        return IoFailed({installedIndex, GetLastError()});
    }
    return LetUndoGo(installedIndex, &failure) ? true : IoFailed(failure);
}

bool CommitDataMerge(const wxString& installedIndex) {
    // The undo first: once it is gone, nothing puts the previous index back.
    for (const wchar_t* suffix : {kUndoSuffix, kPreviousIndexSuffix}) {
        const wxString path = installedIndex + suffix;
        if (wxFileExists(path) && !DeleteFileW(path.wc_str()))
            return IoFailed({path, GetLastError()});
    }
    return true;
}
