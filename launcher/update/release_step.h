// An update step as one transaction over the game directory: its packages are staged beside the
// game, the step is committed from a durable record, and every start finishes a commit that an
// earlier run left, so the game is only ever on one whole release. Standard C++ only: every file
// operation goes through StepFileSystem.
//
// Stage. Each package of a step, once unpacked, is folded into the step's plan: its files are
// moved into the stage folder "update.stage" (they take no new space: the unpacked files are on
// the same volume), its delete list becomes names to delete, and its index files are merged under
// the merge's own undo (data_merge.h) or, where the step deletes the installed pair first, staged
// whole. A later package of the step wins over an earlier one for the same name. Nothing of the
// game changes while a step is staged, but for those merges, which the next start rolls back when
// the step was not committed. A stage that an earlier run left without a commit record is thrown
// away at start; its packages are delivered again by the patch module (which keeps what it has
// downloaded).
//
// Commit. Every staged file is flushed; then the record "update.commit" (what to delete, which
// directories to make, which staged files to move over which game files, the versions to record,
// the merges to let go) is written beside its place, flushed and renamed into place. From then on
// the step goes forward: each operation can be repeated (a delete of what is gone, a move whose
// staged file has gone because it was moved), every moved file is flushed again in its place, the
// versions are saved into version.ini (flushed and renamed in by the caller), the merges let go
// and the record removed. The commit needs no new space: it renames and deletes.
//
// Recover. At start, a record that is there is finished as above; a file held by another program
// leaves it pending, to be tried again. Without a record the stage folder is removed.
//
// The launcher step hands over to the replacement program, which the launcher cannot wait for:
// its files are staged in "update.launcher" and a record "update.handover" names them with the
// LVersion they bring. The LVersion is recorded only by a launcher that finds those files in
// place; one that does not starts the hand-over again, a few times at most.
#pragma once

#include "launcher/update/step_file_system.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace release_step {

inline constexpr wchar_t kStageFolder[] = L"update.stage";
inline constexpr wchar_t kCommitRecord[] = L"update.commit";
inline constexpr wchar_t kHandoverFolder[] = L"update.launcher";
inline constexpr wchar_t kHandoverRecord[] = L"update.handover";

// A launcher that does not find the hand-over's files in place starts it again this many times.
constexpr int kHandoverAttempts = 3;

struct Versions {
    std::wstring version;
    std::wstring lVersion;
};

enum class OperationKind { Delete, MakeDirectory, Move };

struct Operation {
    OperationKind kind = OperationKind::Move;
    std::wstring target; // in the game directory
    std::wstring staged; // Move: the staged file, in the stage folder
};

// What one step does to the game, built package by package. Names are compared ignoring case,
// as Windows compares them; each name has one operation, the last one given.
class StepPlan {
public:
    void Place(const std::wstring& target, const std::wstring& staged);
    void Delete(const std::wstring& target);
    void MakeDirectory(const std::wstring& target);
    // An index the step merged under its undo, let go once the step's versions are recorded.
    void AddMerge(const std::wstring& installedIndex);

    bool Deletes(const std::wstring& target) const;
    bool Places(const std::wstring& target) const;
    bool empty() const { return operations_.empty() && merges_.empty(); }

    // In the order a commit applies them: deletes, directories (parents first), moves.
    std::vector<Operation> Ordered() const;
    const std::vector<std::wstring>& merges() const { return merges_; }
    void Clear();

private:
    int Find(const std::wstring& target) const;
    void Set(Operation operation);

    std::vector<Operation> operations_;
    std::vector<std::wstring> merges_;
};

// The name as Windows compares it: lower case (ASCII and the Latin-1 letters; other letters
// compare as they stand).
std::wstring FoldCase(const std::wstring& name);

// What staging asks of the launcher: the merges of index files into the installed ones (paths
// relative to the game directory; false stops the package with a failure), and the progress.
struct StageHooks {
    std::function<bool(const std::wstring& updateIndex, const std::wstring& installedIndex)>
        mergeLoginData;
    std::function<bool(const std::wstring& updateIndex, const std::wstring& installedIndex)>
        patchIndex;
    std::function<void(uint64_t bytes)> progress; // bytes of the package handled so far
};

// Folds the unpacked package at unpacked (relative to the game directory) into plan: files move
// into the stage folder. treePackage: a ".tre" package, whose index files are files like any other.
// False, with *failure saying why, when a file cannot be read, moved or merged: the step then
// cannot be committed (the stage is thrown away at the next start).
[[nodiscard]] bool StagePackage(StepFileSystem& files, const std::wstring& unpacked,
                                bool treePackage, StepPlan& plan, const StageHooks& hooks,
                                std::wstring* failure);

// Stages those of names (files at the top of the unpacked package, going to the same names in
// the game) that the package holds; the rest of it is left alone.
[[nodiscard]] bool StageNamedFiles(StepFileSystem& files, const std::wstring& unpacked,
                                   const std::vector<std::wstring>& names, StepPlan& plan,
                                   std::wstring* failure);

enum class CommitResult {
    Done,       // the step is in place and its versions recorded
    NotStarted, // nothing of the game changed (a staged file is missing or cannot be flushed)
    Pending,    // the record is durable and the step goes forward at the next attempt
};

struct CommitHooks {
    // Before the first change to the game: the game ended, the protection service removed.
    // False: the commit waits (Pending) with nothing changed by it yet.
    std::function<bool(const std::vector<Operation>&)> beforeChanges;
    // Saves the versions into version.ini durably; false leaves the commit pending.
    std::function<bool(const Versions&)> saveVersions;
    // Lets go of a merge's undo once the versions are recorded; failures only delay it.
    std::function<void(const std::wstring& installedIndex)> commitMerge;
};

// Commits plan, bringing the game to versions. *failure says why when the result is not Done.
[[nodiscard]] CommitResult CommitStep(StepFileSystem& files, const StepPlan& plan,
                                      const Versions& versions, const CommitHooks& hooks,
                                      std::wstring* failure);

enum class RecoverResult {
    Nothing,  // no commit was pending; any stage left was thrown away
    Finished, // a pending commit was finished: *versions holds what it recorded
    Pending,  // a pending commit could not finish yet: *failure says why
};

// At start, before anything reads the game: finishes a pending commit, or throws away a stage
// that was never committed.
[[nodiscard]] RecoverResult Recover(StepFileSystem& files, const CommitHooks& hooks,
                                    Versions* versions, std::wstring* failure);

// Whether a commit record is there (the game is not on one release until it is finished).
bool CommitPending(StepFileSystem& files);

// Removes the directory tree at path (relative), never following what it cannot list. True when
// it is gone.
bool RemoveTree(StepFileSystem& files, const std::wstring& path);

// ---- The launcher step ----

struct Handover {
    std::wstring lVersion; // what the launcher step brings
    int attempts = 0;      // hand-overs started so far
};

// Moves the unpacked launcher package to the hand-over folder (flushing every file) and writes
// the hand-over record, durably. False, with *failure, when either fails: nothing is handed over.
[[nodiscard]] bool StageHandover(StepFileSystem& files, const std::wstring& unpacked,
                                 const Handover& handover, std::wstring* failure);
// Reads the hand-over record; false when there is none (or it is not whole).
bool ReadHandover(StepFileSystem& files, Handover* handover);
// Writes the record again (a further attempt counted).
[[nodiscard]] bool WriteHandover(StepFileSystem& files, const Handover& handover);
// True when every file of the hand-over folder (the replacement program itself excepted) is in
// the game directory with the same bytes, each then flushed there where it can be (a replacement
// program may copy without flushing; the running launcher's own files refuse it). *differing
// names the first that is not.
bool HandoverInPlace(StepFileSystem& files, std::wstring* differing);
// Removes the record first, then the folder.
void FinishHandover(StepFileSystem& files);

enum class HandoverState {
    None,       // no hand-over is pending
    Recorded,   // its files are in place and its LVersion recorded
    StartAgain, // its files are not in place: the attempt is counted, start the hand-over again
    GivenUp,    // not in place after kHandoverAttempts hand-overs: left as it is
    Failed,     // the LVersion or the record could not be saved: tried again at the next start
};

// At start: settles a hand-over an earlier run began. saveLVersion records the LVersion durably.
// *handover receives the record, *detail the file that is not in place (or what failed).
HandoverState SettleHandover(StepFileSystem& files,
                             const std::function<bool(const std::wstring&)>& saveLVersion,
                             Handover* handover, std::wstring* detail);

} // namespace release_step
