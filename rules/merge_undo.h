// The undo file "X.undo" of a data-file merge or index patch: its head (which update, which files
// existed and how long the data file was before it), the bytes of the installed data file the
// merge overwrites, saved there before they change, and putting those bytes back. Standard C++
// only: data_merge.cpp runs it on Windows files, the fuzz targets on files in memory.
#pragma once

#include "rules/data_merge_core.h"

#include <cstddef>
#include <cstdint>

namespace merge_undo {

using Bytes = data_merge::Bytes;

// Which update a merge applies: the update index's size and CRC-32.
struct UpdateIdentity {
    uint64_t size = 0;
    uint32_t crc = 0;
    bool operator==(const UpdateIdentity& other) const {
        return size == other.size && crc == other.crc;
    }
};

// How the saved bytes' blocks are checked: the second form of the undo file summed them a byte at a
// time; the third, which every merge now writes, eight bytes at a time.
enum class BlockChecksum { ByteWise, WordWise };

// The head of an undo file, written whole before the merge changes anything.
struct UndoHead {
    UpdateIdentity update;
    uint64_t dataLength = 0; // the installed data file's length before the merge
    bool hadIndex = false;   // the installed index existed before
    bool hadData = false;    // the installed data file existed before
    bool mergesData = false; // a data-file merge; an index patch leaves data files alone
    // The form of the blocks behind the head: read from the head; EncodeHead always writes the
    // third form (WordWise).
    BlockChecksum checksum = BlockChecksum::WordWise;
};

constexpr size_t kHeadSize = 31;

void EncodeHead(const UndoHead& head, unsigned char* bytes);
// False when bytes (the first kHeadSize bytes of a file) are not the head of an undo file.
[[nodiscard]] bool DecodeHead(const unsigned char* bytes, UndoHead* head);

// The bytes a merge overwrites, appended behind the head of the undo file as blocks: position in
// the data file (8 bytes), length (4), a checksum of the three (8, WordWise), the bytes. Blocks are
// gathered in a buffer of bufferSize bytes and written before it would overflow (a block larger
// than the buffer is written on its own); Seal writes the rest and flushes the file, and
// the merge writes a page of the data file only after the blocks of its old bytes are sealed. A
// block cut short by a crash therefore belongs to pages that were never written, and the restore
// stops at the first block that is not whole.
class SavedBytesWriter final : public data_merge::OverwriteJournal {
public:
    static constexpr size_t kBlockLimit = 1u << 20; // longer saves are split into blocks
    static constexpr size_t kBufferSize = 1u << 20;

    // undo: the undo file, written from end (the end of its head) on.
    SavedBytesWriter(data_merge::RandomAccessFile& undo, uint64_t end,
                     size_t bufferSize = kBufferSize)
        : undo_(undo), end_(end), bufferSize_(bufferSize) {}

    [[nodiscard]] bool Keep(uint64_t position, const unsigned char* bytes, size_t length) override;
    [[nodiscard]] bool Seal() override;

private:
    [[nodiscard]] bool WriteBuffer();

    data_merge::RandomAccessFile& undo_;
    uint64_t end_;
    size_t bufferSize_;
    Bytes buffer_;
};

enum class RestoreResult { Ok, UndoReadFailed, DataWriteFailed };

// Writes every whole block saved in the undo file (undoSize bytes long) back into the data file,
// whose bytes before dataLength they were. Stops at the end or at the first block that is cut
// short, fails its checksum (of the form the head names) or lies beyond dataLength. The caller
// then cuts the data file back to dataLength and flushes it.
[[nodiscard]] RestoreResult RestoreSavedBytes(data_merge::RandomAccessFile& undo, uint64_t undoSize,
                                              uint64_t dataLength,
                                              data_merge::RandomAccessFile& data,
                                              BlockChecksum checksum = BlockChecksum::WordWise);

} // namespace merge_undo
