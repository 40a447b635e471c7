// publish settings: scrambles plain settings files (Do.ini, web.ini, the server list) with the
// key the launcher reads from qd.ini, after checking that the launcher can read them.
#pragma once

#include "tools/publish/file_access.h"
#include "tools/publish/report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace publish {

struct SettingsOptions {
    fs::path qdIni;  // the key setting comes from its [Setup] ConfigScrambleKey
    std::string key; // or the key itself
    bool keyGiven = false;
    fs::path outDir;
    std::vector<fs::path> plainFiles; // each written to outDir under its own name
    // The private key file (publish key) that signs each server list as written; empty: none.
    fs::path signingKey;
    // With signingKey: each server list's root gets an expiry validDays from now and a sequence,
    // the given one or else the current time in seconds since 1970, so that a later run numbers
    // higher (update_signature::kSequenceAttribute).
    int validDays = 30;
    uint64_t sequence = 0;
    bool sequenceGiven = false;
};

// The key the launcher uses when qd.ini names none.
extern const char kDefaultScrambleKey[];

void RunSettings(const SettingsOptions& options, Report& report);

} // namespace publish
