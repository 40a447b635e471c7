// Silent removal of a directory tree through the shell.
#pragma once

#include <wx/string.h>

// Removes the directory at path with everything below it: no progress window, no confirmation,
// not into the recycle bin. True when the shell reports the tree removed.
bool DeleteDirectory(const wxString& path);
