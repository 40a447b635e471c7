// publish release: writes an update site that brings the players of an old game directory, and
// fresh installations, to a new one.
#pragma once

#include "tools/publish/file_access.h"
#include "tools/publish/report.h"
#include "tools/publish/signing.h"

#include <string>
#include <vector>

namespace publish {

struct ReleaseOptions {
    fs::path oldDir; // optional: without it, only the base and the launcher step are written
    fs::path newDir;
    fs::path site;
    std::string url;         // the address the site's directory is served at
    std::string version;     // default: newDir's version.ini
    std::string lversion;    // default: newDir's version.ini
    std::string oldVersion;  // default: oldDir's version.ini
    std::string oldLVersion; // default: oldDir's version.ini
    fs::path updater;        // launcherupdate.exe; default: newDir's, if it has one
    std::vector<std::string> excludes;
    std::vector<std::string> launcherFiles;
    bool force = false; // versions out of the launcher's order are warnings, not errors
    // The private key file (publish key) that signs the manifest and every package list; empty
    // for an unsigned site.
    fs::path signingKey;
    // How long the signed manifest stays valid, in days.
    int validDays = kDefaultValidDays;
    // A planned key change: the signing key may differ from the key the site is signed with and
    // from the UpdatePublicKey of the qd.ini that the new directory ships.
    bool rotateKey = false;
    // A step may ship a changed qd.ini. It replaces every player's qd.ini, their server pick
    // included, so it goes out only on purpose (a key roll-out, new server-list addresses).
    bool shipQdIni = false;
};

void RunRelease(const ReleaseOptions& options, Report& report);

} // namespace publish
