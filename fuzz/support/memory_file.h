// A file in memory for the merge's file work (data_merge::RandomAccessFile), with an optional
// failure after a given number of calls, as a full disk or a failing read would bring.
#pragma once

#include "launcher/update/data_merge_core.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

class MemoryFile final : public data_merge::RandomAccessFile {
public:
    MemoryFile() = default;
    explicit MemoryFile(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

    bool Size(uint64_t* size) override;
    bool ReadAt(uint64_t position, void* buffer, size_t length) override;
    bool WriteAt(uint64_t position, const void* buffer, size_t length) override;

    // Every call after the first calls succeeded fails (and changes nothing).
    void FailAfter(uint64_t calls) { failAfter_ = calls; }

    const std::vector<unsigned char>& bytes() const { return bytes_; }
    // Bytes a write left between the old end and its start (a real file fills them with zeros).
    bool leftGap() const { return leftGap_; }

private:
    bool Allowed() { return calls_++ < failAfter_; }

    std::vector<unsigned char> bytes_;
    uint64_t calls_ = 0;
    uint64_t failAfter_ = UINT64_MAX;
    bool leftGap_ = false;
};

} // namespace fuzz
