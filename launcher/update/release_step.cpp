// An update step staged, committed and recovered as one transaction (see release_step.h).
#include "launcher/update/release_step.h"

#include "rules/install_rules.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

namespace release_step {
namespace {

constexpr wchar_t kRecordWriting[] = L"update.commit.new";
constexpr wchar_t kHandoverWriting[] = L"update.handover.new";
constexpr wchar_t kStagedFiles[] = L"update.stage\\files";
constexpr wchar_t kUpdaterName[] = L"launcherupdate.exe";
constexpr char kRecordHead[] = "update-step 1";
constexpr char kHandoverHead[] = "update-handover 1";

// Records name a few thousand files at most; anything larger is not one of ours.
constexpr uint64_t kRecordLimit = 64u << 20;
// The launcher's own files, compared whole with the staged ones.
constexpr uint64_t kHandoverFileLimit = 512u << 20;

std::wstring Join(const std::wstring& directory, const std::wstring& name) {
    if (name.empty())
        return directory;
    return directory.empty() ? name : directory + L"\\" + name;
}

std::wstring Parent(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Every directory from the top down to directory, made where missing.
bool MakeDirectories(StepFileSystem& files, const std::wstring& directory) {
    if (directory.empty() || files.Look(directory) == PathKind::Directory)
        return true;
    return MakeDirectories(files, Parent(directory)) && files.MakeDirectory(directory);
}

bool Fail(std::wstring* failure, const std::wstring& what, StepFileSystem& files) {
    if (failure != nullptr)
        *failure = what + L": " + files.LastFailureText();
    return false;
}

// ---- UTF-8 for the records (wchar_t is UTF-16 on Windows, UTF-32 natively) ----

std::string ToUtf8(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned long code = static_cast<unsigned long>(text[i]);
        if (sizeof(wchar_t) == 2 && code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
            const unsigned long low = static_cast<unsigned long>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// False for bytes that are not UTF-8 as ToUtf8 writes it.
bool FromUtf8(std::string_view bytes, std::wstring* text) {
    text->clear();
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                                               : (lead >> 3) == 30 ? 4
                                                                                    : 0;
        if (length == 0 || i + length > bytes.size())
            return false;
        unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next >> 6) != 2)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        i += length;
        if (sizeof(wchar_t) == 2 && code >= 0x10000) {
            code -= 0x10000;
            text->push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            text->push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            text->push_back(static_cast<wchar_t>(code));
        }
    }
    return true;
}

// ---- Records: lines of tab-separated fields, a head line first and an end line counting them ----

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

class RecordWriter {
public:
    explicit RecordWriter(const char* head) { Line({head}); }
    void Line(std::initializer_list<std::string> fields) {
        bool first = true;
        for (const std::string& field : fields) {
            if (!first)
                text_.push_back('\t');
            text_ += field;
            first = false;
        }
        text_.push_back('\n');
        ++lines_;
    }
    std::string Finish() {
        Line({"end", std::to_string(lines_)});
        return text_;
    }

private:
    std::string text_;
    size_t lines_ = 0;
};

// The lines of a record between its head and its end line, each split into fields; false when
// the record is not whole (another head, no end line, a line count that differs).
bool ReadRecordLines(const std::string& text, const char* head,
                     std::vector<std::vector<std::wstring>>* lines) {
    std::vector<std::string> raw = Split(text, '\n');
    if (raw.empty() || raw.back().empty())
        raw.pop_back(); // the last line's end
    if (raw.size() < 2 || raw.front() != head)
        return false;
    const std::vector<std::string> end = Split(raw.back(), '\t');
    if (end.size() != 2 || end[0] != "end" || end[1] != std::to_string(raw.size() - 1))
        return false;
    lines->clear();
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
        std::vector<std::wstring> fields;
        for (const std::string& field : Split(raw[i], '\t')) {
            std::wstring decoded;
            if (!FromUtf8(field, &decoded))
                return false;
            fields.push_back(std::move(decoded));
        }
        lines->push_back(std::move(fields));
    }
    return true;
}

// Writes text beside path, flushes it and renames it into place: path holds the old record or the
// whole new one.
bool WriteDurably(StepFileSystem& files, const std::wstring& writing, const std::wstring& path,
                  const std::string& text) {
    return files.Write(writing, text) && files.Flush(writing) && files.Rename(writing, path);
}

struct CommitRecord {
    Versions versions;
    std::vector<Operation> operations;
    std::vector<std::wstring> merges;
};

std::string RecordText(const CommitRecord& record) {
    RecordWriter writer(kRecordHead);
    writer.Line({"versions", ToUtf8(record.versions.version), ToUtf8(record.versions.lVersion)});
    for (const Operation& operation : record.operations) {
        switch (operation.kind) {
        case OperationKind::Delete:
            writer.Line({"delete", ToUtf8(operation.target)});
            break;
        case OperationKind::MakeDirectory:
            writer.Line({"mkdir", ToUtf8(operation.target)});
            break;
        case OperationKind::Move:
            writer.Line({"move", ToUtf8(operation.staged), ToUtf8(operation.target)});
            break;
        }
    }
    for (const std::wstring& merge : record.merges)
        writer.Line({"merge", ToUtf8(merge)});
    return writer.Finish();
}

bool ParseRecord(const std::string& text, CommitRecord* record) {
    std::vector<std::vector<std::wstring>> lines;
    if (!ReadRecordLines(text, kRecordHead, &lines) || lines.empty())
        return false;
    const std::vector<std::wstring>& versions = lines.front();
    if (versions.size() != 3 || versions[0] != L"versions")
        return false;
    record->versions = {versions[1], versions[2]};
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::wstring>& fields = lines[i];
        if (fields.size() == 2 && fields[0] == L"delete")
            record->operations.push_back({OperationKind::Delete, fields[1], {}});
        else if (fields.size() == 2 && fields[0] == L"mkdir")
            record->operations.push_back({OperationKind::MakeDirectory, fields[1], {}});
        else if (fields.size() == 3 && fields[0] == L"move")
            record->operations.push_back({OperationKind::Move, fields[2], fields[1]});
        else if (fields.size() == 2 && fields[0] == L"merge")
            record->merges.push_back(fields[1]);
        else
            return false;
    }
    return true;
}

// Applies a durable record; each operation may have been applied before. Pending when a file is
// held or damaged, with *failure saying which.
CommitResult Apply(StepFileSystem& files, const CommitRecord& record, const CommitHooks& hooks,
                   std::wstring* failure) {
    for (const Operation& operation : record.operations) {
        switch (operation.kind) {
        case OperationKind::Delete:
            // Delete lists name files; a directory of that name stays.
            if (files.Look(operation.target) == PathKind::File && !files.Remove(operation.target)) {
                Fail(failure, operation.target + L" cannot be deleted", files);
                return CommitResult::Pending;
            }
            break;
        case OperationKind::MakeDirectory:
            if (!MakeDirectories(files, operation.target)) {
                Fail(failure, operation.target + L" cannot be made", files);
                return CommitResult::Pending;
            }
            break;
        case OperationKind::Move: {
            const PathKind staged = files.Look(operation.staged);
            if (staged == PathKind::Missing) {
                // Moved by an earlier attempt, or lost: only the game's file can tell.
                if (files.Look(operation.target) != PathKind::File) {
                    if (failure != nullptr)
                        *failure = operation.staged + L" is missing and " + operation.target +
                                   L" is not in place";
                    return CommitResult::Pending;
                }
                break;
            }
            if (!MakeDirectories(files, Parent(operation.target)) ||
                !files.Rename(operation.staged, operation.target)) {
                Fail(failure, operation.target + L" cannot be replaced", files);
                return CommitResult::Pending;
            }
            break;
        }
        }
    }
    // The moved files' bytes were flushed in the stage, before the record: a rename keeps them.
    if (hooks.saveVersions && !hooks.saveVersions(record.versions)) {
        if (failure != nullptr)
            *failure = L"version.ini cannot be saved";
        return CommitResult::Pending;
    }
    if (hooks.commitMerge) {
        for (const std::wstring& merge : record.merges)
            hooks.commitMerge(merge);
    }
    if (!files.Remove(kCommitRecord)) {
        Fail(failure, L"update.commit cannot be removed", files);
        return CommitResult::Pending;
    }
    (void)RemoveTree(files, kStageFolder);
    return CommitResult::Done;
}

// Stages the files below directory (relative to unpacked) of one package.
class PackageStager {
public:
    PackageStager(StepFileSystem& files, const std::wstring& unpacked, bool treePackage,
                  StepPlan& plan, const StageHooks& hooks, std::wstring* failure)
        : files_(files), unpacked_(unpacked), treePackage_(treePackage), plan_(plan),
          hooks_(hooks), failure_(failure) {}

    bool Run() {
        std::vector<std::wstring> deleteLists;
        if (!Walk(std::wstring(), &deleteLists))
            return false;
        // A package's delete list applies before its own files: a name it both deletes and
        // ships is shipped.
        for (const std::wstring& list : deleteLists) {
            if (!ApplyDeleteList(list))
                return false;
        }
        for (auto& [target, staged] : placed_)
            plan_.Place(target, staged);
        for (const std::wstring& directory : directories_) {
            if (!plan_.Places(directory))
                plan_.MakeDirectory(directory);
        }
        for (const Merge& merge : merges_) {
            if (!RunMerge(merge))
                return false;
        }
        return true;
    }

private:
    struct Merge {
        std::wstring source; // in the unpacked package
        std::wstring target; // in the game
        bool loginData = false;
    };

    bool Walk(const std::wstring& relative, std::vector<std::wstring>* deleteLists) {
        std::vector<DirectoryEntry> entries;
        const std::wstring directory = Join(unpacked_, relative);
        if (!files_.List(directory, &entries))
            return Fail(failure_, directory + L" cannot be listed", files_);
        for (const DirectoryEntry& entry : entries) {
            const std::wstring path = Join(relative, entry.name);
            if (entry.directory) {
                if (files_.Look(path) != PathKind::Directory)
                    directories_.push_back(path);
                if (!Walk(path, deleteLists))
                    return false;
                continue;
            }
            const std::wstring source = Join(unpacked_, path);
            const install_rules::FileAction action =
                install_rules::ActionFor(L"\\" + FoldCase(path), treePackage_);
            switch (action) {
            case install_rules::FileAction::ApplyDeleteList:
                deleteLists->push_back(source);
                break;
            case install_rules::FileAction::MergeLoginData:
                merges_.push_back({source, path, true});
                break;
            case install_rules::FileAction::PatchIndex:
                merges_.push_back({source, path, false});
                break;
            case install_rules::FileAction::SkipLoginData:
                break; // reaches the game through its index's merge or copy-in
            case install_rules::FileAction::Copy:
                // A read-only game file is not replaced, as a copy over it would not be: the
                // step cannot be whole.
                if (files_.ReadOnly(path)) {
                    if (failure_ != nullptr)
                        *failure_ = path + L" is read-only";
                    return false;
                }
                if (!StageFile(source, path))
                    return false;
                placed_.emplace_back(path, Join(kStagedFiles, path));
                break;
            }
            if (hooks_.progress) {
                handled_ += 1;
                hooks_.progress(handled_);
            }
        }
        return true;
    }

    // Moves source into the stage as the future target; the caller places it in the plan.
    bool StageFile(const std::wstring& source, const std::wstring& target) {
        const std::wstring staged = Join(kStagedFiles, target);
        if (!MakeDirectories(files_, Parent(staged)) || !files_.Rename(source, staged))
            return Fail(failure_, target + L" cannot be staged", files_);
        return true;
    }

    bool ApplyDeleteList(const std::wstring& list) {
        std::string bytes;
        // Delete lists hold names, a few hundred kilobytes at the very most.
        if (!files_.Read(list, 16u << 20, &bytes))
            return Fail(failure_, list + L" cannot be read", files_);
        install_rules::DeleteListSplitter words;
        const auto add = [this](const std::string& word) {
            std::wstring name;
            if (!FromUtf8(word, &name) || !install_rules::IsDeletableName(name))
                return;
            std::replace(name.begin(), name.end(), L'/', L'\\');
            while (!name.empty() && name.front() == L'\\')
                name.erase(0, 1);
            if (!name.empty())
                plan_.Delete(name);
        };
        words.Add(bytes, add);
        words.Finish(add);
        return true;
    }

    // Where an index of the package goes. Into the game's own pair, merged under the merge's
    // undo; into the stage where an earlier package of the step staged the pair whole; copied in
    // whole (a "login.dat.i" with its data file, any other index by the patch with its offsets
    // marked unknown) where the game has none or the step deletes it.
    bool RunMerge(const Merge& merge) {
        const std::wstring dataSource = merge.source.substr(0, merge.source.find_last_of(L'.'));
        const std::wstring dataTarget = merge.target.substr(0, merge.target.find_last_of(L'.'));
        const std::wstring staged = Join(kStagedFiles, merge.target);
        const auto& hook = merge.loginData ? hooks_.mergeLoginData : hooks_.patchIndex;
        const auto run = [&](const std::wstring& into) {
            if (hook && hook(merge.source, into))
                return true;
            if (failure_ != nullptr)
                *failure_ = merge.target + L" cannot be merged";
            return false;
        };
        const std::wstring& decisive = merge.loginData ? dataTarget : merge.target;
        if (plan_.Places(decisive) && plan_.Places(merge.target))
            return run(staged);
        const bool inGame = files_.Look(decisive) == PathKind::File && !plan_.Deletes(decisive) &&
                            !plan_.Deletes(merge.target);
        if (inGame) {
            if (!run(merge.target))
                return false;
            plan_.AddMerge(merge.target);
            return true;
        }
        if (!merge.loginData) {
            if (!MakeDirectories(files_, Parent(staged)) ||
                (files_.Look(staged) != PathKind::Missing && !files_.Remove(staged)))
                return Fail(failure_, merge.target + L" cannot be staged", files_);
            if (!run(staged))
                return false;
            plan_.Place(merge.target, staged);
            return true;
        }
        if (files_.Look(dataSource) != PathKind::File) {
            if (failure_ != nullptr)
                *failure_ = dataSource + L" is missing beside its index";
            return false;
        }
        if (!StageFile(dataSource, dataTarget) || !StageFile(merge.source, merge.target))
            return false;
        plan_.Place(dataTarget, Join(kStagedFiles, dataTarget));
        plan_.Place(merge.target, staged);
        return true;
    }

    StepFileSystem& files_;
    const std::wstring unpacked_;
    const bool treePackage_;
    StepPlan& plan_;
    const StageHooks& hooks_;
    std::wstring* failure_;
    std::vector<std::pair<std::wstring, std::wstring>> placed_;
    std::vector<std::wstring> directories_;
    std::vector<Merge> merges_;
    uint64_t handled_ = 0;
};

} // namespace

std::wstring FoldCase(const std::wstring& name) {
    std::wstring folded = name;
    for (wchar_t& c : folded) {
        if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            c = static_cast<wchar_t>(c + 32);
    }
    return folded;
}

// ---- StepPlan ----

int StepPlan::Find(const std::wstring& target) const {
    const std::wstring folded = FoldCase(target);
    for (size_t i = 0; i < operations_.size(); ++i) {
        if (FoldCase(operations_[i].target) == folded)
            return static_cast<int>(i);
    }
    return -1;
}

void StepPlan::Set(Operation operation) {
    const int found = Find(operation.target);
    if (found >= 0)
        operations_[found] = std::move(operation);
    else
        operations_.push_back(std::move(operation));
}

void StepPlan::Place(const std::wstring& target, const std::wstring& staged) {
    Set({OperationKind::Move, target, staged});
}

void StepPlan::Delete(const std::wstring& target) { Set({OperationKind::Delete, target, {}}); }

void StepPlan::MakeDirectory(const std::wstring& target) {
    Set({OperationKind::MakeDirectory, target, {}});
}

void StepPlan::AddMerge(const std::wstring& installedIndex) {
    for (const std::wstring& merge : merges_) {
        if (FoldCase(merge) == FoldCase(installedIndex))
            return;
    }
    merges_.push_back(installedIndex);
}

bool StepPlan::Deletes(const std::wstring& target) const {
    const int found = Find(target);
    return found >= 0 && operations_[found].kind == OperationKind::Delete;
}

bool StepPlan::Places(const std::wstring& target) const {
    const int found = Find(target);
    return found >= 0 && operations_[found].kind == OperationKind::Move;
}

std::vector<Operation> StepPlan::Ordered() const {
    std::vector<Operation> ordered;
    for (OperationKind kind :
         {OperationKind::Delete, OperationKind::MakeDirectory, OperationKind::Move}) {
        const size_t first = ordered.size();
        for (const Operation& operation : operations_) {
            if (operation.kind == kind)
                ordered.push_back(operation);
        }
        if (kind == OperationKind::MakeDirectory)
            std::stable_sort(ordered.begin() + static_cast<std::ptrdiff_t>(first), ordered.end(),
                             [](const Operation& a, const Operation& b) {
                                 return a.target.size() < b.target.size();
                             });
    }
    return ordered;
}

void StepPlan::Clear() {
    operations_.clear();
    merges_.clear();
}

// ---- Staging, commit and recovery ----

bool StagePackage(StepFileSystem& files, const std::wstring& unpacked, bool treePackage,
                  StepPlan& plan, const StageHooks& hooks, std::wstring* failure) {
    return PackageStager(files, unpacked, treePackage, plan, hooks, failure).Run();
}

bool StageNamedFiles(StepFileSystem& files, const std::wstring& unpacked,
                     const std::vector<std::wstring>& names, StepPlan& plan,
                     std::wstring* failure) {
    for (const std::wstring& name : names) {
        const std::wstring source = Join(unpacked, name);
        if (files.Look(source) != PathKind::File)
            continue;
        const std::wstring staged = Join(kStagedFiles, name);
        if (!MakeDirectories(files, Parent(staged)) || !files.Rename(source, staged))
            return Fail(failure, name + L" cannot be staged", files);
        plan.Place(name, staged);
    }
    return true;
}

CommitResult CommitStep(StepFileSystem& files, const StepPlan& plan, const Versions& versions,
                        const CommitHooks& hooks, std::wstring* failure) {
    CommitRecord record;
    record.versions = versions;
    record.operations = plan.Ordered();
    record.merges = plan.merges();
    // The staged bytes are on disk before the record that moves them into the game.
    for (const Operation& operation : record.operations) {
        if (operation.kind == OperationKind::Move && !files.Flush(operation.staged)) {
            Fail(failure, operation.staged + L" cannot be flushed", files);
            return CommitResult::NotStarted;
        }
    }
    if (!WriteDurably(files, kRecordWriting, kCommitRecord, RecordText(record))) {
        Fail(failure, L"update.commit cannot be written", files);
        (void)files.Remove(kRecordWriting);
        return CommitResult::NotStarted;
    }
    if (hooks.beforeChanges && !hooks.beforeChanges(record.operations)) {
        if (failure != nullptr)
            *failure = L"the game's files cannot be released";
        return CommitResult::Pending;
    }
    return Apply(files, record, hooks, failure);
}

bool CommitPending(StepFileSystem& files) { return files.Look(kCommitRecord) == PathKind::File; }

RecoverResult Recover(StepFileSystem& files, const CommitHooks& hooks, Versions* versions,
                      std::wstring* failure) {
    (void)files.Remove(kRecordWriting); // a record that never took its place
    if (files.Look(kCommitRecord) == PathKind::File) {
        std::string text;
        CommitRecord record;
        if (files.Read(kCommitRecord, kRecordLimit, &text) && ParseRecord(text, &record)) {
            if (hooks.beforeChanges && !hooks.beforeChanges(record.operations)) {
                if (failure != nullptr)
                    *failure = L"the game's files cannot be released";
                return RecoverResult::Pending;
            }
            if (Apply(files, record, hooks, failure) != CommitResult::Done)
                return RecoverResult::Pending;
            if (versions != nullptr)
                *versions = record.versions;
            return RecoverResult::Finished;
        }
        // Not a record this launcher wrote (it is flushed before it takes its name): what it
        // would have committed is staged again by the next update.
        if (!files.Remove(kCommitRecord)) {
            Fail(failure, L"update.commit is damaged and cannot be removed", files);
            return RecoverResult::Pending;
        }
    }
    (void)RemoveTree(files, kStageFolder);
    return RecoverResult::Nothing;
}

bool RemoveTree(StepFileSystem& files, const std::wstring& path) {
    const PathKind kind = files.Look(path);
    if (kind == PathKind::Missing)
        return true;
    if (kind == PathKind::Directory) {
        std::vector<DirectoryEntry> entries;
        if (files.List(path, &entries)) {
            for (const DirectoryEntry& entry : entries)
                (void)RemoveTree(files, Join(path, entry.name));
        }
    }
    return files.Remove(path);
}

// ---- The launcher step ----

namespace {

bool CollectFiles(StepFileSystem& files, const std::wstring& root, const std::wstring& relative,
                  std::vector<std::wstring>* found) {
    std::vector<DirectoryEntry> entries;
    if (!files.List(Join(root, relative), &entries))
        return false;
    for (const DirectoryEntry& entry : entries) {
        const std::wstring path = Join(relative, entry.name);
        if (entry.directory) {
            if (!CollectFiles(files, root, path, found))
                return false;
        } else {
            found->push_back(path);
        }
    }
    return true;
}

} // namespace

bool StageHandover(StepFileSystem& files, const std::wstring& unpacked, const Handover& handover,
                   std::wstring* failure) {
    (void)files.Remove(kHandoverRecord);
    if (!RemoveTree(files, kHandoverFolder))
        return Fail(failure, L"update.launcher cannot be emptied", files);
    if (!files.Rename(unpacked, kHandoverFolder))
        return Fail(failure, unpacked + L" cannot be moved to update.launcher", files);
    std::vector<std::wstring> staged;
    if (!CollectFiles(files, kHandoverFolder, std::wstring(), &staged))
        return Fail(failure, L"update.launcher cannot be listed", files);
    for (const std::wstring& name : staged) {
        if (!files.Flush(Join(kHandoverFolder, name)))
            return Fail(failure, name + L" cannot be flushed", files);
    }
    if (!WriteHandover(files, handover))
        return Fail(failure, L"update.handover cannot be written", files);
    return true;
}

bool WriteHandover(StepFileSystem& files, const Handover& handover) {
    RecordWriter writer(kHandoverHead);
    writer.Line({"lversion", ToUtf8(handover.lVersion)});
    writer.Line({"attempts", std::to_string(handover.attempts)});
    return WriteDurably(files, kHandoverWriting, kHandoverRecord, writer.Finish());
}

bool ReadHandover(StepFileSystem& files, Handover* handover) {
    std::string text;
    std::vector<std::vector<std::wstring>> lines;
    if (files.Look(kHandoverRecord) != PathKind::File ||
        !files.Read(kHandoverRecord, kRecordLimit, &text) ||
        !ReadRecordLines(text, kHandoverHead, &lines) || lines.size() != 2 ||
        lines[0].size() != 2 || lines[0][0] != L"lversion" || lines[1].size() != 2 ||
        lines[1][0] != L"attempts" || lines[1][1].empty() || lines[1][1].size() > 3 ||
        lines[1][1].find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    handover->lVersion = lines[0][1];
    handover->attempts = std::stoi(lines[1][1]);
    return true;
}

bool HandoverInPlace(StepFileSystem& files, std::wstring* differing) {
    std::vector<std::wstring> staged;
    if (!CollectFiles(files, kHandoverFolder, std::wstring(), &staged)) {
        *differing = kHandoverFolder;
        return false;
    }
    for (const std::wstring& name : staged) {
        if (FoldCase(NameOf(name)) == kUpdaterName)
            continue; // the replacement program does not copy itself
        std::string wanted;
        std::string installed;
        if (!files.Read(Join(kHandoverFolder, name), kHandoverFileLimit, &wanted) ||
            !files.Read(name, kHandoverFileLimit, &installed) || wanted != installed) {
            *differing = name;
            return false;
        }
        // The running launcher's own image and its loaded module cannot be opened for writing,
        // and so not flushed: they are running from the disk already.
        (void)files.Flush(name);
    }
    return true;
}

HandoverState SettleHandover(StepFileSystem& files,
                             const std::function<bool(const std::wstring&)>& saveLVersion,
                             Handover* handover, std::wstring* detail) {
    (void)files.Remove(kHandoverWriting); // a record that never took its place
    if (!ReadHandover(files, handover)) {
        // A folder without its record is a hand-over that was never begun.
        (void)files.Remove(kHandoverRecord);
        (void)RemoveTree(files, kHandoverFolder);
        return HandoverState::None;
    }
    if (HandoverInPlace(files, detail)) {
        if (!saveLVersion(handover->lVersion)) {
            *detail = L"version.ini cannot be saved";
            return HandoverState::Failed;
        }
        FinishHandover(files);
        return HandoverState::Recorded;
    }
    if (handover->attempts >= kHandoverAttempts)
        return HandoverState::GivenUp;
    ++handover->attempts;
    if (!WriteHandover(files, *handover)) {
        *detail = L"update.handover cannot be written";
        return HandoverState::Failed;
    }
    return HandoverState::StartAgain;
}

void FinishHandover(StepFileSystem& files) {
    (void)files.Remove(kHandoverRecord);
    (void)RemoveTree(files, kHandoverFolder);
}

} // namespace release_step
