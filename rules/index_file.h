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

// The record codecs are inline: a merge decodes and encodes millions of records.
namespace detail {

inline uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void Put16(uint16_t value, unsigned char* p) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

inline void Put32(uint32_t value, unsigned char* p) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace detail

inline InstalledRecord ReadInstalledRecord(const unsigned char* bytes) {
    InstalledRecord record;
    record.offset = detail::Get32(bytes);
    record.length = detail::Get32(bytes + 4);
    record.extra1 = detail::Get16(bytes + 8);
    record.extra2 = detail::Get16(bytes + 10);
    record.extra3 = detail::Get32(bytes + 12);
    record.extra4 = detail::Get32(bytes + 16);
    return record;
}

inline void WriteInstalledRecord(const InstalledRecord& record, unsigned char* bytes) {
    detail::Put32(record.offset, bytes);
    detail::Put32(record.length, bytes + 4);
    detail::Put16(record.extra1, bytes + 8);
    detail::Put16(record.extra2, bytes + 10);
    detail::Put32(record.extra3, bytes + 12);
    detail::Put32(record.extra4, bytes + 16);
}

inline UpdateRecord ReadUpdateRecord(const unsigned char* bytes) {
    UpdateRecord update;
    update.record = ReadInstalledRecord(bytes);
    update.target = detail::Get32(bytes + 20);
    return update;
}

// Writes the 24 bytes of an update record (the publisher's tool makes update indexes).
inline void WriteUpdateRecord(const UpdateRecord& update, unsigned char* bytes) {
    WriteInstalledRecord(update.record, bytes);
    detail::Put32(update.target, bytes + 20);
}

} // namespace index_file
