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
// Memory: an update that names the installed records in order (as the publisher's tool writes
// them) is merged streaming: the installed index is read front to back beside the update index
// and the new index written as they go, through buffers of about a megabyte. Any other update has
// the installed index held whole, as its records are changed in any order. Either way the update
// index is read twice, record by record through a buffer (once to place and check every record,
// once to copy the bytes), and the data file is written through a small cache of pages.
#include "launcher/update/data_merge.h"

#include "launcher/run_log.h"
#include "launcher/update/data_merge_core.h"
#include "launcher/update/index_file.h"
#include "launcher/update/index_merge.h"

#include <windows.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

using Bytes = index_merge::Bytes;
using data_merge::kReadWindow;
using data_merge::LoadedIndex;
using data_merge::UpdateRecords;

constexpr size_t kMaxIoChunk = 1u << 26; // one ReadFile/WriteFile call

// The new index is written here first and then renamed over the installed index.
const wchar_t kNewIndexSuffix[] = L".new";
// The index a merge replaced, kept until the launcher records the update step.
const wchar_t kPreviousIndexSuffix[] = L".prev";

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
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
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
// index it replaces stays as path + ".prev" (the undo of the step); the moment between the two
// renames, without an index, is repaired by RecoverEarlierMerge. The new file is removed when the
// move fails.
bool PutNewIndexInPlace(const wxString& path, IoFailure* failure, bool keepPrevious) {
    const wxString newPath = path + kNewIndexSuffix;
    if (keepPrevious && wxFileExists(path) &&
        !MoveFileExW(path.wc_str(), (path + kPreviousIndexSuffix).wc_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(newPath.wc_str());
        return Fail(path, error, failure);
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

// ---- The undo of a merge ----
//
// An update step whose version the launcher has not recorded is applied again at its next start
// (it was killed, or a later package of the step failed). Applied a second time, a merge would
// append its new records again. So every merge and index patch keeps, beside the installed index
// X, until the launcher records the step (CommitDataMerge), what it needs to undo itself:
// "X.undo" says which update it applies, the data file's length before it and which files
// existed; "X.prev" is the index before it. A merge that finds the undo of the same update first
// returns the files to where that one started; the undo of another update (a step recorded
// without its commit) is only tidied away, since a merge always leaves its files consistent.

const wchar_t kUndoSuffix[] = L".undo";
constexpr char kUndoMagic[8] = {'Q', 'M', 'U', 'N', 'D', 'O', '1', '\n'};
constexpr size_t kUndoSize = 8 + 8 + 4 + 8 + 1 + 1;

// Which update a merge applies: the update index's size and CRC-32.
struct UpdateIdentity {
    uint64_t size = 0;
    uint32_t crc = 0;
    bool operator==(const UpdateIdentity& other) const {
        return size == other.size && crc == other.crc;
    }
};

struct UndoRecord {
    UpdateIdentity update;
    uint64_t dataLength = 0; // the installed data file's length before the merge
    bool hadIndex = false;
    bool hadData = false;
};

bool IdentifyUpdate(const wxString& path, UpdateIdentity* identity) {
    WinFile file;
    if (!file.OpenForReading(path) || !file.Size(&identity->size))
        return false;
    Bytes buffer(kReadWindow);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint64_t at = 0; at < identity->size;) {
        const size_t piece =
            static_cast<size_t>(std::min<uint64_t>(identity->size - at, kReadWindow));
        if (!file.ReadAt(at, buffer.data(), piece))
            return false;
        crc = crc32(crc, buffer.data(), static_cast<uInt>(piece));
        at += piece;
    }
    identity->crc = static_cast<uint32_t>(crc);
    return true;
}

void PutLittleEndian(unsigned char* to, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        to[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetLittleEndian(const unsigned char* from, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(from[i]) << (8 * i);
    return value;
}

bool ReadUndo(const wxString& index, UndoRecord* undo) {
    WinFile file;
    uint64_t size = 0;
    unsigned char bytes[kUndoSize];
    if (!file.OpenForReading(index + kUndoSuffix) || !file.Size(&size) || size != kUndoSize ||
        !file.ReadAt(0, bytes, kUndoSize) || !std::equal(kUndoMagic, kUndoMagic + 8, bytes))
        return false;
    undo->update.size = GetLittleEndian(bytes + 8, 8);
    undo->update.crc = static_cast<uint32_t>(GetLittleEndian(bytes + 16, 4));
    undo->dataLength = GetLittleEndian(bytes + 20, 8);
    undo->hadIndex = bytes[28] != 0;
    undo->hadData = bytes[29] != 0;
    return true;
}

// Written whole beside its place and renamed there, so it is complete or absent.
bool WriteUndo(const wxString& index, const UndoRecord& undo, IoFailure* failure) {
    unsigned char bytes[kUndoSize];
    std::copy(kUndoMagic, kUndoMagic + 8, bytes);
    PutLittleEndian(bytes + 8, undo.update.size, 8);
    PutLittleEndian(bytes + 16, undo.update.crc, 4);
    PutLittleEndian(bytes + 20, undo.dataLength, 8);
    bytes[28] = undo.hadIndex ? 1 : 0;
    bytes[29] = undo.hadData ? 1 : 0;
    const wxString path = index + kUndoSuffix;
    const wxString newPath = path + kNewIndexSuffix;
    {
        WinFile file;
        if (!file.Open(newPath, GENERIC_WRITE, 0, CREATE_ALWAYS) ||
            !file.WriteAt(0, bytes, kUndoSize) || !file.Flush())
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

bool Truncate(const wxString& path, uint64_t length, IoFailure* failure) {
    HANDLE file = CreateFileW(path.wc_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail(path, GetLastError(), failure);
    LARGE_INTEGER size = {};
    LARGE_INTEGER to = {};
    to.QuadPart = static_cast<LONGLONG>(length);
    bool done = GetFileSizeEx(file, &size) != FALSE;
    if (done && static_cast<uint64_t>(size.QuadPart) > length)
        done = SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
               FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    return done ? true : Fail(path, error, failure);
}

// Before a merge or index patch of update into index (and data, empty for a patch): undoes an
// earlier application of the same update, or tidies away what an earlier one left.
bool RecoverEarlierMerge(const wxString& index, const wxString& data, const UpdateIdentity& update,
                         IoFailure* failure) {
    const wxString previous = index + kPreviousIndexSuffix;
    DeleteFileW((index + kNewIndexSuffix).wc_str()); // a replacement cut short
    if (!data.empty())
        DeleteFileW((data + kNewIndexSuffix).wc_str()); // a copy of the data file cut short
    UndoRecord undo;
    if (ReadUndo(index, &undo) && undo.update == update) {
        if (!undo.hadIndex) {
            DeleteFileW(index.wc_str());
        } else if (wxFileExists(previous) &&
                   !MoveFileExW(previous.wc_str(), index.wc_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return Fail(index, GetLastError(), failure);
        }
        if (!data.empty()) {
            if (!undo.hadData)
                DeleteFileW(data.wc_str());
            else if (wxFileExists(data) && !Truncate(data, undo.dataLength, failure))
                return false;
        }
    } else if (!wxFileExists(index) && wxFileExists(previous)) {
        // Caught between the two renames of its index replacement.
        if (!MoveFileExW(previous.wc_str(), index.wc_str(), MOVEFILE_WRITE_THROUGH))
            return Fail(index, GetLastError(), failure);
    }
    DeleteFileW(previous.wc_str());
    DeleteFileW((index + kUndoSuffix).wc_str());
    return true;
}

// Copies source over target through a copy beside it and one rename.
bool CopyInOneStep(const wxString& source, const wxString& target) {
    const wxString staging = target + kNewIndexSuffix;
    if (!CopyFileW(source.wc_str(), staging.wc_str(), FALSE))
        return false;
    if (!MoveFileExW(staging.wc_str(), target.wc_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(staging.wc_str());
        return false;
    }
    return true;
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

// The files of one data-file merge, the update's open for reading and the installed data file for
// writing.
struct MergeJob {
    wxString updateIndex;
    wxString installedIndex;
    wxString updateData;
    wxString installedData;
    UpdateIdentity identity;
    WinFile& updateIndexFile;
    UpdateRecords& update;
    WinFile updateDataFile;
    uint64_t updateDataSize = 0;
    WinFile dataFile;
    uint64_t dataLength = 0;
};

bool BeyondOffsetLimit(const MergeJob& job) {
    RUNLOG_ERROR(" %s file would grow beyond 4 GiB, %s file not merged!", job.installedData,
                 job.updateIndex);
    return false;
}

// What undoes the merge, on disk before the first byte changes.
bool WriteMergeUndo(const MergeJob& job, IoFailure* failure) {
    UndoRecord undo;
    undo.update = job.identity;
    undo.dataLength = job.dataLength;
    undo.hadIndex = true;
    undo.hadData = true;
    return WriteUndo(job.installedIndex, undo, failure);
}

// The merge of an update whose records come in order (CheckStreamedMerge gave Ok), reading the
// installed index through installedIndexFile.
bool MergeStreaming(MergeJob& job, WinFile& installedIndexFile, uint64_t installedCount) {
    IoFailure failure;
    if (!WriteMergeUndo(job, &failure))
        return IoFailed(failure);
    // The data first, on disk before the index that points at it; the new index is written
    // beside the installed one meanwhile and only put in place after both are flushed.
    const wxString newPath = job.installedIndex + kNewIndexSuffix;
    WinFile newIndexFile;
    if (!newIndexFile.Open(newPath, GENERIC_WRITE, 0, CREATE_ALWAYS))
        return IoFailed({newPath, newIndexFile.error()});
    const auto failed = [&](const IoFailure& what) {
        newIndexFile.Close();
        DeleteFileW(newPath.wc_str());
        return IoFailed(what);
    };
    switch (data_merge::StreamMerge(job.update, installedIndexFile, installedCount,
                                    job.updateDataFile, job.updateDataSize, job.dataFile,
                                    job.dataLength, newIndexFile)) {
    case data_merge::StreamResult::Ok:
        break;
    case data_merge::StreamResult::NotAsChecked:
        newIndexFile.Close();
        DeleteFileW(newPath.wc_str());
        return LoadFailed(job.installedIndex, job.updateIndex);
    case data_merge::StreamResult::UpdateIndexReadFailed:
        return failed({job.updateIndex, job.updateIndexFile.error()});
    case data_merge::StreamResult::InstalledIndexReadFailed:
        return failed({job.installedIndex, installedIndexFile.error()});
    case data_merge::StreamResult::UpdateDataReadFailed:
        return failed({job.updateData, job.updateDataFile.error()});
    case data_merge::StreamResult::DataWriteFailed:
        return failed({job.installedData, job.dataFile.error()});
    case data_merge::StreamResult::IndexWriteFailed:
        return failed({newPath, newIndexFile.error()});
    }
    if (!job.dataFile.Flush())
        return failed({job.installedData, job.dataFile.error()});
    if (!newIndexFile.Flush())
        return failed({newPath, newIndexFile.error()});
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
    if (!WriteMergeUndo(job, &failure))
        return IoFailed(failure);

    // The data first, on disk before the index that points at it.
    switch (data_merge::CopyUpdateBytes(job.update, job.updateDataFile, job.updateDataSize,
                                        job.dataFile, job.dataLength, positions)) {
    case data_merge::CopyResult::Ok:
        break;
    case data_merge::CopyResult::UpdateIndexReadFailed:
        return IoFailed({job.updateIndex, job.updateIndexFile.error()});
    case data_merge::CopyResult::UpdateDataReadFailed:
        return IoFailed({job.updateData, job.updateDataFile.error()});
    case data_merge::CopyResult::DataWriteFailed:
        return IoFailed({job.installedData, job.dataFile.error()});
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

    // An earlier application of this update that was not recorded is undone first.
    UpdateIdentity identity;
    IoFailure failure;
    if (wxFileExists(updateIndex)) {
        if (!IdentifyUpdate(updateIndex, &identity))
            return LoadFailed(installedIndex, updateIndex);
        if (!RecoverEarlierMerge(installedIndex, installedData, identity, &failure))
            return IoFailed(failure);
    }

    if (!wxFileExists(installedData)) {
        // The update's files are the installed ones; an index without its data file is kept as
        // the previous index, to be put back if this is undone.
        UndoRecord undo;
        undo.update = identity;
        undo.hadIndex = wxFileExists(installedIndex);
        if (wxFileExists(updateIndex) && WriteUndo(installedIndex, undo, &failure) &&
            (!undo.hadIndex ||
             MoveFileExW(installedIndex.wc_str(), (installedIndex + kPreviousIndexSuffix).wc_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) &&
            CopyInOneStep(updateData, installedData) && CopyInOneStep(updateIndex, installedIndex))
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

    WinFile updateIndexFile;
    UpdateRecords update(updateIndexFile);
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
    MergeJob job{updateIndex,
                 installedIndex,
                 updateData,
                 installedData,
                 identity,
                 updateIndexFile,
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
    if (!CanReplace(installedIndex, &failure))
        return IoFailed(failure);

    // An update that names the installed records in order is merged streaming; any other through
    // an image of the installed index. Either way every record is placed and checked before the
    // first byte is written.
    WinFile installedIndexFile;
    if (!installedIndexFile.OpenForReading(installedIndex))
        return IoFailed({installedIndex, installedIndexFile.error()});
    switch (data_merge::CheckStreamedMerge(update, installedIndexFile, installedCount,
                                           job.dataLength, job.updateDataSize)) {
    case data_merge::StreamCheck::Ok:
        return MergeStreaming(job, installedIndexFile, installedCount);
    case data_merge::StreamCheck::NotInOrder:
        installedIndexFile.Close();
        return MergeThroughImage(job);
    case data_merge::StreamCheck::UpdateIndexReadFailed:
        return IoFailed({updateIndex, updateIndexFile.error()});
    case data_merge::StreamCheck::InstalledIndexReadFailed:
        return IoFailed({installedIndex, installedIndexFile.error()});
    case data_merge::StreamCheck::OutsideUpdateData:
        return LoadFailed(installedIndex, updateIndex);
    case data_merge::StreamCheck::BeyondOffsetLimit:
        return BeyondOffsetLimit(job);
    }
    return false;
}

bool PatchIndexFile(const wxString& updateIndex, const wxString& installedIndex) {
    if (!wxFileExists(updateIndex))
        return false;
    UpdateIdentity identity;
    IoFailure failure;
    if (!IdentifyUpdate(updateIndex, &identity))
        return false;
    if (!RecoverEarlierMerge(installedIndex, wxString(), identity, &failure))
        return IoFailed(failure);
    UndoRecord undo;
    undo.update = identity;
    undo.hadIndex = wxFileExists(installedIndex);

    LoadedIndex installed;
    if (!undo.hadIndex) {
        // The update index, taken as an installed index, with the offset of every whole 20-byte
        // record marked; the bytes after the last one stay as they are.
        Bytes copy;
        WinFile file;
        uint64_t size = 0;
        if (!file.OpenForReading(updateIndex) || !file.Size(&size))
            return false;
        try {
            copy.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!file.ReadAt(0, copy.data(), copy.size()))
            return false;
        if (size >= index_file::kHeaderSize) {
            const uint64_t count =
                (size - index_file::kHeaderSize) / index_file::kInstalledRecordSize;
            index_merge::MarkAllOffsets(copy, count);
        }
        if (!WriteUndo(installedIndex, undo, &failure) ||
            !ReplaceIndexFile(installedIndex, copy, &failure))
            return IoFailed(failure);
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
    if (!WriteUndo(installedIndex, undo, &failure) ||
        !ReplaceIndexFile(installedIndex, installed.image, &failure, /*keepPrevious=*/true))
        return IoFailed(failure);
    return true;
}

void CommitDataMerge(const wxString& installedIndex) {
    DeleteFileW((installedIndex + kUndoSuffix).wc_str());
    DeleteFileW((installedIndex + kPreviousIndexSuffix).wc_str());
}
