// Every crash state of a three-step update. The step engine runs the update over a file system in
// memory that records each operation; the record is then cut after every operation, with the
// bytes written since a file's last flush lost in each way NTFS may lose them (kept, emptied,
// zero-filled, cut short, and random mixes of those), the next start's recovery runs on what is
// left, and a reader of its own checks that the game is one whole release, the one version.ini
// names. Recovery is cut the same way, and recovered again.
//
// CRASH_STATES=full checks every cut of every recovery too (scripts/crash-states.sh); the
// default is a sample that takes a few seconds.
#include "launcher/update/release_step.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace release_step;

namespace {

// ---- The disk: names as spelled, compared ignoring ASCII case ----

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

struct Node {
    std::wstring path; // as spelled when made
    bool directory = false;
    std::string data;
    bool unflushed = false; // bytes written since the last flush
};

struct DiskOperation {
    enum Kind { Write, Flush, MakeDirectory, Rename, Remove } kind;
    std::wstring path;
    std::wstring to;
    std::string data;
};

// What a file's unflushed bytes are after the power goes.
enum class Loss { Kept, Emptied, ZeroFilled, CutShort };

struct Disk {
    std::map<std::wstring, Node> nodes; // by lower-cased path

    void Apply(const DiskOperation& operation) {
        const std::wstring key = Lower(operation.path);
        switch (operation.kind) {
        case DiskOperation::Write:
            nodes[key] = Node{operation.path, false, operation.data, true};
            break;
        case DiskOperation::Flush:
            nodes[key].unflushed = false;
            break;
        case DiskOperation::MakeDirectory:
            nodes[key] = Node{operation.path, true, {}, false};
            break;
        case DiskOperation::Rename: {
            const std::wstring to = Lower(operation.to);
            std::map<std::wstring, Node> moved;
            for (auto it = nodes.begin(); it != nodes.end();) {
                if (it->first == key || it->first.rfind(key + L"\\", 0) == 0) {
                    Node node = it->second;
                    node.path = operation.to + node.path.substr(operation.path.size());
                    moved[to + it->first.substr(key.size())] = node;
                    it = nodes.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto& [name, node] : moved)
                nodes[name] = node;
            break;
        }
        case DiskOperation::Remove:
            nodes.erase(key);
            break;
        }
    }

    // The power goes: every file's unflushed bytes meet the loss chosen for them.
    void PowerCut(const std::function<Loss()>& choose) {
        for (auto& [name, node] : nodes) {
            if (!node.unflushed)
                continue;
            switch (choose()) {
            case Loss::Kept:
                break;
            case Loss::Emptied:
                node.data.clear();
                break;
            case Loss::ZeroFilled:
                node.data.assign(node.data.size(), '\0');
                break;
            case Loss::CutShort:
                node.data.resize(node.data.size() / 2);
                break;
            }
            node.unflushed = false;
        }
    }
};

std::wstring ParentOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The engine's file system over a Disk, recording every change it makes.
class RecordingFileSystem : public StepFileSystem {
public:
    explicit RecordingFileSystem(Disk disk) : disk_(std::move(disk)) {}

    Disk& disk() { return disk_; }
    std::vector<DiskOperation>& trace() { return trace_; }
    // Flushes below this folder do nothing: the broken copy the check must catch.
    std::wstring dropFlushesBelow;
    // Files another program holds open (lower-cased): they cannot be replaced or removed.
    std::set<std::wstring> held;
    std::set<std::wstring> readOnly;

    PathKind Look(const std::wstring& path) override {
        if (path.empty())
            return PathKind::Directory;
        const auto found = disk_.nodes.find(Lower(path));
        if (found == disk_.nodes.end())
            return PathKind::Missing;
        return found->second.directory ? PathKind::Directory : PathKind::File;
    }
    bool ReadOnly(const std::wstring& path) override { return readOnly.count(Lower(path)) != 0; }
    bool List(const std::wstring& directory, std::vector<DirectoryEntry>* entries) override {
        if (Look(directory) != PathKind::Directory)
            return Failed();
        entries->clear();
        const std::wstring prefix = directory.empty() ? std::wstring() : Lower(directory) + L"\\";
        for (const auto& [name, node] : disk_.nodes) {
            if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size())
                continue;
            if (name.find(L'\\', prefix.size()) != std::wstring::npos)
                continue;
            const size_t slash = node.path.find_last_of(L'\\');
            entries->push_back(
                {slash == std::wstring::npos ? node.path : node.path.substr(slash + 1),
                 node.directory});
        }
        return true;
    }
    bool Read(const std::wstring& path, uint64_t limit, std::string* bytes) override {
        if (Look(path) != PathKind::File)
            return Failed();
        const Node& node = disk_.nodes[Lower(path)];
        if (node.data.size() > limit)
            return Failed();
        *bytes = node.data;
        return true;
    }
    bool Write(const std::wstring& path, const std::string& bytes) override {
        if (Look(ParentOf(path)) != PathKind::Directory || Look(path) == PathKind::Directory)
            return Failed();
        return Do({DiskOperation::Write, path, {}, bytes});
    }
    bool Flush(const std::wstring& path) override {
        if (Look(path) != PathKind::File)
            return Failed();
        if (!dropFlushesBelow.empty() && Lower(path).rfind(Lower(dropFlushesBelow), 0) == 0)
            return true;
        return Do({DiskOperation::Flush, path, {}, {}});
    }
    bool MakeDirectory(const std::wstring& path) override {
        if (Look(path) == PathKind::Directory)
            return true;
        if (Look(path) == PathKind::File || Look(ParentOf(path)) != PathKind::Directory)
            return Failed();
        return Do({DiskOperation::MakeDirectory, path, {}, {}});
    }
    bool Rename(const std::wstring& from, const std::wstring& to) override {
        const PathKind source = Look(from);
        const PathKind target = Look(to);
        if (source == PathKind::Missing || Look(ParentOf(to)) != PathKind::Directory ||
            target == PathKind::Directory ||
            (source == PathKind::Directory && target != PathKind::Missing))
            return Failed();
        if (held.count(Lower(to)) != 0 || held.count(Lower(from)) != 0)
            return Held();
        if (target == PathKind::File)
            disk_.nodes.erase(Lower(to)); // replaced in the same step
        return Do({DiskOperation::Rename, from, to, {}});
    }
    bool Remove(const std::wstring& path) override {
        const PathKind kind = Look(path);
        if (kind == PathKind::Missing)
            return true;
        if (held.count(Lower(path)) != 0)
            return Held();
        if (kind == PathKind::Directory) {
            const std::wstring prefix = Lower(path) + L"\\";
            for (const auto& [name, node] : disk_.nodes) {
                if (name.rfind(prefix, 0) == 0)
                    return Failed();
            }
        }
        return Do({DiskOperation::Remove, path, {}, {}});
    }
    FailureKind LastFailure() const override { return failure_; }
    std::wstring LastFailureText() const override {
        return failure_ == FailureKind::Held ? L"held" : L"refused";
    }

private:
    bool Failed() {
        failure_ = FailureKind::Other;
        return false;
    }
    bool Held() {
        failure_ = FailureKind::Held;
        return false;
    }
    FailureKind failure_ = FailureKind::None;
    bool Do(const DiskOperation& operation) {
        trace_.push_back(operation);
        disk_.Apply(operation);
        return true;
    }

    Disk disk_;
    std::vector<DiskOperation> trace_;
};

// ---- The releases, as the game reads them ----

struct Release {
    std::string version;
    std::string lVersion;
    std::map<std::wstring, std::string> files; // lower-cased path: bytes
    std::set<std::wstring> directories;        // lower-cased
};

// The files the launcher keeps for itself, which are no part of any release.
bool IsLaunchersOwn(const std::wstring& key) {
    const std::wstring top = key.substr(0, key.find(L'\\'));
    static const std::set<std::wstring> own = {
        L"temp",          L"update.stage",        L"update.launcher", L"update.commit",
        L"update.commit.new", L"update.handover", L"update.handover.new", L"version.ini",
        L"version.ini.new"};
    return own.count(top) != 0;
}

// What version.ini says, read as text: "Version=" and "LVersion=" lines.
bool ReadVersionIni(Disk& disk, std::string* version, std::string* lVersion) {
    const auto found = disk.nodes.find(L"version.ini");
    if (found == disk.nodes.end())
        return false;
    const std::string& text = found->second.data;
    size_t start = 0;
    bool haveVersion = false;
    bool haveLVersion = false;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind("Version=", 0) == 0) {
            *version = line.substr(8);
            haveVersion = true;
        } else if (line.rfind("LVersion=", 0) == 0) {
            *lVersion = line.substr(9);
            haveLVersion = true;
        }
        start = end + 1;
    }
    return haveVersion && haveLVersion;
}

std::string VersionIniText(const std::string& version, const std::string& lVersion) {
    return "[Version]\nVersion=" + version + "\nLVersion=" + lVersion + "\n";
}

// Empty when the disk holds release exactly; else what differs.
std::string Differences(Disk& disk, const Release& release) {
    std::string version;
    std::string lVersion;
    if (!ReadVersionIni(disk, &version, &lVersion))
        return "version.ini is unreadable";
    if (version != release.version || lVersion != release.lVersion)
        return "version.ini names " + version + "/" + lVersion;
    std::string differences;
    std::set<std::wstring> seen;
    for (const auto& [key, node] : disk.nodes) {
        if (IsLaunchersOwn(key))
            continue;
        seen.insert(key);
        const std::string name(key.begin(), key.end());
        if (node.directory) {
            if (release.directories.count(key) == 0)
                differences += " extra folder " + name + ";";
            continue;
        }
        const auto wanted = release.files.find(key);
        if (wanted == release.files.end())
            differences += " extra file " + name + ";";
        else if (wanted->second != node.data)
            differences += " " + name + " holds other bytes;";
    }
    for (const auto& [key, bytes] : release.files) {
        if (seen.count(key) == 0)
            differences += " missing " + std::string(key.begin(), key.end()) + ";";
    }
    for (const std::wstring& key : release.directories) {
        if (seen.count(key) == 0)
            differences += " missing folder " + std::string(key.begin(), key.end()) + ";";
    }
    return differences;
}

// ---- The update: three steps ----

using Files = std::vector<std::pair<std::wstring, std::string>>;

Release ReleaseA() {
    Release a;
    a.version = "1.0.1";
    a.lVersion = "1";
    a.files = {
        {L"qd.exe", "game A"},
        {L"data\\a.txt", "a of A"},
        {L"data\\old.txt", "old"},
        {L"login.dat", "LOGIN DATA OF A"},
        {L"login.dat.i", "INDEX OF A"},
        {L"data\\map.i", "MAP INDEX A"},
        {L"vuruze.exe", "guard A"},
        {L"vuruze.dll", "guard library A"},
        {L"launcher.exe", "launcher 1"},
        {L"liveupdate.dll", "module 1"},
    };
    a.directories = {L"data"};
    return a;
}

// Step 1: changed and new files, a delete list that also deletes the login pair, the pair copied
// in whole by the next package, an index shipped whole in a tree package.
const Files kStep1Files = {{L"data\\a.txt", "a of B"},
                           {L"data\\new\\n.txt", "new in B"},
                           {L"del.lst", "data\\old.txt\r\nlogin.dat login.dat.i\r\n"}};
const Files kStep1Login = {{L"login.dat", "LOGIN DATA OF B, LONGER"}, {L"login.dat.i", "INDEX B"}};
const Files kStep1Tree = {{L"data\\map.i", "MAP INDEX B"}};
// Step 2: the game and a service file changed, a new empty folder, and the service library
// restored from the launcher's package (its other files stay for the launcher step).
const Files kStep2Files = {{L"qd.exe", "game C"}, {L"vuRuze.exe", "guard C"}, {L"screenshots", ""}};
const Files kStep2Service = {{L"launcherupdate.exe", "updater"},
                             {L"vuRuze.dll", "guard library C"},
                             {L"launcher.exe", "launcher 2"}};
// Step 3: the launcher step, handed over to the replacement program.
const Files kStep3Launcher = {{L"launcherupdate.exe", "updater"},
                              {L"launcher.exe", "launcher 2"},
                              {L"LiveUpdate.dll", "module 2"},
                              {L"vuRuze.exe", "guard D"}};

std::vector<Release> Releases() {
    Release a = ReleaseA();
    Release b = a;
    b.version = "1.0.2";
    b.files[L"data\\a.txt"] = "a of B";
    b.files[L"data\\new\\n.txt"] = "new in B";
    b.files.erase(L"data\\old.txt");
    b.files[L"login.dat"] = "LOGIN DATA OF B, LONGER";
    b.files[L"login.dat.i"] = "INDEX B";
    b.files[L"data\\map.i"] = "MAP INDEX B";
    b.directories.insert(L"data\\new");
    Release c = b;
    c.version = "1.0.3";
    c.files[L"qd.exe"] = "game C";
    c.files[L"vuruze.exe"] = "guard C";
    c.files[L"vuruze.dll"] = "guard library C";
    c.directories.insert(L"screenshots");
    Release d = c;
    d.lVersion = "2";
    d.files[L"launcher.exe"] = "launcher 2";
    d.files[L"liveupdate.dll"] = "module 2";
    d.files[L"vuruze.exe"] = "guard D";
    return {a, b, c, d};
}

Disk InstalledDisk(const Release& release) {
    Disk disk;
    for (const std::wstring& directory : release.directories)
        disk.nodes[directory] = Node{directory, true, {}, false};
    for (const auto& [name, bytes] : release.files)
        disk.nodes[name] = Node{name, false, bytes, false};
    disk.nodes[L"version.ini"] =
        Node{L"version.ini", false, VersionIniText(release.version, release.lVersion), false};
    return disk;
}

// What the unzip does: folders made and files written, nothing flushed. A name with empty bytes
// and no extension is a folder.
void Unpack(StepFileSystem& files, const std::wstring& root, const Files& content) {
    ASSERT_TRUE(files.MakeDirectory(L"temp"));
    ASSERT_TRUE(files.MakeDirectory(root));
    for (const auto& [name, bytes] : content) {
        std::wstring path = root;
        size_t start = 0;
        for (size_t slash = name.find(L'\\'); slash != std::wstring::npos;
             slash = name.find(L'\\', start)) {
            path = root + L"\\" + name.substr(0, slash);
            ASSERT_TRUE(files.MakeDirectory(path));
            start = slash + 1;
        }
        if (bytes.empty() && name.find(L'.') == std::wstring::npos)
            ASSERT_TRUE(files.MakeDirectory(root + L"\\" + name));
        else
            ASSERT_TRUE(files.Write(root + L"\\" + name, bytes));
    }
}

// version.ini as the settings store saves it: beside, flushed, renamed in.
CommitHooks Hooks(StepFileSystem& files) {
    CommitHooks hooks;
    hooks.saveVersions = [&files](const Versions& versions) {
        const std::string text = VersionIniText(std::string(versions.version.begin(),
                                                            versions.version.end()),
                                                std::string(versions.lVersion.begin(),
                                                            versions.lVersion.end()));
        return files.Write(L"version.ini.new", text) && files.Flush(L"version.ini.new") &&
               files.Rename(L"version.ini.new", L"version.ini");
    };
    return hooks;
}

bool SaveLVersion(StepFileSystem& files, const std::wstring& lVersion) {
    std::string version;
    std::string old;
    std::string text;
    if (!files.Read(L"version.ini", 4096, &text))
        return false;
    Disk probe;
    probe.nodes[L"version.ini"] = Node{L"version.ini", false, text, false};
    if (!ReadVersionIni(probe, &version, &old))
        return false;
    const std::string lversion(lVersion.begin(), lVersion.end());
    return files.Write(L"version.ini.new", VersionIniText(version, lversion)) &&
           files.Flush(L"version.ini.new") && files.Rename(L"version.ini.new", L"version.ini");
}

// Our replacement program: each of its files beside its place, flushed, renamed in.
bool RunReplacementProgram(StepFileSystem& files) {
    for (const auto& [name, bytes] : kStep3Launcher) {
        if (name == L"launcherupdate.exe")
            continue;
        std::string staged;
        if (!files.Read(std::wstring(kHandoverFolder) + L"\\" + name, 1 << 20, &staged))
            return false;
        if (!files.Write(name + L".new", staged) || !files.Flush(name + L".new") ||
            !files.Rename(name + L".new", name))
            return false;
    }
    return true;
}

// The next start: a pending commit finished or a stage thrown away, then a pending hand-over
// settled (and the replacement program run again while it asks for it). False when the start
// cannot finish, with why.
bool Start(StepFileSystem& files, std::string* why) {
    Versions recorded;
    std::wstring failure;
    if (Recover(files, Hooks(files), &recorded, &failure) == RecoverResult::Pending) {
        *why = "recovery is pending: " + std::string(failure.begin(), failure.end());
        return false;
    }
    for (int round = 0; round <= kHandoverAttempts + 1; ++round) {
        Handover handover;
        std::wstring detail;
        switch (SettleHandover(
            files, [&files](const std::wstring& lVersion) { return SaveLVersion(files, lVersion); },
            &handover, &detail)) {
        case HandoverState::None:
        case HandoverState::Recorded:
            return true;
        case HandoverState::StartAgain:
            if (!RunReplacementProgram(files)) {
                *why = "the replacement program failed";
                return false;
            }
            continue;
        case HandoverState::GivenUp:
        case HandoverState::Failed:
            *why = "the hand-over is stuck: " + std::string(detail.begin(), detail.end());
            return false;
        }
    }
    *why = "the hand-over does not end";
    return false;
}

// The whole update on fs; *stepStarts receives the trace length at the start of each step.
void RunUpdate(RecordingFileSystem& files, std::vector<size_t>* stepStarts) {
    StageHooks stage;
    stage.mergeLoginData = [](const std::wstring&, const std::wstring&) {
        ADD_FAILURE() << "the copied-in pair is not merged";
        return false;
    };
    stage.patchIndex = [](const std::wstring&, const std::wstring&) {
        ADD_FAILURE() << "the tree package's index is not patched";
        return false;
    };
    std::wstring failure;
    const auto stagePackage = [&](StepPlan& plan, const std::wstring& root, const Files& content,
                                  bool tree) {
        Unpack(files, root, content);
        ASSERT_TRUE(StagePackage(files, root, tree, plan, stage, &failure))
            << std::string(failure.begin(), failure.end());
        ASSERT_TRUE(RemoveTree(files, root));
    };

    stepStarts->push_back(files.trace().size());
    StepPlan plan;
    stagePackage(plan, L"temp\\1.0.2", kStep1Files, false);
    stagePackage(plan, L"temp\\1.0.2-login", kStep1Login, false);
    stagePackage(plan, L"temp\\1.0.2-index", kStep1Tree, true);
    ASSERT_EQ(CommitStep(files, plan, {L"1.0.2", L"1"}, Hooks(files), &failure),
              CommitResult::Done)
        << std::string(failure.begin(), failure.end());

    stepStarts->push_back(files.trace().size());
    plan.Clear();
    stagePackage(plan, L"temp\\1.0.3", kStep2Files, false);
    Unpack(files, L"temp\\launcher-2", kStep2Service);
    ASSERT_TRUE(StageNamedFiles(files, L"temp\\launcher-2", {L"vuRuze.dll", L"vuRuze.exe"}, plan,
                                &failure));
    ASSERT_TRUE(RemoveTree(files, L"temp\\launcher-2"));
    ASSERT_EQ(CommitStep(files, plan, {L"1.0.3", L"1"}, Hooks(files), &failure),
              CommitResult::Done)
        << std::string(failure.begin(), failure.end());

    stepStarts->push_back(files.trace().size());
    Unpack(files, L"temp\\launcher-2", kStep3Launcher);
    ASSERT_TRUE(StageHandover(files, L"temp\\launcher-2", {L"2", 1}, &failure))
        << std::string(failure.begin(), failure.end());
    ASSERT_TRUE(RunReplacementProgram(files));
    std::string why;
    ASSERT_TRUE(Start(files, &why)) << why;
}

struct Tally {
    uint64_t checked = 0;
    uint64_t failed = 0;
    std::string firstFailure;
};

// The disk the trace's first cut operations leave after a power cut, each unflushed file losing
// its bytes as choose says.
Disk CutDisk(const Disk& start, const std::vector<DiskOperation>& trace, size_t cut,
             const std::function<Loss()>& choose) {
    Disk disk = start;
    for (size_t i = 0; i < cut; ++i)
        disk.Apply(trace[i]);
    disk.PowerCut(choose);
    return disk;
}

// Starts on disk and checks the game is one of the allowed releases afterwards.
void CheckStart(Disk disk, const std::vector<const Release*>& allowed, const std::string& where,
                Tally* tally, std::vector<DiskOperation>* recoveryTrace = nullptr,
                Disk* before = nullptr) {
    if (before != nullptr)
        *before = disk;
    RecordingFileSystem files(std::move(disk));
    std::string why;
    const bool started = Start(files, &why);
    ++tally->checked;
    std::string verdict = started ? std::string() : why;
    if (started) {
        std::string closest;
        bool matched = false;
        for (const Release* release : allowed) {
            const std::string differences = Differences(files.disk(), *release);
            if (differences.empty()) {
                matched = true;
                break;
            }
            closest += " [" + release->version + "/" + release->lVersion + ":" + differences + "]";
        }
        if (!matched)
            verdict = "not one release:" + closest;
    }
    if (!verdict.empty()) {
        ++tally->failed;
        if (tally->firstFailure.empty())
            tally->firstFailure = where + ": " + verdict;
    }
    if (recoveryTrace != nullptr)
        *recoveryTrace = files.trace();
}

bool FullRun() {
    const char* mode = std::getenv("CRASH_STATES");
    return mode != nullptr && std::string(mode) == "full";
}

// Explores every cut of the update run with dropFlushesBelow as given.
Tally Explore(const std::wstring& dropFlushesBelow) {
    const std::vector<Release> releases = Releases();
    const Disk start = InstalledDisk(releases[0]);
    RecordingFileSystem run(start);
    run.dropFlushesBelow = dropFlushesBelow;
    std::vector<size_t> stepStarts;
    RunUpdate(run, &stepStarts);
    const std::vector<DiskOperation> trace = run.trace();

    const bool full = FullRun();
    std::mt19937 random(20270105);
    const int mixes = full ? 16 : 4;
    Tally tally;
    for (size_t cut = 0; cut <= trace.size(); ++cut) {
        size_t step = 0;
        while (step + 1 < stepStarts.size() && cut >= stepStarts[step + 1])
            ++step;
        // Within step k the game may be at the release before it or the one it brings; at the
        // very end only at the last.
        std::vector<const Release*> allowed = {&releases[step], &releases[step + 1]};
        if (cut == trace.size())
            allowed = {&releases.back()};
        std::vector<std::function<Loss()>> losses = {
            [] { return Loss::Kept; }, [] { return Loss::Emptied; },
            [] { return Loss::ZeroFilled; }, [] { return Loss::CutShort; }};
        for (int mix = 0; mix < mixes; ++mix)
            losses.push_back([&random] { return static_cast<Loss>(random() % 4); });
        for (size_t kind = 0; kind < losses.size(); ++kind) {
            const std::string where =
                "cut after operation " + std::to_string(cut) + " (loss " + std::to_string(kind) +
                ")";
            Disk crashed = CutDisk(start, trace, cut, losses[kind]);
            std::vector<DiskOperation> recovery;
            Disk before;
            CheckStart(crashed, allowed, where, &tally, &recovery, &before);
            // The start cut in its turn, and started again: every cut in a full run, a few of
            // them otherwise.
            const bool cutRecovery = full || kind == 0 || kind == 2;
            if (!cutRecovery)
                continue;
            for (size_t again = 0; again < recovery.size(); ++again) {
                CheckStart(CutDisk(before, recovery, again, losses[kind % 4]), allowed,
                           where + ", its recovery cut after operation " + std::to_string(again),
                           &tally);
            }
        }
    }
    return tally;
}

TEST(CrashStates, EveryCutOfAThreeStepUpdateLeavesOneWholeRelease) {
    const Tally tally = Explore(std::wstring());
    std::printf("crash states: %llu checked, %llu failed\n",
                static_cast<unsigned long long>(tally.checked),
                static_cast<unsigned long long>(tally.failed));
    EXPECT_EQ(tally.failed, 0u) << tally.firstFailure;
}

// The same update with the staged files not flushed before the record that moves them into the
// game: power cuts must then find states that are no release.
TEST(CrashStates, AStepWhoseFilesAreNotFlushedBeforeItsRecordIsCaught) {
    const Tally tally = Explore(kStageFolder);
    std::printf("crash states of the broken copy: %llu checked, %llu failed (first: %s)\n",
                static_cast<unsigned long long>(tally.checked),
                static_cast<unsigned long long>(tally.failed), tally.firstFailure.c_str());
    EXPECT_GT(tally.failed, 0u);
}

// ---- The engine's answers to what it meets ----

// A game file held by another program: the commit stays pending with its record, nothing is
// lost, and the next attempt once the file is free finishes it.
TEST(StepEngine, AHeldGameFileLeavesTheCommitPendingUntilItIsFree) {
    RecordingFileSystem files(InstalledDisk(ReleaseA()));
    files.held.insert(L"qd.exe");
    Unpack(files, L"temp\\p", {{L"qd.exe", "game B"}, {L"data\\a.txt", "a of B"}});
    StepPlan plan;
    std::wstring failure;
    ASSERT_TRUE(StagePackage(files, L"temp\\p", false, plan, StageHooks(), &failure));
    EXPECT_EQ(CommitStep(files, plan, {L"1.0.2", L"1"}, Hooks(files), &failure),
              CommitResult::Pending);
    EXPECT_NE(failure.find(L"qd.exe"), std::wstring::npos);
    EXPECT_TRUE(CommitPending(files));
    std::string version;
    std::string lVersion;
    ASSERT_TRUE(ReadVersionIni(files.disk(), &version, &lVersion));
    EXPECT_EQ(version, "1.0.1") << "recorded before its files were in place";

    Versions recorded;
    EXPECT_EQ(Recover(files, Hooks(files), &recorded, &failure), RecoverResult::Pending);
    files.held.clear();
    EXPECT_EQ(Recover(files, Hooks(files), &recorded, &failure), RecoverResult::Finished);
    EXPECT_EQ(recorded.version, L"1.0.2");
    EXPECT_FALSE(CommitPending(files));
    EXPECT_EQ(files.disk().nodes[L"qd.exe"].data, "game B");
    EXPECT_EQ(files.disk().nodes[L"data\\a.txt"].data, "a of B");
}

// A read-only game file is not replaced: the package fails while it is staged, before anything
// of the game changes.
TEST(StepEngine, AReadOnlyGameFileFailsThePackageBeforeTheGameChanges) {
    RecordingFileSystem files(InstalledDisk(ReleaseA()));
    files.readOnly.insert(L"data\\a.txt");
    Unpack(files, L"temp\\p", {{L"qd.exe", "game B"}, {L"data\\a.txt", "a of B"}});
    StepPlan plan;
    std::wstring failure;
    EXPECT_FALSE(StagePackage(files, L"temp\\p", false, plan, StageHooks(), &failure));
    EXPECT_NE(failure.find(L"read-only"), std::wstring::npos);
    EXPECT_TRUE(Differences(files.disk(), ReleaseA()).empty());
}

// A hand-over whose files did not arrive is started again, counted, and given up after a few.
TEST(StepEngine, AHandOverThatDoesNotArriveIsStartedAgainAFewTimes) {
    RecordingFileSystem files(InstalledDisk(Releases()[2]));
    Unpack(files, L"temp\\launcher-2", kStep3Launcher);
    std::wstring failure;
    ASSERT_TRUE(StageHandover(files, L"temp\\launcher-2", {L"2", 1}, &failure));
    const auto save = [&files](const std::wstring& lVersion) {
        return SaveLVersion(files, lVersion);
    };
    Handover handover;
    std::wstring detail;
    for (int attempt = 2; attempt <= kHandoverAttempts; ++attempt) {
        EXPECT_EQ(SettleHandover(files, save, &handover, &detail), HandoverState::StartAgain);
        EXPECT_EQ(handover.attempts, attempt);
    }
    EXPECT_EQ(SettleHandover(files, save, &handover, &detail), HandoverState::GivenUp);
    std::string version;
    std::string lVersion;
    ASSERT_TRUE(ReadVersionIni(files.disk(), &version, &lVersion));
    EXPECT_EQ(lVersion, "1") << "the LVersion was recorded without its files";
    ASSERT_TRUE(RunReplacementProgram(files));
    EXPECT_EQ(SettleHandover(files, save, &handover, &detail), HandoverState::Recorded);
    EXPECT_TRUE(Differences(files.disk(), Releases()[3]).empty())
        << Differences(files.disk(), Releases()[3]);
}

} // namespace
