// A game directory as the tool sees it: every file and directory below the root by its relative
// path, keyed as Windows compares names (ignoring case), without the files the launcher writes
// at run time or that the operator excludes; and the checks that refuse names and files the
// launcher could not install.
#pragma once

#include "tools/publish/file_access.h"
#include "tools/publish/report.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace publish {

struct GameEntry {
    std::string path; // relative, UTF-8, '/' between segments, as found on disk
    bool directory = false;
    uint64_t size = 0;
};

// Relative paths left out of a game directory. A pattern is matched against the whole relative
// path ignoring case; '*' and '?' match within one segment; a pattern ending with '/' names a
// directory and everything below it.
class Exclusions {
public:
    // The files the launcher and the patch module write themselves at run time, and the
    // replacement program, which the launcher never installs.
    static Exclusions Defaults();

    void Add(const std::string& pattern);
    bool Excludes(const std::string& relativePath, bool directory) const;
    const std::vector<std::string>& patterns() const { return patterns_; }

private:
    std::vector<std::string> patterns_;
};

class GameTree {
public:
    fs::path root;
    std::map<std::string, GameEntry> entries; // by FileKey of the relative path

    const GameEntry* Find(const std::string& relativePath) const;
    fs::path PathOf(const GameEntry& entry) const { return root / entry.path; }
};

// Files larger than this cannot be installed: index offsets and the launcher's byte counts are
// 32 bits.
constexpr uint64_t kMaxGameFileBytes = 0xFFFFFFFFull;

// Reads the tree below root into tree. Every problem is reported; false when there was one.
// A tree to be shipped (shipped) is held to the rules of names that the launcher can unpack and
// install on Windows; every tree must be readable, keyed in UTF-8 and free of names that differ
// only in case.
[[nodiscard]] bool ScanGameTree(const fs::path& root, const Exclusions& exclusions, bool shipped,
                                GameTree* tree, Report& report);

// The reason why a relative path (UTF-8, '/' between segments) cannot be installed as a file
// name on Windows, or empty when it can.
std::string NameProblem(const std::string& relativePath);

} // namespace publish
