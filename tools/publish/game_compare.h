// Whether a simulated game directory equals the game directory a release was made from, in the
// sense that matters to players: the same files (names compared ignoring case) with the same
// bytes, where a data file with its index ("login.dat" beside "login.dat.i") counts as equal
// when the game reads the same records from it (see ComparePairs) — the launcher's merge keeps
// old bytes and appends moved entries, so the bytes of such a pair differ. Directories are not
// compared: delete lists remove files only, so a directory emptied by a release stays.
#pragma once

#include "tools/publish/game_tree.h"

#include <string>
#include <vector>

namespace publish {

// The differences, one line each ("missing: a/b.dat"), at most limit of them; empty when equal.
// Read failures are differences too.
std::vector<std::string> CompareGame(const GameTree& expected, const GameTree& actual, size_t limit,
                                     bool quiet);

// True when the relative path is a "login.dat" whose index is in the tree too.
bool IsIndexedLoginData(const GameTree& tree, const std::string& relativePath);
// True for "login.dat.i" (the merge's index) at any depth.
bool IsLoginIndex(const std::string& relativePath);
bool IsLoginData(const std::string& relativePath);
// True for a file the launcher's walk treats as an index (".i"), but not "login.dat.i".
bool IsOtherIndex(const std::string& relativePath);

} // namespace publish
