// A file in memory for the merge's file work (data_merge::RandomAccessFile), with an optional
// failure after a given number of calls, as a full disk or a failing read would bring.
#pragma once

#include "rules/data_merge_core.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

class MemoryFile final : public data_merge::RandomAccessFile {
public:
    MemoryFile() = default;
    explicit MemoryFile(std::vector<unsigned char> bytes)
        : bytes_(std::move(bytes)), durable_(bytes_) {}

    bool Size(uint64_t* size) override;
    bool ReadAt(uint64_t position, void* buffer, size_t length) override;
    bool WriteAt(uint64_t position, const void* buffer, size_t length) override;
    // Keeps the bytes as they are now as the ones a crash would leave (durableBytes).
    bool Flush() override;

    // Every call after the first calls succeeded fails (and changes nothing).
    void FailAfter(uint64_t calls) { failAfter_ = calls; }

    const std::vector<unsigned char>& bytes() const { return bytes_; }
    // Bytes a write left between the old end and its start (a real file fills them with zeros).
    bool leftGap() const { return leftGap_; }
    // The bytes as of the last Flush (the bytes given at construction before the first): what a
    // power cut could leave of everything written since.
    const std::vector<unsigned char>& durableBytes() const { return durable_; }

private:
    bool Allowed() { return calls_++ < failAfter_; }

    std::vector<unsigned char> bytes_;
    std::vector<unsigned char> durable_;
    uint64_t calls_ = 0;
    uint64_t failAfter_ = UINT64_MAX;
    bool leftGap_ = false;
};

} // namespace fuzz
