// The merge journal "merge.journal" in the launcher directory: the indexes merged or patched since
// the last recorded update step, after the versions installed when the first of them began. A
// merge keeps what undoes it until its step is recorded (data_merge.h); the journal tells which
// merges to let go once the step is recorded, and at a later start whether it was: other versions
// installed than the journal names mean it was, the same versions that it was not, and then the
// step's merges are undone, so the game is left as the last recorded step left it.
#pragma once

#include <wx/string.h>

namespace merge_journal {

// Adds index to the journal at path before its merge begins, flushed to disk, as the merge relies
// on it. A journal of another step (versions differ: recorded, but its merges not let go yet) is
// settled first; a new journal starts with the line versions. False, with a run-log line, when
// the journal cannot be written or the earlier one settled: the merge must not begin then.
[[nodiscard]] bool Note(const wxString& path, const wxString& versions, const wxString& index);

// The journal's step is recorded: lets every merge in it go and removes the journal. A journal
// whose merges cannot all be let go stays, to be settled again.
void Commit(const wxString& path);

// At start, with the installed versions: a journal of a recorded step is committed; one of a step
// that was not recorded has its merges rolled back (the last first), then goes. A journal whose
// merges cannot all be rolled back stays, with a run-log line, to be settled again.
void Settle(const wxString& path, const wxString& versions);

} // namespace merge_journal
