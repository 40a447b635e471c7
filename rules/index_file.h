// The index files beside the game's data files: a 136-byte header that is never interpreted, then
// fixed-size little-endian records. Installed indexes hold 20-byte records; the indexes an update
// package brings hold 24-byte records that also name the installed record they replace.
// Standard C++ only: the publisher's tool (tools/publish) builds it natively.
#pragma once

#include <cstddef>
#include <cstdint>

namespace index_file {

constexpr size_t kHeaderSize = 136;
constexpr size_t kInstalledRecordSize = 20;
constexpr size_t kUpdateRecordSize = 24;
// The offset of a record whose bytes are not in a data file (set by PatchIndexFile).
constexpr uint32_t kNoOffset = 0xFFFFFFFF;

struct InstalledRecord {
    uint32_t offset = 0; // position of the entry's bytes in the data file
    uint32_t length = 0; // number of the entry's bytes
    uint16_t extra1 = 0; // extra1..extra4: carried over from the update, not interpreted
    uint16_t extra2 = 0;
    uint32_t extra3 = 0;
    uint32_t extra4 = 0;
};

struct UpdateRecord {
    InstalledRecord record; // offset: position in the update's data file
    uint32_t target = 0;    // installed record replaced; not below the installed count: a new one
};

// Whole records in an index file of fileSize bytes (0 when it is shorter than its header); bytes
// after the last whole record do not count.
uint64_t RecordCount(uint64_t fileSize, size_t recordSize);

// The file position of record number in an index with records of recordSize bytes.
inline uint64_t RecordPosition(uint64_t number, size_t recordSize) {
    return kHeaderSize + number * recordSize;
}

InstalledRecord ReadInstalledRecord(const unsigned char* bytes);
void WriteInstalledRecord(const InstalledRecord& record, unsigned char* bytes);
UpdateRecord ReadUpdateRecord(const unsigned char* bytes);
// Writes the 24 bytes of an update record (the publisher's tool makes update indexes).
void WriteUpdateRecord(const UpdateRecord& update, unsigned char* bytes);

} // namespace index_file
