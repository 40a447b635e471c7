// The arithmetic of bringing an update index into an installed index, apart from any file access:
// where the merge of "login.dat.i" puts each entry's bytes and how it rewrites or appends the
// installed records, and how the patch of every other index file rewrites them. The launcher's
// merge (data_merge.cpp) and the publisher's tool, which predicts and checks what the launcher
// will make of a package, both run it. Standard C++ only.
#pragma once

#include "rules/index_file.h"

#include <cstdint>
#include <vector>

namespace index_merge {

using Bytes = std::vector<unsigned char>;

// Index offsets are 32 bits: no entry's bytes may reach beyond this in a data file.
constexpr uint64_t kOffsetLimit = 1ull << 32;

// The bytes of record number in an installed index image (header, then 20-byte records).
inline unsigned char* InstalledRecordBytes(Bytes& image, uint64_t number) {
    return image.data() + index_file::RecordPosition(number, index_file::kInstalledRecordSize);
}

enum class PlaceResult {
    Ok,
    OutsideUpdateData, // the record names bytes beyond the end of the update's data file
    BeyondOffsetLimit, // its bytes would be appended beyond 4 GiB
};

// Where the bytes of entry go when it replaces old (null: it becomes a new record), in a data file
// that was originalDataLength bytes long before the merge and is *dataLength long now;
// placedByThisMerge: old was written by this merge, so it owns what it points at. *record
// receives the record to write, and *dataLength grows by appended bytes. This is MergePlacer's
// rule for one record (see below); the streamed merge applies it too, once per record (inline).
[[nodiscard]] inline PlaceResult
PlaceRecord(const index_file::InstalledRecord* old, bool placedByThisMerge,
            const index_file::UpdateRecord& entry, uint64_t originalDataLength,
            uint64_t updateDataSize, uint64_t* dataLength, index_file::InstalledRecord* record) {
    const index_file::InstalledRecord& source = entry.record;
    if (static_cast<uint64_t>(source.offset) + source.length > updateDataSize)
        return PlaceResult::OutsideUpdateData;
    *record = source;
    bool inPlace = false;
    if (old != nullptr) {
        // An old record that does not lie inside the data file gets its bytes appended instead
        // of writing past the end and leaving unwritten bytes between, or over bytes this merge
        // appended for another record. A record this merge placed already owns what it points at.
        const uint64_t end = placedByThisMerge ? *dataLength : originalDataLength;
        inPlace = source.length <= old->length &&
                  static_cast<uint64_t>(old->offset) + source.length <= end;
        record->offset = old->offset;
    }
    if (!inPlace) {
        if (*dataLength >= kOffsetLimit || *dataLength + source.length > kOffsetLimit)
            return PlaceResult::BeyondOffsetLimit;
        record->offset = static_cast<uint32_t>(*dataLength);
        *dataLength += source.length;
    }
    return PlaceResult::Ok;
}

// Places update records, one by one in file order, into an installed index image as the merge
// changes the installed index: a record whose bytes fit the record it replaces (no longer than
// its old length, and inside the data file as it was before the merge, or inside the bytes this
// merge placed for that same record) keeps its offset and gets them written in place; any other
// gets them appended to the data file and its offset set to where they start. So the bytes a
// merge appends belong to their record alone: a damaged old record that points past the end of
// the data file never has its bytes written over those of another record. An
// update record whose target is not below the installed count is appended as a new record; the
// count is not raised by appending, so every such record is appended, in update order. Nothing
// is written to disk; the image is only good while every result is Ok.
class MergePlacer {
public:
    // image: the header and installedCount whole records; grows by one record per appended one.
    // dataLength: bytes in the installed data file; updateDataSize: in the update's data file.
    MergePlacer(Bytes& image, uint64_t installedCount, uint64_t dataLength,
                uint64_t updateDataSize);

    // Rewrites or appends entry's record in the image; *position receives where its bytes go in
    // the installed data file.
    [[nodiscard]] PlaceResult Place(const index_file::UpdateRecord& entry, uint32_t* position);

    // The installed data file's length after the bytes placed so far.
    uint64_t dataLength() const { return dataLength_; }
    // The number of the record the last Place rewrote or appended.
    uint64_t lastRecord() const { return lastRecord_; }

private:
    Bytes& image_;
    uint64_t installedCount_;
    uint64_t appended_ = 0;
    uint64_t dataLength_;
    uint64_t originalDataLength_;
    uint64_t updateDataSize_;
    uint64_t lastRecord_ = 0;
    // Installed records this merge has placed already (they own the bytes they point at now).
    std::vector<bool> placed_;
};

// Rewrites or appends installed records as the patch of an index file other than "login.dat.i"
// does: the record an update record names (or a new one at the end, as in MergePlacer) gets the
// update's fields with the offset 0xFFFFFFFF.
class IndexPatcher {
public:
    IndexPatcher(Bytes& image, uint64_t installedCount)
        : image_(image), installedCount_(installedCount) {}

    void Apply(const index_file::UpdateRecord& entry);

private:
    Bytes& image_;
    uint64_t installedCount_;
    uint64_t appended_ = 0;
};

// Sets the offset of the first count records of image to 0xFFFFFFFF (of every whole record it
// holds, when they are fewer): an update index copied in where no installed index was.
void MarkAllOffsets(Bytes& image, uint64_t count);

} // namespace index_merge
