// Resource reading: entries of the skin package (minizip) or files of the resource folder.
#include "ui/resource_package.h"

#include <windows.h>

#include <algorithm>

#include <unzip.h>
// After unzip.h: iowin32.h relies on its macros.
#include <iowin32.h>

#include "ui/paint_manager.h"
#include "ui/text_encoding.h"

namespace ui {

namespace {

// Closes a minizip reader on every path.
class ZipReader {
public:
    explicit ZipReader(const std::wstring& path) {
        zlib_filefunc64_def functions;
        // minizip passes the path untyped to the open function in this table, so the
        // wide-character table must go with the wide path. A failed open leaves file_ null, which
        // callers have to check through get().
        fill_win32_filefunc64W(&functions);
        file_ = unzOpen2_64(path.c_str(), &functions);
    }
    ~ZipReader() {
        if (file_ != nullptr)
            unzClose(file_);
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    unzFile get() const { return file_; }

private:
    unzFile file_ = nullptr;
};

// Entry names in a ZIP use forward slashes and have no leading one, so '\skin\a.png' is looked up
// as 'skin/a.png'.
std::string NormaliseEntryName(const std::wstring& name) {
    std::wstring normalised = name;
    for (auto& ch : normalised) {
        if (ch == L'\\')
            ch = L'/';
    }
    while (!normalised.empty() && normalised[0] == L'/')
        normalised.erase(0, 1);
    return WideToUtf8(normalised);
}

// Accepts a drive letter with a colon or a leading double backslash. A path with one leading
// backslash counts as relative and gets the resource path put in front.
bool IsAbsolutePath(const std::wstring& path) {
    return (path.size() > 1 && path[1] == L':') || path.rfind(L"\\\\", 0) == 0;
}

} // namespace

// The bytes are meaningful only when the result is ok: after a failed read the buffer can hold
// zeros or part of the file. A file that can't be opened is reported as missing, whatever the
// reason.
ReadResult ReadDiskFile(const std::wstring& path, std::string* bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ReadResult::missing;
    ReadResult result = ReadResult::damaged;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size)) {
        // Checked before the buffer is allocated, so an oversized file costs no memory.
        if (static_cast<uint64_t>(size.QuadPart) > kMaxResourceSize) {
            result = ReadResult::tooLarge;
        } else {
            bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
            DWORD read = 0;
            // An empty file succeeds without a read. Otherwise a read shorter than the reported
            // size counts as damaged.
            if (size.QuadPart == 0 ||
                (ReadFile(file, &(*bytes)[0], static_cast<DWORD>(size.QuadPart), &read, nullptr) &&
                 read == static_cast<DWORD>(size.QuadPart)))
                result = ReadResult::ok;
        }
    }
    CloseHandle(file);
    return result;
}

ReadResult ReadZipEntry(const std::wstring& zipPath, const std::wstring& entryName,
                        std::string* bytes) {
    ZipReader zip(zipPath);
    if (zip.get() == nullptr)
        return ReadResult::missing;
    std::string name = NormaliseEntryName(entryName);
    // Case 2: names compare without regard to letter case, as Windows file names do.
    if (unzLocateFile(zip.get(), name.c_str(), 2) != UNZ_OK)
        return ReadResult::missing;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ReadResult::damaged;
    // The size comes from the package's own directory and decides the allocation below, so it is
    // checked before anything is unpacked.
    if (info.uncompressed_size > kMaxResourceSize)
        return ReadResult::tooLarge;
    if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
        return ReadResult::damaged;
    bytes->assign(static_cast<size_t>(info.uncompressed_size), '\0');
    size_t done = 0;
    bool ok = true;
    while (done < bytes->size()) {
        // Reads at most 1 MiB per round, because minizip takes an unsigned length and returns the
        // count as an int. An entry of 2.5 MiB needs at least three rounds.
        unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes->size() - done, 1u << 20));
        int read = unzReadCurrentFile(zip.get(), &(*bytes)[done], chunk);
        // Zero means the data ended before the declared size and a negative number is an error;
        // either way the entry is damaged.
        if (read <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(read);
    }
    // unzCloseCurrentFile checks the CRC once everything was read.
    if (unzCloseCurrentFile(zip.get()) != UNZ_OK)
        ok = false;
    return ok ? ReadResult::ok : ReadResult::damaged;
}

// Picks the source for a resource name. Once a package is set, it is the sole source: a name it
// lacks is reported as missing and is not looked up on disk. Without a package, an absolute name
// is opened as it is and a relative one below the resource path.
ReadResult ReadResource(const std::wstring& name, std::string* bytes) {
    if (name.empty())
        return ReadResult::missing;
    std::wstring zip = CPaintManagerUI::GetResourceZip().str();
    if (!zip.empty()) {
        if (!IsAbsolutePath(zip))
            zip = CPaintManagerUI::GetResourcePath().str() + zip;
        return ReadZipEntry(zip, name, bytes);
    }
    std::wstring path =
        IsAbsolutePath(name) ? name : CPaintManagerUI::GetResourcePath().str() + name;
    return ReadDiskFile(path, bytes);
}

} // namespace ui
