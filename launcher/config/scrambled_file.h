// Reading configuration files that may be delivered scrambled: the unscrambled ".tmp" copy, the
// read procedure around the profile functions and its XML variant.
//
// A reader probes the stored file; when it is scrambled it writes an unscrambled copy named
// after the file with ".tmp" appended, reads the copy with the ordinary reader and deletes it.
// The files are never rewritten. All names are relative to the launcher directory, which is
// given with its trailing backslash (as CPaintManagerUI::GetInstancePath returns it).
#pragma once

#include <wx/string.h>

#include <functional>

// The key the data files were scrambled with when no setting names another one.
extern const wchar_t kDefaultConfigScrambleKey[];

// The key for unscrambling: "qd.ini" [Setup] "ConfigScrambleKey", the built-in key when the
// setting is missing. A deployment whose data files were scrambled with another key sets it.
wxString ReadConfigScrambleKey(const wxString& launcherDir);

// Writes launcherDir + copyName as the unscrambled form of launcherDir + storedName. The copy is
// written as a text-mode write of the C runtime would: each 0x0A as 0x0D 0x0A. True when the
// stored file was opened, the copy created and every byte written; otherwise no copy is left.
// Leaves the C runtime's locale at "C".
[[nodiscard]] bool UnscrambleConfigFile(const wxString& launcherDir, const wxString& storedName,
                                        const wxString& key, const wxString& copyName);

// The readers of possibly scrambled profile files. They differ in the file and in whether the
// leftover copy of an earlier run is removed when the stored file is missing.
enum class ScrambledFileReader {
    AddressFile,        // "Do.ini": probe and clean-up always run
    WebPageFile,        // "web.ini": probe only when the file exists, clean-up only when read
    StartupAddressFile, // "do.ini" (the same file as "Do.ini"), guarded like WebPageFile
    WindowTitle,        // "web.ini" read before the window exists, guarded like WebPageFile
};

// One read of a possibly scrambled profile file. The constructor removes a leftover copy and
// probes the file (a file whose first section name the profile functions find is plain; any
// other is unscrambled into the copy); Read then takes values from whichever file is to be read;
// Finish, or the destructor, removes the copy.
class ScrambledProfileFile {
public:
    ScrambledProfileFile(const wxString& launcherDir, ScrambledFileReader reader);
    ~ScrambledProfileFile() { Finish(); }
    ScrambledProfileFile(const ScrambledProfileFile&) = delete;
    ScrambledProfileFile& operator=(const ScrambledProfileFile&) = delete;

    // True when the file to read (the stored file or its unscrambled copy) exists.
    bool CanRead() const { return readable_; }
    // Reads [section] key into value with its present content as the default (255-character
    // buffer). Nothing is read when CanRead() is false.
    void Read(const wchar_t* section, const wchar_t* key, wxString& value) const;
    // Removes the unscrambled copy (for the guarded readers only when there was a file to read).
    // Runs once; later calls do nothing.
    void Finish();

private:
    wxString copyPath_;
    wxString readPath_;
    bool guarded_;
    bool readable_ = false;
    bool finished_ = false;
};

// Parses a file through its full path, e.g. with the markup reader; true when it parsed.
using XmlFileParser = std::function<bool(const wxString& fullPath)>;

// The XML variant, where the probe is a parse attempt: parse launcherDir + fileName; when that
// fails, remove a leftover copy, unscramble into launcherDir + fileName + ".tmp" and parse the
// copy, deleting it when it parsed. False when neither the file nor its copy parsed (a copy that
// did not parse stays until the next attempt).
//
// The server-list reader passes a function that loads the given path into its markup reader,
// e.g. [&](const wxString& fullPath) {
//          return markup.LoadFromFile(fullPath.Mid(launcherDir.length()), 0, launcherDir); }
// and then uses whichever reader parsed last.
[[nodiscard]] bool ParseScrambledXmlFile(const wxString& launcherDir, const wxString& fileName,
                                         const XmlFileParser& parse);
