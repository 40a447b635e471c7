// Real ZIP archives for tests, written with minizip's writer.
#include "tests/support/zip_writer.h"

#include "tests/support/test_support.h"

#include <zip.h>
#include <zlib.h>
// After zip.h: it needs the declarations of ioapi.h.
#include <iowin32.h>

namespace test {

// Builds ZIP files through minizip, at a given path or by way of a scratch folder into memory, and
// computes the matching checksum. WriteZip does the writing; ZipBytes turns pairs of name and
// bytes into items, calls it and reads the file back. Entries go in list order, and the first
// failure stops further writes while the archive is still closed.
bool WriteZip(const std::wstring& path, const std::vector<ZipItem>& items) {
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (zip == nullptr)
        return false;
    bool ok = true;
    for (const ZipItem& item : items) {
        zip_fileinfo info = {};
        info.dosDate = item.dosDateTime;
        info.external_fa = item.externalAttributes;
        const int method = item.deflate ? Z_DEFLATED : 0;
        ok = ok && zipOpenNewFileInZip4_64(
                       zip, item.name.c_str(), &info,
                       item.localExtra.empty() ? nullptr : item.localExtra.data(),
                       static_cast<uInt>(item.localExtra.size()), nullptr, 0, nullptr, method,
                       Z_DEFAULT_COMPRESSION, item.raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                       nullptr, 0, item.versionMadeBy, item.flags, 0) == ZIP_OK;
        if (!item.data.empty())
            ok = ok && zipWriteInFileInZip(zip, item.data.data(),
                                           static_cast<unsigned>(item.data.size())) == ZIP_OK;
        // A raw entry is closed with the size and checksum the item names, because minizip has not
        // seen its uncompressed bytes; for other entries it counts both itself.
        if (item.raw)
            ok = ok && zipCloseFileInZipRaw64(zip, item.rawSize, item.rawCrc) == ZIP_OK;
        else
            ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose stands on the left so that it runs, and releases the handle, even after an entry
    // has failed.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<ZipItem> items;
    for (const auto& [name, bytes] : entries) {
        items.push_back(!name.empty() && name.back() == '/' ? ZipItem::Directory(name)
                                                            : ZipItem::File(name, bytes));
    }
    TempDir scratch;
    std::string archive;
    if (!WriteZip(scratch / L"package.zip", items) ||
        !ReadFileBytes(scratch / L"package.zip", &archive))
        return {};
    return archive;
}

// The checksum starts from 0, zlib's initial value, so an empty string gives 0.
uint32_t Crc32(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

} // namespace test
