// Update packages as ZIP archives.
#include "tools/publish/zip_package.h"

#include "common/update_signature.h"
#include "rules/path_rules.h"
#include "rules/zip_entry_rules.h"
#include "tools/publish/progress.h"
#include "tools/publish/text.h"

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace publish {
namespace {

// Version made by: host 0 (MS-DOS and Windows file systems), format 2.0. The launcher then reads
// the external attributes as MS-DOS attributes.
constexpr uLong kMadeByMsDos = 20;
// General purpose bit 11 of a ZIP entry: the name is stored as UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;
constexpr uLong kArchiveAttribute = 0x20;
constexpr uLong kDirectoryAttribute = 0x10;

// Fills in local time, since DOS times carry no time zone.
void SetDosTime(std::time_t when, zip_fileinfo* info) {
    std::tm local = {};
    localtime_r(&when, &local);
    // DOS times start in 1980.
    if (local.tm_year < 80) {
        // Falls back to midnight on 1 January 1980. The day has to be set because a zeroed tm has
        // day 0, while month 0 is already January.
        local = std::tm();
        local.tm_year = 80;
        local.tm_mday = 1;
    }
    info->tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info->tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info->tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info->tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    // The month stays zero-based, as minizip expects, whereas the year is passed in full: a
    // tm_year of 124 becomes 2024.
    info->tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info->tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
}

constexpr uint32_t kNoValue32 = 0xFFFFFFFF; // the 32-bit field's value is in the ZIP64 field

// ZIP fields are little-endian. Building the value from single bytes works on any host byte order
// and alignment: 0x34 0x12 gives 0x1234.
uint16_t Get16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t Get32(const unsigned char* bytes) {
    // The upper half is widened before the shift, as a 16-bit value would be promoted to a signed
    // int and could be shifted into its sign bit.
    return static_cast<uint32_t>(Get16(bytes)) | (static_cast<uint32_t>(Get16(bytes + 2)) << 16);
}

uint64_t Get64(const unsigned char* bytes) {
    return static_cast<uint64_t>(Get32(bytes)) | (static_cast<uint64_t>(Get32(bytes + 4)) << 32);
}

// A unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// A short read counts as failure, so on success all count bytes are filled. The call moves the
// file position.
bool ReadAt(FILE* file, uint64_t position, unsigned char* bytes, size_t count) {
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
}

// Recognizes an archive without entries, which consists of the end of central directory record
// alone: 22 bytes plus a comment of at most 0xFFFF. PackageReader::Open asks this when minizip
// gives no handle. The size limits are tested before reading, so a large file that is no archive
// is not loaded.
bool IsEmptyArchive(const fs::path& path) {
    std::string bytes;
    std::string error;
    std::error_code code;
    const auto size = fs::file_size(path, code);
    if (code || size < 22 || size > 22 + 0xFFFF || !ReadWholeFile(path, &bytes, &error))
        return false;
    if (bytes.compare(0, 4, "PK\x05\x06", 4) != 0)
        return false;
    // These bytes hold the disk numbers, entry counts, and the size and offset of the directory,
    // which are all zero when there are no entries.
    for (size_t i = 4; i < 20; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    // The casts keep a byte of 0x80 or more from being sign-extended. With a comment length of 5
    // the file must be exactly 27 bytes long.
    const size_t comment =
        static_cast<unsigned char>(bytes[20]) | (static_cast<unsigned char>(bytes[21]) << 8);
    return bytes.size() == 22 + comment;
}

} // namespace

PackageWriter::PackageWriter() = default;

// A writer destroyed before Close removes its unfinished package. The handle is closed first,
// which also releases the file; the error_code overload keeps remove from throwing in a
// destructor. After Close zip_ is null and the package stays.
PackageWriter::~PackageWriter() {
    if (zip_ != nullptr) {
        zipClose(static_cast<zipFile>(zip_), nullptr);
        std::error_code code;
        fs::remove(path_, code);
    }
}

// Replaces an existing file at the path. Call it once and before any entry is added, since a
// second call would overwrite the handle of the first.
bool PackageWriter::Open(const fs::path& path, std::string* error) {
    path_ = path;
    zip_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip_ == nullptr) {
        *error = "cannot create the package " + PathText(path);
        return false;
    }
    return true;
}

bool NeedsZip64(uint64_t size) {
    // deflateBound's answer when the stream's settings are not known in advance; computed in 64
    // bits, where it cannot overflow for any file size.
    const uint64_t deflated = size + ((size + 7) >> 3) + ((size + 63) >> 6) + 5;
    // The bound on the compressed size decides, not the size itself. 3 GiB gives 3674210309, which
    // fits in 32 bits; 3.75 GiB gives 4592762885 and needs ZIP64, although the file is below 4
    // GiB.
    return deflated >= 0xFFFFFFFFull;
}

// Writes the local header, so the ZIP64 choice has to be made here, before any data is compressed.
// Size serves that choice alone. The data follows through WritePiece and the entry is ended by
// CloseEntry. If a step in between fails, the entry stays open; destroying the writer then
// discards the whole package.
bool PackageWriter::OpenEntry(const std::string& entryName, std::time_t when, uint64_t size,
                              std::string* error) {
    zip_fileinfo info = {};
    SetDosTime(when, &info);
    info.external_fa = kArchiveAttribute;
    // Negative window bits select raw deflate data without a zlib header, as ZIP requires.
    if (zipOpenNewFileInZip4_64(static_cast<zipFile>(zip_), entryName.c_str(), &info, nullptr, 0,
                                nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                kMadeByMsDos, kUtf8NameFlag, NeedsZip64(size) ? 1 : 0) != ZIP_OK) {
        *error = "cannot write the package " + PathText(path_);
        return false;
    }
    return true;
}

bool PackageWriter::WritePiece(const char* bytes, size_t count, std::string* error) {
    // In pieces: minizip takes an unsigned count.
    for (size_t at = 0; at < count; at += kPackagePieceSize) {
        // The last piece may be shorter. A count of 0 skips the loop and succeeds.
        const size_t piece = std::min(kPackagePieceSize, count - at);
        if (zipWriteInFileInZip(static_cast<zipFile>(zip_), bytes + at,
                                static_cast<unsigned>(piece)) != ZIP_OK) {
            *error = "cannot write the package " + PathText(path_);
            return false;
        }
    }
    return true;
}

bool PackageWriter::CloseEntry(std::string* error) {
    if (zipCloseFileInZip(static_cast<zipFile>(zip_)) != ZIP_OK) {
        *error = "cannot write the package " + PathText(path_);
        return false;
    }
    // Counted after minizip has finished the entry, so a failed one is not included.
    ++entries_;
    return true;
}

bool PackageWriter::AddFile(const std::string& entryName, const fs::path& source,
                            std::string* error, Progress* progress, PackedFileFacts* facts) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(source.c_str(), "rb"), std::fclose);
    if (!file) {
        *error = "cannot read " + PathText(source);
        return false;
    }
    std::error_code code;
    const auto size = fs::file_size(source, code);
    struct stat status = {};
    const std::time_t when =
        ::stat(source.c_str(), &status) == 0 ? status.st_mtime : std::time(nullptr);
    if (facts != nullptr && size >= kBlockedFileSize) {
        return AddFileInBlocks(entryName, source, file.get(), when, size, facts, error, progress);
    }
    if (!OpenEntry(entryName, when, size, error))
        return false;
    std::vector<char> buffer(kPackagePieceSize);
    update_signature::Sha256 sha256;
    uint64_t total = 0;
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        if (!WritePiece(buffer.data(), n, error))
            return false;
        sha256.Add(buffer.data(), n);
        total += n;
        if (progress != nullptr)
            progress->Advance(n);
    }
    if (std::ferror(file.get())) {
        *error = "cannot read " + PathText(source);
        return false;
    }
    if (facts != nullptr) {
        facts->size = total;
        facts->sha256 = sha256.FinishHex();
        facts->blocks.clear();
    }
    return CloseEntry(error);
}

bool PackageWriter::AddFileInBlocks(const std::string& entryName, const fs::path& source,
                                    FILE* file, std::time_t when, uint64_t size,
                                    PackedFileFacts* facts, std::string* error,
                                    Progress* progress) {
    // minizip takes the deflated bytes as they are (a raw entry) and the size and CRC-32 at the
    // end. Each full flush may add an empty stored block of 5 bytes beyond deflate's bound.
    const uint64_t flushes = size / kDeflateBlockSize + 1;
    zip_fileinfo info = {};
    SetDosTime(when, &info);
    info.external_fa = kArchiveAttribute;
    auto* zip = static_cast<zipFile>(zip_);
    if (zipOpenNewFileInZip4_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByMsDos, kUtf8NameFlag,
                                NeedsZip64(size + 8 * flushes) ? 1 : 0) != ZIP_OK) {
        *error = "cannot write the package " + PathText(path_);
        return false;
    }
    z_stream stream = {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        *error = "cannot deflate for the package " + PathText(path_);
        return false;
    }
    std::unique_ptr<z_stream, int (*)(z_stream*)> deflating(&stream, deflateEnd);
    std::vector<unsigned char> in(kPackagePieceSize);
    std::vector<unsigned char> out(kPackagePieceSize);
    uint64_t compressed = 0;
    uLong crc = crc32(0, Z_NULL, 0);
    update_signature::Sha256 whole;
    // Deflates what stream holds with flush, writing every byte that comes out.
    const auto deflatePending = [&](int flush) {
        for (;;) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                *error = "cannot deflate for the package " + PathText(path_);
                return false;
            }
            const size_t produced = out.size() - stream.avail_out;
            if (produced > 0 && !WritePiece(reinterpret_cast<const char*>(out.data()), produced,
                                            error))
                return false;
            compressed += produced;
            if (flush == Z_FINISH ? result == Z_STREAM_END
                                  : stream.avail_in == 0 && stream.avail_out != 0)
                return true;
        }
    };
    facts->blocks.clear();
    for (uint64_t offset = 0; offset < size;) {
        DeflateBlock block;
        block.offset = offset;
        block.compressedOffset = compressed;
        block.length = std::min<uint64_t>(kDeflateBlockSize, size - offset);
        update_signature::Sha256 sha256;
        for (uint64_t left = block.length; left > 0;) {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(in.size(), left));
            if (std::fread(in.data(), 1, count, file) != count) {
                *error = "cannot read " + PathText(source) + " (or it shrank while it was packed)";
                return false;
            }
            sha256.Add(in.data(), count);
            whole.Add(in.data(), count);
            crc = crc32(crc, in.data(), static_cast<uInt>(count));
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(count);
            if (!deflatePending(Z_NO_FLUSH))
                return false;
            left -= count;
            if (progress != nullptr)
                progress->Advance(count);
        }
        offset += block.length;
        if (!deflatePending(offset == size ? Z_FINISH : Z_FULL_FLUSH))
            return false;
        block.compressedLength = compressed - block.compressedOffset;
        block.sha256 = sha256.FinishHex();
        facts->blocks.push_back(std::move(block));
    }
    // A file that grew while it was read would not match its size and blocks.
    if (std::fgetc(file) != EOF) {
        *error = PathText(source) + " grew while it was packed";
        return false;
    }
    if (zipCloseFileInZipRaw64(zip, size, crc) != ZIP_OK) {
        *error = "cannot write the package " + PathText(path_);
        return false;
    }
    ++entries_;
    facts->size = size;
    facts->sha256 = whole.FinishHex();
    return true;
}

bool PackageWriter::AddBytes(const std::string& entryName, std::string_view bytes,
                             std::string* error) {
    // The chain stops at the first failure, whose message is left in error. Empty bytes give an
    // entry of length 0.
    return OpenEntry(entryName, std::time(nullptr), bytes.size(), error) &&
           WritePiece(bytes.data(), bytes.size(), error) && CloseEntry(error);
}

// For content made on the fly: produce calls write as often as it likes, and the pieces go
// straight into the entry. The size must be known beforehand because the header is written first.
bool PackageWriter::AddStream(
    const std::string& entryName, uint64_t size,
    const std::function<bool(const PieceWriter& write, std::string* error)>& produce,
    std::string* error) {
    if (!OpenEntry(entryName, std::time(nullptr), size, error))
        return false;
    uint64_t written = 0;
    const PieceWriter write = [&](const char* bytes, size_t count, std::string* failure) {
        written += count;
        return WritePiece(bytes, count, failure);
    };
    // A failure of produce is passed on with the message it left in error.
    if (!produce(write, error))
        return false;
    // The ZIP64 choice was made for size: an entry that came out longer could need sizes its
    // header has no room for.
    if (written != size) {
        *error = "the entry " + Quoted(entryName) + " of " + PathText(path_) + " came out " +
                 std::to_string(written) + " bytes long, not " + std::to_string(size);
        return false;
    }
    return CloseEntry(error);
}

bool PackageWriter::AddDirectory(const std::string& entryName, std::string* error) {
    zip_fileinfo info = {};
    SetDosTime(std::time(nullptr), &info);
    info.external_fa = kDirectoryAttribute;
    auto* zip = static_cast<zipFile>(zip_);
    // The name is expected without a trailing slash. The slash and the directory attribute each
    // make PackageReader::Open treat the entry as a directory.
    const std::string name = entryName + "/";
    // Method 0 stores without compression; the entry is opened and closed with no data between.
    if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                kMadeByMsDos, kUtf8NameFlag, 0) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
        *error = "cannot write the package " + PathText(path_);
        return false;
    }
    ++entries_;
    return true;
}

// Writes the central directory, without which the file is no readable archive. Needs a successful
// Open.
bool PackageWriter::Close(std::string* error) {
    const int result = zipClose(static_cast<zipFile>(zip_), nullptr);
    // Cleared before the result is checked: zipClose releases the handle even when it fails, and
    // the destructor must not close it again.
    zip_ = nullptr;
    if (result != ZIP_OK) {
        *error = "cannot write the package " + PathText(path_);
        std::error_code code;
        fs::remove(path_, code);
        return false;
    }
    return true;
}

PackageReader::PackageReader() = default;

PackageReader::~PackageReader() {
    if (unzip_ != nullptr)
        unzClose(static_cast<unzFile>(unzip_));
}

// Reads the whole directory up front. entries_, offsets_ and zip64_ are filled together and share
// one index, which Stream, Extract and Read take. They must stay the same length and order.
bool PackageReader::Open(const fs::path& path, std::string* error) {
    path_ = path;
    entries_.clear();
    offsets_.clear();
    zip64_.clear();
    unzip_ = unzOpen64(path.c_str());
    if (unzip_ == nullptr) {
        // An empty archive counts as opened, with no entries and a null unzip_, so there is no
        // valid index to stream.
        if (IsEmptyArchive(path))
            return true;
        *error = PathText(path) + " is no ZIP archive";
        return false;
    }
    auto* unzip = static_cast<unzFile>(unzip_);
    // A second handle for ReadZip64Entry, so that its seeks do not disturb minizip's own position
    // in the file. It is closed when Open returns.
    std::unique_ptr<FILE, FileCloser> raw(std::fopen(path.c_str(), "rb"));
    if (!raw) {
        *error = PathText(path) + " is no ZIP archive";
        return false;
    }
    for (int result = unzGoToFirstFile(unzip); result != UNZ_END_OF_LIST_OF_FILE;
         result = unzGoToNextFile(unzip)) {
        if (result != UNZ_OK) {
            *error = "the central directory of " + PathText(path) + " is corrupt";
            return false;
        }
        unz_file_info64 info = {};
        // The first call asks for the length of the name alone; the second fills a string of
        // exactly that length, so no terminating null ends up in storedName.
        if (unzGetCurrentFileInfo64(unzip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            *error = "the central directory of " + PathText(path) + " is corrupt";
            return false;
        }
        PackageEntry entry;
        entry.storedName.resize(info.size_filename);
        if (info.size_filename > 0 &&
            unzGetCurrentFileInfo64(unzip, &info, &entry.storedName[0],
                                    static_cast<uLong>(entry.storedName.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            *error = "the central directory of " + PathText(path) + " is corrupt";
            return false;
        }
        // A name that is not UTF-8 leaves name empty and utf8 false, while storedName keeps the
        // raw bytes for messages.
        entry.utf8 = DecodeUtf8(entry.storedName, &entry.name);
        if (!entry.utf8)
            entry.name.clear();
        entry.safeName = zip_rules::SafeEntryName(entry.name);
        entry.attributes = zip_rules::EntryAttributes(static_cast<uint32_t>(info.version),
                                                      static_cast<uint32_t>(info.external_fa));
        // Either sign is enough, since an archive may mark a directory by attribute or by a
        // trailing separator.
        entry.directory = (entry.attributes & 0x10) != 0 ||
                          (!entry.name.empty() && path_rules::IsSeparator(entry.name.back()));
        entry.encrypted = (info.flag & 1) != 0;
        entry.size = info.uncompressed_size;
        // The position of the central directory record. Stream later returns to the entry by it,
        // and ReadZip64Entry reads the record there.
        const uint64_t offset = unzGetOffset64(unzip);
        // Has to run before the entry is moved into the list, because it may replace the size.
        const Zip64Entry zip64 = ReadZip64Entry(raw.get(), offset, &entry.size);
        entries_.push_back(std::move(entry));
        offsets_.push_back(offset);
        zip64_.push_back(zip64);
    }
    return true;
}

bool PackageReader::ReadCentralRecord(FILE* file, uint64_t centralRecord, Zip64Entry* entry,
                                      uint64_t* size, bool* zip64) {
    // The central directory record: 46 bytes, the name, the extra fields.
    unsigned char record[46];
    if (!ReadAt(file, centralRecord, record, sizeof record) || Get32(record) != 0x02014b50)
        return false;
    const uint32_t compressed32 = Get32(record + 20);
    const uint32_t uncompressed32 = Get32(record + 24);
    const uint16_t nameLength = Get16(record + 28);
    const uint16_t extraLength = Get16(record + 30);
    const uint32_t localHeader32 = Get32(record + 42);
    *zip64 = compressed32 == kNoValue32 || uncompressed32 == kNoValue32 ||
             localHeader32 == kNoValue32;
    uint64_t uncompressed = uncompressed32;
    uint64_t compressed = compressed32;
    uint64_t localHeader = localHeader32;
    if (*zip64) {
        std::vector<unsigned char> extra(extraLength);
        if (extraLength > 0 &&
            !ReadAt(file, centralRecord + sizeof record + nameLength, extra.data(), extra.size()))
            return false;
        // The ZIP64 field (0x0001) holds, in this order, the values whose 32-bit fields are all
        // ones.
        for (size_t at = 0; at + 4 <= extra.size();) {
            const uint16_t id = Get16(&extra[at]);
            const size_t length = Get16(&extra[at + 2]);
            at += 4;
            if (length > extra.size() - at)
                return false;
            if (id == 0x0001) {
                size_t value = at;
                for (uint64_t* field : {&uncompressed, &compressed, &localHeader}) {
                    if (*field != kNoValue32)
                        continue;
                    if (value + 8 > at + length)
                        return false;
                    *field = Get64(&extra[value]);
                    value += 8;
                }
            }
            at += length;
        }
    }
    entry->method = Get16(record + 10);
    entry->crc = Get32(record + 16);
    entry->compressedSize = compressed;
    entry->localHeader = localHeader;
    *size = uncompressed;
    return true;
}

PackageReader::Zip64Entry PackageReader::ReadZip64Entry(FILE* file, uint64_t centralRecord,
                                                        uint64_t* size) {
    // Whatever cannot be read here is left to minizip, which reports it as before; so is an
    // entry without ZIP64 values, which minizip reads right.
    Zip64Entry entry;
    uint64_t uncompressed = 0;
    bool zip64 = false;
    if (!ReadCentralRecord(file, centralRecord, &entry, &uncompressed, &zip64) || !zip64)
        return Zip64Entry();
    entry.present = true;
    *size = uncompressed;
    return entry;
}

bool PackageReader::Locate(size_t index, EntryLocation* location, std::string* error) const {
    const std::string what =
        "entry " + Quoted(entries_[index].storedName) + " of " + PathText(path_);
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path_.c_str(), "rb"));
    Zip64Entry entry;
    uint64_t size = 0;
    bool zip64 = false;
    unsigned char header[30];
    if (!file || !ReadCentralRecord(file.get(), offsets_[index], &entry, &size, &zip64) ||
        !ReadAt(file.get(), entry.localHeader, header, sizeof header) ||
        Get32(header) != 0x04034b50) {
        *error = what + " has a corrupt header";
        return false;
    }
    location->localHeader = entry.localHeader;
    location->data = entry.localHeader + sizeof header + Get16(header + 26) + Get16(header + 28);
    location->compressedSize = entry.compressedSize;
    location->method = entry.method;
    location->crc = entry.crc;
    return true;
}

// Reads an entry that ReadZip64Entry described, without minizip. It finds the data through the
// local header, inflates or copies it piece by piece into sink, and checks length and CRC-32 at
// the end. The sink has thus received the data before it is verified; callers must discard it when
// this returns false.
bool PackageReader::StreamZip64(size_t index, const PieceSink& sink, std::string* error) {
    const Zip64Entry& location = zip64_[index];
    const std::string what =
        "entry " + Quoted(entries_[index].storedName) + " of " + PathText(path_);
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path_.c_str(), "rb"));
    unsigned char header[30];
    if (!file || !ReadAt(file.get(), location.localHeader, header, sizeof header) ||
        Get32(header) != 0x04034b50 || (location.method != 0 && location.method != Z_DEFLATED)) {
        *error = what + " has a corrupt header";
        return false;
    }
    // The name and extra lengths are taken from the local header, as they may differ from those in
    // the central directory. With the header at 1000, a name of 8 and 20 bytes of extra fields,
    // the data starts at 1058.
    const uint64_t data =
        location.localHeader + sizeof header + Get16(header + 26) + Get16(header + 28);
    if (fseeko(file.get(), static_cast<off_t>(data), SEEK_SET) != 0) {
        *error = what + " has a corrupt header";
        return false;
    }
    z_stream stream = {};
    const bool deflated = location.method == Z_DEFLATED;
    if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        *error = what + " cannot be inflated";
        return false;
    }
    // Ends the inflation on every way out.
    std::unique_ptr<z_stream, int (*)(z_stream*)> inflating(deflated ? &stream : nullptr,
                                                            inflateEnd);
    std::vector<unsigned char> in(kPackagePieceSize);
    std::vector<unsigned char> out(kPackagePieceSize);
    uint64_t left = location.compressedSize;
    uint64_t total = 0;
    uLong crc = crc32(0, Z_NULL, 0);
    // Counts and checksums the output before handing it on. With an empty sink the entry is just
    // checked; a sink that returns false stops the reading and supplies the message itself.
    const auto pass = [&](const unsigned char* bytes, size_t count) {
        total += count;
        crc = crc32(crc, bytes, static_cast<uInt>(count));
        return !sink || sink(reinterpret_cast<const char*>(bytes), count, error);
    };
    bool ended = false;
    while (left > 0 && !ended) {
        // Never reads past the entry's compressed data into whatever follows it in the archive.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(in.size(), left));
        if (std::fread(in.data(), 1, count, file.get()) != count) {
            *error = what + " cannot be inflated";
            return false;
        }
        left -= count;
        // A stored entry is passed on as read, so its loop ends when left reaches 0.
        if (!deflated) {
            if (!pass(in.data(), count))
                return false;
            continue;
        }
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(count);
        // Until the input is used up and no more output is pending (a full output buffer may
        // leave some).
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR means no progress was possible. With the input used up that is normal,
            // for instance when the last output exactly filled the buffer.
            if (result == Z_BUF_ERROR && stream.avail_in == 0)
                break; // nothing pending: the next input is needed
            if (result != Z_OK && result != Z_STREAM_END) {
                *error = what + " cannot be inflated";
                return false;
            }
            ended = result == Z_STREAM_END;
            if (!pass(out.data(), out.size() - stream.avail_out))
                return false;
        } while (!ended && (stream.avail_in > 0 || stream.avail_out == 0));
    }
    // The input ran out before the deflate stream's end marker, so the data is incomplete even if
    // what came out looked right.
    if (deflated && !ended) {
        *error = what + " cannot be inflated";
        return false;
    }
    if (crc != location.crc || total != entries_[index].size) {
        *error = what + " is corrupt (its checksum or size does not match)";
        return false;
    }
    return true;
}

// Delivers the content of an entry piece by piece, choosing StreamZip64 when the ZIP64 values were
// found in Open. As there, the verdict on the checksum comes after the sink has seen everything.
bool PackageReader::Stream(size_t index, const PieceSink& sink, std::string* error) {
    auto* unzip = static_cast<unzFile>(unzip_);
    const std::string what =
        "entry " + Quoted(entries_[index].storedName) + " of " + PathText(path_);
    if (entries_[index].encrypted) {
        *error = what + " is encrypted";
        return false;
    }
    if (zip64_[index].present)
        return StreamZip64(index, sink, error);
    // Returns to the recorded directory position, so entries can be streamed in any order and more
    // than once.
    if (unzSetOffset64(unzip, offsets_[index]) != UNZ_OK || unzOpenCurrentFile(unzip) != UNZ_OK) {
        *error = what + " has a corrupt header";
        return false;
    }
    std::vector<char> buffer(kPackagePieceSize);
    uint64_t total = 0;
    for (;;) {
        // The result is the number of bytes, 0 at the end of the entry, or negative on an error.
        const int read =
            unzReadCurrentFile(unzip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (read < 0) {
            unzCloseCurrentFile(unzip);
            *error = what + " cannot be inflated";
            return false;
        }
        if (read == 0)
            break;
        total += static_cast<uint64_t>(read);
        if (sink && !sink(buffer.data(), static_cast<size_t>(read), error)) {
            // The entry is closed on this way out too, so that minizip is left without an open
            // one.
            unzCloseCurrentFile(unzip);
            return false;
        }
    }
    // minizip compares the CRC-32 of everything read with the stored one here.
    if (unzCloseCurrentFile(unzip) != UNZ_OK || total != entries_[index].size) {
        *error = what + " is corrupt (its checksum or size does not match)";
        return false;
    }
    return true;
}

bool PackageReader::Extract(size_t index, const fs::path& target, std::string* error) {
    std::error_code code;
    // Removing an old file first makes fopen create a new one, instead of truncating content that
    // other hard links may share.
    fs::remove(target, code);
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(target.c_str(), "wb"), std::fclose);
    if (!out) {
        *error = "cannot create " + PathText(target);
        return false;
    }
    const std::string what =
        "entry " + Quoted(entries_[index].storedName) + " of " + PathText(path_);
    const bool copied = Stream(
        index,
        [&](const char* bytes, size_t count, std::string* failure) {
            if (std::fwrite(bytes, 1, count, out.get()) == count)
                return true;
            *failure = "cannot write the unpacked " + what;
            return false;
        },
        error);
    // Closed by hand because buffered bytes may be written only now, and a full disk would show up
    // here. release() keeps the unique_ptr from closing the file a second time.
    const bool closed = std::fclose(out.release()) == 0;
    if (!copied || !closed) {
        // When copying failed, error already holds the more exact message from Stream. Either way
        // no partial or unverified file is left under the target name.
        if (copied)
            *error = "cannot write " + PathText(target);
        fs::remove(target, code);
        return false;
    }
    return true;
}

bool PackageReader::Read(size_t index, std::string* bytes, std::string* error) {
    // Collects the whole entry in memory. After a failure bytes may hold the pieces that came
    // before it.
    bytes->clear();
    return Stream(
        index,
        [bytes](const char* piece, size_t count, std::string*) {
            bytes->append(piece, count);
            return true;
        },
        error);
}

} // namespace publish
