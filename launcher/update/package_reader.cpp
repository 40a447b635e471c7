// Update packages: the archive reader over minizip and a Windows file handle, and UnzipPackage.
#include "launcher/update/package_reader.h"

#include "common/buffer_pool.h"
#include "common/file_create.h"
#include "launcher/system/file_handle.h"
#include "rules/path_rules.h"
#include "rules/zip_entry_rules.h"

#include <unzip.h>
#include <winternl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxPathLength = kZipPathChars - 1;
// An entry's bytes are written a megabyte at a time, and the archive is read ahead in pieces of
// kReadAheadSize: minizip asks for 16 KB at a time, and under Wine every call on a file is a
// round trip to the wineserver.
constexpr size_t kDataBufferSize = 1u << 20;
constexpr size_t kReadAheadSize = 256u << 10;

// The archive file as minizip's stream: the handle ZipOpen opened, handed over to the reader,
// which closes it through CloseStream (also when it cannot read the archive). The stream keeps its
// own position; reads go to the file at that position, through two read-ahead windows. Going from
// entry to entry, minizip reads the central directory at the end of the archive and then the
// entry's local header and data further up, so each of the two places keeps a window of its own.
struct HandleStream {
    HandleStream() = default;
    ~HandleStream() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    HandleStream(const HandleStream&) = delete;
    HandleStream& operator=(const HandleStream&) = delete;

    // Reads up to size bytes at offset straight from the file; the count read, or -1. The file
    // position is set before the read rather than passed in an OVERLAPPED: under Wine a read
    // with an OVERLAPPED costs one more round trip to the wineserver.
    int64_t ReadFileAt(uint64_t offset, void* buffer, uint32_t size) {
        LARGE_INTEGER at = {};
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN))
            return -1;
        DWORD read = 0;
        if (!ReadFile(handle, buffer, size, &read, nullptr))
            return -1;
        return read;
    }

    struct Window {
        std::vector<char> bytes;
        uint64_t start = 0;
        size_t filled = 0;
        uint64_t lastUse = 0;

        bool Holds(uint64_t position) const {
            return position >= start && position - start < filled;
        }
    };

    // The window to fill for a read at position that none holds: the one the read carries on
    // from, else the one used least recently.
    Window& WindowFor(uint64_t position) {
        for (Window& window : windows) {
            if (window.filled != 0 && window.start + window.filled == position)
                return window;
        }
        return windows[0].lastUse <= windows[1].lastUse ? windows[0] : windows[1];
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
    int error = 0;
    uint64_t position = 0;
    Window windows[2];
    uint64_t uses = 0;
};

voidpf ZCALLBACK OpenStream(voidpf opaque, const void*, int) {
    return opaque;
}

uLong ZCALLBACK ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* file = static_cast<HandleStream*>(stream);
    auto* out = static_cast<char*>(buffer);
    uLong done = 0;
    while (done < size) {
        const uint64_t position = file->position;
        HandleStream::Window* window = nullptr;
        for (HandleStream::Window& candidate : file->windows) {
            if (candidate.Holds(position))
                window = &candidate;
        }
        if (window == nullptr) {
            window = &file->WindowFor(position);
            if (window->bytes.empty())
                window->bytes.resize(kReadAheadSize);
            const int64_t read = file->ReadFileAt(position, window->bytes.data(),
                                                  static_cast<uint32_t>(kReadAheadSize));
            window->start = position;
            window->filled = read > 0 ? static_cast<size_t>(read) : 0;
            if (read < 0)
                file->error = 1;
            if (read <= 0)
                break;
        }
        window->lastUse = ++file->uses;
        const size_t at = static_cast<size_t>(position - window->start);
        const size_t piece = std::min<size_t>(window->filled - at, size - done);
        std::copy_n(window->bytes.data() + at, piece, out + done);
        done += static_cast<uLong>(piece);
        file->position += piece;
    }
    return done;
}

uLong ZCALLBACK WriteStream(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf stream) {
    return static_cast<HandleStream*>(stream)->position;
}

long ZCALLBACK SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<HandleStream*>(stream);
    uint64_t from = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        from = file->position;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(file->handle, &size)) {
            file->error = 1;
            return -1;
        }
        from = static_cast<uint64_t>(size.QuadPart);
    }
    file->position = from + offset;
    return 0;
}

int ZCALLBACK CloseStream(voidpf, voidpf stream) {
    auto* file = static_cast<HandleStream*>(stream);
    CloseHandle(file->handle);
    file->handle = INVALID_HANDLE_VALUE;
    return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf stream) {
    return static_cast<HandleStream*>(stream)->error;
}

// What ZipGetEntry learns about an entry besides its ZipEntry.
struct EntryDetails {
    bool nameCut = false;               // the stored name did not fit the name buffer
    bool nameEndsWithSeparator = false; // some writers mark directories only this way
    bool encrypted = false;
    uint64_t uncompressedSize = 0;
};

FILETIME ToFileTime(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

// An MS-DOS date and time, read as local time, in UTC. Zero when it names no valid time.
FILETIME DosTimeToUtc(uint32_t dosDateTime) {
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(((dosDateTime >> 25) & 0x7F) + 1980);
    local.wMonth = static_cast<WORD>((dosDateTime >> 21) & 0x0F);
    local.wDay = static_cast<WORD>((dosDateTime >> 16) & 0x1F);
    local.wHour = static_cast<WORD>((dosDateTime >> 11) & 0x1F);
    local.wMinute = static_cast<WORD>((dosDateTime >> 5) & 0x3F);
    local.wSecond = static_cast<WORD>((dosDateTime & 0x1F) * 2);
    FILETIME localTime = {};
    FILETIME utc = {};
    if (!SystemTimeToFileTime(&local, &localTime) || !LocalFileTimeToFileTime(&localTime, &utc))
        return FILETIME{};
    return utc;
}

bool EndsWithSeparator(const std::wstring& path) {
    return !path.empty() && path_rules::IsSeparator(path.back());
}

bool DirectoryExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folders one archive's extraction has found or made. Most entries lie in the folder of the
// entry before them, and every probe of a folder costs a look-up of each level of its path.
using KnownFolders = std::unordered_set<std::wstring>;

// Creates base when it does not exist, then every missing directory of path below it, from the
// outermost down; folders in known are taken as there, and every folder found or made joins
// known. Failures are not reported here: the caller checks what it needs.
void CreateDirectories(const std::wstring& base, const std::wstring& path, KnownFolders& known) {
    auto ensure = [&known](const std::wstring& directory) {
        if (known.count(directory) != 0)
            return;
        if (DirectoryExists(directory) || CreateDirectoryW(directory.c_str(), nullptr))
            known.insert(directory);
    };
    if (!base.empty())
        ensure(base);
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !path_rules::IsSeparator(path[i]))
            continue;
        const std::wstring prefix = path.substr(0, i);
        // Nothing to create for "", a root ("\") or a drive ("C:").
        if (prefix.empty() || EndsWithSeparator(prefix) || prefix.back() == L':')
            continue;
        ensure(base + prefix);
    }
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH * 2)
        return std::wstring();
    return std::wstring(buffer, length);
}

// True when target, as Windows resolves it, is base (which ends with a separator) or lies below it.
bool LiesBelow(const std::wstring& target, const std::wstring& base) {
    const std::wstring fullBase = FullPath(base);
    std::wstring fullTarget = FullPath(target);
    if (!EndsWithSeparator(fullTarget))
        fullTarget += L'\\';
    if (fullBase.empty() || fullTarget.size() < fullBase.size())
        return false;
    return CompareStringOrdinal(fullTarget.c_str(), static_cast<int>(fullBase.size()),
                                fullBase.c_str(), static_cast<int>(fullBase.size()),
                                TRUE) == CSTR_EQUAL;
}

// True for an archive that consists of nothing but an end-of-central-directory record that
// counts no entries (and its comment).
bool IsEmptyArchive(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char record[22];
    DWORD read = 0;
    LARGE_INTEGER size = {};
    const bool readable = ReadFile(file, record, sizeof record, &read, nullptr) &&
                          read == sizeof record && GetFileSizeEx(file, &size);
    CloseHandle(file);
    if (!readable)
        return false;
    static const unsigned char kEndSignature[] = {'P', 'K', 5, 6};
    const unsigned commentLength = record[20] | (record[21] << 8);
    return std::equal(kEndSignature, kEndSignature + 4, record) &&
           std::all_of(record + 4, record + 20, [](unsigned char b) { return b == 0; }) &&
           static_cast<uint64_t>(size.QuadPart) == sizeof record + commentLength;
}

// The folder the last unpacked file went to, held open: the next files of a package mostly go to
// the same one, and are created relative to it (CreateInFolder).
struct OpenFolder {
    void Close() {
        handle.reset();
        path.clear();
    }

    std::wstring path;
    std::optional<FileHandle> handle; // a valid handle of path, while there is one
};

// Creates the new file name in the folder at folderPath (which ends with a separator) for
// writing, as CreateFileW with CREATE_NEW would, but relative to a handle of the folder: under
// Wine a file opened by its full path costs a look-up of every folder on the path, and a package
// unpacks hundreds of files into the same few folders. INVALID_HANDLE_VALUE when it cannot be
// created so, for any reason (the file exists, the name is not one the system takes alone, the
// folder cannot be opened): the caller then goes the usual way, which reports why.
HANDLE CreateInFolder(OpenFolder& folder, const std::wstring& folderPath, const std::wstring& name,
                      DWORD attributes) {
    // Only names that CreateFileW would take as they stand: the system call reads them literally.
    if (!path_rules::IsPlainFileName(name) || name.size() * sizeof(wchar_t) > USHRT_MAX)
        return INVALID_HANDLE_VALUE;
    if (!folder.handle || folder.path != folderPath) {
        folder.Close();
        // Not shared for deleting: the folder can be neither moved nor removed while it is the
        // place the files go.
        folder.handle.emplace(CreateFileW(folderPath.c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!folder.handle->valid()) {
            folder.Close();
            return INVALID_HANDLE_VALUE;
        }
        folder.path = folderPath;
    }
    UNICODE_STRING leaf;
    leaf.Buffer = const_cast<wchar_t*>(name.c_str());
    leaf.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    leaf.MaximumLength = leaf.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &leaf, OBJ_CASE_INSENSITIVE, folder.handle->get(), nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE file = INVALID_HANDLE_VALUE;
    // What CreateFileW asks for GENERIC_WRITE and CREATE_NEW.
    const NTSTATUS status =
        NtCreateFile(&file, GENERIC_WRITE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &io,
                     nullptr, attributes, 0, FILE_CREATE,
                     FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
    if (status == 0)
        return file;
    // Anything but a file that is there already: the folder is looked up again for the next file,
    // in case it is what failed.
    constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
    if (status != kNameCollision)
        folder.Close();
    return INVALID_HANDLE_VALUE;
}

void RemovePartialFile(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

} // namespace

struct ZipArchive {
    std::unique_ptr<HandleStream> stream;
    unzFile reader = nullptr; // null for an archive without entries
    bool forReading = true;
    int32_t entryCount = 0;
    int32_t currentIndex = -1;  // the entry the reader stands on; -1 when unknown
    int32_t openDataIndex = -1; // the entry whose data is open; -1 when none
    int32_t cachedIndex = -1;   // the entry in cached; -1 when none
    ZipEntry cached;
    EntryDetails cachedDetails;
    std::wstring baseDir;
    buffer_pool::Buffer buffer; // taken at the first extraction, given back at the close
    KnownFolders folders;
    OpenFolder lastFolder;
};

namespace {

void CloseEntryData(ZipArchive* archive) {
    if (archive->openDataIndex != -1) {
        unzCloseCurrentFile(archive->reader);
        archive->openDataIndex = -1;
    }
}

// Moves the reader to entry index: back to the first entry when index lies before the current one,
// then forward entry by entry.
ZipResult GoToEntry(ZipArchive* archive, int index) {
    if (archive->currentIndex == -1 || index < archive->currentIndex) {
        if (unzGoToFirstFile(archive->reader) != UNZ_OK) {
            archive->currentIndex = -1;
            return kZipCorrupt;
        }
        archive->currentIndex = 0;
    }
    while (archive->currentIndex < index) {
        if (unzGoToNextFile(archive->reader) != UNZ_OK) {
            archive->currentIndex = -1;
            return kZipCorrupt;
        }
        ++archive->currentIndex;
    }
    return kZipOk;
}

// Reads entry index into the archive's cache (unless it is there already).
ZipResult LoadEntry(ZipArchive* archive, int index) {
    if (index == archive->cachedIndex && index != -1)
        return kZipOk;
    archive->cachedIndex = -1;
    ZipResult result = GoToEntry(archive, index);
    if (result != kZipOk)
        return result;

    unz_file_info64 info = {};
    if (unzGetCurrentFileInfo64(archive->reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return kZipCorrupt;
    std::string storedName(info.size_filename, '\0');
    if (!storedName.empty() && unzGetCurrentFileInfo64(archive->reader, &info, &storedName[0],
                                                       static_cast<uLong>(storedName.size()),
                                                       nullptr, 0, nullptr, 0) != UNZ_OK)
        return kZipCorrupt;

    // The local header: opening the entry's data checks it against the central directory and
    // tells where its extra field lies.
    if (unzOpenCurrentFile(archive->reader) != UNZ_OK)
        return kZipCorrupt;
    std::vector<unsigned char> localExtra;
    const int extraSize = unzGetLocalExtrafield(archive->reader, nullptr, 0);
    if (extraSize > 0) {
        localExtra.resize(static_cast<size_t>(extraSize));
        if (unzGetLocalExtrafield(archive->reader, localExtra.data(),
                                  static_cast<unsigned>(extraSize)) != extraSize)
            result = kZipReadFailed;
    }
    unzCloseCurrentFile(archive->reader);
    if (result != kZipOk)
        return result;

    ZipEntry entry;
    EntryDetails details;
    entry.index = index;

    std::wstring name;
    if (!storedName.empty()) {
        const int wideLength = MultiByteToWideChar(CP_UTF8, 0, storedName.data(),
                                                   static_cast<int>(storedName.size()), nullptr, 0);
        name.resize(static_cast<size_t>(wideLength));
        if (wideLength > 0)
            MultiByteToWideChar(CP_UTF8, 0, storedName.data(), static_cast<int>(storedName.size()),
                                &name[0], wideLength);
    }
    if (name.size() > kMaxPathLength) {
        name.resize(kMaxPathLength);
        details.nameCut = true;
    }
    details.nameEndsWithSeparator = EndsWithSeparator(name);
    name = zip_rules::SafeEntryName(name);
    name.copy(entry.name, name.size());
    entry.name[name.size()] = L'\0';

    entry.attr = zip_rules::EntryAttributes(info.version, info.external_fa);
    const auto entrySize = [](ZPOS64_T size) {
        return size > INT32_MAX ? int32_t{-1} : static_cast<int32_t>(size);
    };
    entry.compSize = entrySize(info.compressed_size);
    entry.uncSize = entrySize(info.uncompressed_size);
    details.uncompressedSize = info.uncompressed_size;
    details.encrypted = (info.flag & 1) != 0;

    const FILETIME dosTime = DosTimeToUtc(info.dosDate);
    entry.atime = entry.ctime = entry.mtime = dosTime;
    zip_rules::ExtendedTimestamp times;
    if (zip_rules::FindExtendedTimestamp(localExtra.data(), localExtra.size(), &times)) {
        if (times.hasModified)
            entry.mtime = ToFileTime(times.modified);
        if (times.hasAccessed)
            entry.atime = ToFileTime(times.accessed);
        if (times.hasCreated)
            entry.ctime = ToFileTime(times.created);
    }

    archive->cached = entry;
    archive->cachedDetails = details;
    archive->cachedIndex = index;
    return kZipOk;
}

ZipResult CheckArchive(const ZipArchive* archive) {
    if (archive == nullptr)
        return kZipBadArguments;
    if (!archive->forReading)
        return kZipNotForReading;
    return kZipOk;
}

// Copies the open entry data into file; kZipOk when exactly the entry's bytes were written.
ZipResult CopyEntryData(ZipArchive* archive, HANDLE file, uint64_t expectedSize) {
    if (archive->buffer.empty())
        archive->buffer = buffer_pool::Take(kDataBufferSize);
    if (archive->buffer.empty())
        return kZipWriteFailed; // out of memory
    uint64_t written = 0;
    for (;;) {
        const int read = unzReadCurrentFile(archive->reader, archive->buffer.data(),
                                            static_cast<unsigned>(archive->buffer.size()));
        if (read < 0)
            return kZipFlateFailed;
        if (read == 0)
            return written == expectedSize ? kZipOk : kZipFlateFailed;
        DWORD done = 0;
        if (!WriteFile(file, archive->buffer.data(), static_cast<DWORD>(read), &done, nullptr) ||
            done != static_cast<DWORD>(read))
            return kZipWriteFailed;
        written += static_cast<uint64_t>(read);
    }
}

ZipResult ExtractDirectory(ZipArchive* archive, const std::wstring& name) {
    const bool rooted = path_rules::IsRooted(name);
    const std::wstring target = rooted ? name : archive->baseDir + name;
    if (target.size() > kMaxPathLength)
        return kZipNoFile;
    if (!rooted && !LiesBelow(target, archive->baseDir))
        return kZipNoFile;
    const std::wstring base = rooted ? std::wstring() : archive->baseDir;
    CreateDirectories(base, name, archive->folders);
    if (!DirectoryExists(target) && !archive->folders.empty()) {
        // A folder seen earlier has gone since: look at every level again.
        archive->folders.clear();
        CreateDirectories(base, name, archive->folders);
    }
    return DirectoryExists(target) ? kZipOk : kZipNoFile;
}

ZipResult ExtractFile(ZipArchive* archive, const std::wstring& name) {
    const ZipEntry& entry = archive->cached;
    const EntryDetails& details = archive->cachedDetails;

    const size_t split = name.find_last_of(L"\\/");
    const std::wstring directoryPart =
        split == std::wstring::npos ? L"" : name.substr(0, split + 1);
    const bool rooted = path_rules::IsRooted(directoryPart);
    const std::wstring base = rooted ? std::wstring() : archive->baseDir;
    const std::wstring target = base + name;
    if (target.size() > kMaxPathLength)
        return kZipNoFile;
    if (!rooted && !LiesBelow(target, archive->baseDir))
        return kZipNoFile;
    if (details.encrypted)
        return kZipPassword;
    CreateDirectories(base, directoryPart, archive->folders);

    if (unzOpenCurrentFile(archive->reader) != UNZ_OK)
        return kZipCorrupt;
    archive->openDataIndex = entry.index;

    const DWORD fileAttributes = entry.attr & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    const DWORD createAttributes = fileAttributes != 0 ? fileAttributes : FILE_ATTRIBUTE_NORMAL;
    HANDLE file = CreateInFolder(archive->lastFolder, base + directoryPart,
                                 name.substr(directoryPart.size()), createAttributes);
    if (file == INVALID_HANDLE_VALUE)
        file = CreateFileEmptied(target.c_str(), GENERIC_WRITE, 0, createAttributes);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND &&
        !archive->folders.empty()) {
        // A folder seen earlier has gone since: look at every level again.
        archive->folders.clear();
        CreateDirectories(base, directoryPart, archive->folders);
        file = CreateFileEmptied(target.c_str(), GENERIC_WRITE, 0, createAttributes);
    }
    if (file == INVALID_HANDLE_VALUE) {
        CloseEntryData(archive);
        return kZipNoFile;
    }

    ZipResult result = CopyEntryData(archive, file, details.uncompressedSize);
    archive->openDataIndex = -1;
    const int closed = unzCloseCurrentFile(archive->reader);
    if (result == kZipOk && closed != UNZ_OK)
        result = kZipFlateFailed; // checksum mismatch
    if (result == kZipOk)
        SetFileTime(file, &entry.ctime, &entry.atime, &entry.mtime);
    CloseHandle(file);
    if (result != kZipOk)
        RemovePartialFile(target);
    return result;
}

} // namespace

ZipArchive* ZipOpen(const wchar_t* path) {
    if (path == nullptr)
        return nullptr;
    auto archive = std::make_unique<ZipArchive>();
    wchar_t current[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
    if (length > 0 && length < MAX_PATH) {
        archive->baseDir.assign(current, length);
        if (!EndsWithSeparator(archive->baseDir))
            archive->baseDir += L'\\';
    }

    archive->stream = std::make_unique<HandleStream>();
    archive->stream->handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (archive->stream->handle == INVALID_HANDLE_VALUE)
        return nullptr;

    zlib_filefunc64_def functions = {};
    functions.zopen64_file = OpenStream;
    functions.zread_file = ReadStream;
    functions.zwrite_file = WriteStream;
    functions.ztell64_file = TellStream;
    functions.zseek64_file = SeekStream;
    functions.zclose_file = CloseStream;
    functions.zerror_file = StreamError;
    functions.opaque = archive->stream.get();
    // The reader closes the handle through CloseStream, also when it fails here.
    archive->reader = unzOpen2_64(path, &functions);
    if (archive->reader == nullptr) {
        // minizip takes an end record at the very start of the file for none, so it cannot open
        // an archive without entries; that one is recognised here.
        if (!IsEmptyArchive(path))
            return nullptr;
        archive->entryCount = 0;
        return archive.release();
    }

    unz_global_info64 global = {};
    if (unzGetGlobalInfo64(archive->reader, &global) != UNZ_OK || global.number_entry > INT32_MAX) {
        unzClose(archive->reader);
        return nullptr;
    }
    archive->entryCount = static_cast<int32_t>(global.number_entry);
    return archive.release();
}

ZipResult ZipSetBaseDir(ZipArchive* archive, const wchar_t* dir) {
    const ZipResult state = CheckArchive(archive);
    if (state != kZipOk)
        return state;
    if (dir == nullptr)
        return kZipBadArguments;
    std::wstring base(dir);
    if (!EndsWithSeparator(base))
        base += L'\\';
    if (base.size() > kMaxPathLength)
        return kZipBadArguments;
    archive->baseDir = base;
    return kZipOk;
}

ZipResult ZipGetEntry(ZipArchive* archive, int index, ZipEntry* entry) {
    const ZipResult state = CheckArchive(archive);
    if (state != kZipOk)
        return state;
    if (entry == nullptr || index < -1 || index >= archive->entryCount)
        return kZipBadArguments;
    CloseEntryData(archive);
    if (index == -1) {
        *entry = ZipEntry();
        entry->index = archive->entryCount;
        return kZipOk;
    }
    const ZipResult result = LoadEntry(archive, index);
    if (result != kZipOk)
        return result;
    *entry = archive->cached;
    return kZipOk;
}

ZipResult ZipExtractEntry(ZipArchive* archive, int index, const wchar_t* name) {
    const ZipResult state = CheckArchive(archive);
    if (state != kZipOk)
        return state;
    CloseEntryData(archive);
    if (name == nullptr || index < 0 || index >= archive->entryCount)
        return kZipBadArguments;
    const ZipResult loaded = LoadEntry(archive, index);
    if (loaded != kZipOk)
        return loaded;
    // A cut name would name another file than the archive does.
    if (archive->cachedDetails.nameCut)
        return kZipNoFile;
    // The reader may have moved on since the entry was cached.
    const ZipResult positioned = GoToEntry(archive, index);
    if (positioned != kZipOk)
        return positioned;
    const bool directory = (archive->cached.attr & FILE_ATTRIBUTE_DIRECTORY) ||
                           archive->cachedDetails.nameEndsWithSeparator;
    return directory ? ExtractDirectory(archive, name) : ExtractFile(archive, name);
}

ZipResult ZipClose(ZipArchive* archive) {
    const ZipResult state = CheckArchive(archive);
    if (state != kZipOk)
        return state;
    CloseEntryData(archive);
    if (archive->reader != nullptr)
        unzClose(archive->reader);
    buffer_pool::Give(std::move(archive->buffer));
    delete archive;
    return kZipOk;
}

bool UnzipPackage(const wxString& base, bool treePackage,
                  const std::function<void(float)>& progress) {
    const wxString path = base + (treePackage ? ".tre" : ".upd");
    ZipArchive* archive = ZipOpen(path.wc_str());
    if (archive == nullptr)
        return false;
    ZipEntry entry;
    if (ZipSetBaseDir(archive, base.wc_str()) != kZipOk ||
        ZipGetEntry(archive, -1, &entry) != kZipOk) {
        ZipClose(archive);
        return false;
    }
    // A failed entry is left out and the others are still unpacked, so that the directory shows
    // what could be read; the package as a whole counts as not unpacked.
    bool complete = true;
    const int count = entry.index;
    for (int i = 0; i < count; ++i) {
        if (ZipGetEntry(archive, i, &entry) != kZipOk ||
            ZipExtractEntry(archive, i, entry.name) != kZipOk)
            complete = false;
        if (progress)
            progress(static_cast<float>(i + 1) / static_cast<float>(count) * 100.0f);
    }
    ZipClose(archive);
    return complete;
}

bool PackageHoldsFile(const wxString& path, const wxString& name) {
    ZipArchive* archive = ZipOpen(path.wc_str());
    if (archive == nullptr)
        return false;
    ZipEntry entry;
    bool holds = false;
    if (ZipGetEntry(archive, -1, &entry) == kZipOk) {
        const int count = entry.index;
        for (int i = 0; i < count && !holds; ++i)
            holds = ZipGetEntry(archive, i, &entry) == kZipOk &&
                    !(entry.attr & FILE_ATTRIBUTE_DIRECTORY) &&
                    name.IsSameAs(wxString(entry.name), /*caseSensitive=*/false);
    }
    ZipClose(archive);
    return holds;
}
