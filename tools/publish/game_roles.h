// The roles of a game directory's files that decide how a release ships them: the launcher's own
// files (replaced through the launcher's step and its replacement program, never by a game
// package), the protection service's files, and the versions in "version.ini".
#pragma once

#include "tools/publish/file_access.h"

#include <string>
#include <vector>

namespace publish {

// The replacement program a launcher package brings; the launcher hands over to it.
constexpr char kUpdaterName[] = "launcherupdate.exe";
// The launcher's settings beside it; the player's server pick is kept in it.
constexpr char kQdIniName[] = "qd.ini";
// The protection service's program and library, beside the launcher.
extern const char* const kServiceFileNames[2];

class LauncherFiles {
public:
    // launcher.exe, the patch module LiveUpdate.dll and the skin package bt.dat.
    LauncherFiles();
    void Add(const std::string& name) { names_.push_back(name); }
    // A file at the top of the game directory with one of the names (ignoring case).
    bool Contains(const std::string& relativePath) const;
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
};

// vuRuze.exe or vuRuze.dll at the top of the game directory.
bool IsServiceFile(const std::string& relativePath);

// [Version] Version and LVersion of dir's "version.ini". False when the file or the Version key
// is missing (error says which); a missing LVersion leaves lversion empty.
[[nodiscard]] bool ReadVersionIni(const fs::path& dir, std::string* version, std::string* lversion,
                                  std::string* error);

// Versions name packages and lists of the site: letters, digits, '.', '-' and '_' only.
std::string VersionProblem(const std::string& version);

} // namespace publish
