// The version store over "version.ini": the two local version texts the update compares.
#pragma once

#include <wx/string.h>

// One process-wide object, reached only through Instance(). Not locked: the update thread reads
// and changes it, the UI thread reads it.
class VersionConfig {
public:
    // The single instance, created on first use (construction is thread-safe).
    static VersionConfig& Instance();

    // Reads [Version] from the file at path (a full path). A missing file is reported to the
    // player with a message box. False for an empty path, a missing file or a missing Version
    // key; a missing LVersion key empties lVersion.
    [[nodiscard]] bool Load(wxString path);

    // Writes Version and LVersion into the file named by path, keeping every other entry. False
    // when the file cannot be opened (it is not recreated) or not written.
    bool Save();

    wxString version;  // Version/Version
    wxString lVersion; // Version/LVersion
    wxString path;     // full path of the file, set by Load

private:
    VersionConfig() = default;
    VersionConfig(const VersionConfig&) = delete;
    VersionConfig& operator=(const VersionConfig&) = delete;
};
