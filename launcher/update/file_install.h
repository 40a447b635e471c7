// Installing the unpacked files of an update package into the launcher directory: the walk over
// the unpacked tree, the delete list "del.lst", and the shell copy of whole directories.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <functional>

// The byte counts behind the progress bar of one package install, in 64 bits: a package may
// unpack to 4 GiB and more.
struct InstallCounters {
    uint64_t installTotalBytes = 0; // size of the unpacked package, set before the walk
    uint64_t installedBytes = 0;    // bytes counted as handled so far
};

// What the walk needs from the launcher window. Each may be empty.
struct InstallHooks {
    std::function<void(float)> progress;           // percentage, unrounded
    std::function<void()> removeProtectionService; // before the service's files are replaced
    // Before an installed index (the destination path) is merged or patched; false stops the walk
    // before the merge begins.
    std::function<bool(const wxString&)> beforeIndexMerge;
    // After a file or a whole directory tree was copied or moved to this destination: what the
    // step wrote, to be made durable before its version is recorded (StepWrites).
    std::function<void(const wxString&)> installed;
};

// The install walk over one unpacked package. exeDir: the launcher directory with its trailing
// backslash; every destination is exeDir followed by the path relative to the unpack root.
class FileInstaller {
public:
    FileInstaller(const wxString& exeDir, InstallCounters& counters, InstallHooks hooks);

    // Installs the entries of dir (base: the unpack root, the same in every recursive call;
    // isTreePackage: a ".tre" package, whose index files are copied like any other file). Index
    // files of a ".upd" package go to MergeDataFiles ("login.dat.i") or PatchIndexFile;
    // "login.dat" itself is not installed; "del.lst" is applied and not installed; directories are
    // walked when they exist at the destination and hold entries, else copied whole by the shell
    // (an empty one whose destination exists adds nothing); other files are copied over their
    // destination. Stops with false at the first failure (dir cannot be listed, a copy, merge or
    // patch fails, or beforeIndexMerge refuses); a failed copy of a file of the in-use table
    // (protection and runtime libraries that running programs may hold) is passed over.
    [[nodiscard]] bool FileTranvers(const wxString& dir, const wxString& base, bool isTreePackage);

    // The unpacked files are moved into place instead of copied (each in one rename, where the
    // package lies on the launcher directory's volume): for a package whose unpacked directory is
    // removed after the walk anyway.
    void MoveUnpackedFiles(bool move) { moveFiles_ = move; }

private:
    // Adds the size of path to installedBytes and reports the progress.
    void Count(const wxString& path);

    wxString exeDir_;
    InstallCounters& counters_;
    InstallHooks hooks_;
    bool moveFiles_ = false;
};

// Copies the file source over target through a copy beside target (target + ".updating") that
// replaces it in one rename: target ends with its old bytes or the new ones. False when the copy
// or the rename fails (a read-only target, a target held open); no copy is left behind then.
// With move, source is moved over target in one rename when it can be, else copied as above.
[[nodiscard]] bool InstallFileCopy(const wxString& source, const wxString& target,
                                   bool move = false);
// Copies the directory tree source to the new path target: first whole to target + ".updating",
// then renamed to target. False when either step fails; nothing is left at either path then.
// With move, source is renamed to target when it can be, else copied as above.
[[nodiscard]] bool CopyDirectoryInOneStep(const wxString& source, const wxString& target,
                                          bool move = false);
// Copies a file or a whole directory tree with one shell operation, creating the target's
// directories, silently. True when the shell reports success.
[[nodiscard]] bool ShellCopy(const wxString& source, const wxString& target);

// Applies the delete list at listPath: every whitespace-separated word (UTF-8) names a file
// relative to exeDir (which ends with a backslash), deleted when it exists. Words that are rooted,
// hold a drive designator or a ".." segment, or are longer than 255 bytes, are passed over, as are
// names that do not exist or cannot be deleted.
void ApplyDeleteList(const wxString& listPath, const wxString& exeDir);

// The lower-cased path ends with a name of the in-use table / of the protection service's files.
bool IsInUseFile(const wxString& lowerPath);
bool IsProtectionServiceFile(const wxString& lowerPath);
