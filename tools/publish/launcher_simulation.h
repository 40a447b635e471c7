// The launcher's update played on a directory of the publisher's machine: the version check, the
// patch module's walk over the manifest (due steps in the module's version order, package lists,
// items with their digests, the fresh installation from "base", the launcher's own step and the
// restoring of the protection-service files), and the installation of every package. The
// launcher is started again after it replaced itself, as a player would, until it finds the
// game current.
#pragma once

#include "tools/publish/install_simulation.h"
#include "tools/publish/site.h"
#include "tools/publish/xml_document.h"

#include <string>
#include <vector>

namespace publish {

class SimulatedLauncher {
public:
    // gameDir: the game directory (names case-folded, see SimulatedInstall); manifest: the
    // manifest's root element, as fetched from site.ManifestAddress().
    SimulatedLauncher(fs::path gameDir, const XmlNode& manifest, const SiteAddresses& site);

    // The local versions of "version.ini"; the simulation keeps them as the launcher saves them.
    std::string version;
    std::string lVersion;

    enum class RunEnd {
        Current,  // the check found nothing to do
        Updated,  // the update ran to its end
        Replaced, // the launcher handed over to its replacement program and quit
        Failed,   // a download, a digest or an installation failed (failure says which)
    };
    // One start of the launcher, from its version check to its end.
    RunEnd Run(std::string* failure);

    // Starts the launcher until it finds the game current, at most maxStarts times. False, with
    // failure, when a start fails or the game is still not current.
    bool RunUntilCurrent(int maxStarts, std::string* failure);

    // What depends on timing or listing order, or shows a message box without failing.
    const std::vector<std::string>& notes() const { return notes_; }
    int starts() const { return starts_; }

private:
    bool FreshInstall();
    bool InstallLauncherPatch();
    bool RestoreServiceFiles();
    bool FetchPackageList(const std::string& url, const std::string& stepVersion, bool lversionStep,
                          bool serviceFiles);
    bool FetchItem(const XmlNode& item, bool serviceFiles);
    void NotifyVersion(bool lversionStep);
    bool Fail(const std::string& text);

    fs::path gameDir_;
    const XmlNode& root_;
    SiteAddresses site_;
    SimulatedInstall install_;
    std::vector<std::string> notes_;
    std::string serverVersion_;
    std::string serverLVersion_;
    std::string localVersion_;
    std::string newVersion_;
    std::string failure_;
    bool quit_ = false; // the launcher quit for its replacement
    int starts_ = 0;
};

} // namespace publish
