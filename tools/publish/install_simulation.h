// The launcher's installation of a downloaded package, played on a directory of the publisher's
// machine: unpacking with the launcher's name rules, the replacement package ("launcherupdate.exe")
// and the protection-service files, the install walk with its delete lists, the merge of
// "login.dat.i" and the patch of other index files, and the replacement program's copy.
//
// The game directory stands for a Windows directory: every name in it is kept case-folded (see
// FileKey), so names that differ only in case are one file, as on Windows. Files may be hard
// links to the directory the simulation started from; they are copied before they are written.
#pragma once

#include "tools/publish/file_access.h"

#include <string>
#include <vector>

namespace publish {

class SimulatedInstall {
public:
    explicit SimulatedInstall(fs::path gameDir) : gameDir_(std::move(gameDir)) {}

    // The game directory path of a relative name (folded).
    fs::path GamePath(const std::string& relative) const;

    enum class Outcome {
        NotAPackage,  // neither ".upd" nor ".tre": the download stays as it is
        Installed,    // unpacked and walked
        Replacement,  // brings "launcherupdate.exe": the launcher is to be replaced
        ServiceFiles, // brings "launcherupdate.exe" and the service files were asked for
        Failed,       // the launcher logs a failure and stops the update (failure says why)
    };

    // A package notification for the downloaded file at packagePath (in the game directory);
    // name: the path as the manifest names it, whose extension decides the kind of package.
    Outcome InstallPackage(const std::string& name, const fs::path& packagePath, bool serviceFiles,
                           std::string* failure);

    // The replacement program: copies the replacement package's files over the game directory,
    // itself excepted. False with failure when a copy fails.
    bool RunReplacement(std::string* failure);

    bool selfUpdatePending() const { return selfUpdatePending_; }
    // Notes on what happened that depends on the order in which Windows lists a directory.
    const std::vector<std::string>& orderNotes() const { return orderNotes_; }

    // The launcher's merge and patch of one index file (exposed for tests): updateIndex in the
    // unpacked package, installedIndex in the game directory.
    bool MergeDataFiles(const fs::path& updateIndex, const fs::path& installedIndex,
                        std::string* failure);
    bool PatchIndexFile(const fs::path& updateIndex, const fs::path& installedIndex,
                        std::string* failure);

private:
    bool Unzip(const fs::path& archive, const fs::path& base, std::string* failure);
    bool Walk(const fs::path& dir, const fs::path& base, bool treePackage, std::string* failure);
    void ApplyDeleteList(const fs::path& list, const fs::path& base);

    fs::path gameDir_;
    bool selfUpdatePending_ = false;
    fs::path updaterSource_;
    std::vector<std::string> orderNotes_;
};

} // namespace publish
