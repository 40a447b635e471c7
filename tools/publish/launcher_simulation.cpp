// The launcher's update played on a directory of the publisher's machine.
#include "tools/publish/launcher_simulation.h"

#include "rules/patch_rules.h"
#include "tools/publish/text.h"

#include <system_error>

namespace publish {
namespace {

// Plays starts of the launcher on a game directory. Run compares the held versions with the
// announced ones and sends the due manifest steps through FetchPackageList and FetchItem, which
// copies each package into the game directory and gives it to install_. NotifyVersion then moves
// the held version on and runs a pending replacement, setting quit_, after which further fetches
// succeed without doing anything. Fail collects the reason of a failure for Run to hand out.
// version and lVersion outlive a run, so RunUntilCurrent can start again from where the last run
// ended.
bool IsFile(const fs::path& path) {
    // With the error_code overload a missing or unreadable path counts as no file instead of
    // throwing.
    std::error_code code;
    return fs::is_regular_file(path, code);
}

} // namespace

// root_ is a reference, so the manifest must outlive this object. version and lVersion start
// empty; the caller sets them before the first Run.
SimulatedLauncher::SimulatedLauncher(fs::path gameDir, const XmlNode& manifest,
                                     const SiteAddresses& site)
    : gameDir_(gameDir), root_(manifest), site_(site), install_(gameDir) {}

// Returns false in every case, so that callers can write "return Fail(...)". The first text is
// kept: a later failure is usually a consequence of it.
bool SimulatedLauncher::Fail(const std::string& text) {
    if (failure_.empty())
        failure_ = text;
    return false;
}

// Writes failure when it returns Failed and leaves it alone otherwise. failure_ and quit_ belong
// to one run, while notes_ and starts_ add up over all runs.
SimulatedLauncher::RunEnd SimulatedLauncher::Run(std::string* failure) {
    ++starts_;
    failure_.clear();
    quit_ = false;
    // A new SimulatedInstall drops the pending replacement and the order notes of the previous
    // start. Otherwise those notes would be appended to notes_ a second time below.
    install_ = SimulatedInstall(gameDir_);
    std::error_code code;
    fs::remove_all(gameDir_ / kDownloadFolder, code);

    // The version check: the announced versions come from the last step of each kind.
    const AnnouncedVersions announced = ReadAnnouncedVersions(root_);
    serverVersion_ = announced.version;
    serverLVersion_ = announced.lversion;
    // localVersion_ keeps the version held at the start while NotifyVersion moves version on.
    // Steps are measured against the start: from 1.0, the steps 1.1 and 1.2 are both due, whatever
    // the first one stored.
    localVersion_ = version;
    newVersion_ = version;
    const bool serviceFilesPresent =
        IsFile(gameDir_ / "vuruze.dll") && IsFile(gameDir_ / "vuruze.exe");
    // A plain difference is enough here, while a step must also be later than the held version. An
    // announced version that sorts earlier therefore starts an update in which no version step is
    // due.
    const bool needUpdate =
        version != serverVersion_ || lVersion != serverLVersion_ || !serviceFilesPresent;
    // Version "0.0" stands for a fresh installation. The old data goes before the check below can
    // return.
    if (version == "0.0")
        fs::remove_all(gameDir_ / "data", code);
    if (!needUpdate)
        return RunEnd::Current;

    // The module's update.
    bool ok = true;
    if (version == "0.0") {
        ok = FreshInstall();
    } else {
        // Steps run in the manifest's order; nothing sorts them. Within a step the last child of
        // each kind counts.
        for (const XmlNode& step : root_.children) {
            if (!step.IsElement())
                continue;
            const bool isLauncher = NameIsNoCase(step, "Launcherpatch");
            std::string url;
            std::string stepVersion;
            const XmlNode* details = nullptr;
            for (const XmlNode& child : step.children) {
                if (NameIsNoCase(child, "files"))
                    url = child.AttributeOrEmpty("url");
                else if (NameIsNoCase(child, "version") && !isLauncher)
                    stepVersion = child.AttributeOrEmpty("value");
                else if (NameIsNoCase(child, "filedetails"))
                    details = &child;
            }
            // Reads the current lVersion, not the one at the start: once a launcher step has been
            // notified, lVersion is the announced one and a second launcher step is no longer due.
            const bool lversionStep = isLauncher && IsVersionLess(lVersion, serverLVersion_);
            // For a launcher step stepVersion stays empty, so it can be due through lversionStep
            // alone.
            const bool due =
                lversionStep || (!stepVersion.empty() && IsVersionLess(localVersion_, stepVersion));
            if (!due)
                continue;
            // Tested after due, so the note appears when a due step is really left over. This ends
            // the walk without failing it; the next start takes the step up.
            if (quit_) {
                notes_.push_back("the step " + step.Describe() +
                                 " is due after the launcher's replacement: it runs while the "
                                 "launcher quits, or at the next start");
                break;
            }
            if (details != nullptr) {
                if (!FetchItem(*details, false)) {
                    ok = false;
                    break;
                }
                // Empty for a launcher step, which does no harm: NotifyVersion(true) takes
                // serverLVersion_ instead.
                newVersion_ = stepVersion;
                NotifyVersion(lversionStep);
            } else if (!FetchPackageList(url, stepVersion, lversionStep, false)) {
                ok = false;
                break;
            }
        }
    }
    // Skipped after a replacement, because the next start checks for both files again.
    if (ok && !quit_ && (!IsFile(gameDir_ / "vuruze.dll") || !IsFile(gameDir_ / "vuruze.exe")))
        ok = RestoreServiceFiles();
    // Copied before the failure test, so a failed run keeps its notes too.
    for (const std::string& note : install_.orderNotes())
        notes_.push_back(note);
    // failure_ is tested as well because NotifyVersion returns nothing: when the replacement
    // program fails there, the callers still return true and ok stays true.
    if (!ok || !failure_.empty()) {
        *failure = failure_.empty() ? "the update fails" : failure_;
        return RunEnd::Failed;
    }
    return quit_ ? RunEnd::Replaced : RunEnd::Updated;
}

// A maxStarts of 0 starts nothing and reports failure. After a replacement another start is
// normally needed, since the steps left over are done then.
bool SimulatedLauncher::RunUntilCurrent(int maxStarts, std::string* failure) {
    for (int start = 0; start < maxStarts; ++start) {
        switch (Run(failure)) {
        case RunEnd::Current:
            return true;
        case RunEnd::Failed:
            return false;
        case RunEnd::Updated:
        case RunEnd::Replaced:
            break;
        }
        // Without the protection service's files the launcher looks for an update at every
        // start; the caller reports that, once the versions are the announced ones.
        if (version == serverVersion_ && lVersion == serverLVersion_ &&
            (!IsFile(gameDir_ / "vuruze.dll") || !IsFile(gameDir_ / "vuruze.exe")))
            return true;
    }
    *failure = "after " + std::to_string(maxStarts) +
               " starts the launcher still updates: it holds Version " + Quoted(version) +
               " and LVersion " + Quoted(lVersion) + ", the site announces " +
               Quoted(serverVersion_) + " and " + Quoted(serverLVersion_);
    return false;
}

bool SimulatedLauncher::FreshInstall() {
    if (lVersion != serverLVersion_ && !InstallLauncherPatch())
        return false;
    // The version is still "0.0" here. The next start comes back to this function, finds lVersion
    // equal to the announced one, skips the launcher step and installs the base.
    if (quit_)
        return true;
    // The base must be the first child of the root. With anything else in front this succeeds
    // without installing, and the version stays "0.0".
    if (root_.children.empty() || !NameIs(root_.children.front(), "base"))
        return true;
    const XmlNode& base = root_.children.front();
    if (base.children.empty())
        return Fail("the <base> element has no content: the fresh installation fails");
    const XmlNode& content = base.children.front();
    // The base brings the announced version in one go, so the single steps are not walked.
    if (NameIs(content, "files"))
        return FetchPackageList(content.AttributeOrEmpty("url"), serverVersion_, false, false);
    if (NameIsNoCase(content, "filedetails")) {
        if (!FetchItem(content, false))
            return false;
        newVersion_ = serverVersion_;
        NotifyVersion(false);
        return true;
    }
    return Fail("the first child of <base> is neither <files> nor <filedetails>: the fresh "
                "installation fails");
}

// Takes the first launcher step whose version is exactly the announced LVersion. Without a match
// it returns true and lVersion stays as it was.
bool SimulatedLauncher::InstallLauncherPatch() {
    for (const XmlNode& step : root_.children) {
        if (!NameIsNoCase(step, "Launcherpatch"))
            continue;
        const XmlNode* value = FirstChildNamed(step, "version", false);
        const std::string stepVersion = value != nullptr ? value->AttributeOrEmpty("value") : "";
        if (stepVersion.empty() || stepVersion != serverLVersion_)
            continue;
        const XmlNode* details = FirstChildNamed(step, "filedetails", true);
        if (details == nullptr) {
            const XmlNode* files = FirstChildNamed(step, "files", false);
            return FetchPackageList(files != nullptr ? files->AttributeOrEmpty("url") : "",
                                    stepVersion, true, false);
        }
        if (!FetchItem(*details, false))
            return false;
        newVersion_ = stepVersion;
        NotifyVersion(true);
        return true;
    }
    return true;
}

// Takes the first launcher step whatever its version, and passes serviceFiles as true so that the
// package is installed for those files. Without such a step it succeeds and the files stay
// missing.
bool SimulatedLauncher::RestoreServiceFiles() {
    const XmlNode* step = FirstChildNamed(root_, "Launcherpatch", true);
    if (step == nullptr)
        return true;
    const XmlNode* files = FirstChildNamed(*step, "files", false);
    const XmlNode* value = FirstChildNamed(*step, "version", false);
    const XmlNode* details = FirstChildNamed(*step, "filedetails", true);
    if (details == nullptr)
        return FetchPackageList(files != nullptr ? files->AttributeOrEmpty("url") : "",
                                value != nullptr ? value->AttributeOrEmpty("value") : "", true,
                                true);
    if (!FetchItem(*details, true))
        return false;
    NotifyVersion(true);
    return true;
}

bool SimulatedLauncher::FetchPackageList(const std::string& url, const std::string& stepVersion,
                                         bool lversionStep, bool serviceFiles) {
    // An empty address is a success that skips NotifyVersion, so the step leaves the held version
    // unchanged.
    if (url.empty())
        return true;
    if (quit_)
        return true;
    if (!IsAbsoluteAddress(url))
        return Fail("the package list address " + Quoted(url) +
                    " is not absolute: the module fetches package lists by the address as "
                    "written");
    fs::path file;
    std::string problem;
    if (!site_.Resolve(url, &file, &problem))
        return Fail(problem);
    std::string bytes;
    XmlNode list;
    if (!ReadWholeFile(file, &bytes, &problem) || !ParseXml(bytes, &list, &problem))
        return Fail("the package list " + Quoted(url) + " cannot be read: " + problem);
    for (const XmlNode& child : list.children) {
        if (NameIs(child, "item")) {
            // A failing item returns before NotifyVersion. The version stays old although earlier
            // items of the list are already installed, and the next start runs the whole list
            // again.
            if (!FetchItem(child, serviceFiles))
                return false;
        } else {
            notes_.push_back("the package list " + Quoted(url) + " holds " + child.Describe() +
                             ": the launcher shows the message box 更新版本发生错误");
        }
    }
    newVersion_ = stepVersion;
    NotifyVersion(lversionStep);
    return true;
}

// Every check comes before CopyFileOver, so a refused item leaves its target untouched; at most
// the folder named by "local" has been created.
bool SimulatedLauncher::FetchItem(const XmlNode& item, bool serviceFiles) {
    if (quit_)
        return true;
    const std::string hash = item.AttributeOrEmpty("hash");
    const std::string local = item.AttributeOrEmpty("local");
    const std::string name = item.AttributeOrEmpty("name");
    const std::string url = item.AttributeOrEmpty("url");
    if (name.empty() || url.empty())
        return Fail("the item " + item.Describe() +
                    " lacks \"name\" or \"url\": the launcher "
                    "shows 下载补丁发生错误");
    if (!patch_rules::IsConfinedRelativePath(Wide(name)) ||
        !patch_rules::IsConfinedRelativePath(Wide(local)))
        return Fail("the item " + Quoted(name) +
                    " leads out of the game directory: the module "
                    "refuses it and shows 下载补丁发生错误");
    fs::path folder = gameDir_;
    if (!local.empty()) {
        folder = install_.GamePath(local);
        std::error_code code;
        // Creates one level only. For "a/b" the folder "a" must already exist; otherwise the error
        // is ignored here and the test of the parent folder below fails the item.
        fs::create_directory(folder, code);
    }
    fs::path target = folder;
    for (const std::string& segment : PathSegments(FileKey(name)))
        target /= segment;
    fs::path source;
    std::string problem;
    const std::string address = site_.ItemAddress(url);
    if (!site_.Resolve(address, &source, &problem))
        return Fail("the item " + Quoted(name) + " cannot be downloaded: " + problem);
    std::error_code code;
    if (!fs::is_directory(target.parent_path(), code))
        return Fail("the item " + Quoted(name) + " cannot be downloaded: its folder " +
                    PathText(target.parent_path()) + " does not exist");
    // An item without a digest skips this comparison. Hex digits match in either case.
    if (!hash.empty()) {
        std::string actual;
        if (!Md5OfFile(source, &actual, &problem))
            return Fail(problem);
        if (!EqualsIgnoringAsciiCase(actual, hash))
            return Fail("the item " + Quoted(name) +
                        " does not match its MD5 digest: the "
                        "launcher shows 更新资源包校验出错，请重新下载客户端安装包 and exits");
    }
    if (!CopyFileOver(source, target, &problem))
        return Fail(problem);
    // A replacement is not run here: the remaining items of the list come first, then
    // NotifyVersion runs it if install_ reports it pending.
    switch (install_.InstallPackage(name, target, serviceFiles, &problem)) {
    case SimulatedInstall::Outcome::Failed:
        return Fail("the package " + Quoted(name) + " fails to install: " + problem);
    case SimulatedInstall::Outcome::NotAPackage:
    case SimulatedInstall::Outcome::Installed:
    case SimulatedInstall::Outcome::Replacement:
    case SimulatedInstall::Outcome::ServiceFiles:
        break;
    }
    return true;
}

void SimulatedLauncher::NotifyVersion(bool lversionStep) {
    if (lversionStep)
        lVersion = serverLVersion_;
    else
        version = newVersion_;
    // The version is stored before the replacement runs, so the next start does not take the same
    // step again. quit_ is set even when the replacement fails; the text given to Fail then makes
    // Run return Failed.
    if (install_.selfUpdatePending() && !quit_) {
        std::string problem;
        if (!install_.RunReplacement(&problem))
            Fail("the replacement program fails: " + problem);
        quit_ = true;
    }
}

} // namespace publish
