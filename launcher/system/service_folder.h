// The protected folder the protection service runs from: a copy of the service's files from the
// launcher directory in a folder only administrators and SYSTEM can change, and the check of who
// may change a file or folder.
#pragma once

#include <windows.h>
#include <wx/string.h>

#include <vector>

// The folder below Program Files that the service named serviceName runs from, with a trailing
// backslash; empty when the system cannot name Program Files. Taken from the system's known
// folders, never from the environment, which the user sets.
wxString ProtectedServiceFolder(const wxString& serviceName);

// True when no one but SYSTEM, Administrators, TrustedInstaller and the account the launcher
// runs as (when it runs with the Administrators group in force, as an administrator itself) can
// change what descriptor guards: its owner is one of them and no allowing entry of its DACL that
// applies to the object gives anyone else a right to write, append, delete, change attributes,
// access rules or owner. A missing or null DACL lets everyone in.
bool OnlyAdministratorsCanChange(PSECURITY_DESCRIPTOR descriptor);
// The same for the file or folder at path, its owner and DACL read afresh by name; false when
// they cannot be read.
bool OnlyAdministratorsCanChange(const wxString& path);

// Brings serviceDir (with a trailing backslash) to the state the service may run from, and
// checks it: a plain folder (no link) that only administrators can change, in a parent that only
// administrators can change, whose entries only administrators can change, holding each of files
// with the bytes of the same file in sourceDir (a file sourceDir lacks keeps the copy the folder
// holds, if it holds one). A missing folder is created with its access rules; a folder that
// others could change gets them set (SYSTEM and Administrators full control, Users read and
// execute, nothing inherited) and loses the files that were put in it meanwhile; a file that
// differs from the source, or that others could change, is replaced. Returns false,
// with why in one line, when that state is not reached; the service must then not run from it.
[[nodiscard]] bool PrepareServiceFolder(const wxString& serviceDir, const wxString& sourceDir,
                                        const std::vector<wxString>& files, wxString* why);
// The check alone, changing nothing: true when serviceDir is in that state already.
[[nodiscard]] bool ServiceFolderIsReady(const wxString& serviceDir, const wxString& sourceDir,
                                        const std::vector<wxString>& files);
