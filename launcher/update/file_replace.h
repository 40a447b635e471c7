// Putting a file written beside its destination in the destination's place while keeping the file
// it replaces under a third name: how the merge puts a new index in place and keeps the previous
// one for its undo.
#pragma once

#include <windows.h>
#include <wx/string.h>

// Moves path to previous, then replacement to path, each in one rename written through. When
// replacement cannot take the place (a scanner holds it open, say), previous is moved back, so
// that path names the old file or the new one whenever this returns: false then, with the system's
// error code in *error, and replacement is removed where it can be. A process ended between the
// two renames leaves previous without path; the merge's undo puts it back.
[[nodiscard]] bool ReplaceKeepingPrevious(const wxString& replacement, const wxString& path,
                                          const wxString& previous, DWORD* error);
