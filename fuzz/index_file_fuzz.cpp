// libFuzzer target for the readers of the index files (launcher/update/index_file and the
// merge's loading in data_merge_core): an installed index (20-byte records) and an update index
// (24-byte records) read from the same bytes. Every record read and written back gives its bytes
// again; the buffered reader and the whole-file loader read what the record functions read.
#include "fuzz/support/check.h"
#include "fuzz/support/memory_file.h"
#include "rules/data_merge_core.h"
#include "rules/index_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void CheckRecordsRoundTrip(const uint8_t* data, size_t size, size_t recordSize) {
    const uint64_t count = index_file::RecordCount(size, recordSize);
    if (size < index_file::kHeaderSize) {
        FUZZ_CHECK(count == 0);
        return;
    }
    // Whole records only, and all of them.
    FUZZ_CHECK(index_file::RecordPosition(count, recordSize) <= size);
    FUZZ_CHECK(size - index_file::RecordPosition(count, recordSize) < recordSize);
    unsigned char written[index_file::kUpdateRecordSize];
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* bytes = data + index_file::RecordPosition(i, recordSize);
        if (recordSize == index_file::kInstalledRecordSize)
            index_file::WriteInstalledRecord(index_file::ReadInstalledRecord(bytes), written);
        else
            index_file::WriteUpdateRecord(index_file::ReadUpdateRecord(bytes), written);
        FUZZ_CHECK(std::memcmp(written, bytes, recordSize) == 0);
    }
}

void CheckUpdateReader(const uint8_t* data, size_t size) {
    fuzz::MemoryFile file(std::vector<unsigned char>(data, data + size));
    // A few records per read, so that every buffer boundary is reached.
    data_merge::UpdateRecords records(file, 1 + size % 4);
    if (!records.Open()) {
        FUZZ_CHECK(size < index_file::kHeaderSize);
        return;
    }
    FUZZ_CHECK(records.count() == index_file::RecordCount(size, index_file::kUpdateRecordSize));
    for (int pass = 0; pass < 2; ++pass) {
        records.Rewind();
        for (uint64_t i = 0; i < records.count(); ++i) {
            index_file::UpdateRecord record;
            FUZZ_CHECK(records.Next(&record));
            const index_file::UpdateRecord direct = index_file::ReadUpdateRecord(
                data + index_file::RecordPosition(i, index_file::kUpdateRecordSize));
            FUZZ_CHECK(record.target == direct.target &&
                       record.record.offset == direct.record.offset &&
                       record.record.length == direct.record.length &&
                       record.record.extra1 == direct.record.extra1 &&
                       record.record.extra2 == direct.record.extra2 &&
                       record.record.extra3 == direct.record.extra3 &&
                       record.record.extra4 == direct.record.extra4);
        }
    }
}

void CheckInstalledLoader(const uint8_t* data, size_t size) {
    fuzz::MemoryFile file(std::vector<unsigned char>(data, data + size));
    data_merge::LoadedIndex index;
    const uint64_t room = size % 97;
    if (!data_merge::LoadIndex(file, index_file::kInstalledRecordSize, &index, room)) {
        FUZZ_CHECK(size < index_file::kHeaderSize);
        return;
    }
    FUZZ_CHECK(index.count == index_file::RecordCount(size, index_file::kInstalledRecordSize));
    FUZZ_CHECK(index.image.size() ==
               index_file::RecordPosition(index.count, index_file::kInstalledRecordSize));
    FUZZ_CHECK(index.image.capacity() >= index.image.size() + room);
    FUZZ_CHECK(std::memcmp(index.image.data(), data, index.image.size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckRecordsRoundTrip(data, size, index_file::kInstalledRecordSize);
    CheckRecordsRoundTrip(data, size, index_file::kUpdateRecordSize);
    CheckUpdateReader(data, size);
    CheckInstalledLoader(data, size);
    return 0;
}
