// Putting a file written beside its destination in the destination's place.
#include "launcher/update/file_replace.h"

bool ReplaceKeepingPrevious(const wxString& replacement, const wxString& path,
                            const wxString& previous, DWORD* error) {
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (!MoveFileExW(path.wc_str(), previous.wc_str(), kFlags)) {
        *error = GetLastError();
        DeleteFileW(replacement.wc_str());
        return false;
    }
    if (MoveFileExW(replacement.wc_str(), path.wc_str(), kFlags))
        return true;
    *error = GetLastError();
    // path is free again: nothing stands in the old file's way back.
    MoveFileExW(previous.wc_str(), path.wc_str(), MOVEFILE_WRITE_THROUGH);
    DeleteFileW(replacement.wc_str());
    return false;
}
