// The index files beside the game's data files.
#include "rules/index_file.h"

namespace index_file {

uint64_t RecordCount(uint64_t fileSize, size_t recordSize) {
    return fileSize < kHeaderSize ? 0 : (fileSize - kHeaderSize) / recordSize;
}

} // namespace index_file
