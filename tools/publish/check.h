// publish check: reads an update site back as the launcher will and, given the game directories
// it was made from, plays the update on copies of them.
#pragma once

#include "tools/publish/file_access.h"
#include "tools/publish/report.h"

#include <string>
#include <vector>

namespace publish {

struct CheckOptions {
    fs::path site;
    std::string url;         // the site's address; default: the manifest's "site" attribute
    fs::path oldDir;         // optional: the game the players have
    fs::path newDir;         // optional: the game the site is to bring
    std::string oldVersion;  // default: oldDir's version.ini
    std::string oldLVersion; // default: oldDir's version.ini
    std::vector<std::string> excludes;
    std::vector<std::string> launcherFiles;
    fs::path workDir;   // where the simulations run; default: the system's temporary directory
    bool force = false; // versions out of the launcher's order are warnings, not errors
    bool keep = false;  // keep the simulated directories
    // qd.ini's UpdatePublicKey: the manifest and every list must carry a signature that verifies
    // with it, and every item an MD5 digest. Empty: signatures are not checked.
    std::string publicKey;
};

// Reports every problem found; the exit code is the report's.
void RunCheck(const CheckOptions& options, Report& report);

} // namespace publish
