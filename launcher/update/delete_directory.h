// Silent removal of a directory tree.
#pragma once

#include <wx/string.h>

// Removes the directory at path with everything below it: no progress window, no confirmation,
// not into the recycle bin. A link (a junction or a symbolic link), be it path itself or anything
// below it, is removed as a link and never followed: what it points at is left alone. True when
// the directory is gone; otherwise GetLastError tells why (a link the system cannot remove
// without following it stays).
bool DeleteDirectory(const wxString& path);
