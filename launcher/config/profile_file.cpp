// Thin wrappers over the Windows profile (INI) functions and file creation used by the settings.
#include "launcher/config/profile_file.h"

#include <windows.h>

#include <wx/filefn.h>

// Values pass through the Windows profile functions using a fixed stack buffer, and the other
// helpers probe, create or delete the files themselves; no state is kept between calls, so each
// one works from the path alone.
wxString ReadProfileText(const wxString& path, const wchar_t* section, const wchar_t* key,
                         const wxString& defaultValue) {
    wchar_t buffer[kProfileValueBuffer] = {};
    GetPrivateProfileStringW(section, key, defaultValue.wc_str(), buffer, kProfileValueBuffer,
                             path.wc_str());
    return wxString(buffer);
}

void ReadProfileValue(const wxString& path, const wchar_t* section, const wchar_t* key,
                      wxString& value) {
    // The old content goes in as the default and is overwritten only after the read has returned
    // its own string.
    value = ReadProfileText(path, section, key, value);
}

bool WriteProfileText(const wxString& path, const wchar_t* section, const wchar_t* key,
                      const wxString& value) {
    return WritePrivateProfileStringW(section, key, value.wc_str(), path.wc_str()) != FALSE;
}

wxString FirstProfileSectionName(const wxString& path) {
    // The list is "name\0name\0\0"; the zeroed buffer ends the first name in any case.
    wchar_t names[kProfileValueBuffer] = {};
    GetPrivateProfileSectionNamesW(names, kProfileValueBuffer, path.wc_str());
    names[kProfileValueBuffer - 1] = L'\0';
    return wxString(names);
}

bool CreateFileIfMissing(const wxString& path) {
    // OPEN_ALWAYS leaves existing content untouched, but write access is requested, so a read-only
    // file makes this return false even though it exists.
    HANDLE file = CreateFileW(path.wc_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

void DeleteFileIfExists(const wxString& path) {
    // wxFileExists is false for a directory; a failed deletion goes unreported, so the file may
    // remain.
    if (wxFileExists(path))
        DeleteFileW(path.wc_str());
}
