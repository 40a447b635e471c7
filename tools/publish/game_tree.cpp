// A game directory as the tool sees it.
#include "tools/publish/game_tree.h"

#include "rules/patch_rules.h"
#include "tools/publish/text.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <system_error>

namespace publish {
namespace {

// Turns a directory on disk into a GameTree and refuses what could not be installed. ScanGameTree
// empties the tree, checks the root and starts Scan, which stores entries under their FileKey and
// calls itself for subdirectories. A problem goes to the report and clears one flag shared by the
// whole recursion, while the walk continues with the next name, so one run can show many problems.
// Exclusions decides what is left out before a file's type, name or size is judged. NameProblem
// applies the Windows rules for names, to which Scan holds shipped trees only.
bool IsForbiddenCharacter(wchar_t c) {
    return c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' ||
           c == L'*' || c == L'\\';
}

// relativeDir is empty for the root and otherwise has no slash at either end: "data" and "a.dat"
// give "data/a.dat". ok is never set to true here, so an error deep in the tree survives the
// return to the levels above.
void Scan(const fs::path& root, const std::string& relativeDir, const Exclusions& exclusions,
          bool shipped, GameTree* tree, Report& report, bool* ok) {
    std::error_code code;
    const fs::path dir = relativeDir.empty() ? root : root / relativeDir;
    fs::directory_iterator listing(dir, code);
    if (code) {
        report.Error(kExitBadInput,
                     "cannot read the directory " + PathText(dir) + ": " + code.message());
        *ok = false;
        return;
    }
    // increment reports a failure through code instead of throwing, and a failed step turns the
    // iterator into the end iterator. The loop then stops, and the check after it reports the
    // error.
    for (; listing != fs::directory_iterator(); listing.increment(code)) {
        const std::string name = listing->path().filename().string();
        const std::string relative = relativeDir.empty() ? name : relativeDir + "/" + name;
        std::wstring wide;
        if (!DecodeUtf8(relative, &wide)) {
            report.Error(kExitBadInput, "the name " + PathText(listing->path()) +
                                            " is not UTF-8: the launcher cannot name it");
            *ok = false;
            continue;
        }
        const fs::file_status status = listing->status(code);
        const bool directory = fs::is_directory(status);
        // Asked before the status is judged, so an excluded socket or dangling link does not fail
        // the scan. An excluded directory is not entered at all.
        if (exclusions.Excludes(relative, directory))
            continue;
        // status follows symbolic links: a link to a file or directory counts as its target, and a
        // dangling link is refused.
        if (code || (!directory && !fs::is_regular_file(status))) {
            report.Error(kExitBadInput,
                         PathText(listing->path()) + " is neither a readable file nor a directory");
            *ok = false;
            continue;
        }
        if (shipped) {
            const std::string problem = NameProblem(relative);
            if (!problem.empty()) {
                report.Error(kExitBadInput, Quoted(relative) + ": " + problem);
                *ok = false;
                continue;
            }
        }
        GameEntry entry;
        entry.path = relative;
        entry.directory = directory;
        if (!directory) {
            entry.size = fs::file_size(listing->path(), code);
            if (code) {
                report.Error(kExitBadInput,
                             "cannot read " + PathText(listing->path()) + ": " + code.message());
                *ok = false;
                continue;
            }
            // Unreadable files are refused here rather than half-way through writing a site.
            if (FILE* file = std::fopen(listing->path().c_str(), "rb")) {
                std::fclose(file);
            } else {
                report.Error(kExitBadInput, "cannot read " + PathText(listing->path()) + ": " +
                                                std::strerror(errno));
                *ok = false;
                continue;
            }
            // The limit itself is allowed: 4294967295 bytes pass and 4294967296 do not. Trees that
            // are not shipped may hold larger files.
            if (shipped && entry.size > kMaxGameFileBytes) {
                report.Error(kExitBadInput, Quoted(relative) + " has " + ByteCount(entry.size) +
                                                ": files of 4 GiB and more cannot be installed "
                                                "(the launcher counts bytes in 32 bits)");
                *ok = false;
                continue;
            }
        }
        const std::string key = FileKey(relative);
        // emplace keeps the first entry when the key is taken, so the message can name both
        // spellings. The second one is dropped, and if it is a directory, its contents are not
        // read.
        const auto inserted = tree->entries.emplace(key, entry);
        if (!inserted.second) {
            report.Error(kExitBadInput, Quoted(relative) + " and " +
                                            Quoted(inserted.first->second.path) +
                                            " differ only in case: on Windows they are one file");
            *ok = false;
            continue;
        }
        // Reached only by a directory that was accepted and stored, so the contents of a refused
        // directory cause no further messages.
        if (directory)
            Scan(root, relative, exclusions, shipped, tree, report, ok);
    }
    if (code) {
        report.Error(kExitBadInput,
                     "cannot read the directory " + PathText(dir) + ": " + code.message());
        *ok = false;
    }
}

} // namespace

// A pattern has to match the whole relative path and '*' stops at '/': "*.tmp" leaves out "a.tmp"
// at the top, while "data/a.tmp" stays in the tree.
Exclusions Exclusions::Defaults() {
    Exclusions defaults;
    for (const char* pattern :
         {"version.ini", "resolution.ini", "run.log", "ServerList.xml", "ServerListTemp.xml",
          "*.tmp", "*.download", "launcher_crash_*.dmp", "launcherupdate.exe", "launcherupdate.log",
          "temp/", "data/xxurlw/"})
        defaults.Add(pattern);
    return defaults;
}

// Any number of trailing slashes becomes one, so "temp//" is stored as "temp/". Excludes
// recognizes a directory pattern by that last character.
void Exclusions::Add(const std::string& pattern) {
    std::string body = pattern;
    const bool directory = EndsWith(body, "/");
    while (EndsWith(body, "/"))
        body.pop_back();
    patterns_.push_back(FileKey(body) + (directory ? "/" : ""));
}

bool Exclusions::Excludes(const std::string& relativePath, bool directory) const {
    const std::string key = FileKey(relativePath);
    for (const std::string& pattern : patterns_) {
        if (EndsWith(pattern, "/")) {
            const std::string dirPattern = pattern.substr(0, pattern.size() - 1);
            // The directory itself, or anything below a directory that matches.
            const std::vector<std::string> segments = PathSegments(key);
            std::string prefix;
            // Tries each leading part of the path: for "data/xxurlw/a.dat" and the pattern
            // "data/xxurlw/" these are "data" and then "data/xxurlw", which matches. The full path
            // counts as a directory only if the caller says so, so a plain file named
            // "data/xxurlw" is kept.
            for (size_t i = 0; i < segments.size(); ++i) {
                prefix += (i == 0 ? "" : "/") + segments[i];
                const bool isDirectory = i + 1 < segments.size() || directory;
                if (isDirectory && fnmatch(dirPattern.c_str(), prefix.c_str(), FNM_PATHNAME) == 0)
                    return true;
            }
        } else if (fnmatch(pattern.c_str(), key.c_str(), FNM_PATHNAME) == 0) {
            return true;
        }
    }
    return false;
}

// The pointer leads into the map: it stays valid while other entries are added, but not after
// ScanGameTree fills this tree again.
const GameEntry* GameTree::Find(const std::string& relativePath) const {
    const auto found = entries.find(FileKey(relativePath));
    return found != entries.end() ? &found->second : nullptr;
}

// Entries found before or after a problem stay in the tree, so after false it may be incomplete
// and should not be used as the whole directory.
bool ScanGameTree(const fs::path& root, const Exclusions& exclusions, bool shipped, GameTree* tree,
                  Report& report) {
    tree->root = root;
    tree->entries.clear();
    std::error_code code;
    if (!fs::is_directory(root, code)) {
        report.Error(kExitBadInput, PathText(root) + " is no directory");
        return false;
    }
    bool ok = true;
    Scan(root, std::string(), exclusions, shipped, tree, report, &ok);
    return ok;
}

std::string NameProblem(const std::string& relativePath) {
    std::wstring wide;
    if (!DecodeUtf8(relativePath, &wide))
        return "the name is not UTF-8";
    // Characters and endings are checked segment by segment, because a dot or space is dropped at
    // the end of a directory's name too, not just at the end of the path.
    for (const std::string& segment : PathSegments(relativePath)) {
        std::wstring text;
        (void)DecodeUtf8(segment, &text);
        for (wchar_t c : text) {
            if (IsForbiddenCharacter(c))
                return "Windows file names cannot hold control characters or any of <>:\"|?*\\";
        }
        if (text.back() == L'.' || text.back() == L' ')
            return "Windows drops a dot or space at the end of a name";
    }
    if (!patch_rules::IsConfinedRelativePath(wide))
        return "Windows reads the name as a device or a parent directory";
    return std::string();
}

} // namespace publish
