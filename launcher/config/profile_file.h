// Thin wrappers over the Windows profile (INI) functions and file creation used by the settings.
#pragma once

#include <wx/string.h>

// The size, in wide characters, of every buffer a profile value is read into: values and
// defaults longer than one less than this are cut.
constexpr unsigned kProfileValueBuffer = 255;

// Reads [section] key of the profile file at path, with defaultValue when the key is missing.
wxString ReadProfileText(const wxString& path, const wchar_t* section, const wchar_t* key,
                         const wxString& defaultValue);

// Reads [section] key into value, whose present content is the default: a missing key leaves
// it as it was (cut to the buffer size, as the profile functions hand a default back).
void ReadProfileValue(const wxString& path, const wchar_t* section, const wchar_t* key,
                      wxString& value);

// Writes [section] key = value into the profile file at path.
bool WriteProfileText(const wxString& path, const wchar_t* section, const wchar_t* key,
                      const wxString& value);

// The name of the first section of the profile file at path; empty when there is none (no
// recognisable section header, a missing file or an empty one).
wxString FirstProfileSectionName(const wxString& path);

// Opens the file at path, creating it empty when it is missing, and closes it at once.
bool CreateFileIfMissing(const wxString& path);

// Deletes the file at path when it exists.
void DeleteFileIfExists(const wxString& path);
