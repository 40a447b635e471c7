// The roles of a game directory's files that decide how a release ships them.
#include "tools/publish/game_roles.h"

#include "tools/publish/ini_file.h"
#include "tools/publish/text.h"

namespace publish {

// Recognizes files with a special role and reads and checks versions. LauncherFiles and
// IsServiceFile use the same test: the path must have exactly one segment, and its FileKey must
// equal that of a listed name, so "data/bt.dat" is an ordinary file. The launcher's list can grow
// through Add, while the service names are fixed. ReadVersionIni does not call VersionProblem, so
// a caller that builds names from a version has to ask for that check itself.
const char* const kServiceFileNames[2] = {"vuRuze.exe", "vuRuze.dll"};

LauncherFiles::LauncherFiles() : names_{"launcher.exe", "LiveUpdate.dll", "bt.dat"} {}

bool LauncherFiles::Contains(const std::string& relativePath) const {
    if (PathSegments(relativePath).size() != 1)
        return false;
    for (const std::string& name : names_) {
        if (FileKey(name) == FileKey(relativePath))
            return true;
    }
    return false;
}

bool IsServiceFile(const std::string& relativePath) {
    if (PathSegments(relativePath).size() != 1)
        return false;
    for (const char* name : kServiceFileNames) {
        if (FileKey(name) == FileKey(relativePath))
            return true;
    }
    return false;
}

bool ReadVersionIni(const fs::path& dir, std::string* version, std::string* lversion,
                    std::string* error) {
    std::string text;
    const fs::path path = dir / "version.ini";
    if (!ReadWholeFile(path, &text, error))
        return false;
    if (!IniValue(text, "Version", "Version", IniNames::Exact, version)) {
        *error = PathText(path) + " has no [Version] Version";
        return false;
    }
    // Cleared so that a value left in the caller's string cannot pass for one from this file.
    if (!IniValue(text, "Version", "LVersion", IniNames::Exact, lversion))
        lversion->clear();
    return true;
}

std::string VersionProblem(const std::string& version) {
    if (version.empty())
        return "a version cannot be empty";
    // Plain ranges instead of isalnum keep the answer independent of the locale; bytes of
    // non-ASCII letters are refused.
    for (char c : version) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_'))
            return "the version " + Quoted(version) +
                   " names files of the site: use letters, digits, '.', '-' and '_' only";
    }
    if (version == "0.0")
        return "the version 0.0 marks a fresh installation in the launcher";
    return std::string();
}

} // namespace publish
