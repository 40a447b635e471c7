// Data files with an index beside them ("login.dat" and "login.dat.i"): reading an index whole
// (as records, or as the merge's image), comparing two pairs as the game reads them, and the
// update that brings an installed pair to a new one through the launcher's merge (an update index
// naming the records that change, and an update data file with their bytes, taken from the new
// data file as the package is written). Data files are only ever read in pieces.
#pragma once

#include "rules/index_file.h"
#include "rules/index_merge.h"
#include "tools/publish/file_access.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace publish {

struct IndexImage {
    std::string header; // the 136 bytes before the records
    std::vector<index_file::InstalledRecord> records;
    uint64_t trailingBytes = 0; // after the last whole record
};

// Reads an index with records of 20 bytes, through a buffer of a fixed size. False when it cannot
// be read or is shorter than its header.
[[nodiscard]] bool LoadInstalledIndex(const fs::path& path, IndexImage* index, std::string* error);

// An index file as the launcher's merge reads it: the header and every whole record of
// recordSize bytes, read straight into image, with room for spareRecords more. False when it
// cannot be read or is shorter than its header.
[[nodiscard]] bool LoadIndexImage(const fs::path& path, size_t recordSize, uint64_t spareRecords,
                                  index_merge::Bytes* image, uint64_t* count);

// The reason why an index file is no sound index of its data file (records of 20 bytes after the
// header, with nothing left over; every record inside the data file), or empty when it is one.
std::string IndexProblem(const fs::path& indexPath, const fs::path& dataPath);

// How two pairs differ as the game reads them: the same header, the same number of records, and
// record by record the same length, the same four further fields and the same bytes. Offsets,
// bytes that no record names, and bytes after the last whole index record do not count. Empty
// when they are equal; error receives read failures.
std::string ComparePairs(const fs::path& indexA, const fs::path& dataA, const fs::path& indexB,
                         const fs::path& dataB, std::string* error);

// Records of a pair that may read the same bytes on some player's machine: groups of two or more
// record numbers, each sorted. A player keeps the layout of the release they installed, changed
// only where merges moved a record (its new bytes appended): overlaps of an earlier release's
// layout live on until one of their records moves.
using SharedGroups = std::vector<std::vector<uint64_t>>;

// The groups of records whose bytes overlap in the pair's own layout.
[[nodiscard]] bool SharedGroupsOf(const fs::path& indexPath, SharedGroups* groups,
                                  std::string* error);
// Both sets of groups, without the records in moved, each group once; groups left with one
// record go.
SharedGroups JoinSharedGroups(const SharedGroups& a, const SharedGroups& b,
                              const std::vector<uint64_t>& moved = {});

// The groups of every index pair, by the pair's index path, as the text of a layouts note: a line
// per pair, the path, then each group, tab-separated, its record numbers separated by spaces.
std::string SharedGroupsText(const std::map<std::string, SharedGroups>& pairs);
[[nodiscard]] bool ParseSharedGroups(const std::string& text,
                                     std::map<std::string, SharedGroups>* pairs,
                                     std::string* error);

// A run of bytes of the new data file that the update data carries.
struct DataRun {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The update the merge applies to bring an installed pair to a new one. Its data file is not
// held in memory: it is the runs of the new data file, one after another, read again when the
// package is written (see WriteUpdateData).
struct PairUpdate {
    std::string updateIndex; // header and 24-byte records
    fs::path dataSource;     // the new data file
    std::vector<DataRun> dataRuns;
    uint64_t updateDataSize = 0; // the runs' lengths added up
    uint64_t records = 0;
    std::vector<uint64_t> moved; // installed records whose new bytes the merge appends
};

// Receives the update data piece by piece; false (with error set) stops the writing.
using DataWriter = std::function<bool(const char* bytes, size_t count, std::string* error)>;

// Passes the update's data file to write, through a buffer of a fixed size. False, with error,
// when the new data file cannot be read or no longer holds the runs.
[[nodiscard]] bool WriteUpdateData(const PairUpdate& update, const DataWriter& write,
                                   std::string* error);

enum class PairPlan {
    Unchanged, // the pairs are equal as the game reads them: nothing to ship
    Update,    // the merge of update brings the installed pair to the new one
    Replace,   // the merge cannot (reason says why): the new pair must be copied in whole
    Failed,    // a file could not be read (error)
};

// Plans how the installed pair (oldIndex, oldData) becomes the new one. Every changed record
// names its own record number as its target, and new records the numbers they will have, so
// that merging the same update twice (a retried step) gives the same pair. The merge's placement
// is predicted with the launcher's own arithmetic; an update that would write over bytes another
// record still reads, in the old pair's layout or in the earlier layouts players may still hold
// (earlier), or grow the data file beyond 4 GiB, is not used.
PairPlan PlanPairUpdate(const fs::path& oldIndex, const fs::path& oldData, const fs::path& newIndex,
                        const fs::path& newData, const SharedGroups& earlier, PairUpdate* update,
                        std::string* reason, std::string* error);

} // namespace publish
