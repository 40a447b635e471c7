// Update packages as ZIP archives: the writer that makes them (entries marked as made on MS-DOS,
// so the launcher gives every file plain attributes) and the reader that lists and unpacks them
// with the name and attribute rules of the launcher's own package reader.
#pragma once

#include "tools/publish/file_access.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

// Entries are written and read through a buffer of this many bytes, whatever their size: a
// package entry is never held whole in memory.
constexpr size_t kPackagePieceSize = size_t{1} << 16;

// Receives the bytes of an entry piece by piece, at most kPackagePieceSize at a time; false
// (with error set) stops the unpacking.
using PieceSink = std::function<bool(const char* bytes, size_t count, std::string* error)>;

// Whether an entry of size bytes needs ZIP64 sizes: when its deflated form may reach 4 GiB, not
// only its own bytes. Incompressible data grows by deflate's stored blocks, so a file just under
// 4 GiB can deflate to more; the bound is zlib's conservative one for any setting.
bool NeedsZip64(uint64_t size);

// Files of this size and more are deflated in blocks: a full flush (Z_FULL_FLUSH) after every
// kDeflateBlockSize bytes of input ends each block on a byte boundary with no reference to the
// bytes before it, so a fresh raw inflater started at a block's first byte gives that block's
// bytes. The entry stays one ordinary deflate stream that every unzip reads; a repair can fetch
// and inflate one block of a large file (login.dat) instead of the whole entry.
constexpr uint64_t kBlockedFileSize = uint64_t{8} << 20;
constexpr size_t kDeflateBlockSize = size_t{1} << 20;

// One block of a file deflated in blocks: where its deflated bytes lie, relative to the first
// byte of the entry's data, and which of the file's bytes they give.
struct DeflateBlock {
    uint64_t compressedOffset = 0;
    uint64_t compressedLength = 0;
    uint64_t offset = 0; // in the file
    uint64_t length = 0;
    std::string sha256; // of the block's bytes in the file
};

// What AddFile learnt of a file while it packed it.
struct PackedFileFacts {
    uint64_t size = 0;
    std::string sha256;
    std::vector<DeflateBlock> blocks; // empty for a file below kBlockedFileSize
};

// Where an entry's bytes lie in its archive, from its central directory record and local header.
struct EntryLocation {
    uint64_t localHeader = 0; // offset of the local header
    uint64_t data = 0;        // offset of the entry's first data byte
    uint64_t compressedSize = 0;
    uint16_t method = 0; // 0 stored, 8 deflated
    uint32_t crc = 0;
};

class PackageWriter {
public:
    PackageWriter();
    ~PackageWriter();
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    [[nodiscard]] bool Open(const fs::path& path, std::string* error);
    // entryName: the relative path in the package, '/' between segments.
    // With facts, the file's size and SHA-256 are taken while it is packed, and a file of
    // kBlockedFileSize or more is deflated in blocks (facts->blocks).
    [[nodiscard]] bool AddFile(const std::string& entryName, const fs::path& source,
                               std::string* error, Progress* progress = nullptr,
                               PackedFileFacts* facts = nullptr);
    [[nodiscard]] bool AddBytes(const std::string& entryName, std::string_view bytes,
                                std::string* error);
    // An entry of exactly size bytes that produce writes through its argument, piece by piece;
    // the size decides the ZIP64 sizes before the first byte is written.
    using PieceWriter = std::function<bool(const char* bytes, size_t count, std::string* error)>;
    [[nodiscard]] bool
    AddStream(const std::string& entryName, uint64_t size,
              const std::function<bool(const PieceWriter& write, std::string* error)>& produce,
              std::string* error);
    // A directory entry ("name/"): the launcher creates the directory, also an empty one.
    [[nodiscard]] bool AddDirectory(const std::string& entryName, std::string* error);
    [[nodiscard]] bool Close(std::string* error);

    size_t entries() const { return entries_; }

private:
    bool OpenEntry(const std::string& entryName, std::time_t when, uint64_t size,
                   std::string* error);
    bool WritePiece(const char* bytes, size_t count, std::string* error);
    bool CloseEntry(std::string* error);
    bool AddFileInBlocks(const std::string& entryName, const fs::path& source, FILE* file,
                         std::time_t when, uint64_t size, PackedFileFacts* facts,
                         std::string* error, Progress* progress);

    void* zip_ = nullptr;
    fs::path path_;
    size_t entries_ = 0;
};

struct PackageEntry {
    std::string storedName;  // the name as stored, bytes
    std::wstring name;       // the stored name as UTF-8 text (empty when it is not)
    bool utf8 = false;       // storedName is valid UTF-8
    std::wstring safeName;   // the name after the launcher's rules (zip_rules)
    uint32_t attributes = 0; // FILE_ATTRIBUTE_* bits the launcher derives
    bool directory = false;  // a directory entry (attribute or trailing separator)
    bool encrypted = false;
    uint64_t size = 0; // uncompressed
};

class PackageReader {
public:
    PackageReader();
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    // Opens the archive and reads its central directory. An archive of nothing but an empty end
    // record opens with no entries, as in the launcher.
    [[nodiscard]] bool Open(const fs::path& path, std::string* error);
    const std::vector<PackageEntry>& entries() const { return entries_; }

    // Unpacks entry index into target (a file, created or replaced); false, with nothing left at
    // target, when its data is corrupt, short or encrypted.
    [[nodiscard]] bool Extract(size_t index, const fs::path& target, std::string* error);
    // Unpacks entry index piece by piece into sink and checks its CRC-32 and size once the last
    // piece is passed on (a sink may have seen bytes of an entry that then fails); sink may be
    // empty to only check the entry.
    [[nodiscard]] bool Stream(size_t index, const PieceSink& sink, std::string* error);
    // Reads entry index whole and checks it the same way (for small entries: tests, lists).
    [[nodiscard]] bool Read(size_t index, std::string* bytes, std::string* error);
    // Where entry index lies in the archive; false when its records cannot be read.
    [[nodiscard]] bool Locate(size_t index, EntryLocation* location, std::string* error) const;

private:
    // Where an entry with ZIP64 fields lies, read from its central directory record: Debian's
    // minizip on 64-bit Linux ignores ZIP64 sizes and offsets (it compares them with an
    // unsigned long -1), so such entries, those of packages past 4 GiB, are read without it.
    struct Zip64Entry {
        bool present = false;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t localHeader = 0;
    };
    // The entry whose central directory record is at centralRecord, when it has ZIP64 values
    // (then *size receives its size); not present otherwise.
    static Zip64Entry ReadZip64Entry(FILE* file, uint64_t centralRecord, uint64_t* size);
    // The central directory record at centralRecord with its ZIP64 values applied; false when it
    // cannot be read. *zip64 tells whether it has any.
    static bool ReadCentralRecord(FILE* file, uint64_t centralRecord, Zip64Entry* entry,
                                  uint64_t* size, bool* zip64);
    bool StreamZip64(size_t index, const PieceSink& sink, std::string* error);

    void* unzip_ = nullptr;
    fs::path path_;
    std::vector<PackageEntry> entries_;
    std::vector<uint64_t> offsets_; // of each entry in the central directory
    std::vector<Zip64Entry> zip64_;
};

} // namespace publish
