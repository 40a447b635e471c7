// Brings the index files of an update package into the installed game files: the data file
// "login.dat" with its index "login.dat.i" (MergeDataFiles), and every other index file
// (PatchIndexFile).
#pragma once

#include <wx/string.h>

// Merges the update's "login.dat.i" (updateIndex, its data file beside it: the path up to the
// last ".") into the installed index and data file (installedIndex and the same rule). Without an
// installed data file, the update's two files are copied in. Otherwise every update record's bytes
// are copied into the installed data file, in place when they fit the record they replace, else
// appended, and the installed index records are rewritten or appended to point at them.
//
// Nothing is written unless every update record lies inside the update's data file and every
// append stays below 4 GiB (the index holds 32-bit offsets); an update index of 4 GiB or more is
// refused. The bytes a merge overwrites in place are saved in its undo (see CommitDataMerge) and
// flushed before they change; all bytes are written and flushed to disk before the new index
// replaces the installed one in one step (written beside it as installedIndex + ".new", then
// renamed over it). A merge that fails after it began to change files is rolled back at once, and
// one that was killed is rolled back by RollBackDataMerge or by applying the same update again:
// the files then hold the old index with exactly its old bytes. Bytes after the last whole record
// of the installed index are dropped. False, with a run-log error line, when a file is missing or
// cannot be loaded, read, written, flushed or replaced.
[[nodiscard]] bool MergeDataFiles(const wxString& updateIndex, const wxString& installedIndex);

// Rewrites the installed index records that the update index names, or appends new ones, with the
// offset 0xFFFFFFFF and the update's other fields; the new index replaces the installed one in one
// step as in MergeDataFiles. Without an installed index, the update index is copied in and the
// offset field of every 20-byte record of the copy is set to 0xFFFFFFFF. False when the update
// index is missing, 4 GiB or larger (with a run-log line), an index cannot be loaded, or the
// installed index cannot be written.
[[nodiscard]] bool PatchIndexFile(const wxString& updateIndex, const wxString& installedIndex);

// Until the launcher records the update step a merge or index patch belonged to, the merge keeps
// beside the installed index X what undoes it: "X.undo" (which update it applied, and the data
// file's bytes it overwrote) and the previous index "X.prev". Applying the same update again (the
// step was cut short, or not recorded) first undoes the earlier application, so the step's result
// is the same however often it starts.
//
// RollBackDataMerge undoes the merge or patch of installedIndex whose step was not recorded: the
// overwritten bytes written back, appended bytes cut off, the previous index back in place, then
// the two files removed. True also when there is nothing to undo; false, with a run-log line,
// when a file cannot be put back (the undo stays for another try).
[[nodiscard]] bool RollBackDataMerge(const wxString& installedIndex);

// Called once the step's version is recorded: removes the two files, the undo first. False, with
// a run-log line, when one cannot be removed.
[[nodiscard]] bool CommitDataMerge(const wxString& installedIndex);
