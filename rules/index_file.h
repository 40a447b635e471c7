// The index files beside the game's data files: a 136-byte header that is never interpreted, then
// fixed-size little-endian records. Installed indexes hold 20-byte records; the indexes an update
// package brings hold 24-byte records that also name the installed record they replace.
// Standard C++ only: the publisher's tool (tools/publish) builds it natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The record codecs are inline: a merge decodes and encodes millions of records. On a
// little-endian machine a field is one copy (one load or store); built from bytes, the stores of
// a record come apart into shifts, and reading the record back waits for each of them.
namespace detail {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

template <typename Value>
inline Value Get(const unsigned char* p) {
    Value value = 0;
    if (kLittleEndian) {
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    for (size_t i = 0; i < sizeof value; ++i)
        value = static_cast<Value>(value | (static_cast<Value>(p[i]) << (8 * i)));
    return value;
}

template <typename Value>
inline void Put(Value value, unsigned char* p) {
    if (kLittleEndian) {
        std::memcpy(p, &value, sizeof value);
        return;
    }
    for (size_t i = 0; i < sizeof value; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint16_t Get16(const unsigned char* p) {
    return Get<uint16_t>(p);
}

inline uint32_t Get32(const unsigned char* p) {
    return Get<uint32_t>(p);
}

inline void Put16(uint16_t value, unsigned char* p) {
    Put(value, p);
}

inline void Put32(uint32_t value, unsigned char* p) {
    Put(value, p);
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
