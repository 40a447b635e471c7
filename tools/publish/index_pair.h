// Data files with an index beside them ("login.dat" and "login.dat.i"): reading an index whole,
// comparing two pairs as the game reads them, and the update that brings an installed pair to a
// new one through the launcher's merge (an update index naming the records that change, and an
// update data file with their bytes).
#pragma once

#include "launcher/update/index_file.h"
#include "tools/publish/file_access.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace publish {

struct IndexImage {
    std::string header; // the 136 bytes before the records
    std::vector<index_file::InstalledRecord> records;
    uint64_t trailingBytes = 0; // after the last whole record
};

// Reads an index with records of 20 bytes. False when it cannot be read or is shorter than its
// header.
[[nodiscard]] bool LoadInstalledIndex(const fs::path& path, IndexImage* index, std::string* error);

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

// The update the merge applies to bring an installed pair to a new one.
struct PairUpdate {
    std::string updateIndex; // header and 24-byte records
    std::string updateData;  // the records' bytes, one after another
    uint64_t records = 0;
    std::vector<uint64_t> moved; // installed records whose new bytes the merge appends
};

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
