// publish check: reads an update site back as the launcher will, then plays the update.
//
// The checks run in this order, and the first error decides the exit code: the manifest and the
// package lists parse (kExitBadSite), the versions step up in the order the patch module compares
// them (kExitVersionOrder), every address names a file of the site (kExitBadSite), every item
// matches its MD5 digest and size (kExitDigest), no item name or ZIP entry leads out of the game
// directory (kExitUnsafeName), every package is a sound ZIP archive (kExitBadSite); with an update
// key, the manifest and lists carry signatures that verify, the manifest pins every list by size
// and SHA-256, and every item has a digest and a size (kExitSignature); last for each list and
// package, its name carries the digest of its bytes (kExitDigest), so that no name served can
// ever get other bytes. Only a site
// without errors is then played, as a fresh installation and from the old directory, and the
// results are compared with the new directory (kExitDiffers).
#include "tools/publish/check.h"

#include "rules/patch_rules.h"
#include "tools/publish/file_index.h"
#include "tools/publish/game_compare.h"
#include "tools/publish/game_roles.h"
#include "tools/publish/game_tree.h"
#include "tools/publish/launcher_simulation.h"
#include "tools/publish/progress.h"
#include "tools/publish/signing.h"
#include "tools/publish/site.h"
#include "tools/publish/text.h"
#include "tools/publish/xml_document.h"
#include "tools/publish/zip_package.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include <zlib.h>

namespace publish {
namespace {

// A version step of the manifest as the module walks it.
struct Step {
    // Points into manifest_.children, so a Step is valid only while manifest_ stays unchanged.
    // CheckSteps builds one per element child and passes it down by reference; it is set before
    // CheckStepContent dereferences it.
    const XmlNode* element = nullptr;
    std::string what; // for messages: "step 1.2", "the launcher step 3", "the base"
    // For the base this is the announced serverVersion_, since the code reads no version from
    // <base> itself. CheckList holds the list's own version attribute against it, so an empty
    // value here matches only a list whose attribute is empty too.
    std::string version; // the Version (LVersion) the step brings
    bool launcher = false;
    // Set only for a <base> that is the manifest's first child. It makes CheckStepContent look at
    // the first child alone, and makes CheckItem record packages in basePackages_.
    bool base = false;
};

// Holds the state of one check and is meant for one Run: the sets and maps start empty and are
// never reset. Problems go to report_ rather than to return values, and most checks carry on after
// an error, so that one run lists as many problems as it can. A step that cannot continue returns
// early and leaves the others to run.
class SiteCheck {
public:
    SiteCheck(const CheckOptions& options, Report& report) : options_(options), report_(report) {}

    void Run();

private:
    bool LoadManifest();
    void CheckSteps();
    void CheckVersionOrder(const std::vector<std::pair<std::string, const XmlNode*>>& versions);
    void CheckStepContent(const Step& step);
    // The list that files names, with its pin.
    void CheckList(const XmlNode& files, const Step& step);
    void CheckPin(const XmlNode& files, const std::string& bytes, const fs::path& file,
                  const Step& step);
    void CheckItem(const XmlNode& item, const Step& step);
    // A signed manifest's expiry: missing or past is an error, near a warning.
    void CheckExpiry();
    void CheckPackage(const fs::path& file, const std::string& name, const Step& step);
    // The base's file index: its pin and signature, each file's bytes, entry and blocks against
    // the base packages, and that it lists every file they ship.
    void CheckFileIndex(const XmlNode& pin);
    void CheckIndexedFile(const IndexedFile& indexed, const fs::path& package,
                          PackageReader& reader, size_t entry, const std::string& what);
    // Whether the served name of file, a list or package (what) holding bytes with the SHA-256
    // sha256, carries that digest.
    void CheckDigestName(const fs::path& file, const std::string& sha256, const std::string& what);
    void ReportUnreferencedFiles();
    void Simulate();
    bool SimulateFrom(const std::string& what, const fs::path& dir, const std::string& version,
                      const std::string& lversion);

    // Both references are kept, not copied, so the options and the report must outlive this
    // object. RunCheck ensures that by using a temporary within its own call.
    const CheckOptions& options_;
    Report& report_;
    // LoadManifest fills in the folder and the address. Both must be set before the first Resolve
    // or ItemAddress, which is why the steps are walked only after LoadManifest has succeeded.
    SiteAddresses site_;
    XmlNode manifest_;
    // Set at the start of CheckSteps from what the manifest announces. The base's version, the
    // file index's version, the order check and the simulation all read it later, so nothing may
    // use it before then.
    std::string serverVersion_;
    std::string serverLVersion_;
    // Holds paths as lexically_normal().string(). ReportUnreferencedFiles looks files up by the
    // same spelling, so whatever inserts here must normalise in the same way, or a file that is in
    // use gets a warning.
    std::set<std::string> referenced_; // site files that lists and items name
    // Normalised paths of packages already read. Several items may name one file, and unpacking it
    // again would only repeat the same errors at the cost of another full pass.
    std::set<std::string> checkedPackages_;
    std::set<std::string> checkedNames_;
    // The value is the normalised path. CheckItem fills the map while the base's content is
    // checked and CheckFileIndex reads it, so the content has to be checked before the index.
    std::map<std::string, std::string> basePackages_; // the base's package files by item name
    // Used for the old tree, the new tree and the played result alike. If one of them were scanned
    // with other patterns, excluded files would show up as differences.
    Exclusions exclusions_ = Exclusions::Defaults();
    GameTree oldTree_;
    GameTree newTree_;
    // True only after the directory was given and its scan succeeded, so code that sees it true
    // may use oldTree_. The same holds for haveNew_ and newTree_.
    bool haveOld_ = false;
    bool haveNew_ = false;
    // Becomes true once the given key has parsed. From then on a lacking signature, pin, digest or
    // size is an error, where without a key it is a warning or passes without a word.
    bool signed_ = false; // signatures are checked with key_
    update_signature::PublicKey key_ = {};
};

// Goes from the local directories to the manifest, then the steps, then leftover files, and plays
// the update last. CheckSteps must come before ReportUnreferencedFiles, because it collects the
// names that the latter compares with the folder.
void SiteCheck::Run() {
    // The patterns have to be complete before the first scan below, as the scans take exclusions_
    // as it stands at that moment.
    for (const std::string& pattern : options_.excludes)
        exclusions_.Add(pattern);
    if (!options_.oldDir.empty())
        haveOld_ = ScanGameTree(options_.oldDir, exclusions_, false, &oldTree_, report_);
    if (!options_.newDir.empty())
        haveNew_ = ScanGameTree(options_.newDir, exclusions_, false, &newTree_, report_);
    // A directory that cannot be scanned ends the run before the site is read, because CheckItem
    // and Simulate would otherwise work with an incomplete tree.
    if (report_.failed())
        return;
    if (!LoadManifest())
        return;
    CheckSteps();
    ReportUnreferencedFiles();
    if (report_.failed()) {
        if (haveNew_)
            report_.Note("the update is not played because of the errors above");
        return;
    }
    if (haveNew_)
        Simulate();
    else if (haveOld_)
        report_.Warning("--old without --new: nothing to compare the update's result with");
}

// Returns false when there is nothing to go on with: an unreadable manifest, a malformed key or
// XML that does not parse. A bad signature or a bad expiry is reported but still returns true, so
// the steps are checked as well and their errors appear in the same run.
bool SiteCheck::LoadManifest() {
    site_.dir = options_.site;
    const fs::path path = options_.site / kManifestName;
    std::string bytes;
    std::string error;
    if (!ReadWholeFile(path, &bytes, &error)) {
        report_.Error(kExitBadSite, error);
        return false;
    }
    if (!options_.publicKey.empty()) {
        if (!update_signature::ParsePublicKey(options_.publicKey, &key_)) {
            report_.Error(kExitBadInput, "--public-key is not 64 hexadecimal digits");
            return false;
        }
        signed_ = true;
        // The signature is checked over the raw bytes, and the same buffer is parsed below.
        // Reading the file a second time for the parser could let the two steps see different
        // contents.
        if (!SignatureVerifies(path, bytes, key_, &error))
            report_.Error(kExitSignature, "launchers with the update key refuse the manifest: " +
                                              error);
    }
    if (!ParseXml(bytes, &manifest_, &error)) {
        report_.Error(kExitBadSite, "the manifest " + PathText(path) + " does not parse: " + error);
        return false;
    }
    if (signed_)
        CheckExpiry();
    // An address given in the options wins over the one recorded in the manifest; with neither,
    // FolderAddress gets an empty string. The result is what site_ uses to map addresses to files.
    const std::string* recorded = manifest_.Attribute(kSiteAttribute);
    site_.url = FolderAddress(!options_.url.empty() ? options_.url
                              : recorded != nullptr ? *recorded
                                                    : "");
    // Both sides are compared in the form FolderAddress gives them, so a difference in spelling
    // that it evens out causes no warning. This is only a warning: the given address stays in use.
    if (!options_.url.empty() && recorded != nullptr && FolderAddress(*recorded) != site_.url)
        report_.Warning("the manifest was made for the address " + Quoted(*recorded) + ", not " +
                        Quoted(site_.url));
    return true;
}

// Walks the manifest's children in document order. Each step's content is checked at once, while
// the game versions are collected and compared after the loop, when the whole sequence is known.
void SiteCheck::CheckSteps() {
    // The versions the module announces after fetching the manifest.
    const AnnouncedVersions announced = ReadAnnouncedVersions(manifest_);
    // Has to be set before the loop, because a <base> takes serverVersion_ as its step version and
    // CheckFileIndex compares the index with it.
    serverVersion_ = announced.version;
    serverLVersion_ = announced.lversion;
    if (serverVersion_.empty())
        report_.Error(kExitBadSite, "the manifest announces no Version (no <patch> with "
                                    "<version value=...>): the launcher updates at every start");

    std::vector<std::pair<std::string, const XmlNode*>> versions;
    int launcherSteps = 0;
    // The loop runs by index because the position matters for <base>. The index also counts
    // children that are not elements: a <base> that is the first element but follows such a node
    // has i = 1 and gets the warning instead of being checked.
    for (size_t i = 0; i < manifest_.children.size(); ++i) {
        const XmlNode& child = manifest_.children[i];
        if (!child.IsElement())
            continue;
        Step step;
        step.element = &child;
        if (NameIs(child, "base")) {
            if (i != 0) {
                report_.Warning("<base> (line " + std::to_string(child.line) +
                                ") is not the manifest's first child: fresh installations "
                                "ignore it");
                continue;
            }
            step.base = true;
            step.what = "the base";
            step.version = serverVersion_;
            CheckStepContent(step);
            continue;
        }
        step.launcher = NameIsNoCase(child, "Launcherpatch");
        std::string version;
        // When a step holds several version elements the last one wins, and with none the version
        // stays empty. An empty version of a game step is left out of the order check, but the
        // step's content is still checked.
        for (const XmlNode& part : child.children) {
            if (NameIsNoCase(part, "version"))
                version = part.AttributeOrEmpty("value");
        }
        step.version = version;
        if (step.launcher) {
            // Launcher steps are counted but not added to versions. They advance the LVersion,
            // which is a sequence of its own, and mixing them in would make the order check
            // compare unrelated numbers.
            ++launcherSteps;
            step.what = "the launcher step " + Quoted(version);
        } else {
            if (!NameIsNoCase(child, "patch"))
                report_.Warning(child.Describe() + " is taken for a game step by the launcher");
            step.what = "the step " + Quoted(version);
            if (!version.empty())
                versions.emplace_back(version, &child);
        }
        CheckStepContent(step);
    }
    if (launcherSteps > 1)
        report_.Error(kExitBadSite,
                      std::to_string(launcherSteps) +
                          " launcher steps: the launcher fetches every one of them while its "
                          "LVersion is older, and replaces itself with the first");
    CheckVersionOrder(versions);
}

// Compares neighbours in document order and then the ends of the sequence: the last step against
// the announced Version, and the old game's versions against the announced ones. No sorting takes
// place, since the order in the manifest is itself what is being checked.
void SiteCheck::CheckVersionOrder(
    const std::vector<std::pair<std::string, const XmlNode*>>& versions) {
    // All order problems go through here, so --force turns each of them into a warning. The report
    // then does not count as failed on their account, and Run can still go on to play the update.
    const auto problem = [&](const std::string& text) {
        if (options_.force)
            report_.Warning(text);
        else
            report_.Error(kExitVersionOrder, text + " (--force accepts it)");
    };
    for (size_t i = 1; i < versions.size(); ++i) {
        const std::string& earlier = versions[i - 1].first;
        const std::string& later = versions[i].first;
        // Each version must be strictly less than the next, so a repeated version is reported too.
        // Compared as strings, 1.8 then 1.9 passes, but 1.9 then 1.10 does not: the texts agree up
        // to "1." and then '9' is greater than '1', which puts 1.10 before 1.9.
        if (!IsVersionLess(earlier, later))
            problem("the step " + Quoted(later) + " follows " + Quoted(earlier) +
                    ", but the launcher compares versions as plain strings and puts " +
                    Quoted(later) + (later == earlier ? " level with " : " before ") +
                    Quoted(earlier) + ": players at " + Quoted(earlier) + " never receive it");
    }
    if (!versions.empty() && versions.back().first != serverVersion_)
        problem("the manifest announces Version " + Quoted(serverVersion_) +
                " but its last step brings " + Quoted(versions.back().first));
    if (haveOld_) {
        std::string version = options_.oldVersion;
        std::string lversion = options_.oldLVersion;
        std::string error;
        // Versions given as options win, and the directory's version file is read only when one of
        // the two is lacking. A failed read is not reported here: the empty values just skip the
        // comparisons below. Simulate reports it if it still has no Version to start from.
        if ((version.empty() || lversion.empty()) && !options_.oldDir.empty()) {
            std::string readVersion;
            std::string readLVersion;
            if (ReadVersionIni(options_.oldDir, &readVersion, &readLVersion, &error)) {
                if (version.empty())
                    version = readVersion;
                if (lversion.empty())
                    lversion = readLVersion;
            }
        }
        // An equal version is no problem, as that game is already current. Only an old version
        // that neither equals the announced one nor sorts before it is reported.
        if (!version.empty() && version != serverVersion_ &&
            !IsVersionLess(version, serverVersion_))
            problem("the old game's Version " + Quoted(version) + " does not come before " +
                    Quoted(serverVersion_) + " in the launcher's order: no step is due for it");
        if (!lversion.empty() && !serverLVersion_.empty() && lversion != serverLVersion_ &&
            !IsVersionLess(lversion, serverLVersion_))
            problem("the old game's LVersion " + Quoted(lversion) + " does not come before " +
                    Quoted(serverLVersion_) + ": the launcher step is not due for it");
    }
}

// Chooses the element that describes the step's files. The base and the ordinary steps follow
// different rules: for the base the first child decides, for other steps the element names do,
// wherever they stand among the children.
void SiteCheck::CheckStepContent(const Step& step) {
    const XmlNode& element = *step.element;
    if (step.base) {
        if (element.children.empty()) {
            report_.Error(kExitBadSite, "<base> is empty: the fresh installation fails");
            return;
        }
        // front() needs at least one child, which the check above ensures. A <files> or
        // <filedetails> further back does not count for the base, so the order of its children
        // matters.
        const XmlNode& content = element.children.front();
        if (NameIs(content, "files"))
            CheckList(content, step);
        else if (NameIsNoCase(content, "filedetails"))
            CheckItem(content, step);
        else
            report_.Error(kExitBadSite, "the first child of <base> is " + content.Describe() +
                                            ", not <files> or <filedetails>");
        // Runs after the content check because CheckFileIndex looks packages up in basePackages_,
        // which that check fills. In the other order each indexed file would be reported as lying
        // outside the base's packages.
        for (const XmlNode& part : element.children) {
            if (NameIs(part, kFileIndexElement))
                CheckFileIndex(part);
        }
        return;
    }
    const XmlNode* files = nullptr;
    const XmlNode* details = nullptr;
    // If an element occurs more than once, the last one is kept. With both kinds present
    // <filedetails> is checked and <files> is ignored; with neither, the step passes without any
    // file.
    for (const XmlNode& part : element.children) {
        if (NameIsNoCase(part, "files"))
            files = &part;
        else if (NameIsNoCase(part, "filedetails"))
            details = &part;
    }
    if (details != nullptr)
        CheckItem(*details, step);
    else if (files != nullptr)
        CheckList(*files, step);
}

// Nothing more can be said about a list whose address, file or XML is unusable, so those errors
// return. Later problems with version, signature, pin or items are independent of each other and
// are all reported.
void SiteCheck::CheckList(const XmlNode& files, const Step& step) {
    const std::string url = files.AttributeOrEmpty("url");
    if (url.empty())
        return; // a step that only announces its version
    if (!IsAbsoluteAddress(url)) {
        report_.Error(kExitBadSite, step.what + ": the package list address " + Quoted(url) +
                                        " is not absolute (the module fetches it as written)");
        return;
    }
    fs::path file;
    std::string problem;
    if (!site_.Resolve(url, &file, &problem)) {
        report_.Error(kExitBadSite, step.what + ": " + problem);
        return;
    }
    // Recorded before the file is read, so that a list which does not parse is not also reported
    // as a file that nothing names.
    referenced_.insert(file.lexically_normal().string());
    std::string bytes;
    XmlNode list;
    if (!ReadWholeFile(file, &bytes, &problem) || !ParseXml(bytes, &list, &problem)) {
        report_.Error(kExitBadSite, step.what + ": the package list " + PathText(file) +
                                        " does not parse: " + problem);
        return;
    }
    // A list without a version is an error only with a key, but a version that differs from the
    // step's is an error in both cases. For the base the step's version is the announced one.
    const std::string* listVersion = list.Attribute(update_signature::kListVersionAttribute);
    if (listVersion == nullptr && signed_)
        report_.Error(kExitSignature, step.what + ": the package list " + PathText(file) +
                                          " names no step version: launchers with the update "
                                          "key refuse it");
    if (listVersion != nullptr && *listVersion != step.version)
        report_.Error(kExitBadSite, step.what + ": the package list " + PathText(file) +
                                        " belongs to Version " + Quoted(*listVersion) +
                                        ": launchers with the update key refuse it");
    if (signed_ && !SignatureVerifies(file, bytes, key_, &problem))
        report_.Error(kExitSignature,
                      step.what + ": launchers with the update key refuse the list: " + problem);
    CheckPin(files, bytes, file, step);
    // Items are checked even when the pin or the signature has failed, so one run shows the state
    // of the packages too. Children other than <item> are errors here, while CheckSteps passes
    // over nodes that are not elements.
    for (const XmlNode& child : list.children) {
        if (NameIs(child, "item"))
            CheckItem(child, step);
        else
            report_.Error(kExitBadSite, step.what + ": the package list " + PathText(file) +
                                            " holds " + child.Describe() +
                                            ": the launcher shows 更新版本发生错误 for it");
    }
    CheckDigestName(file, PinSha256(bytes), step.what + ": the package list");
}

void SiteCheck::CheckExpiry() {
    const std::string* text = manifest_.Attribute(update_signature::kExpiresAttribute);
    int64_t expires = 0;
    // Absent and malformed are treated alike. The return matters because expires would otherwise
    // be compared while it still holds no time from the manifest.
    if (text == nullptr || !update_signature::ParseUtcTime(*text, &expires)) {
        report_.Error(kExitSignature,
                      "the manifest has no valid \"" +
                          std::string(update_signature::kExpiresAttribute) +
                          "\" (YYYY-MM-DDTHH:MM:SSZ): launchers with the update key refuse it; "
                          "sign it again with publish sign");
        return;
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (patch_rules::IsExpired(expires, now, 0)) {
        report_.Error(kExitSignature, "the manifest expired at " + *text +
                                          ": launchers with the update key refuse it; sign it "
                                          "again with publish sign");
    } else if (expires - now < int64_t{kExpiryWarningDays} * 86400) {
        // The limit is counted in seconds, in 64-bit arithmetic: a limit of 14 days, for instance,
        // would be 14 * 86400 = 1,209,600. The comparison is strict, so a manifest with exactly
        // the limit left gets the note below and not this warning.
        report_.Warning("the manifest expires at " + *text + ", in less than " +
                        std::to_string(kExpiryWarningDays) +
                        " days: sign it again with publish sign before then, or launchers with "
                        "the update key refuse the site");
    } else {
        report_.Note("the signed manifest is valid until " + *text);
    }
}

// Tells three cases apart. With neither attribute the list is unpinned, which is an error only
// with a key. With one attribute, or a malformed one, the pin is unusable and always an error.
// With a well-formed pin the bytes are compared, and the exit code depends on whether signatures
// are checked.
void SiteCheck::CheckPin(const XmlNode& files, const std::string& bytes, const fs::path& file,
                         const Step& step) {
    const std::string* size = files.Attribute(update_signature::kListSizeAttribute);
    const std::string* sha256 = files.Attribute(update_signature::kSha256Attribute);
    const std::string what = step.what + ": the package list " + PathText(file);
    if (size == nullptr && sha256 == nullptr) {
        if (signed_)
            report_.Error(kExitSignature, what + " is not pinned by the manifest (\"" +
                                              update_signature::kListSizeAttribute + "\" and \"" +
                                              update_signature::kSha256Attribute +
                                              "\" on <files>): launchers with the update key "
                                              "refuse it");
        return;
    }
    // Filled only to find out whether the attribute is a decimal number. The comparison below uses
    // the attribute's text against PinSize, so the number itself is not read again.
    uint64_t pinnedSize = 0;
    if (size == nullptr || sha256 == nullptr ||
        !update_signature::ParseDecimal64(*size, &pinnedSize) ||
        !update_signature::IsSha256Hex(*sha256)) {
        report_.Error(kExitBadSite, what + ": the manifest's pin is not a size and a SHA-256 "
                                           "digest: launchers refuse the list");
        return;
    }
    if (*size != PinSize(bytes) || !EqualsIgnoringAsciiCase(*sha256, PinSha256(bytes)))
        report_.Error(signed_ ? kExitSignature : kExitDigest,
                      what + " holds " + PinSize(bytes) + " bytes with SHA-256 " +
                          PinSha256(bytes) + ", but the manifest pins " + *size + " bytes with " +
                          *sha256 + ": launchers refuse it (publish sign version.xml pins the "
                                    "lists again)");
}

// An item without a name or address, with a path outside the game directory, or with an address
// that names no file ends its check at once. After that the size, digests, folder, package content
// and served name are all checked, whatever the earlier ones gave.
void SiteCheck::CheckItem(const XmlNode& item, const Step& step) {
    const std::string name = item.AttributeOrEmpty("name");
    const std::string url = item.AttributeOrEmpty("url");
    const std::string local = item.AttributeOrEmpty("local");
    const std::string what = step.what + ", item " + Quoted(name);
    if (name.empty() || url.empty()) {
        report_.Error(kExitBadSite,
                      step.what + ": " + item.Describe() + " lacks \"name\" or \"url\"");
        return;
    }
    // Both parts are tested before they are joined into the download path further down, as either
    // of them could lead out by itself. The same patch_rules function is applied to the paths of
    // the file index.
    if (!patch_rules::IsConfinedRelativePath(Wide(name)) ||
        !patch_rules::IsConfinedRelativePath(Wide(local))) {
        report_.Error(kExitUnsafeName,
                      what + " (local " + Quoted(local) + ") leads out of the game directory");
        return;
    }
    fs::path file;
    std::string problem;
    if (!site_.Resolve(site_.ItemAddress(url), &file, &problem)) {
        report_.Error(kExitBadSite, what + ": " + problem);
        return;
    }
    referenced_.insert(file.lexically_normal().string());

    std::error_code code;
    const uint64_t size = fs::file_size(file, code);
    // The size is compared as text, not as a number: for a file of 1024 bytes "1024" matches,
    // while "01024" is reported as a mismatch.
    const std::string* sizeText = item.Attribute("size");
    if (sizeText == nullptr && signed_)
        report_.Error(kExitSignature, what + " has no \"size\": launchers with the update key "
                                             "refuse it");
    else if (sizeText == nullptr)
        report_.Warning(what + " has no \"size\"");
    else if (*sizeText != std::to_string(size))
        report_.Error(kExitDigest, what + ": \"size\" " + Quoted(*sizeText) + " but " +
                                       PathText(file) + " holds " + std::to_string(size) +
                                       " bytes");
    const std::string* hash = item.Attribute("hash");
    const std::string* sha256 = item.Attribute(update_signature::kSha256Attribute);
    if ((sha256 == nullptr || sha256->empty()) && signed_)
        report_.Error(kExitSignature, what + " has no \"" +
                                          std::string(update_signature::kSha256Attribute) +
                                          "\": launchers with the update key refuse it");
    // An empty "hash" counts as none. Without a key that is only a warning, and the comparison
    // further down is skipped, since there would be nothing to compare with.
    const bool hashed = hash != nullptr && !hash->empty();
    if (!hashed && signed_)
        report_.Error(kExitSignature, what + " has no \"hash\": launchers with the update key "
                                             "refuse it");
    else if (!hashed)
        report_.Warning(what + " has no \"hash\": the launcher installs it unverified");
    // One read gives both digests; the served name is held to the SHA-256 too.
    std::string actual;
    std::string actualSha256;
    bool read = false;
    {
        // The inner block ends the Progress object as soon as hashing is over, before the results
        // are reported below.
        Progress progress("hashing " + name, size, report_.quiet());
        read = Md5OfFile(file, &actual, &problem, &progress, &actualSha256);
    }
    if (!read)
        report_.Error(kExitBadSite, problem);
    if (read && hashed && !EqualsIgnoringAsciiCase(actual, *hash))
        report_.Error(kExitDigest, what + ": the MD5 digest of " + PathText(file) + " is " +
                                       actual + ", the item says " + *hash +
                                       " (the launcher stops with "
                                       "更新资源包校验出错，请重新下载客户端安装包)");
    // A SHA-256 digest is compared whenever the item has one, even without a key. Only its absence
    // depends on the key.
    if (read && sha256 != nullptr && !sha256->empty() &&
        !EqualsIgnoringAsciiCase(actualSha256, *sha256))
        report_.Error(kExitDigest, what + ": the SHA-256 digest of " + PathText(file) + " is " +
                                       actualSha256 + ", the item says " + *sha256);

    // Where the package is downloaded: a ".upd" package's folder is removed after it is
    // installed, with everything in it.
    const std::string target = local.empty() ? name : local + "/" + name;
    // Drops the file name and joins the rest to get the download folder. With local "a/b" and name
    // "x.upd" the target is "a/b/x.upd" and the folder "a/b"; with no local and the name
    // "sub/x.upd" it is "sub". The folder is empty when the file lands in the game directory
    // itself.
    std::vector<std::string> segments = PathSegments(target);
    segments.pop_back();
    std::string folder;
    for (const std::string& segment : segments)
        folder += (folder.empty() ? "" : "/") + segment;
    const bool update = EndsWith(name, ".upd");
    const bool tree = EndsWith(name, ".tre");
    if (update || tree) {
        // The first matching case is reported. The game directory itself and a folder that belongs
        // to the old or new game are errors, because of what the launcher leaves behind or removes
        // there. Another folder than the usual one is only a warning.
        if (folder.empty())
            report_.Error(kExitBadSite, what +
                                            " is downloaded into the game directory itself: "
                                            "its unpacked files would stay there (give it "
                                            "local=\"" +
                                            std::string(kDownloadFolder) + "\")");
        else if ((haveNew_ && newTree_.Find(folder) != nullptr) ||
                 (haveOld_ && oldTree_.Find(folder) != nullptr))
            report_.Error(kExitBadSite, what + " is downloaded into the game's folder " +
                                            Quoted(folder) +
                                            ", which the launcher removes after installing it");
        else if (FileKey(folder) != kDownloadFolder)
            report_.Warning(what + " is downloaded into " + Quoted(folder) +
                            (tree ? ", which stays in the game directory"
                                  : ", not into the folder the launcher clears at each start"));
        CheckPackage(file, name, step);
        // Recorded even when CheckPackage found errors or skipped a file it had already read, so
        // the index check can still tie its files to this package. An item name that occurs twice
        // keeps the later path.
        if (step.base)
            basePackages_[name] = file.lexically_normal().string();
    } else if (EndsWith(AsciiLower(name), ".upd") || EndsWith(AsciiLower(name), ".tre")) {
        // The suffix test above is case-sensitive on purpose of matching the launcher: a name
        // ending in ".UPD" reaches this branch, so its content is not checked as a package either.
        report_.Warning(what + ": the launcher recognises packages by \".upd\" and \".tre\" in "
                               "lower case only: this file is downloaded and not installed");
    }
    // Without a completed read there is no digest to compare the name with, and the read error has
    // been reported already.
    if (read)
        CheckDigestName(file, actualSha256, what);
}

// Works from the outside in: address, bytes, pin, signature, then the parsed content. Each of
// these returns on failure, so an index is parsed only when its bytes are the ones the manifest
// pins. After that, each file is matched with a package entry, and entries left unmatched are
// reported.
void SiteCheck::CheckFileIndex(const XmlNode& pin) {
    const std::string url = pin.AttributeOrEmpty("url");
    fs::path file;
    std::string problem;
    if (url.empty() || !site_.Resolve(url, &file, &problem)) {
        report_.Error(kExitBadSite, "the base's file index " + Quoted(url) + ": " +
                                        (url.empty() ? std::string("no address") : problem));
        return;
    }
    referenced_.insert(file.lexically_normal().string());
    const std::string what = "the base's file index " + PathText(file);
    std::string bytes;
    if (!ReadWholeFile(file, &bytes, &problem)) {
        report_.Error(kExitBadSite, what + ": " + problem);
        return;
    }
    // Pinned and signed as the lists are: only the manifest says which index is this release's.
    const std::string* size = pin.Attribute(update_signature::kListSizeAttribute);
    const std::string* sha256 = pin.Attribute(update_signature::kSha256Attribute);
    uint64_t pinnedSize = 0;
    // Stricter than CheckPin for the lists: an index without a pin is an error without a key too,
    // and only the exit code changes with the key.
    if (size == nullptr || sha256 == nullptr ||
        !update_signature::ParseDecimal64(*size, &pinnedSize) ||
        !update_signature::IsSha256Hex(*sha256)) {
        report_.Error(signed_ ? kExitSignature : kExitBadSite,
                      what + " is not pinned by a size and a SHA-256 digest on <" +
                          kFileIndexElement + ">: a repair cannot trust it");
        return;
    }
    if (*size != PinSize(bytes) || !EqualsIgnoringAsciiCase(*sha256, PinSha256(bytes))) {
        report_.Error(signed_ ? kExitSignature : kExitDigest,
                      what + " holds " + PinSize(bytes) + " bytes with SHA-256 " +
                          PinSha256(bytes) + ", but the manifest pins " + *size + " bytes with " +
                          *sha256 + ": a repair refuses it");
        return;
    }
    if (signed_ && !SignatureVerifies(file, bytes, key_, &problem)) {
        report_.Error(kExitSignature, what + ": a repair with the update key refuses it: " +
                                          problem);
        return;
    }
    CheckDigestName(file, PinSha256(bytes), what);
    std::string version;
    std::vector<IndexedFile> files;
    if (!ParseFileIndex(bytes, &version, &files, &problem)) {
        report_.Error(kExitBadSite, what + " does not parse: " + problem);
        return;
    }
    // A wrong version is reported without a return, so the files are still compared with the
    // packages and the run shows whether the content is wrong as well.
    if (version != serverVersion_)
        report_.Error(kExitBadSite, what + " belongs to Version " + Quoted(version) +
                                        ", the manifest announces " + Quoted(serverVersion_));

    // Each package is opened once; every file it ships but the left-out ones must be listed.
    std::map<std::string, std::unique_ptr<PackageReader>> readers;
    // Starts with the entries that ought to be listed and loses one for each indexed file that
    // matches. What is left after the loop is what the index fails to list.
    std::map<std::string, std::map<std::string, size_t>> unlisted; // by package file, entry
    for (const auto& [name, packageFile] : basePackages_) {
        auto reader = std::make_unique<PackageReader>();
        if (!reader->Open(packageFile, &problem))
            continue; // CheckPackage reported it
        for (size_t i = 0; i < reader->entries().size(); ++i) {
            const PackageEntry& entry = reader->entries()[i];
            // Entries skipped here cannot be matched later either: an index that lists "del.lst"
            // gets the error that the package has no such entry.
            if (!entry.directory && entry.storedName != "del.lst" &&
                !IsLeftOutOfFileIndex(entry.storedName))
                unlisted[packageFile][entry.storedName] = i;
        }
        // Keyed by the normalised path, as unlisted is. A package that did not open is in neither
        // map, which is how the loop below knows to pass over its files.
        readers[packageFile] = std::move(reader);
    }
    std::set<std::string> paths;
    for (const IndexedFile& indexed : files) {
        const std::string fileWhat = what + ", file " + Quoted(indexed.path);
        if (!patch_rules::IsConfinedRelativePath(Wide(indexed.path))) {
            report_.Error(kExitUnsafeName, fileWhat + " leads out of the game directory");
            continue;
        }
        // The key from FileKey is stored, not the path as written, so two spellings with the same
        // key count as one file listed twice.
        if (!paths.insert(FileKey(indexed.path)).second) {
            report_.Error(kExitBadSite, fileWhat + " is listed twice");
            continue;
        }
        if (IsLeftOutOfFileIndex(indexed.path))
            report_.Error(kExitBadSite, fileWhat + " is one the launcher or the game write "
                                                   "themselves: a repair would overwrite it");
        fs::path package;
        // The package name and the address must both point to the same base package. Looking at
        // the name alone would accept an index whose address leads to another file of the site.
        const auto base = basePackages_.find(indexed.package);
        if (!site_.Resolve(site_.ItemAddress(indexed.url), &package, &problem) ||
            base == basePackages_.end() || package.lexically_normal().string() != base->second) {
            report_.Error(kExitBadSite, fileWhat + " lies in " + Quoted(indexed.url) + " (" +
                                            Quoted(indexed.package) +
                                            "), not in a package of the base");
            continue;
        }
        const auto reader = readers.find(base->second);
        if (reader == readers.end())
            continue;
        // For a package that opened but has no entry that needs listing, this creates an empty
        // map. The lookup then fails and the file is reported as having no entry.
        auto& entries = unlisted[base->second];
        const auto entry = entries.find(indexed.entry);
        if (entry == entries.end()) {
            report_.Error(kExitBadSite, fileWhat + ": the package " + Quoted(indexed.package) +
                                            " has no entry " + Quoted(indexed.entry));
            continue;
        }
        // The index is copied out first because erase invalidates the iterator. Erasing also means
        // that an entry can be claimed once: a second indexed file that names it is reported as
        // having no entry.
        const size_t index = entry->second;
        entries.erase(entry);
        CheckIndexedFile(indexed, package, *reader->second, index, fileWhat);
    }
    // Files rejected by an early continue above did not claim their entry, so such an entry may
    // appear here in addition to the first error.
    for (const auto& [packageFile, entries] : unlisted) {
        for (const auto& [name, index] : entries)
            report_.Error(kExitBadSite, what + " does not list " + Quoted(name) + " of " +
                                            PathText(packageFile) + ": a repair would miss it");
    }
}

// Compares one indexed file with its package entry in three stages: where the entry lies, what it
// unpacks to, and whether each block can be inflated alone. A failed stage ends the check, since
// the next one relies on its numbers.
void SiteCheck::CheckIndexedFile(const IndexedFile& indexed, const fs::path& package,
                                 PackageReader& reader, size_t entry, const std::string& what) {
    EntryLocation location;
    std::string problem;
    if (!reader.Locate(entry, &location, &problem)) {
        report_.Error(kExitBadSite, what + ": " + problem);
        return;
    }
    // Reports the mismatch itself and returns true for it. Chained with || below, the calls stop
    // at the first field that differs, so a shifted entry gives one error and not four.
    const auto differs = [&](const char* field, uint64_t listed, uint64_t actual) {
        if (listed == actual)
            return false;
        report_.Error(kExitBadSite, what + ": the index gives " + field + " " +
                                        std::to_string(listed) + ", the entry in " +
                                        PathText(package) + " has " + std::to_string(actual));
        return true;
    };
    if (differs("the local header at", indexed.location.localHeader, location.localHeader) ||
        differs("the data at", indexed.location.data, location.data) ||
        differs("the deflated size", indexed.location.compressedSize, location.compressedSize) ||
        differs("the method", indexed.location.method, location.method))
        return;
    update_signature::Sha256 sha256;
    uint64_t total = 0;
    if (!reader.Stream(
            entry,
            [&](const char* bytes, size_t count, std::string*) {
                sha256.Add(bytes, count);
                total += count;
                return true;
            },
            &problem)) {
        report_.Error(kExitBadSite, what + ": " + problem);
        return;
    }
    const std::string actual = sha256.FinishHex();
    // The digests are compared exactly, unlike those of the items and pins, where case is ignored.
    // The index must therefore spell them as FinishHex does.
    if (total != indexed.size || actual != indexed.sha256) {
        report_.Error(kExitDigest, what + ": the index gives " + std::to_string(indexed.size) +
                                       " bytes with SHA-256 " + indexed.sha256 +
                                       ", the release ships " + std::to_string(total) +
                                       " bytes with " + actual);
        return;
    }
    // Blocks are optional. A file without them has already been compared in full, so nothing is
    // left to check.
    if (indexed.blocks.empty())
        return;
    if (location.method != Z_DEFLATED) {
        report_.Error(kExitBadSite, what + " has blocks, but its entry is not deflated");
        return;
    }
    // The blocks follow each other over the whole file and its deflated bytes; each inflates by
    // itself, from its first byte, with a fresh inflater.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(package.c_str(), "rb"), std::fclose);
    if (!file) {
        report_.Error(kExitBadSite, "cannot read " + PathText(package));
        return;
    }
    // Running totals of the blocks passed so far, one in unpacked bytes and one in deflated bytes.
    // The next block has to begin at exactly these two positions.
    uint64_t offset = 0;
    uint64_t compressedOffset = 0;
    std::vector<unsigned char> in(kPackagePieceSize);
    std::vector<unsigned char> out(kPackagePieceSize);
    for (size_t b = 0; b < indexed.blocks.size(); ++b) {
        const DeflateBlock& block = indexed.blocks[b];
        const std::string blockWhat = what + ", block " + std::to_string(b);
        const bool last = b + 1 == indexed.blocks.size();
        // For a file of 100,000 bytes deflated to 40,000, blocks of 65,536 (26,000 deflated) and
        // 34,464 (14,000 deflated) pass: the second starts at 65,536 and 26,000, and the ends add
        // up. Lengths are compared with what remains, not added first, so a huge length cannot
        // wrap around. The totals never exceed the sizes, which keeps the subtractions from going
        // below zero.
        if (block.offset != offset || block.compressedOffset != compressedOffset ||
            block.length == 0 || block.length > indexed.size - offset ||
            block.compressedLength > location.compressedSize - compressedOffset ||
            (last && (offset + block.length != indexed.size ||
                      compressedOffset + block.compressedLength != location.compressedSize))) {
            report_.Error(kExitBadSite, blockWhat + " does not follow the block before it over "
                                                    "the file and its deflated bytes");
            return;
        }
        offset += block.length;
        compressedOffset += block.compressedLength;
        z_stream stream = {};
        // Negative window bits select raw deflate data, which is how ZIP stores it, with no zlib
        // header or checksum. A new inflater has no earlier output to refer to, so a block that
        // reaches back into the one before it fails here, as it should.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            report_.Error(kExitInternal, blockWhat + ": cannot start an inflater");
            return;
        }
        // Releases the inflater on each way out of the loop body, the early returns included. It
        // is created only after inflateInit2 has succeeded.
        std::unique_ptr<z_stream, int (*)(z_stream*)> inflating(&stream, inflateEnd);
        // Block offsets count from the start of the entry's data, not of the package: with data at
        // 1,000 and a compressedOffset of 26,000 the block begins at byte 27,000.
        if (fseeko(file.get(), static_cast<off_t>(location.data + block.compressedOffset),
                   SEEK_SET) != 0) {
            report_.Error(kExitBadSite, "cannot read " + PathText(package));
            return;
        }
        update_signature::Sha256 blockSha256;
        uint64_t produced = 0;
        bool ended = false;
        bool broken = false;
        // Reads at most what is left of this block, so no byte of the next block reaches the
        // inflater. Otherwise a block with too short a length could still produce the expected
        // bytes.
        for (uint64_t left = block.compressedLength; left > 0 && !broken && !ended;) {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(in.size(), left));
            if (std::fread(in.data(), 1, count, file.get()) != count) {
                broken = true;
                break;
            }
            left -= count;
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(count);
            // One piece of input may inflate to more than the output buffer holds. A full buffer
            // therefore means another round even when the input is used up, as the inflater may
            // still hold output.
            do {
                stream.next_out = out.data();
                stream.avail_out = static_cast<uInt>(out.size());
                const int result = inflate(&stream, Z_NO_FLUSH);
                // With no input left this result only says that nothing was pending, for instance
                // after the output had filled the buffer exactly. It ends this piece without
                // marking the block as broken.
                if (result == Z_BUF_ERROR && stream.avail_in == 0)
                    break;
                if (result != Z_OK && result != Z_STREAM_END) {
                    broken = true;
                    break;
                }
                ended = result == Z_STREAM_END;
                const size_t bytes = out.size() - stream.avail_out;
                blockSha256.Add(out.data(), bytes);
                produced += bytes;
            } while (!ended && (stream.avail_in > 0 || stream.avail_out == 0));
            // Input that remains after the end of the deflate stream does not belong to the file,
            // so the block's length is wrong even if its output is right.
            if (ended && (stream.avail_in > 0 || left > 0))
                broken = true; // the stream ends inside the block
        }
        // The deflate stream must end in the last block and in no earlier one, hence the
        // comparison of ended with last. An earlier block simply runs out of input, and its output
        // must still have the full length by then.
        if (broken || ended != last || produced != block.length) {
            report_.Error(kExitBadSite, blockWhat + " does not inflate by itself to " +
                                            std::to_string(block.length) + " bytes");
            return;
        }
        const std::string blockDigest = blockSha256.FinishHex();
        if (blockDigest != block.sha256) {
            report_.Error(kExitDigest, blockWhat + " inflates to bytes with SHA-256 " + blockDigest +
                                           ", the index gives " + block.sha256);
            return;
        }
    }
}

void SiteCheck::CheckDigestName(const fs::path& file, const std::string& sha256,
                                const std::string& what) {
    // A list or package named by several steps has its name judged once, and the message carries
    // the text of the first caller.
    if (!checkedNames_.insert(file.lexically_normal().string()).second)
        return;
    const std::string name = file.filename().string();
    if (NameCarriesDigest(name, sha256))
        return;
    DigestNameParts parts;
    // Separates a name with no digest at all from one that carries a different digest. The first
    // was never named that way, so the message suggests a name; the second suggests that the bytes
    // or the name changed later.
    if (!SplitDigestName(name, &parts))
        report_.Error(kExitDigest,
                      what + " is served as " + PathText(file) +
                          ", a name without the digest of its bytes: it could get other bytes, "
                          "which caches and players in the middle of an update would mix with "
                          "these (publish release names the steps it keeps by their digests; "
                          "this one would be " +
                          Quoted(DigestName(PlainStem(name), ExtensionOf(name), sha256)) + ")");
    else
        report_.Error(kExitDigest,
                      what + " is served as " + PathText(file) + ", a name for the digest " +
                          parts.digits + ", but its bytes' SHA-256 is " + sha256 +
                          ": the file was changed or renamed after it was written, and caches "
                          "may hold the bytes the name stands for");
}

// Opens the archive, checks each entry's name, unpacks each file entry to test it, and finally
// looks for the updater. An entry with a bad name is reported and skipped, so its data is not
// tested and it does not count as the updater.
void SiteCheck::CheckPackage(const fs::path& file, const std::string& name, const Step& step) {
    // A package shared by several steps is judged with the first of them, so the updater warnings
    // at the end reflect that step's kind.
    if (!checkedPackages_.insert(file.lexically_normal().string()).second)
        return;
    const std::string what = step.what + ", package " + Quoted(name);
    PackageReader reader;
    std::string problem;
    if (!reader.Open(file, &problem)) {
        report_.Error(kExitBadSite, what + ": " + problem);
        return;
    }
    uint64_t total = 0;
    for (const PackageEntry& entry : reader.entries())
        total += entry.size;
    Progress progress("reading " + name, total, report_.quiet());
    std::map<std::string, std::string> keys;
    bool updater = false;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const PackageEntry& entry = reader.entries()[i];
        const std::string entryWhat = what + ", entry " + Quoted(entry.storedName);
        if (!entry.utf8) {
            report_.Error(kExitUnsafeName, entryWhat + ": the name is not UTF-8, the launcher "
                                                       "writes it under another name");
            continue;
        }
        // The two names differ when the launcher's naming rule has to alter the stored name. The
        // package is refused instead of accepting the altered name, since the file would land
        // somewhere other than its author wrote.
        if (entry.safeName != entry.name) {
            report_.Error(kExitUnsafeName,
                          entryWhat +
                              " leads out of the game directory: the launcher writes it "
                              "as " +
                              Quoted(EncodeUtf8(entry.safeName)));
            continue;
        }
        std::string relative = EncodeUtf8(entry.safeName);
        for (char& c : relative) {
            if (c == '\\')
                c = '/';
        }
        std::string trimmed;
        for (const std::string& segment : PathSegments(relative))
            trimmed += (trimmed.empty() ? "" : "/") + segment;
        const std::string problemText = NameProblem(trimmed);
        // An empty name is accepted for a directory entry, which then creates nothing of its own;
        // a file needs a name to be written under.
        if (trimmed.empty() && !entry.directory) {
            report_.Error(kExitUnsafeName, entryWhat + " has no file name");
            continue;
        }
        if (!trimmed.empty() && !problemText.empty()) {
            report_.Error(kExitUnsafeName, entryWhat + ": " + problemText);
            continue;
        }
        if (entry.encrypted) {
            report_.Error(kExitBadSite, entryWhat + " is encrypted: the launcher cannot unpack it");
            continue;
        }
        // The map keeps the stored name of the first entry with this key, so the warning can show
        // both spellings. A repeated directory entry is normal and passes.
        const auto inserted = keys.emplace(FileKey(trimmed), entry.storedName);
        if (!inserted.second && !entry.directory)
            report_.Warning(entryWhat + " and " + Quoted(inserted.first->second) +
                            " are one file on Windows");
        if (FileKey(trimmed) == kUpdaterName)
            updater = true;
        if (!entry.directory) {
            // Inflated piece by piece for its CRC-32 and size; an entry may pass 4 GiB.
            if (!reader.Stream(i, nullptr, &problem))
                report_.Error(kExitBadSite, what + ": " + problem);
            progress.Advance(entry.size);
        }
    }
    // The launcher's behaviour depends on whether the package brings the updater, not on the
    // step's kind. The two tests below therefore cover both mismatches, a launcher step without it
    // and a game step with it.
    if (step.launcher && !updater)
        report_.Warning(what + " brings no " + std::string(kUpdaterName) +
                        ": the launcher installs it like a game package");
    if (!step.launcher && updater)
        report_.Warning(what + " brings " + std::string(kUpdaterName) +
                        ": the launcher hands over to it and quits instead of installing");
}

void SiteCheck::ReportUnreferencedFiles() {
    std::error_code code;
    for (fs::recursive_directory_iterator it(options_.site, code);
         !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        if (!it->is_regular_file(code))
            continue;
        const fs::path path = it->path().lexically_normal();
        // The parent folder is compared, so only files directly in the layouts folder are passed
        // over; a file in a folder below it is still looked up.
        if (path == (options_.site / kManifestName).lexically_normal() ||
            path == (options_.site / kCacheSnippetName).lexically_normal() ||
            path.parent_path() == (options_.site / kLayoutsFolder).lexically_normal())
            continue;
        // A signature file belongs to the manifest or list beside it.
        const std::string text = path.string();
        const std::string suffix = update_signature::kSignatureSuffix;
        // The strict comparison needs at least one character before the suffix, so a file named
        // with the suffix alone is not taken for a signature.
        if (text.size() > suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            // Cutting off the suffix gives the file the signature belongs to. If that one is not
            // in use either, the signature is reported like other leftovers.
            const fs::path signedFile = text.substr(0, text.size() - suffix.size());
            if (signedFile == (options_.site / kManifestName).lexically_normal() ||
                referenced_.count(signedFile.string()) != 0)
                continue;
        }
        if (referenced_.count(text) == 0)
            report_.Warning(PathText(path) + " is not named by the manifest or a package list");
    }
}

// Plays the update in a temporary directory, first as a fresh installation and then from the old
// game if one was given. The two runs use separate folders, so neither sees the other's files, and
// the given directories serve only as sources.
void SiteCheck::Simulate() {
    fs::path work = options_.workDir;
    std::error_code code;
    if (work.empty())
        work = fs::temp_directory_path(code);
    std::string pattern = (work / "publish-check-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string.
    // Afterwards pattern holds the real path, which root is taken from.
    if (mkdtemp(&pattern[0]) == nullptr) {
        report_.Error(kExitWriteFailed, "cannot create a working directory in " + PathText(work));
        return;
    }
    const fs::path root = pattern;
    std::string error;

    // A fresh installation: the launcher's own files, Version 0.0 and the current LVersion.
    const fs::path fresh = root / "fresh";
    fs::create_directories(fresh, code);
    const LauncherFiles launcherFiles = [&] {
        LauncherFiles files;
        for (const std::string& name : options_.launcherFiles)
            files.Add(name);
        return files;
    }();
    // Puts only the launcher's own files in place. The rest of the new game has to come from the
    // site, or the comparison would find files that no package delivers.
    for (const auto& [key, entry] : newTree_.entries) {
        if (!entry.directory && launcherFiles.Contains(entry.path) &&
            !LinkOrCopy(newTree_.PathOf(entry), fresh / key, &error))
            report_.Error(kExitWriteFailed, error);
    }
    if (!report_.failed())
        SimulateFrom("a fresh installation", fresh, "0.0", serverLVersion_);

    if (haveOld_) {
        std::string version = options_.oldVersion;
        std::string lversion = options_.oldLVersion;
        std::string readVersion;
        std::string readLVersion;
        // The version file is needed only when an option leaves a gap, and a failed read is fatal
        // only when the Version is the gap. Without an LVersion the run goes on with whatever was
        // read, possibly nothing.
        if ((version.empty() || lversion.empty()) &&
            !ReadVersionIni(options_.oldDir, &readVersion, &readLVersion, &error)) {
            if (version.empty()) {
                report_.Error(kExitBadInput, error + " (or give --old-version)");
                return;
            }
        }
        if (version.empty())
            version = readVersion;
        if (lversion.empty())
            lversion = readLVersion;
        const fs::path from = root / "old";
        fs::create_directories(from, code);
        Progress progress("copying the old directory", oldTree_.entries.size(), report_.quiet());
        for (const auto& [key, entry] : oldTree_.entries) {
            progress.Advance(1);
            if (entry.directory) {
                fs::create_directories(from / key, code);
            } else {
                // Creates the parent for each file, so the copy does not depend on the directory's
                // own entry coming first or being in the tree at all. Folders that exist already
                // are left alone.
                fs::create_directories((from / key).parent_path(), code);
                if (!LinkOrCopy(oldTree_.PathOf(entry), from / key, &error)) {
                    report_.Error(kExitWriteFailed, error);
                    return;
                }
            }
        }
        // The result is not needed: differences have gone to report_ already. The old game is
        // played even if the fresh installation gave differences, so both are reported.
        SimulateFrom("the update from " + Quoted(version), from, version, lversion);
    }
    if (options_.keep)
        report_.Note("the played directories are kept in " + PathText(root));
    else
        fs::remove_all(root, code);
}

// Plays the launcher on dir until it counts as current, then scans dir and compares it with the
// new tree. Returns true only when both agree; warnings do not change the result.
bool SiteCheck::SimulateFrom(const std::string& what, const fs::path& dir,
                             const std::string& version, const std::string& lversion) {
    SimulatedLauncher launcher(dir, manifest_, site_);
    launcher.version = version;
    launcher.lVersion = lversion;
    std::string failure;
    const bool current = launcher.RunUntilCurrent(5, &failure);
    // The launcher may give the same note on each of its starts, so the set lets a text through
    // once.
    std::set<std::string> notes;
    for (const std::string& note : launcher.notes()) {
        if (notes.insert(note).second)
            report_.Warning(what + ": " + note);
    }
    if (!current) {
        report_.Error(kExitDiffers, what + ": " + failure);
        return false;
    }
    // Scanned with the same exclusions as the new tree, so files that were left out there cannot
    // count as extra files here.
    GameTree result;
    if (!ScanGameTree(dir, exclusions_, false, &result, report_))
        return false;
    const std::vector<std::string> differences = CompareGame(newTree_, result, 20, report_.quiet());
    for (const std::string& difference : differences)
        report_.Error(kExitDiffers, what + " does not give the new directory: " + difference);
    std::error_code code;
    if (!fs::is_regular_file(dir / "vuruze.exe", code) ||
        !fs::is_regular_file(dir / "vuruze.dll", code))
        report_.Warning(what + " leaves no vuRuze.exe and vuRuze.dll beside the launcher: it "
                               "looks for an update at every start");
    if (differences.empty())
        report_.Note(what + " gives the new directory (the launcher started " +
                     std::to_string(launcher.starts()) + " times)");
    return differences.empty();
}

} // namespace

// The outcome is in the report, not in a return value. The closing note appears only without
// errors; warnings are counted in it but do not prevent it.
void RunCheck(const CheckOptions& options, Report& report) {
    SiteCheck(options, report).Run();
    if (!report.failed())
        report.Note("the site " + PathText(options.site) + " passes" +
                    (report.warnings() > 0
                         ? " with " + std::to_string(report.warnings()) + " warnings"
                         : ""));
}

} // namespace publish
