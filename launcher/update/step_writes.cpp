// The files an update step put in place, made durable in one pass.
#include "launcher/update/step_writes.h"

#include "launcher/system/file_handle.h"

#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/log.h>

namespace {

bool Missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Flushes the file at path; true also when it is gone. Flushing needs write access, which a
// read-only file refuses until its attribute is cleared.
bool FlushFile(const wxString& path, DWORD* error) {
    const DWORD attributes = GetFileAttributesW(path.wc_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = GetLastError();
        return Missing(*error);
    }
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !SetFileAttributesW(path.wc_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        *error = GetLastError();
        return false;
    }
    bool flushed = false;
    {
        FileHandle file(CreateFileW(path.wc_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid() || !FlushFileBuffers(file.get()) || !file.Close())
            *error = GetLastError();
        else
            flushed = true;
    }
    if (readOnly)
        SetFileAttributesW(path.wc_str(), attributes);
    return flushed;
}

} // namespace

bool StepWrites::FlushAll(wxString* failedPath, DWORD* error) {
    for (const wxString& path : paths_) {
        wxArrayString files;
        if (wxDir::Exists(path)) {
            wxLogNull quiet;
            wxDir::GetAllFiles(path, &files, wxEmptyString,
                               wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
        } else {
            files.push_back(path);
        }
        for (const wxString& file : files) {
            if (!FlushFile(file, error)) {
                *failedPath = file;
                return false;
            }
        }
    }
    paths_.clear();
    return true;
}
