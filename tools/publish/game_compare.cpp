// Whether a simulated game directory equals the game directory a release was made from.
#include "tools/publish/game_compare.h"

#include "tools/publish/index_pair.h"
#include "tools/publish/progress.h"
#include "tools/publish/text.h"

namespace publish {
namespace {

// Lists how an actual game tree departs from an expected one. CompareGame walks the expected
// entries first, looking each file up in the actual tree by its key, and then walks the actual
// entries for files that were not expected. Files are compared byte for byte, except that a
// login.dat with its index in the expected tree goes to ComparePairs together with that index. The
// name tests apply FileKey before they look at the last segment, so they follow the same rule for
// names as the keys of the trees.
std::string LastSegment(const std::string& key) {
    const size_t slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

} // namespace

bool IsLoginIndex(const std::string& relativePath) {
    return LastSegment(FileKey(relativePath)) == "login.dat.i";
}

bool IsLoginData(const std::string& relativePath) {
    return LastSegment(FileKey(relativePath)) == "login.dat";
}

bool IsOtherIndex(const std::string& relativePath) {
    return EndsWith(FileKey(relativePath), ".i") && !IsLoginIndex(relativePath);
}

// Find looks the index up by key, so an index spelled in another case than the data file is still
// found. A directory of that name does not count as an index.
bool IsIndexedLoginData(const GameTree& tree, const std::string& relativePath) {
    const GameEntry* index = tree.Find(relativePath + ".i");
    return IsLoginData(relativePath) && index != nullptr && !index->directory;
}

std::vector<std::string> CompareGame(const GameTree& expected, const GameTree& actual, size_t limit,
                                     bool quiet) {
    std::vector<std::string> differences;
    // Lines beyond the limit are dropped while the walk goes on. The limit must be at least 1 for
    // an empty result to mean equal trees.
    const auto add = [&](const std::string& line) {
        if (differences.size() < limit)
            differences.push_back(line);
    };
    uint64_t total = 0;
    for (const auto& entry : expected.entries)
        total += entry.second.size;
    Progress progress("comparing", total, quiet);
    for (const auto& [key, want] : expected.entries) {
        if (want.directory)
            continue;
        if (IsLoginIndex(want.path) &&
            IsIndexedLoginData(expected, want.path.substr(0, want.path.size() - 2))) {
            continue; // compared with its data file
        }
        // A directory standing where a file is expected counts as a missing file.
        const auto found = actual.entries.find(key);
        if (found == actual.entries.end() || found->second.directory) {
            add("missing: " + want.path);
            continue;
        }
        const GameEntry& have = found->second;
        std::string error;
        if (IsIndexedLoginData(expected, want.path)) {
            // The lookup starts from the spelling in the actual tree and returns the entry as
            // found on disk, because the two trees may spell a name differently.
            const GameEntry* haveIndex = actual.Find(have.path + ".i");
            if (haveIndex == nullptr) {
                add("missing: " + want.path + ".i");
                continue;
            }
            const std::string difference =
                ComparePairs(actual.PathOf(*haveIndex), actual.PathOf(have),
                             expected.root / (want.path + ".i"), expected.PathOf(want), &error);
            // The error is tested first: after a failed read ComparePairs returns a text as well,
            // which would otherwise be listed as a difference.
            if (!error.empty())
                add("unreadable: " + error);
            else if (!difference.empty())
                add("differs: " + want.path + " with its index (" + difference + ")");
            // ComparePairs takes no progress, so the size of the data file is counted in one step.
            progress.Advance(want.size);
            continue;
        }
        bool same = false;
        if (!SameContents(expected.PathOf(want), actual.PathOf(have), &same, &error, &progress))
            add("unreadable: " + error);
        else if (!same)
            add("differs: " + want.path);
    }
    for (const auto& [key, have] : actual.entries) {
        if (!have.directory && expected.entries.find(key) == expected.entries.end())
            add("not in the new directory: " + have.path);
    }
    return differences;
}

} // namespace publish
