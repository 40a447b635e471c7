// Brings the index files of an update package into the installed game files: the data file
// "login.dat" with its index "login.dat.i" (MergeDataFiles), and every other index file
// (PatchIndexFile). Both change the installed files in place.
#pragma once

#include <wx/string.h>

// Merges the update's "login.dat.i" (updateIndex, its data file beside it: the path up to the
// last ".") into the installed index and data file (installedIndex and the same rule). Without an
// installed data file, the update's two files are copied in. Otherwise every update record's bytes
// are copied into the installed data file, in place when they fit the record they replace, else
// appended, and the installed index records are rewritten or appended to point at them.
//
// Nothing is written unless every update record lies inside the update's data file and every
// append stays below 4 GiB (the index holds 32-bit offsets). The bytes of each record are written
// and flushed to disk before the index record that points at them, so an interrupted merge leaves
// every index record pointing at complete bytes inside the data file (a record rewritten in place
// may show the start of its new bytes until its index record follows). False, with a run-log
// error line, when a file is missing or cannot be loaded, read, written or flushed; the merge then
// stops where it is.
[[nodiscard]] bool MergeDataFiles(const wxString& updateIndex, const wxString& installedIndex);

// Rewrites the installed index records that the update index names, or appends new ones, with the
// offset 0xFFFFFFFF and the update's other fields. Without an installed index, the update index is
// copied in and the offset field of every 20-byte record of the copy is set to 0xFFFFFFFF. False
// when the update index is missing, an index cannot be loaded, or the installed index cannot be
// written.
[[nodiscard]] bool PatchIndexFile(const wxString& updateIndex, const wxString& installedIndex);
