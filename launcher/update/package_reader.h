// Update packages (ZIP archives): the archive reader that lists entries and writes them to disk,
// and the unpacking of a whole package beside it.
#pragma once

#include <windows.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>

// Result codes of the archive operations.
using ZipResult = uint32_t;
constexpr ZipResult kZipOk = 0;
constexpr ZipResult kZipNoFile = 0x200;         // archive not opened, or target not created
constexpr ZipResult kZipWriteFailed = 0x400;    // writing a target file failed
constexpr ZipResult kZipCorrupt = 0x700;        // an entry's headers are corrupt
constexpr ZipResult kZipReadFailed = 0x800;     // reading from the archive failed
constexpr ZipResult kZipPassword = 0x1000;      // the entry is encrypted
constexpr ZipResult kZipBadArguments = 0x10000; // no archive, index out of range
constexpr ZipResult kZipNotForReading = 0x80000;
constexpr ZipResult kZipFlateFailed = 0x05000000; // inflating failed, data short or checksum wrong

// Paths are built in buffers of this many wide characters, the terminator included.
constexpr size_t kZipPathChars = 260;

// One entry of an archive.
struct ZipEntry {
    int32_t index = 0;                // position; for the query with index -1 the number of entries
    wchar_t name[kZipPathChars] = {}; // made safe (zip_rules::SafeEntryName), null-terminated
    uint32_t attr = 0;                // FILE_ATTRIBUTE_* bits
    FILETIME atime = {};              // UTC
    FILETIME ctime = {};
    FILETIME mtime = {};
    int32_t compSize = 0; // the sizes; -1 when one is 2 GiB or more (the reader uses all 64 bits)
    int32_t uncSize = 0;
};

// An open archive, owned by the caller from ZipOpen to ZipClose.
struct ZipArchive;

// Opens the archive at path for reading (shared for reading). The base directory starts as the
// current directory. Null when the file cannot be opened or holds no readable central directory.
[[nodiscard]] ZipArchive* ZipOpen(const wchar_t* path);

// Entries are written below dir (a separator is added unless dir ends with one). kZipBadArguments
// also when dir does not fit the path buffers.
ZipResult ZipSetBaseDir(ZipArchive* archive, const wchar_t* dir);

// The entry at index (0-based), or with index -1 the number of entries in entry->index.
[[nodiscard]] ZipResult ZipGetEntry(ZipArchive* archive, int index, ZipEntry* entry);

// Writes the entry at index to name, relative to the base directory unless it is rooted (a leading
// separator or a drive designator). A directory entry creates the directory (the base directory
// itself when name is empty); a file entry creates its missing parent directories and the file with
// the entry's attributes and times. On any failure no file of the entry remains: a target that is
// not written completely and correctly (short data, inflate error, checksum mismatch, failed
// write) is removed again. An entry whose stored name or target path does not fit the path
// buffers, or whose relative target would lie outside the base directory, gives kZipNoFile.
[[nodiscard]] ZipResult ZipExtractEntry(ZipArchive* archive, int index, const wchar_t* name);

// Closes the archive and its file and frees it.
ZipResult ZipClose(ZipArchive* archive);

// Unpacks the package base + ".tre" (treePackage) or base + ".upd" into the directory base, entry
// by entry in archive order, calling progress with (i + 1) / n * 100 after entry i of n. True when
// the archive was opened and every entry was written; an entry that fails is left out (no partly
// written file remains) and the remaining entries are still unpacked, but the result is false.
// An archive without entries gives true and no progress call.
[[nodiscard]] bool UnzipPackage(const wxString& base, bool treePackage,
                                const std::function<void(float)>& progress);

// True when the archive at path holds a file entry of the given name at its top (compared without
// regard to case, as Windows names files). False also when the archive cannot be read.
[[nodiscard]] bool PackageHoldsFile(const wxString& path, const wxString& name);
