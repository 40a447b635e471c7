// publish release: writes an update site from an old and a new game directory.
//
// What each kind of change becomes, so that the launcher's install walk gives the new directory:
//
//   changed and new files          the step's package "<version>.upd", copied over by the walk
//   removed files                  "del.lst" in that package
//   login.dat with login.dat.i     the records that change: an update index (24-byte records
//                                  naming their targets) and an update data file with their
//                                  bytes, merged by the launcher; when the merge cannot give the
//                                  new pair (a new header, fewer records, shared bytes), the old
//                                  pair is deleted by the first package and the new one copied
//                                  in whole by "<version>-login.upd"
//   other index files (".i")       whole, in the tree package "<version>-index.tre": a ".upd"
//                                  package would only patch them (offsets 0xFFFFFFFF)
//   launcher files                 the launcher step "Launcherpatch": "launcher-<LVersion>.upd"
//                                  with launcherupdate.exe, the launcher's files and the
//                                  protection service's, installed by the replacement program;
//                                  its service files also restore missing ones
//   empty new directories          directory entries in the step's package
//
// Those are the item names, the files the packages are downloaded to. On the site each package
// and list is served under a name with the digest of its bytes (site.h, DigestName), so a name
// never gets other bytes: new service files under the same LVersion make a new launcher package
// name by themselves. The lists of a signed site lie in a folder of the signing key's, so their
// signature files keep their bytes too. The steps a release keeps from the site are named the
// same way (a site written before digest names, one signed for the first time or with a new
// key): their packages get their digest names as further hard links, their lists are written
// again naming them, and the old names go with the replaced base and launcher step.
//
// The manifest lists the base (the whole game for fresh installations) first, the game steps in
// version order, and the launcher step last, so that the game steps are installed before the
// launcher replaces itself and quits. Packages are downloaded into "temp", which the launcher
// removes after each ".upd" package and at every start.
#include "tools/publish/release.h"

#include "tools/publish/file_access.h"
#include "tools/publish/file_index.h"
#include "tools/publish/game_compare.h"
#include "tools/publish/game_roles.h"
#include "tools/publish/game_tree.h"
#include "tools/publish/index_pair.h"
#include "tools/publish/ini_file.h"
#include "tools/publish/progress.h"
#include "tools/publish/signing.h"
#include "tools/publish/site.h"
#include "tools/publish/text.h"
#include "tools/publish/xml_document.h"
#include "tools/publish/zip_package.h"

#include "rules/install_rules.h"

#include <map>
#include <set>
#include <system_error>

namespace publish {
namespace {

// What one game package set brings (a step from the old directory, or the base from nothing).
struct GamePlan {
    std::vector<std::string> files;       // new files copied as they are (main package)
    std::vector<std::string> directories; // new empty directories (main package)
    std::vector<std::pair<std::string, PairUpdate>> merges; // by the login.dat.i path
    std::vector<std::string> deleted;                       // del.lst names (main package)
    std::vector<std::string> indexFiles;                    // whole, in the tree package
    std::vector<std::string> loginPairs; // login.dat paths copied in whole after deleting
};

// A file put into a package: its entry name and where its bytes are.
struct PackedFile {
    std::string entry;
    fs::path source;
};

// A package written to the site.
struct WrittenPackage {
    std::string name; // the item's name, the file it is downloaded to: "1.1.upd"
    std::string file; // its name in packages/, with its digest: "1.1-0123456789abcdef.upd"
    uint64_t size = 0;
    std::string md5;
    std::string sha256;
};

class Release {
public:
    Release(const ReleaseOptions& options, Report& report) : options_(options), report_(report) {}
    void Run();

private:
    bool ReadVersions();
    bool LoadExistingSite();
    bool CheckVersionOrder();
    bool Classify(const GameTree* old, GamePlan* plan);
    bool PlanLoginPair(const GameTree* old, const GameEntry& data, GamePlan* plan);
    bool IsUnchanged(const GameTree* old, const GameEntry& entry, bool* unchanged);
    // With indexed, the packages' files are recorded for the file index (the base's).
    bool WriteGamePackages(const std::string& stem, const GamePlan& plan,
                           std::vector<WrittenPackage>* packages,
                           std::vector<IndexedFile>* indexed = nullptr);
    bool WritePackage(const std::string& name, const std::vector<PackedFile>& files,
                      const std::vector<std::string>& directories,
                      const std::vector<std::pair<std::string, PairUpdate>>& merges,
                      const std::vector<std::string>& deleted,
                      std::vector<WrittenPackage>* packages,
                      std::vector<IndexedFile>* indexed = nullptr);
    // Where each recorded file of the package at path lies in it.
    bool LocateIndexedFiles(const fs::path& path, const WrittenPackage& written,
                            std::vector<IndexedFile>* files);
    bool WriteFileIndex(const std::vector<IndexedFile>& files);
    // The files of the new directory at the relative paths, under those names.
    std::vector<PackedFile> FromNew(const std::vector<std::string>& paths) const;
    bool WriteLauncherPackage(std::vector<WrittenPackage>* packages);
    bool WriteList(const std::string& stem, const std::string& version,
                   const std::vector<WrittenPackage>& packages);
    bool WriteManifest(bool newLauncherStep, bool writeStep);
    // Copies of the steps kept from the site, their lists and packages under digest names.
    bool NameKeptStepsByDigest(bool keepLauncher);
    bool NameKeptListByDigest(XmlNode* files);
    bool NameKeptItemByDigest(XmlNode* item, bool* renamed);
    bool WriteCacheSnippet();
    void RemoveSuperseded();
    bool LoadEarlierShared();
    bool WriteLaterShared();
    bool LoadSigningKey();
    // The guards against a key mistake that would strand every player: see LoadSigningKey.
    bool CheckKeyOfSite(const update_signature::PublicKey& publicKey);
    bool CheckKeyOfShippedQdIni(const std::string& signingPublicKey);
    // Signs the lists that manifestText names, before the manifest goes live.
    bool SignListsOf(const std::string& manifestText);
    // The site's folder of package lists: lists/, or for a signed site the signing key's below.
    std::string ListsFolder() const;
    // The address of the list written for stem (WriteList).
    std::string ListUrl(const std::string& stem) const;

    const ReleaseOptions& options_;
    Report& report_;
    std::string url_;
    Exclusions exclusions_ = Exclusions::Defaults();
    LauncherFiles launcherFiles_;
    GameTree old_;
    GameTree new_;
    bool haveOld_ = false;
    std::string version_;
    std::string lversion_;
    std::string oldVersion_;
    std::string oldLVersion_;
    fs::path updater_;

    XmlNode existing_; // the site's manifest before this release, if it has one
    bool haveExisting_ = false;
    std::vector<const XmlNode*> existingSteps_; // root children kept
    const XmlNode* existingLauncher_ = nullptr;
    std::vector<XmlNode> keptSteps_; // existingSteps_ as the new manifest names them
    XmlNode keptLauncher_;           // and existingLauncher_, when it stays
    std::string existingLVersion_;
    SiteAddresses existingSite_; // the site as its manifest names it
    // Site files that the new manifest no longer names: those of the replaced base and launcher
    // step, and the old names of the kept steps' lists and packages.
    std::set<std::string> supersededFiles_;

    bool launcherChanged_ = false;
    bool serviceChanged_ = false;
    // By index path: the records that may share bytes on players' machines at the old Version
    // (from the site's note), and at the new one.
    std::map<std::string, SharedGroups> earlierShared_;
    std::map<std::string, SharedGroups> laterShared_;

    SiteLock siteLock_;
    std::string launcherStem_; // the launcher step's list and package name, without extension
    // By stem: the path below the site of the list written for it.
    std::map<std::string, std::string> listFiles_;
    // The path below the site of the file index written for the base, and its bytes' pin.
    std::string fileIndexFile_;
    std::string fileIndexSize_;
    std::string fileIndexSha256_;
    bool signing_ = false;
    std::string publicKey_; // of the signing key, as hexadecimal digits
    update_signature::SecretKey signingKey_ = {};
};

void Release::Run() {
    url_ = FolderAddress(options_.url);
    for (const std::string& pattern : options_.excludes)
        exclusions_.Add(pattern);
    for (const std::string& name : options_.launcherFiles)
        launcherFiles_.Add(name);

    if (!ScanGameTree(options_.newDir, exclusions_, true, &new_, report_))
        return;
    if (!options_.oldDir.empty()) {
        haveOld_ = ScanGameTree(options_.oldDir, exclusions_, false, &old_, report_);
        if (!haveOld_)
            return;
    }
    // From reading the site to the last file written, no other run writes it.
    {
        std::string error;
        if (!siteLock_.Take(options_.site, &error)) {
            report_.Error(kExitWriteFailed, error);
            return;
        }
    }
    if (!ReadVersions() || !LoadExistingSite() || !LoadEarlierShared() || !LoadSigningKey() ||
        !CheckVersionOrder())
        return;

    // Everything is planned and checked before the first file is written.
    GamePlan step;
    GamePlan base;
    if ((haveOld_ && !Classify(&old_, &step)) || !Classify(nullptr, &base))
        return;
    // The launcher step.
    if (launcherChanged_ && !lversion_.empty() &&
        (lversion_ == (haveOld_ ? oldLVersion_ : std::string()) ||
         lversion_ == existingLVersion_)) {
        const std::string text = "the launcher's files change but LVersion stays " +
                                 Quoted(lversion_) + ": players who have it never fetch them";
        if (!options_.force) {
            report_.Error(kExitVersionOrder, text + " (--force accepts it)");
            return;
        }
        report_.Warning(text);
    }
    bool newLauncherStep = false;
    if (!lversion_.empty() && (launcherChanged_ || serviceChanged_ ||
                               existingLauncher_ == nullptr || existingLVersion_ != lversion_)) {
        if (!updater_.empty()) {
            newLauncherStep = true;
        } else if (launcherChanged_ ||
                   (existingLauncher_ != nullptr && existingLVersion_ != lversion_)) {
            report_.Error(kExitBadInput, "the launcher step needs " + std::string(kUpdaterName) +
                                             ": give --updater or put it into the new directory");
            return;
        } else {
            report_.Warning("no " + std::string(kUpdaterName) +
                            " (--updater): no launcher step is written, so the launcher cannot "
                            "restore missing protection-service files");
        }
    } else if (lversion_.empty() && launcherChanged_) {
        report_.Error(kExitBadInput, "the launcher's files change but there is no LVersion: give "
                                     "--lversion or set it in the new version.ini");
        return;
    }

    std::error_code code;
    fs::create_directories(options_.site / ListsFolder(), code);
    if (!code)
        fs::create_directories(options_.site / kPackagesFolder, code);
    if (code) {
        report_.Error(kExitWriteFailed,
                      "cannot create the site " + PathText(options_.site) + ": " + code.message());
        return;
    }
    if (haveOld_) {
        std::vector<WrittenPackage> packages;
        if (!WriteGamePackages(version_, step, &packages) ||
            !WriteList(version_, version_, packages))
            return;
        report_.Note("step " + version_ + ": " + std::to_string(step.files.size()) + " files, " +
                     std::to_string(step.deleted.size()) + " deleted, " +
                     std::to_string(step.merges.size()) + " login.dat merged, " +
                     std::to_string(step.indexFiles.size()) + " index files whole, " +
                     std::to_string(step.loginPairs.size()) + " login.dat whole");
    }
    {
        std::vector<WrittenPackage> packages;
        std::vector<IndexedFile> indexed;
        if (!WriteGamePackages("base-" + version_, base, &packages, &indexed) ||
            !WriteList("base-" + version_, version_, packages) || !WriteFileIndex(indexed))
            return;
    }
    if (newLauncherStep) {
        launcherStem_ = "launcher-" + lversion_;
        std::vector<WrittenPackage> packages;
        if (!WriteLauncherPackage(&packages) || !WriteList(launcherStem_, lversion_, packages))
            return;
    }

    // The manifest goes live last (signed, with its signature), and only then do the files it no
    // longer names go: a run stopped anywhere leaves the old release or the new one served.
    if (!NameKeptStepsByDigest(!newLauncherStep) || !WriteCacheSnippet() || !WriteLaterShared() ||
        !WriteManifest(newLauncherStep, haveOld_))
        return;
    RemoveSuperseded();
    report_.Note("wrote " + PathText(options_.site / kManifestName) + " for Version " +
                 Quoted(version_) +
                 (lversion_.empty() ? std::string() : ", LVersion " + Quoted(lversion_)) +
                 "; serve " + PathText(options_.site) + " at " + Quoted(url_) +
                 " with the cache headers of " + PathText(options_.site / kCacheSnippetName));
}

bool Release::ReadVersions() {
    std::string error;
    std::string fileVersion;
    std::string fileLVersion;
    const bool newIni = ReadVersionIni(options_.newDir, &fileVersion, &fileLVersion, &error);
    version_ = !options_.version.empty() ? options_.version : fileVersion;
    lversion_ = !options_.lversion.empty() ? options_.lversion : fileLVersion;
    if (version_.empty()) {
        report_.Error(kExitBadInput, (newIni ? std::string() : error + ": ") +
                                         "the new Version is not known (give --version)");
        return false;
    }
    for (const std::string* text : {&version_, &lversion_}) {
        const std::string problem = text->empty() ? std::string() : VersionProblem(*text);
        if (!problem.empty()) {
            report_.Error(kExitBadInput, problem);
            return false;
        }
    }
    if (haveOld_) {
        std::string oldFileVersion;
        std::string oldFileLVersion;
        const bool oldIni =
            ReadVersionIni(options_.oldDir, &oldFileVersion, &oldFileLVersion, &error);
        oldVersion_ = !options_.oldVersion.empty() ? options_.oldVersion : oldFileVersion;
        oldLVersion_ = !options_.oldLVersion.empty() ? options_.oldLVersion : oldFileLVersion;
        if (oldVersion_.empty()) {
            report_.Error(kExitBadInput, (oldIni ? std::string() : error + ": ") +
                                             "the old Version is not known (give --old-version)");
            return false;
        }
    }
    updater_ = options_.updater;
    if (updater_.empty()) {
        std::error_code code;
        for (const auto& entry : fs::directory_iterator(options_.newDir, code)) {
            if (FileKey(entry.path().filename().string()) == kUpdaterName &&
                entry.is_regular_file(code))
                updater_ = entry.path();
        }
    } else {
        std::error_code code;
        if (!fs::is_regular_file(updater_, code)) {
            report_.Error(kExitBadInput, PathText(updater_) + " is no readable file");
            return false;
        }
    }
    return true;
}

bool Release::LoadExistingSite() {
    const fs::path path = options_.site / kManifestName;
    std::error_code code;
    if (!fs::exists(path, code))
        return true;
    std::string bytes;
    std::string error;
    if (!ReadWholeFile(path, &bytes, &error) || !ParseXml(bytes, &existing_, &error)) {
        report_.Error(kExitBadSite,
                      "the site's manifest " + PathText(path) + " cannot be read: " + error);
        return false;
    }
    haveExisting_ = true;
    const std::string* recorded = existing_.Attribute(kSiteAttribute);
    if (recorded != nullptr && FolderAddress(*recorded) != url_) {
        const std::string text = "the site was made for " + Quoted(*recorded) +
                                 ", and its package lists name that address";
        if (!options_.force) {
            report_.Error(kExitBadInput, text + " (--force goes on)");
            return false;
        }
        report_.Warning(text);
    }

    existingSite_ = {options_.site, recorded != nullptr ? FolderAddress(*recorded) : url_};
    const SiteAddresses& site = existingSite_;
    // The files of an element's lists and items, to be removed once the element is replaced.
    const auto collect = [&](const XmlNode& element) {
        std::vector<const XmlNode*> items;
        for (const XmlNode& part : element.children) {
            if (NameIsNoCase(part, "filedetails"))
                items.push_back(&part);
            fs::path index;
            std::string indexProblem;
            if (NameIs(part, kFileIndexElement) &&
                site.Resolve(part.AttributeOrEmpty("url"), &index, &indexProblem))
                supersededFiles_.insert(index.lexically_normal().string());
            if (!NameIsNoCase(part, "files"))
                continue;
            fs::path list;
            std::string problem;
            if (!site.Resolve(part.AttributeOrEmpty("url"), &list, &problem))
                continue;
            supersededFiles_.insert(list.lexically_normal().string());
            std::string listBytes;
            XmlNode parsed;
            if (!ReadWholeFile(list, &listBytes, &problem) ||
                !ParseXml(listBytes, &parsed, &problem))
                continue;
            for (const XmlNode& item : parsed.children) {
                fs::path file;
                if (NameIs(item, "item") &&
                    site.Resolve(site.ItemAddress(item.AttributeOrEmpty("url")), &file, &problem))
                    supersededFiles_.insert(file.lexically_normal().string());
            }
        }
        for (const XmlNode* item : items) {
            fs::path file;
            std::string problem;
            if (site.Resolve(site.ItemAddress(item->AttributeOrEmpty("url")), &file, &problem))
                supersededFiles_.insert(file.lexically_normal().string());
        }
    };

    for (size_t i = 0; i < existing_.children.size(); ++i) {
        const XmlNode& child = existing_.children[i];
        if (!child.IsElement())
            continue;
        if (NameIs(child, "base")) {
            collect(child);
        } else if (NameIsNoCase(child, "Launcherpatch")) {
            collect(child);
            if (existingLauncher_ == nullptr) {
                existingLauncher_ = &child;
                const XmlNode* value = FirstChildNamed(child, "version", false);
                existingLVersion_ = value != nullptr ? value->AttributeOrEmpty("value") : "";
            }
        } else {
            existingSteps_.push_back(&child);
            const XmlNode* value = FirstChildNamed(child, "version", true);
            if (value != nullptr && value->AttributeOrEmpty("value") == version_) {
                report_.Error(kExitVersionOrder,
                              "the site has a step for Version " + Quoted(version_) + " already");
                return false;
            }
        }
    }
    if (!existingSteps_.empty() && !haveOld_) {
        report_.Error(kExitBadInput, "the site has game steps already: give --old with the game "
                                     "its last step brings, so that its players get the changes");
        return false;
    }
    return true;
}

bool Release::CheckVersionOrder() {
    const auto problem = [&](const std::string& text) {
        if (options_.force) {
            report_.Warning(text);
            return true;
        }
        report_.Error(kExitVersionOrder, text + " (--force accepts it)");
        return false;
    };
    std::string previous;
    for (const XmlNode* step : existingSteps_) {
        const XmlNode* value = FirstChildNamed(*step, "version", true);
        if (value != nullptr && !value->AttributeOrEmpty("value").empty())
            previous = value->AttributeOrEmpty("value");
    }
    bool ok = true;
    if (haveOld_ && !previous.empty() && previous != oldVersion_)
        report_.Warning("the site's last step brings " + Quoted(previous) +
                        ", the old directory has " + Quoted(oldVersion_));
    for (const std::string& earlier : {previous, haveOld_ ? oldVersion_ : std::string()}) {
        if (!earlier.empty() && !IsVersionLess(earlier, version_))
            ok = problem("Version " + Quoted(version_) + " does not come after " + Quoted(earlier) +
                         " when the launcher compares versions as plain strings: players at " +
                         Quoted(earlier) + " would never receive it") &&
                 ok;
    }
    if (haveOld_ && !oldLVersion_.empty() && !lversion_.empty() && oldLVersion_ != lversion_ &&
        !IsVersionLess(oldLVersion_, lversion_))
        ok = problem("LVersion " + Quoted(lversion_) + " does not come after " +
                     Quoted(oldLVersion_) +
                     " in the launcher's order: the launcher step would "
                     "not be due") &&
             ok;
    if (!existingLVersion_.empty() && !lversion_.empty() && existingLVersion_ != lversion_ &&
        !IsVersionLess(existingLVersion_, lversion_))
        ok = problem("LVersion " + Quoted(lversion_) + " does not come after the site's " +
                     Quoted(existingLVersion_)) &&
             ok;
    return ok;
}

bool Release::IsUnchanged(const GameTree* old, const GameEntry& entry, bool* unchanged) {
    *unchanged = false;
    if (old == nullptr)
        return true;
    const GameEntry* before = old->Find(entry.path);
    if (before == nullptr || before->directory != entry.directory)
        return true;
    if (entry.directory) {
        *unchanged = true;
        return true;
    }
    if (before->size != entry.size)
        return true;
    std::string error;
    bool same = false;
    if (!SameContents(old->PathOf(*before), new_.PathOf(entry), &same, &error)) {
        report_.Error(kExitBadInput, error);
        return false;
    }
    *unchanged = same;
    return true;
}

bool Release::Classify(const GameTree* old, GamePlan* plan) {
    bool ok = true;
    uint64_t total = 0;
    for (const auto& entry : new_.entries)
        total += entry.second.size;
    Progress progress(old != nullptr ? "comparing" : "listing the base", total, report_.quiet());

    for (const auto& [key, entry] : new_.entries) {
        progress.Advance(entry.size);
        const bool launcher = launcherFiles_.Contains(entry.path);
        const GameEntry* before = old != nullptr ? old->Find(entry.path) : nullptr;
        if (before != nullptr && before->directory != entry.directory) {
            report_.Error(kExitBadInput,
                          Quoted(entry.path) + " changes from a " +
                              (before->directory ? "directory to a file" : "file to a directory") +
                              ": the install walk cannot do that in one step (release it in two)");
            ok = false;
            continue;
        }
        if (entry.directory) {
            if (launcher) {
                report_.Error(kExitBadInput, Quoted(entry.path) + " is a directory, but "
                                                                  "the launcher's files are files");
                ok = false;
                continue;
            }
            // A new directory without files or directories inside is created by an entry of
            // its own; others come with their files.
            const auto next = new_.entries.lower_bound(key + "/");
            const bool empty = next == new_.entries.end() || !StartsWith(next->first, key + "/");
            if (empty && before == nullptr)
                plan->directories.push_back(entry.path);
            continue;
        }
        const std::string last = FileKey(PathSegments(entry.path).back());
        if (!launcher && last == "del.lst") {
            report_.Error(kExitBadInput, Quoted(entry.path) +
                                             ": the launcher applies every file named del.lst as "
                                             "a delete list and never installs it");
            ok = false;
            continue;
        }
        bool unchanged = false;
        if (!IsUnchanged(old, entry, &unchanged)) {
            ok = false;
            continue;
        }
        // The base is no change: only a step tells whether the launcher step must be renewed.
        if (launcher) {
            launcherChanged_ = launcherChanged_ || (old != nullptr && !unchanged);
            continue;
        }
        if (IsServiceFile(entry.path))
            serviceChanged_ = serviceChanged_ || (old != nullptr && !unchanged);

        if (IsLoginIndex(entry.path)) {
            const std::string data = entry.path.substr(0, entry.path.size() - 2);
            const GameEntry* dataEntry = new_.Find(data);
            if (dataEntry == nullptr || dataEntry->directory) {
                report_.Error(kExitBadInput, Quoted(entry.path) + " has no " + Quoted(data) +
                                                 " beside it: the launcher's merge needs both");
                ok = false;
            }
            continue; // planned with its data file
        }
        if (IsLoginData(entry.path)) {
            ok = PlanLoginPair(old, entry, plan) && ok;
            continue;
        }
        if (IsOtherIndex(entry.path)) {
            IndexImage index;
            std::string error;
            if (!LoadInstalledIndex(new_.PathOf(entry), &index, &error)) {
                report_.Error(kExitBadInput, Quoted(entry.path) + ": " + error +
                                                 " (the launcher takes every .i file for one)");
                ok = false;
                continue;
            }
            if (index.trailingBytes != 0) {
                report_.Error(kExitBadInput,
                              "the index " + Quoted(entry.path) + " has " +
                                  std::to_string(index.trailingBytes) +
                                  " bytes after its last whole 20-byte record: the record size "
                                  "does not fit");
                ok = false;
                continue;
            }
            if (!unchanged)
                plan->indexFiles.push_back(entry.path);
            continue;
        }
        if (old != nullptr && !unchanged && key == FileKey(kQdIniName) && !options_.shipQdIni) {
            report_.Error(kExitBadInput,
                          Quoted(entry.path) + " changes: the step would replace every player's, "
                                               "their server pick included (--ship-qd-ini ships "
                                               "it on purpose, --exclude qd.ini leaves it out)");
            ok = false;
            continue;
        }
        if (!unchanged)
            plan->files.push_back(entry.path);
    }

    if (old == nullptr)
        return ok;
    for (const auto& [key, entry] : old->entries) {
        if (entry.directory || new_.entries.count(key) != 0)
            continue;
        if (launcherFiles_.Contains(entry.path)) {
            report_.Error(kExitBadInput, "the launcher's file " + Quoted(entry.path) +
                                             " is gone from the new directory: a release cannot "
                                             "delete the running launcher's files");
            ok = false;
            continue;
        }
        if (IsServiceFile(entry.path))
            serviceChanged_ = true;
        std::wstring wide;
        const bool decoded = DecodeUtf8(entry.path, &wide);
        bool spaced = false;
        for (char c : entry.path)
            spaced = spaced || install_rules::DeleteListSplitter::IsSpace(c);
        if (!decoded || spaced || entry.path.size() > install_rules::kMaxDeleteWordBytes ||
            !install_rules::IsDeletableName(wide)) {
            report_.Error(kExitBadInput,
                          "the removed file " + Quoted(entry.path) +
                              " cannot be named in a delete list (no spaces, at most 255 bytes)");
            ok = false;
            continue;
        }
        plan->deleted.push_back(entry.path);
    }
    for (const auto& [key, entry] : old->entries) {
        const size_t slash = key.rfind('/');
        const bool parentKept =
            slash == std::string::npos || new_.entries.count(key.substr(0, slash)) != 0;
        if (entry.directory && new_.entries.count(key) == 0 && parentKept)
            report_.Note("the removed directory " + Quoted(entry.path) +
                         " stays, emptied, on players' machines (delete lists remove files)");
    }
    return ok;
}

bool Release::PlanLoginPair(const GameTree* old, const GameEntry& data, GamePlan* plan) {
    const std::string indexPath = data.path + ".i";
    const GameEntry* index = new_.Find(indexPath);
    if (index == nullptr || index->directory) {
        report_.Error(kExitBadInput, Quoted(data.path) + " has no " + Quoted(indexPath) +
                                         " beside it: the launcher never installs login.dat "
                                         "by itself");
        return false;
    }
    const std::string problem = IndexProblem(new_.PathOf(*index), new_.PathOf(data));
    if (!problem.empty()) {
        report_.Error(kExitBadInput, "the index " + Quoted(index->path) + ": " + problem);
        return false;
    }
    // Which records may share bytes on players' machines once they have the new release: the
    // new layout's overlaps for everyone who receives the pair whole (fresh installations, a
    // replaced pair); beside them, for players who merge, the overlaps they already had.
    const std::string sharedKey = FileKey(index->path);
    SharedGroups newShared;
    {
        std::string error;
        if (!SharedGroupsOf(new_.PathOf(*index), &newShared, &error)) {
            report_.Error(kExitBadInput, error);
            return false;
        }
    }
    if (old != nullptr || !haveOld_)
        laterShared_[sharedKey] = newShared;
    const SharedGroups& earlier = earlierShared_[sharedKey];
    SharedGroups oldShared;
    const GameEntry* oldData = old != nullptr ? old->Find(data.path) : nullptr;
    const GameEntry* oldIndex = old != nullptr ? old->Find(indexPath) : nullptr;
    if (oldIndex != nullptr && !oldIndex->directory) {
        std::string ignored; // an old index that is no index is replaced below
        (void)SharedGroupsOf(old->PathOf(*oldIndex), &oldShared, &ignored);
    }

    bool dataUnchanged = false;
    bool indexUnchanged = false;
    if (!IsUnchanged(old, data, &dataUnchanged) || !IsUnchanged(old, *index, &indexUnchanged))
        return false;
    if (dataUnchanged && indexUnchanged) {
        laterShared_[sharedKey] = JoinSharedGroups(JoinSharedGroups(earlier, oldShared), newShared);
        return true;
    }
    if (oldData == nullptr || oldData->directory) {
        // Without an installed data file, the merge copies both files in.
        plan->files.push_back(data.path);
        plan->files.push_back(index->path);
        return true;
    }
    std::string reason;
    std::string error;
    PairUpdate update;
    PairPlan outcome = PairPlan::Replace;
    if (oldIndex == nullptr || oldIndex->directory)
        reason = "the installed pair has no index";
    else
        outcome = PlanPairUpdate(old->PathOf(*oldIndex), old->PathOf(*oldData), new_.PathOf(*index),
                                 new_.PathOf(data), earlier, &update, &reason, &error);
    switch (outcome) {
    case PairPlan::Unchanged:
        laterShared_[sharedKey] = JoinSharedGroups(JoinSharedGroups(earlier, oldShared), newShared);
        return true;
    case PairPlan::Update:
        laterShared_[sharedKey] =
            JoinSharedGroups(JoinSharedGroups(earlier, oldShared, update.moved), newShared);
        plan->merges.emplace_back(index->path, std::move(update));
        return true;
    case PairPlan::Replace:
        report_.Note(Quoted(data.path) + " is copied in whole: " + reason);
        plan->loginPairs.push_back(data.path);
        plan->deleted.push_back(data.path);
        plan->deleted.push_back(indexPath);
        return true;
    case PairPlan::Failed:
        report_.Error(kExitBadInput, error);
        return false;
    }
    return false;
}

std::vector<PackedFile> Release::FromNew(const std::vector<std::string>& paths) const {
    std::vector<PackedFile> files;
    for (const std::string& path : paths)
        files.push_back({path, new_.root / path});
    return files;
}

bool Release::WritePackage(const std::string& name, const std::vector<PackedFile>& files,
                           const std::vector<std::string>& directories,
                           const std::vector<std::pair<std::string, PairUpdate>>& merges,
                           const std::vector<std::string>& deleted,
                           std::vector<WrittenPackage>* packages,
                           std::vector<IndexedFile>* indexed) {
    if (files.empty() && directories.empty() && merges.empty() && deleted.empty())
        return true;
    std::vector<IndexedFile> recorded;
    // Written under a name of its own; its digest gives it its name once it is whole.
    const fs::path partial = TemporaryBeside(options_.site / kPackagesFolder / name);
    uint64_t total = 0;
    for (const PackedFile& file : files) {
        std::error_code code;
        total += fs::file_size(file.source, code);
    }
    Progress progress("packing " + name, total, report_.quiet());
    PackageWriter writer;
    std::string error;
    bool ok = writer.Open(partial, &error);
    if (ok && !deleted.empty()) {
        std::string list;
        for (const std::string& removed : deleted)
            list += BackslashPath(removed) + "\r\n";
        ok = writer.AddBytes("del.lst", list, &error);
    }
    for (const std::string& directory : directories)
        ok = ok && writer.AddDirectory(directory, &error);
    for (const PackedFile& file : files) {
        if (indexed == nullptr || IsLeftOutOfFileIndex(file.entry)) {
            ok = ok && writer.AddFile(file.entry, file.source, &error, &progress);
            continue;
        }
        PackedFileFacts facts;
        ok = ok && writer.AddFile(file.entry, file.source, &error, &progress, &facts);
        IndexedFile entry;
        entry.path = file.entry;
        entry.entry = file.entry;
        entry.size = facts.size;
        entry.sha256 = facts.sha256;
        entry.blocks = std::move(facts.blocks);
        recorded.push_back(std::move(entry));
    }
    for (const auto& [indexPath, update] : merges) {
        const std::string dataPath = indexPath.substr(0, indexPath.size() - 2);
        // The update data goes from the new data file into the package as it is read.
        ok = ok &&
             writer.AddStream(
                 dataPath, update.updateDataSize,
                 [&update = update](const PackageWriter::PieceWriter& write, std::string* failure) {
                     return WriteUpdateData(update, write, failure);
                 },
                 &error) &&
             writer.AddBytes(indexPath, update.updateIndex, &error);
    }
    // On disk before its name is: the lists and the manifest that point at it come later.
    ok = ok && writer.Close(&error) && FlushToDisk(partial, &error);
    std::error_code code;
    WrittenPackage written;
    written.name = name;
    if (ok) {
        written.size = fs::file_size(partial, code);
        ok = Md5OfFile(partial, &written.md5, &error, nullptr, &written.sha256);
    }
    if (ok) {
        written.file = DigestName(PlainStem(name), ExtensionOf(name), written.sha256);
        const fs::path path = options_.site / kPackagesFolder / written.file;
        if (fs::exists(path, code)) {
            // The same bytes once more (a step the site served before): the served file stays
            // as it is.
            std::string md5;
            std::string sha256;
            if (!Md5OfFile(path, &md5, &error, nullptr, &sha256))
                ok = false;
            else if (sha256 != written.sha256 || fs::file_size(path, code) != written.size) {
                fs::remove(partial, code);
                report_.Error(kExitBadSite, PathText(path) +
                                                " does not hold the bytes its name's digest stands "
                                                "for: it was changed after it was written "
                                                "(publish check tells what names it)");
                return false;
            }
            fs::remove(partial, code);
        } else {
            fs::rename(partial, path, code);
            if (code)
                error = "cannot write " + PathText(path) + ": " + code.message();
            ok = !code;
        }
    }
    if (!ok) {
        fs::remove(partial, code);
        report_.Error(kExitWriteFailed, error);
        return false;
    }
    if (indexed != nullptr) {
        if (!LocateIndexedFiles(options_.site / kPackagesFolder / written.file, written,
                                &recorded))
            return false;
        for (IndexedFile& file : recorded)
            indexed->push_back(std::move(file));
    }
    report_.Note("packed " + name + " (" + ByteCount(written.size) + ")");
    packages->push_back(written);
    return true;
}

bool Release::LocateIndexedFiles(const fs::path& path, const WrittenPackage& written,
                                 std::vector<IndexedFile>* files) {
    PackageReader reader;
    std::string error;
    if (!reader.Open(path, &error)) {
        report_.Error(kExitWriteFailed, error);
        return false;
    }
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < reader.entries().size(); ++i)
        byName.emplace(reader.entries()[i].storedName, i);
    for (IndexedFile& file : *files) {
        const auto found = byName.find(file.entry);
        if (found == byName.end()) {
            report_.Error(kExitWriteFailed,
                          PathText(path) + " lacks the entry " + Quoted(file.entry) + " it was given");
            return false;
        }
        if (!reader.Locate(found->second, &file.location, &error)) {
            report_.Error(kExitWriteFailed, error);
            return false;
        }
        file.package = written.name;
        file.url = std::string(kPackagesFolder) + "/" + written.file;
    }
    return true;
}

bool Release::WriteFileIndex(const std::vector<IndexedFile>& files) {
    const std::string text = FileIndexText(version_, files);
    const std::string relative =
        ListsFolder() + "/" + DigestName(kFileIndexStem + version_, ".xml", PinSha256(text));
    const fs::path path = options_.site / relative;
    std::string error;
    std::error_code code;
    if (fs::exists(path, code)) {
        // The same index once more: the served file and its signature stay as they are.
        std::string bytes;
        if (!ReadWholeFile(path, &bytes, &error) || bytes != text) {
            report_.Error(kExitBadSite, PathText(path) +
                                            " does not hold the bytes its name's digest stands "
                                            "for: it was changed after it was written");
            return false;
        }
    } else if (!WriteWholeFile(path, text, &error)) {
        report_.Error(kExitWriteFailed, error);
        return false;
    }
    fileIndexFile_ = relative;
    fileIndexSize_ = PinSize(text);
    fileIndexSha256_ = PinSha256(text);
    report_.Note("indexed " + std::to_string(files.size()) + " files of the base in " +
                 PathText(path));
    return true;
}

bool Release::WriteGamePackages(const std::string& stem, const GamePlan& plan,
                                std::vector<WrittenPackage>* packages,
                                std::vector<IndexedFile>* indexed) {
    const std::vector<std::string> none;
    const std::vector<std::pair<std::string, PairUpdate>> noMerges;
    std::vector<std::string> loginFiles;
    for (const std::string& data : plan.loginPairs) {
        loginFiles.push_back(data);
        loginFiles.push_back(data + ".i");
    }
    return WritePackage(stem + ".upd", FromNew(plan.files), plan.directories, plan.merges,
                        plan.deleted, packages, indexed) &&
           WritePackage(stem + "-index.tre", FromNew(plan.indexFiles), none, noMerges, none,
                        packages, indexed) &&
           WritePackage(stem + "-login.upd", FromNew(loginFiles), none, noMerges, none, packages,
                        indexed);
}

bool Release::WriteLauncherPackage(std::vector<WrittenPackage>* packages) {
    // The replacement program copies the package over the launcher directory, itself excepted.
    std::vector<PackedFile> files = {{kUpdaterName, updater_}};
    for (const auto& [key, entry] : new_.entries) {
        if (!entry.directory && (launcherFiles_.Contains(entry.path) || IsServiceFile(entry.path)))
            files.push_back({entry.path, new_.PathOf(entry)});
    }
    const std::vector<std::string> none;
    return WritePackage(launcherStem_ + ".upd", files, none, {}, none, packages);
}

std::string Release::ListsFolder() const {
    return signing_ ? std::string(kListsFolder) + "/" + KeyFolderName(publicKey_) : kListsFolder;
}

std::string Release::ListUrl(const std::string& stem) const {
    const auto found = listFiles_.find(stem);
    return found != listFiles_.end() ? url_ + found->second : std::string();
}

bool Release::WriteList(const std::string& stem, const std::string& version,
                        const std::vector<WrittenPackage>& packages) {
    XmlWriter list;
    // The step's version binds the list to its step (see update_signature.h).
    list.Open("list", {{update_signature::kListVersionAttribute, version}});
    for (const WrittenPackage& package : packages)
        list.Empty("item", {{"name", package.name},
                            {"local", kDownloadFolder},
                            {"url", std::string(kPackagesFolder) + "/" + package.file},
                            {"size", std::to_string(package.size)},
                            {"hash", package.md5},
                            {update_signature::kSha256Attribute, package.sha256}});
    list.Close();
    const std::string relative =
        ListsFolder() + "/" + DigestName(stem, ".xml", PinSha256(list.text()));
    const fs::path path = options_.site / relative;
    std::string error;
    std::error_code code;
    if (fs::exists(path, code)) {
        // The same list once more: the served file and its signature stay as they are.
        std::string bytes;
        if (!ReadWholeFile(path, &bytes, &error)) {
            report_.Error(kExitBadSite, error);
            return false;
        }
        if (bytes != list.text()) {
            report_.Error(kExitBadSite, PathText(path) +
                                            " does not hold the bytes its name's digest stands "
                                            "for: it was changed after it was written (publish "
                                            "check tells what names it)");
            return false;
        }
    } else if (!WriteWholeFile(path, list.text(), &error)) {
        report_.Error(kExitWriteFailed, error);
        return false;
    }
    listFiles_[stem] = relative;
    return true;
}

bool Release::WriteManifest(bool newLauncherStep, bool writeStep) {
    XmlWriter manifest;
    // Versions that step up in the launcher's order say so: a launcher that checks signatures
    // then refuses a manifest older than its installed Version, an old one played back.
    std::vector<std::pair<std::string, std::string>> rootAttributes = {{kSiteAttribute, url_}};
    if (!options_.force)
        rootAttributes.push_back(
            {update_signature::kOrderedAttribute, update_signature::kOrderedValue});
    // A signed manifest is valid for a limited time: launchers refuse it afterwards, so an old
    // one cannot be played back for ever (publish sign moves the time on).
    if (signing_)
        rootAttributes.push_back(
            {update_signature::kExpiresAttribute, ExpiryFromNow(options_.validDays)});
    manifest.Open("update", rootAttributes);
    // Fresh installations read the root's first child only.
    manifest.Open("base");
    manifest.Empty("files", {{"url", ListUrl("base-" + version_)}});
    // After <files>, where the patch module never looks: a repair's index of the whole game.
    if (!fileIndexFile_.empty())
        manifest.Empty(kFileIndexElement,
                       {{"url", url_ + fileIndexFile_},
                        {update_signature::kListSizeAttribute, fileIndexSize_},
                        {update_signature::kSha256Attribute, fileIndexSha256_}});
    manifest.Close();
    for (const XmlNode& step : keptSteps_)
        manifest.Node(step);
    manifest.Open("patch");
    manifest.Empty("version", {{"value", version_}});
    // A first release only announces its version: players who have it get nothing.
    if (writeStep)
        manifest.Empty("files", {{"url", ListUrl(version_)}});
    manifest.Close();
    // Last: the launcher hands over to its replacement and quits once this step is installed.
    if (newLauncherStep) {
        manifest.Open("Launcherpatch");
        manifest.Empty("version", {{"value", lversion_}});
        manifest.Empty("files", {{"url", ListUrl(launcherStem_)}});
        manifest.Close();
    } else if (existingLauncher_ != nullptr) {
        manifest.Node(keptLauncher_);
    } else if (!lversion_.empty()) {
        // No launcher step to offer, but the launcher compares its LVersion with the site's on
        // every start: without one it would update again and again.
        manifest.Open("Launcherpatch");
        manifest.Empty("version", {{"value", lversion_}});
        manifest.Close();
    }
    manifest.Close();
    // Every list is pinned by its bytes, the kept steps' too: a list the site replaced, or one
    // of the same Version, cannot stand in for the one the manifest names.
    XmlNode pinned;
    std::string error;
    if (!ParseXml(manifest.text(), &pinned, &error) ||
        !PinLists(&pinned, SiteAddresses{options_.site, url_}, &error)) {
        report_.Error(kExitBadSite, error);
        return false;
    }
    manifest = XmlWriter();
    manifest.Node(pinned);
    if (signing_ && !SignListsOf(manifest.text()))
        return false;
    // The packages', lists' and signatures' names are on disk before the manifest that points at
    // them.
    if (!FlushToDisk(options_.site / kPackagesFolder, &error) ||
        !FlushToDisk(options_.site / kListsFolder, &error) ||
        !FlushToDisk(options_.site / ListsFolder(), &error)) {
        report_.Error(kExitWriteFailed, error);
        return false;
    }
    const fs::path manifestPath = options_.site / kManifestName;
    if (!(signing_ ? ReplaceSigned(manifestPath, manifest.text(), signingKey_, &error)
                   : WriteWholeFile(manifestPath, manifest.text(), &error))) {
        report_.Error(kExitWriteFailed, error);
        return false;
    }
    return true;
}

bool Release::NameKeptStepsByDigest(bool keepLauncher) {
    keptSteps_.clear();
    for (const XmlNode* step : existingSteps_)
        keptSteps_.push_back(*step);
    std::vector<XmlNode*> elements;
    for (XmlNode& step : keptSteps_)
        elements.push_back(&step);
    if (keepLauncher && existingLauncher_ != nullptr) {
        keptLauncher_ = *existingLauncher_;
        elements.push_back(&keptLauncher_);
    }
    for (XmlNode* element : elements) {
        for (XmlNode& part : element->children) {
            bool renamed = false;
            if (NameIsNoCase(part, "files") && !NameKeptListByDigest(&part))
                return false;
            if (NameIsNoCase(part, "filedetails") && !NameKeptItemByDigest(&part, &renamed))
                return false;
        }
    }
    return true;
}

bool Release::NameKeptListByDigest(XmlNode* files) {
    const std::string url = files->AttributeOrEmpty("url");
    if (url.empty())
        return true; // a step that only announces its version
    fs::path file;
    std::string problem;
    std::string bytes;
    XmlNode list;
    if (!existingSite_.Resolve(url, &file, &problem) || !ReadWholeFile(file, &bytes, &problem) ||
        !ParseXml(bytes, &list, &problem)) {
        report_.Error(kExitBadSite,
                      "the site's package list " + Quoted(url) + " cannot be kept: " + problem);
        return false;
    }
    bool renamed = false;
    for (XmlNode& item : list.children) {
        if (NameIs(item, "item") && !NameKeptItemByDigest(&item, &renamed))
            return false;
    }
    std::string text = bytes;
    if (renamed) {
        XmlWriter writer;
        writer.Node(list);
        text = writer.text();
    }
    // In this release's folder of lists: a list signed with another key, or not signed before,
    // gets a name whose signature file is new.
    const std::string fileName = file.filename().string();
    const std::string relative =
        ListsFolder() + "/" +
        DigestName(PlainStem(fileName), ExtensionOf(fileName), PinSha256(text));
    const fs::path target = options_.site / relative;
    files->SetAttribute("url", url_ + relative);
    if (target.lexically_normal() == file.lexically_normal())
        return true;
    std::error_code code;
    if (fs::exists(target, code)) {
        std::string existing;
        if (!ReadWholeFile(target, &existing, &problem) || existing != text) {
            report_.Error(kExitBadSite, PathText(target) + " does not hold the bytes its name's "
                                                           "digest stands for: it was changed "
                                                           "after it was written");
            return false;
        }
    } else if (!WriteWholeFile(target, text, &problem)) {
        report_.Error(kExitWriteFailed, problem);
        return false;
    }
    supersededFiles_.insert(file.lexically_normal().string());
    return true;
}

bool Release::NameKeptItemByDigest(XmlNode* item, bool* renamed) {
    const std::string url = item->AttributeOrEmpty("url");
    fs::path file;
    std::string problem;
    if (url.empty() || !existingSite_.Resolve(existingSite_.ItemAddress(url), &file, &problem)) {
        report_.Warning("the site's item " + Quoted(url) + " keeps its name: " +
                        (url.empty() ? std::string("it has no address") : problem));
        return true;
    }
    const std::string fileName = file.filename().string();
    DigestNameParts parts;
    if (SplitDigestName(fileName, &parts))
        return true; // named by a release that names by digests (check verifies the digest)
    std::error_code code;
    const uint64_t size = fs::file_size(file, code);
    Progress progress("naming " + fileName + " by its digest", size, report_.quiet());
    std::string md5;
    std::string sha256;
    if (!Md5OfFile(file, &md5, &problem, &progress, &sha256)) {
        report_.Error(kExitBadSite, problem);
        return false;
    }
    // Beside the old name, which stays for players who fetched the old manifest until this one
    // is live.
    const fs::path target =
        file.parent_path() / DigestName(PlainStem(fileName), ExtensionOf(fileName), sha256);
    if (fs::exists(target, code)) {
        if (fs::file_size(target, code) != size) {
            report_.Error(kExitBadSite, PathText(target) + " does not hold the bytes its name's "
                                                           "digest stands for: it was changed "
                                                           "after it was written");
            return false;
        }
    } else if (!AddName(file, target, &problem)) {
        report_.Error(kExitWriteFailed, problem);
        return false;
    }
    // The address keeps its form (relative or not, escaped or not): the digits go before the
    // extension of its last segment.
    const size_t segment = url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1;
    const size_t dot = url.rfind('.');
    const size_t at = dot == std::string::npos || dot < segment ? url.size() : dot;
    item->SetAttribute("url", url.substr(0, at) + "-" + sha256.substr(0, kNameDigestDigits) +
                                  url.substr(at));
    supersededFiles_.insert(file.lexically_normal().string());
    *renamed = true;
    return true;
}

bool Release::WriteCacheSnippet() {
    const fs::path path = options_.site / kCacheSnippetName;
    const std::string text = CacheSnippet(url_);
    std::string bytes;
    std::string error;
    if (ReadWholeFile(path, &bytes, &error) && bytes == text)
        return true;
    if (!WriteWholeFile(path, text, &error)) {
        report_.Error(kExitWriteFailed, error);
        return false;
    }
    return true;
}

void Release::RemoveSuperseded() {
    // Every file the new manifest names stays; the rest of the replaced base and launcher
    // step's files go, and the old names of the kept steps' lists and packages.
    XmlNode now;
    std::string bytes;
    std::string error;
    if (!ReadWholeFile(options_.site / kManifestName, &bytes, &error) ||
        !ParseXml(bytes, &now, &error))
        return;
    SiteAddresses site{options_.site, url_};
    std::set<std::string> kept;
    for (const XmlNode& element : now.children) {
        for (const XmlNode& part : element.children) {
            fs::path file;
            std::string problem;
            if (NameIsNoCase(part, "filedetails") &&
                site.Resolve(site.ItemAddress(part.AttributeOrEmpty("url")), &file, &problem))
                kept.insert(file.lexically_normal().string());
            if (NameIs(part, kFileIndexElement) &&
                site.Resolve(part.AttributeOrEmpty("url"), &file, &problem))
                kept.insert(file.lexically_normal().string());
            if (!NameIsNoCase(part, "files") ||
                !site.Resolve(part.AttributeOrEmpty("url"), &file, &problem))
                continue;
            kept.insert(file.lexically_normal().string());
            XmlNode list;
            std::string listBytes;
            if (!ReadWholeFile(file, &listBytes, &problem) || !ParseXml(listBytes, &list, &problem))
                continue;
            for (const XmlNode& item : list.children) {
                fs::path itemFile;
                if (NameIs(item, "item") &&
                    site.Resolve(site.ItemAddress(item.AttributeOrEmpty("url")), &itemFile,
                                 &problem))
                    kept.insert(itemFile.lexically_normal().string());
            }
        }
    }
    for (const std::string& file : supersededFiles_) {
        if (kept.count(file) != 0)
            continue;
        std::error_code code;
        fs::remove(file, code);
        fs::remove(SignatureFileOf(file), code);
    }
}

bool Release::LoadEarlierShared() {
    if (!haveOld_)
        return true;
    const fs::path path = options_.site / kLayoutsFolder / (oldVersion_ + ".shared");
    std::error_code code;
    if (!fs::exists(path, code)) {
        if (haveExisting_)
            report_.Warning("the site keeps no note of the records that share bytes at Version " +
                            Quoted(oldVersion_) + " (" + PathText(path) +
                            "): only the old directory's layout is guarded");
        return true;
    }
    std::string text;
    std::string error;
    if (!ReadWholeFile(path, &text, &error) ||
        !ParseSharedGroups(text, &earlierShared_, &error)) {
        report_.Error(kExitBadSite, PathText(path) + ": " + error);
        return false;
    }
    return true;
}

bool Release::WriteLaterShared() {
    const fs::path folder = options_.site / kLayoutsFolder;
    std::error_code code;
    fs::create_directories(folder, code);
    std::string error;
    if (code || !WriteWholeFile(folder / (version_ + ".shared"), SharedGroupsText(laterShared_),
                                &error)) {
        report_.Error(kExitWriteFailed,
                      code ? "cannot create " + PathText(folder) + ": " + code.message() : error);
        return false;
    }
    return true;
}

bool Release::LoadSigningKey() {
    std::error_code code;
    if (options_.signingKey.empty()) {
        // A launcher with the update key refuses the whole site once its manifest is unsigned.
        if (fs::exists(SignatureFileOf(options_.site / kManifestName), code)) {
            report_.Error(kExitBadInput, "the site is signed: give its key with --signing-key, or "
                                         "launchers with an update key refuse the new manifest");
            return false;
        }
        return CheckKeyOfShippedQdIni(std::string());
    }
    std::string publicKey;
    std::string error;
    if (!publish::LoadSigningKey(options_.signingKey, &signingKey_, &publicKey, &error)) {
        report_.Error(kExitBadInput, error);
        return false;
    }
    update_signature::PublicKey publicKeyBytes;
    if (!update_signature::ParsePublicKey(publicKey, &publicKeyBytes) ||
        !CheckKeyOfSite(publicKeyBytes) || !CheckKeyOfShippedQdIni(publicKey))
        return false;
    signing_ = true;
    publicKey_ = publicKey;
    report_.Note("signing with the key whose UpdatePublicKey is " + publicKey);
    return true;
}

bool Release::CheckKeyOfSite(const update_signature::PublicKey& publicKey) {
    // Players hold the key the site is signed with now: a site signed with another key is
    // refused by every one of them.
    const fs::path manifestPath = options_.site / kManifestName;
    std::error_code code;
    if (!fs::exists(SignatureFileOf(manifestPath), code))
        return true;
    std::string bytes;
    std::string problem;
    if (!ReadWholeFile(manifestPath, &bytes, &problem)) {
        report_.Error(kExitBadInput, problem);
        return false;
    }
    if (SignatureVerifies(manifestPath, bytes, publicKey, &problem))
        return true;
    const std::string text = "the site is signed with another key than --signing-key (" +
                             problem + "): players hold the site's key and would refuse every "
                             "release signed with this one";
    if (!options_.rotateKey) {
        report_.Error(kExitBadInput, text + " (--rotate-key once they all have the new key)");
        return false;
    }
    report_.Warning(text + "; --rotate-key: the players' qd.ini must already hold the new key");
    return true;
}

bool Release::CheckKeyOfShippedQdIni(const std::string& signingPublicKey) {
    const fs::path qdIni = options_.newDir / kQdIniName;
    std::error_code code;
    if (exclusions_.Excludes(kQdIniName, false) || !fs::is_regular_file(qdIni, code))
        return true;
    std::string text;
    std::string error;
    if (!ReadWholeFile(qdIni, &text, &error)) {
        report_.Error(kExitBadInput, error);
        return false;
    }
    std::string shipped;
    if (!IniValue(text, "Setup", "UpdatePublicKey", IniNames::IgnoringCase, &shipped))
        return true;
    update_signature::PublicKey shippedKey;
    const bool readable = update_signature::ParsePublicKey(shipped, &shippedKey);
    if (signingPublicKey.empty()) {
        report_.Error(kExitBadInput, PathText(qdIni) +
                                         " ships an UpdatePublicKey: players who receive it "
                                         "refuse this unsigned site (give --signing-key)");
        return false;
    }
    if (!readable) {
        report_.Error(kExitBadInput, PathText(qdIni) + " ships an UpdatePublicKey that is not 64 "
                                                       "hexadecimal digits: players who receive "
                                                       "it update nothing");
        return false;
    }
    if (update_signature::ToHex(shippedKey.data(), shippedKey.size()) == signingPublicKey)
        return true;
    const std::string problem = PathText(qdIni) + " ships UpdatePublicKey " +
                                update_signature::ToHex(shippedKey.data(), shippedKey.size()) +
                                ", not the signing key's " + signingPublicKey +
                                ": players who receive it refuse the site from then on";
    if (!options_.rotateKey) {
        report_.Error(kExitBadInput, problem + " (--rotate-key to ship the next key on purpose)");
        return false;
    }
    report_.Warning(problem + "; --rotate-key: sign with the new key once every player has it");
    return true;
}

bool Release::SignListsOf(const std::string& manifestText) {
    // Every list the new manifest names, old steps' lists too: a site signed for the first time
    // must not leave players at an older Version with a list they refuse. Each list's bytes stay;
    // its signature file is replaced in one rename.
    XmlNode now;
    std::string error;
    if (!ParseXml(manifestText, &now, &error)) {
        report_.Error(kExitWriteFailed, error);
        return false;
    }
    SiteAddresses site{options_.site, url_};
    std::set<std::string> lists;
    for (const XmlNode& element : now.children) {
        for (const XmlNode& part : element.children) {
            fs::path file;
            std::string problem;
            if ((NameIsNoCase(part, "files") || NameIs(part, kFileIndexElement)) &&
                site.Resolve(part.AttributeOrEmpty("url"), &file, &problem))
                lists.insert(file.lexically_normal().string());
        }
    }
    for (const std::string& list : lists) {
        // A list signed before keeps its signature file untouched: the same key gives the same
        // bytes, and the file's name promises them.
        std::string bytes;
        std::string problem;
        if (ReadWholeFile(list, &bytes, &problem) &&
            SignatureFileIsCurrent(list, bytes, signingKey_))
            continue;
        if (!SignFile(list, signingKey_, &error)) {
            report_.Error(kExitWriteFailed, error);
            return false;
        }
    }
    report_.Note("signed " + PathText(options_.site / kManifestName) + " and " +
                 std::to_string(lists.size()) + " package lists");
    return true;
}

} // namespace

void RunRelease(const ReleaseOptions& options, Report& report) {
    Release(options, report).Run();
}

} // namespace publish
