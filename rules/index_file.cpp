// The index files beside the game's data files.
#include "rules/index_file.h"

namespace index_file {
namespace {

uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Put16(uint16_t value, unsigned char* p) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

void Put32(uint32_t value, unsigned char* p) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

uint64_t RecordCount(uint64_t fileSize, size_t recordSize) {
    return fileSize < kHeaderSize ? 0 : (fileSize - kHeaderSize) / recordSize;
}

InstalledRecord ReadInstalledRecord(const unsigned char* bytes) {
    InstalledRecord record;
    record.offset = Get32(bytes);
    record.length = Get32(bytes + 4);
    record.extra1 = Get16(bytes + 8);
    record.extra2 = Get16(bytes + 10);
    record.extra3 = Get32(bytes + 12);
    record.extra4 = Get32(bytes + 16);
    return record;
}

void WriteInstalledRecord(const InstalledRecord& record, unsigned char* bytes) {
    Put32(record.offset, bytes);
    Put32(record.length, bytes + 4);
    Put16(record.extra1, bytes + 8);
    Put16(record.extra2, bytes + 10);
    Put32(record.extra3, bytes + 12);
    Put32(record.extra4, bytes + 16);
}

UpdateRecord ReadUpdateRecord(const unsigned char* bytes) {
    UpdateRecord update;
    update.record = ReadInstalledRecord(bytes);
    update.target = Get32(bytes + 20);
    return update;
}

void WriteUpdateRecord(const UpdateRecord& update, unsigned char* bytes) {
    WriteInstalledRecord(update.record, bytes);
    Put32(update.target, bytes + 20);
}

} // namespace index_file
