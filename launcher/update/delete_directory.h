// Silent removal of a directory tree.
#pragma once

#include <wx/string.h>

// Removes the directory at path with everything below it: no progress window, no confirmation,
// not into the recycle bin. True when the directory is gone; otherwise GetLastError tells why.
bool DeleteDirectory(const wxString& path);
