// A file in memory for the merge's file work.
#include "fuzz/support/memory_file.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

bool MemoryFile::Size(uint64_t* size) {
    if (!Allowed())
        return false;
    *size = bytes_.size();
    return true;
}

bool MemoryFile::ReadAt(uint64_t position, void* buffer, size_t length) {
    if (!Allowed() || position > bytes_.size() || length > bytes_.size() - position)
        return false;
    if (length > 0)
        std::memcpy(buffer, bytes_.data() + position, length);
    return true;
}

bool MemoryFile::WriteAt(uint64_t position, const void* buffer, size_t length) {
    if (!Allowed())
        return false;
    // The fuzz inputs keep every file far below what a size_t can count.
    if (position > bytes_.size())
        leftGap_ = true;
    if (position + length > bytes_.size())
        bytes_.resize(static_cast<size_t>(position + length));
    if (length > 0)
        std::memcpy(bytes_.data() + position, buffer, length);
    return true;
}

bool MemoryFile::Flush() {
    if (!Allowed())
        return false;
    durable_ = bytes_;
    return true;
}

} // namespace fuzz
