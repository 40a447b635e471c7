// The version store over "version.ini": the two local version texts the update compares.
#pragma once

#include <wx/string.h>

#include <mutex>

// Both installed version texts at one moment.
struct InstalledVersions {
    wxString version;
    wxString lVersion;
};

// One process-wide object, reached only through Instance(). Loaded on the UI thread before any
// worker starts; from then on only the update thread changes the texts (SetVersion, SetLVersion)
// and reads them directly, and every other thread reads them through Snapshot.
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

    // Any thread: a copy of both texts.
    InstalledVersions Snapshot() const;
    // The update thread: a recorded step's version, in memory (Save writes it).
    void SetVersion(const wxString& value);
    void SetLVersion(const wxString& value);

    wxString version;  // Version/Version
    wxString lVersion; // Version/LVersion
    wxString path;     // full path of the file, set by Load

private:
    // Guards version and lVersion while the update thread changes them and another thread
    // copies them.
    mutable std::mutex lock_;

    VersionConfig() = default;
    VersionConfig(const VersionConfig&) = delete;
    VersionConfig& operator=(const VersionConfig&) = delete;
};
