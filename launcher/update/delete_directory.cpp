// Silent removal of a directory tree through the shell.
#include "launcher/update/delete_directory.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

bool DeleteDirectory(const wxString& path) {
    // The shell takes a list of names, each ended by a null character, the list by another.
    std::wstring from = path.ToStdWstring();
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    // No error window either: the update thread reports a failure in the run log, and a dialog
    // nobody expects would hold the thread.
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    return SHFileOperationW(&operation) == 0;
}
