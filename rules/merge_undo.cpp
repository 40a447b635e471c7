// The undo file of a data-file merge or index patch.
#include "rules/merge_undo.h"

#include <algorithm>

namespace merge_undo {
namespace {

// The third form of the head, and the second, which differs only in its blocks' checksum: an
// earlier launcher's undo outlives a launcher update when the update stopped between a merge and
// its step's record. The first form, without saved bytes, is not read: such a file only outlives
// a launcher update when its step was recorded, and is then let go.
constexpr unsigned char kMagic[8] = {'Q', 'M', 'U', 'N', 'D', 'O', '3', '\n'};
constexpr unsigned char kSecondFormMagic[8] = {'Q', 'M', 'U', 'N', 'D', 'O', '2', '\n'};
constexpr size_t kBlockHeadSize = 8 + 4 + 8;

void Put(unsigned char* to, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        to[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t Get(const unsigned char* from, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(from[i]) << (8 * i);
    return value;
}

// The little-endian 8-byte word at from (compilers make this one load).
uint64_t Word(const unsigned char* from) {
    return static_cast<uint64_t>(from[0]) | static_cast<uint64_t>(from[1]) << 8 |
           static_cast<uint64_t>(from[2]) << 16 | static_cast<uint64_t>(from[3]) << 24 |
           static_cast<uint64_t>(from[4]) << 32 | static_cast<uint64_t>(from[5]) << 40 |
           static_cast<uint64_t>(from[6]) << 48 | static_cast<uint64_t>(from[7]) << 56;
}

// FNV-1a over count bytes at from, going on from hash.
constexpr uint64_t kFnvStart = 0xCBF29CE484222325ull;
uint64_t AddBytes(uint64_t hash, const unsigned char* from, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        hash ^= from[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Both checksums tell a block written whole from one a crash cut short or left zero-filled.
// ByteWise (second form): FNV-1a over the block head's 12 bytes and the bytes.
uint64_t ByteWiseChecksum(const unsigned char* head, const unsigned char* bytes, size_t length) {
    return AddBytes(AddBytes(kFnvStart, head, 12), bytes, length);
}

// WordWise (third form): the same start, then each whole little-endian 8-byte word of the bytes
// mixed in with one multiplication and a fold of the high half into the low one (so a change in a
// word's high bits also reaches the low bits of the sum), and the last bytes as FNV-1a does. A
// multiplication per eight bytes instead of per byte: the merge of a large data file saves
// megabytes.
uint64_t WordWiseChecksum(const unsigned char* head, const unsigned char* bytes, size_t length) {
    uint64_t hash = AddBytes(kFnvStart, head, 12);
    size_t at = 0;
    for (; length - at >= 8; at += 8) {
        hash ^= Word(bytes + at);
        hash *= 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 32;
    }
    return AddBytes(hash, bytes + at, length - at);
}

uint64_t Checksum(BlockChecksum form, const unsigned char* head, const unsigned char* bytes,
                  size_t length) {
    return form == BlockChecksum::ByteWise ? ByteWiseChecksum(head, bytes, length)
                                           : WordWiseChecksum(head, bytes, length);
}

} // namespace

void EncodeHead(const UndoHead& head, unsigned char* bytes) {
    std::copy(kMagic, kMagic + 8, bytes);
    Put(bytes + 8, head.update.size, 8);
    Put(bytes + 16, head.update.crc, 4);
    Put(bytes + 20, head.dataLength, 8);
    bytes[28] = head.hadIndex ? 1 : 0;
    bytes[29] = head.hadData ? 1 : 0;
    bytes[30] = head.mergesData ? 1 : 0;
}

bool DecodeHead(const unsigned char* bytes, UndoHead* head) {
    if (std::equal(kMagic, kMagic + 8, bytes))
        head->checksum = BlockChecksum::WordWise;
    else if (std::equal(kSecondFormMagic, kSecondFormMagic + 8, bytes))
        head->checksum = BlockChecksum::ByteWise;
    else
        return false;
    head->update.size = Get(bytes + 8, 8);
    head->update.crc = static_cast<uint32_t>(Get(bytes + 16, 4));
    head->dataLength = Get(bytes + 20, 8);
    head->hadIndex = bytes[28] != 0;
    head->hadData = bytes[29] != 0;
    head->mergesData = bytes[30] != 0;
    return true;
}

bool SavedBytesWriter::Keep(uint64_t position, const unsigned char* bytes, size_t length) {
    while (length > 0) {
        const size_t piece = std::min(length, kBlockLimit);
        unsigned char head[kBlockHeadSize];
        Put(head, position, 8);
        Put(head + 8, piece, 4);
        Put(head + 12, WordWiseChecksum(head, bytes, piece), 8);
        // The buffer never grows past its size: memory touched for the first time is slow, and
        // a growing vector touches its size again at every step. A block larger than the buffer
        // goes straight to the file.
        if (buffer_.size() + kBlockHeadSize + piece > bufferSize_ && !WriteBuffer())
            return false;
        if (kBlockHeadSize + piece > bufferSize_) {
            if (!undo_.WriteAt(end_, head, kBlockHeadSize) ||
                !undo_.WriteAt(end_ + kBlockHeadSize, bytes, piece))
                return false;
            end_ += kBlockHeadSize + piece;
        } else {
            if (buffer_.capacity() < bufferSize_)
                buffer_.reserve(bufferSize_);
            buffer_.insert(buffer_.end(), head, head + kBlockHeadSize);
            buffer_.insert(buffer_.end(), bytes, bytes + piece);
        }
        position += piece;
        bytes += piece;
        length -= piece;
    }
    return true;
}

bool SavedBytesWriter::Seal() {
    return WriteBuffer() && undo_.Flush();
}

bool SavedBytesWriter::WriteBuffer() {
    if (buffer_.empty())
        return true;
    if (!undo_.WriteAt(end_, buffer_.data(), buffer_.size()))
        return false;
    end_ += buffer_.size();
    buffer_.clear();
    return true;
}

RestoreResult RestoreSavedBytes(data_merge::RandomAccessFile& undo, uint64_t undoSize,
                                uint64_t dataLength, data_merge::RandomAccessFile& data,
                                BlockChecksum checksum) {
    Bytes bytes;
    for (uint64_t at = kHeadSize; undoSize >= kBlockHeadSize && at <= undoSize - kBlockHeadSize;) {
        unsigned char head[kBlockHeadSize];
        if (!undo.ReadAt(at, head, kBlockHeadSize))
            return RestoreResult::UndoReadFailed;
        const uint64_t position = Get(head, 8);
        const uint64_t length = Get(head + 8, 4);
        at += kBlockHeadSize;
        if (length > SavedBytesWriter::kBlockLimit || length > undoSize - at ||
            position > dataLength || length > dataLength - position)
            break;
        bytes.resize(static_cast<size_t>(length));
        if (!undo.ReadAt(at, bytes.data(), bytes.size()))
            return RestoreResult::UndoReadFailed;
        if (Get(head + 12, 8) != Checksum(checksum, head, bytes.data(), bytes.size()))
            break;
        if (!data.WriteAt(position, bytes.data(), bytes.size()))
            return RestoreResult::DataWriteFailed;
        at += length;
    }
    return RestoreResult::Ok;
}

} // namespace merge_undo
