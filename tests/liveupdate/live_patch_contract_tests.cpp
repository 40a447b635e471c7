// LiveUpdate.dll as a separately built launcher sees it: loaded with LoadLibraryW, the object
// taken from "GetLivePatch", and everything else through common/live_patch.h only,
// driven through Connect and Update against a live HTTP server on loopback.
#include <gtest/gtest.h>

#include "common/live_patch.h"
#include "tests/support/code_page_rules.h"
#include "liveupdate/md5_digest.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/string.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace {

// The host initialises its own wxWidgets, as the launcher does, with the module's copy beside it.
class HostWxEnvironment : public ::testing::Environment {
public:
    // A fatal failure in an environment's SetUp makes gtest skip the tests, so no case runs
    // against a host without a working wxWidgets.
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};

// Registering from a static initialiser puts the environment in place before main starts the
// tests. gtest takes ownership of the object, so nothing here deletes it; the variable exists to
// make the call happen.
const auto* const hostWx = ::testing::AddGlobalTestEnvironment(new HostWxEnvironment);

// What the install callback saw, as lines such as "file temp\p2.upd s=0", "version l=1 s=0" and
// "end"; paths inside the module directory are shown relative to it, and a file path anywhere else
// is a fault.
struct InstallRecord {
    // Must end with a backslash, because the prefix is cut off and the rest is compared as
    // "temp\p2.upd". While it is empty every path counts as inside and is shown whole.
    std::wstring moduleDirectory;
    // Compared by address: the callback must get back the very pointer that was written into the
    // object's context member.
    LivePatchModule* expectedContext = nullptr;
    // Calls are kept apart from complaints about their arguments, so a case can compare the
    // sequence exactly and report bad arguments separately.
    std::vector<std::string> events;
    std::vector<std::string> argumentFaults;
};

// The install callback is a plain function whose context argument is already taken by the module
// record, so the test's InstallRecord reaches it through this global. RecordInstall uses it
// without a null check: set it before Update, and clear it once the module can no longer call
// back.
InstallRecord* record = nullptr;

// Tells three kinds of notification apart by path and ready: a path means a file, no path with
// ready false means a finished step's version, no path with ready true means the end. Each kind
// also has fixed values for its other arguments, and a deviation is noted as a fault instead of
// changing the event line.
void RecordInstall(const wchar_t* path, int done, int total, bool ready, LivePatchModule* context,
                   bool lversionStep, bool serviceFiles) {
    std::ostringstream line;
    std::ostringstream fault;
    if (context != record->expectedContext)
        fault << "context ";
    if (path != nullptr) {
        std::wstring shown = path;
        // rfind with position 0 looks for a match at the start only, which makes it a prefix test.
        // With the directory "C:\t\" the path "C:\t\temp\p2.upd" is shown as "temp\p2.upd".
        if (shown.rfind(record->moduleDirectory, 0) == 0)
            shown = shown.substr(record->moduleDirectory.size());
        else
            fault << "outside-module-directory ";
        line << "file " << test::Narrow(shown) << " s=" << serviceFiles;
        if (done != 1 || total != 1 || !ready || lversionStep)
            fault << "file-arguments ";
        // The file must already be in its final place when the callback runs, since this is the
        // moment the launcher would start to use it.
        if (!test::FileExists(path))
            fault << "file-missing ";
    } else if (!ready) {
        line << "version l=" << lversionStep << " s=" << serviceFiles;
        if (done != 0 || total != 1)
            fault << "version-arguments ";
    } else {
        line << "end";
        if (done != 0 || total != 1 || lversionStep || serviceFiles)
            fault << "end-arguments ";
    }
    record->events.push_back(line.str());
    // The event text goes in front of the faults so that a failure message shows which
    // notification was wrong.
    if (!fault.str().empty())
        record->argumentFaults.push_back(line.str() + ": " + fault.str());
}

// Returning 0 lets the transfer go on; StopAfterTheCut below returns 1 to end it.
int IgnoreProgress(void*, double, double, double, double) {
    return 0;
}

// The current directory for the duration of a case. The module must not depend on it: the
// launcher's current directory is wherever the player started it from.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::wstring& dir) {
        wchar_t previous[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, previous);
        previous_ = previous;
        SetCurrentDirectoryW(dir.c_str());
    }
    // Besides restoring the process state, this frees the folder: Windows does not remove a
    // directory that is some process's current one. The object must therefore be destroyed before
    // the scratch directory that holds the folder.
    ~CurrentDirectory() { SetCurrentDirectoryW(previous_.c_str()); }

private:
    std::wstring previous_;
};

// A copy of LiveUpdate.dll in its own directory (the module directory), loaded as the launcher
// loads it, with the launcher's members written into the object. Unloaded at the end.
class LoadedPatchModule {
public:
    explicit LoadedPatchModule(const std::wstring& dir) {
        const std::wstring copy = dir + L"LiveUpdate.dll";
        if (!CopyFileW(test::PatchModuleFile().c_str(), copy.c_str(), FALSE))
            return;
        record_.module = LoadLibraryW(copy.c_str());
        // The module's conversions are held to what Windows documents, not to what Wine allows.
        if (record_.module == nullptr || !test::HoldToCodePageRules(record_.module))
            return;
        const GetLivePatchFunction get = export_();
        if (get == nullptr)
            return;
        record_.patch = get();
        if (record_.patch == nullptr)
            return;
        record_.patch->context = &record_;
        record_.patch->owner = nullptr;
        record_.patch->installCallback = RecordInstall;
        record_.patch->progressCallback = IgnoreProgress;
    }
    ~LoadedPatchModule() {
        if (record_.patch != nullptr)
            record_.patch->Release();
        if (record_.module != nullptr)
            FreeLibrary(record_.module);
    }
    LoadedPatchModule(const LoadedPatchModule&) = delete;
    LoadedPatchModule& operator=(const LoadedPatchModule&) = delete;

    CLivePatch* patch() const { return record_.patch; }
    LivePatchModule* record() { return &record_; }
    // The step through void* avoids compiler warnings about casting between unrelated function
    // types. It is public so that the layout test can ask for the object a second time. It needs a
    // loaded module.
    GetLivePatchFunction export_() const {
        return reinterpret_cast<GetLivePatchFunction>(
            reinterpret_cast<void*>(GetProcAddress(record_.module, kGetLivePatchExport)));
    }

private:
    // Zeroed at the start, so the destructor can tell from the null pointers how far loading got.
    LivePatchModule record_ = {};
};

// Writes a file below dir (with its trailing backslash), making the folders on its way.
bool WriteFileWithFolders(const std::wstring& dir, const std::wstring& file,
                          const std::string& body) {
    // Creates one folder per backslash: for "temp\p2.upd\inside" first "temp", then "temp\p2.upd",
    // leaving "inside" as the file. The result of CreateDirectoryW is ignored because a folder may
    // exist already; a real failure shows when the file is written.
    for (size_t slash = file.find(L'\\'); slash != std::wstring::npos;
         slash = file.find(L'\\', slash + 1))
        CreateDirectoryW((dir + file.substr(0, slash)).c_str(), nullptr);
    return test::WriteFileBytes(dir + file, body);
}

// Message boxes the module showed, as "caption|text", from the LAUNCHER_MESSAGEBOX_LOG file.
std::vector<std::string> ReadBoxes(const std::wstring& logPath) {
    std::string bytes;
    std::vector<std::string> boxes;
    // A log that cannot be read counts as no boxes, so cases that expect none compare equal to an
    // empty list.
    if (!test::ReadFileBytes(logPath, &bytes))
        return boxes;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
        // Only the first tab separates caption from text; a line without a tab is kept whole.
        const size_t tab = line.find('\t');
        boxes.push_back(
            tab == std::string::npos ? line : line.substr(0, tab) + "|" + line.substr(tab + 1));
    }
    return boxes;
}

// Caption "error", text "an error occurred while downloading the patch". The cases below pair it
// with Update returning false. These literals are compared byte for byte with the log, so source
// and log must use the same encoding.
const std::string kDownloadErrorBox = "错误|下载补丁发生错误";
// Text "an error occurred while updating the version". In the one case that expects it, Update
// still returns true.
const std::string kStepErrorBox = "错误|更新版本发生错误";
// Text "the update package failed verification, please download the client installer again". It
// precedes the end of the process, so it is checked from a child process.
const std::string kVerifyErrorBox = "错误|更新资源包校验出错，请重新下载客户端安装包";

// Fixture bodies and their MD5 digests.
const std::string kStep2 = "game step 2 package";
// Must be the digest of kStep2 exactly; after changing that body, compute it again, or the cases
// that pass it as hash end in the verification failure.
const std::string kStep2Md5 = "8666d117abe37591d4578efcfb9ed9c0";
const std::string kStep3 = "game step 3 package";
// Used as a deliberately wrong digest for kStep2 in the hash mismatch test.
const std::string kStep3Md5 = "0042d3ee417047e4c860a594cf019e79";
const std::string kBaseA = "base package a";
const std::string kBaseB = "base package b";
const std::string kFullBase = "full base package";
const std::string kFullBaseMd5 = "3ab74b507cdc77cad7ee1ff2eb21724a";
const std::string kLauncher3 = "launcher package 3";
const std::string kService = "service files package";

// Replaces every "{url}" with the server's root address.
std::string Expand(std::string text, const std::string& root) {
    // The 5 is the length of "{url}". Each round searches from the start again, so the loop ends
    // because the root address does not contain the token itself. The root has no trailing slash;
    // the texts write it after the token.
    for (size_t at; (at = text.find("{url}")) != std::string::npos;)
        text.replace(at, 5, root);
    return text;
}

// Makes the server spoil a number of requests for one path. The cases below pass -1 where every
// attempt has to fail.
struct RouteFault {
    std::string path;
    test::HttpFault fault;
    int times;
};

// One manifest run through Connect and Update, with what must come of it.
struct UpdateCase {
    // Also becomes part of the gtest test name, so it must be unique and made of letters, digits
    // and underscores.
    std::string name;
    std::string manifest; // served at /v/manifest.xml
    // Bodies have "{url}" expanded as well, so a package list can carry absolute addresses.
    std::vector<std::pair<std::string, std::string>> routes;
    std::vector<std::pair<std::string, std::string>> redirects;
    std::vector<RouteFault> faults;
    // With the defaults "1" and "1" a step "2" is due, so a case sets these only to test something
    // else.
    std::string localVersion = "1";
    std::string localLVersion = "1";
    // "{url}" is expanded here too. When it is empty, relative addresses are resolved against the
    // manifest's own folder, /v/.
    std::string cdn;
    // Writes vuRuze.dll and vuRuze.exe beforehand. Without them the update fetches the launcher
    // step's files as service files, even when the launcher version is current.
    bool serviceFilesPresent = true;
    // The module directory: a folder of this name in the scratch directory; empty: the scratch
    // directory itself.
    std::wstring moduleFolder;
    // Files in the module directory before the update, made read-only and hidden.
    std::vector<std::pair<std::wstring, std::string>> lockedFiles;
    // Files in the module directory before the update, left writable.
    std::vector<std::pair<std::wstring, std::string>> oldFiles;

    // The expected return value of Update. Connect must succeed in every case.
    bool updates = true;
    // Always compared, so a case that leaves it empty demands that the callback is not called at
    // all, not even for "end".
    std::vector<std::string> events;
    std::vector<std::string> boxes;
    // Paths with the exact number of requests expected; 0 states that a path must not be fetched.
    // Paths that are not listed are not checked.
    std::vector<std::pair<std::string, int>> requests;
    std::vector<std::pair<std::wstring, std::string>> filesOnDisk;
    // Relative to the module directory, and may climb out of it with ".." to prove that nothing
    // was written outside.
    std::vector<std::wstring> filesAbsent;
    // Folders of the module directory ("" for itself) with every name they hold afterwards, sorted;
    // catches a download left behind under another name.
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> folderContents;
    // Null means unchecked and "" means expected to be empty, which is why these three are
    // pointers and not strings.
    const char* newVersion = nullptr; // unchecked when null
    const char* serverVersion = nullptr;
    const char* serverLVersion = nullptr;
    int patchState = -1; // unchecked when negative
};

// gtest shows a case by its name.
void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.name;
}

// An empty details string makes a step that names a version but has nothing to download.
std::string Step(const char* version, const std::string& details) {
    return "<patch><version value=\"" + std::string(version) + "\"/>" + details + "</patch>";
}

std::string Details(const std::string& attributes) {
    return "<filedetails " + attributes + "/>";
}

std::vector<UpdateCase> UpdateCases() {
    std::vector<UpdateCase> cases;
    const std::string size2 = std::to_string(kStep2.size());
    const std::string step2 =
        Step("2", Details("name=\"p2.upd\" local=\"temp\" url=\"pkg/p2.upd\" size=\"" + size2 +
                          "\" hash=\"" + kStep2Md5 + "\""));
    {
        UpdateCase c;
        c.name = "DueGameStepWithFileDetails";
        c.manifest = "<Update>" + step2 + "</Update>";
        c.routes = {{"/v/pkg/p2.upd", kStep2}};
        c.events = {"file temp\\p2.upd s=0", "version l=0 s=0", "end"};
        c.requests = {{"/v/pkg/p2.upd", 1}};
        c.filesOnDisk = {{L"temp\\p2.upd", kStep2}};
        c.newVersion = "2";
        c.serverVersion = "2";
        c.serverLVersion = "";
        c.patchState = static_cast<int>(kStep2.size());
        cases.push_back(c);
    }
    // The listed size is the file's exact size, on unsigned sites too: a body that ends short of
    // it or runs past it is no file of the step, and nothing of it is left.
    for (const auto& [name, served] :
         {std::pair<const char*, std::string>{"BodyShorterThanTheListedSize", kStep2.substr(1)},
          std::pair<const char*, std::string>{"BodyLongerThanTheListedSize", kStep2 + "!"}}) {
        UpdateCase c;
        c.name = name;
        c.manifest = "<Update>" +
                     Step("2", Details("name=\"p2.upd\" local=\"temp\" url=\"pkg/p2.upd\" "
                                       "size=\"" + size2 + "\"")) +
                     "</Update>";
        c.routes = {{"/v/pkg/p2.upd", served}};
        c.updates = false;
        c.events = {};
        c.boxes = {"错误|下载补丁发生错误"};
        c.filesAbsent = {L"temp\\p2.upd", L"temp\\p2.upd.download"};
        c.newVersion = "1";
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "ModuleDirectoryAndItemOutsideTheCodePage";
        c.moduleFolder = L"游戏😀Игра";
        c.manifest = "<Update>" +
                     Step("2", Details("name=\"补丁😀.upd\" local=\"临时\" url=\"pkg/补丁😀.upd\" "
                                       "hash=\"" +
                                       kStep2Md5 + "\"")) +
                     "</Update>";
        c.routes = {{"/v/pkg/%E8%A1%A5%E4%B8%81%F0%9F%98%80.upd", kStep2}};
        c.events = {"file 临时\\补丁😀.upd s=0", "version l=0 s=0", "end"};
        c.filesOnDisk = {{L"临时\\补丁😀.upd", kStep2}};
        c.folderContents = {{L"临时", {L"补丁😀.upd"}}};
        c.newVersion = "2";
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "ReadOnlyHiddenTargetIsReplaced";
        c.manifest = "<Update>" + step2 + "</Update>";
        c.routes = {{"/v/pkg/p2.upd", kStep2}};
        c.lockedFiles = {{L"temp\\p2.upd", "stale download"}};
        c.events = {"file temp\\p2.upd s=0", "version l=0 s=0", "end"};
        c.filesOnDisk = {{L"temp\\p2.upd", kStep2}};
        c.folderContents = {{L"temp", {L"p2.upd"}}};
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "StepAlreadyInstalled";
        c.manifest = "<Update>" + step2 + "</Update>";
        c.routes = {{"/v/pkg/p2.upd", kStep2}};
        c.localVersion = "2";
        c.events = {"end"};
        c.requests = {{"/v/pkg/p2.upd", 0}};
        c.newVersion = "2";
        c.patchState = 0;
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "NineIsDueAfterTenBecauseVersionsCompareAsStrings";
        c.manifest = "<Update>" + Step("9", Details("name=\"p9.upd\" local=\"temp\" url=\"p9\"")) +
                     "</Update>";
        c.routes = {{"/v/p9", kStep2}};
        c.localVersion = "10";
        c.events = {"file temp\\p9.upd s=0", "version l=0 s=0", "end"};
        c.newVersion = "9";
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "RelativeAndAbsoluteAddressesWithoutCdn";
        c.manifest = "<Update>" +
                     Step("2", Details("name=\"p2.upd\" local=\"temp\" url=\"{url}/abs/p2.upd\"")) +
                     Step("3", Details("name=\"p3.upd\" local=\"temp\" url=\"pkg/p3.upd\"")) +
                     "</Update>";
        c.routes = {{"/abs/p2.upd", kStep2}, {"/v/pkg/p3.upd", kStep3}};
        c.events = {"file temp\\p2.upd s=0", "version l=0 s=0", "file temp\\p3.upd s=0",
                    "version l=0 s=0", "end"};
        c.requests = {{"/abs/p2.upd", 1}, {"/v/pkg/p3.upd", 1}};
        c.filesOnDisk = {{L"temp\\p2.upd", kStep2}, {L"temp\\p3.upd", kStep3}};
        c.newVersion = "3";
        c.serverVersion = "3";
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "RelativeAddressesUseTheCdnAbsoluteOnesDoNot";
        c.manifest = "<Update>" +
                     Step("2", Details("name=\"p2.upd\" local=\"temp\" url=\"pkg/p2.upd\"")) +
                     Step("3", Details("name=\"p3.upd\" local=\"temp\" url=\"{url}/abs/p3.upd\"")) +
                     "</Update>";
        c.routes = {
            {"/cdn/pkg/p2.upd", kStep2}, {"/v/pkg/p2.upd", kStep3}, {"/abs/p3.upd", kStep3}};
        c.cdn = "{url}/cdn/";
        c.events = {"file temp\\p2.upd s=0", "version l=0 s=0", "file temp\\p3.upd s=0",
                    "version l=0 s=0", "end"};
        c.requests = {{"/cdn/pkg/p2.upd", 1}, {"/v/pkg/p2.upd", 0}, {"/abs/p3.upd", 1}};
        c.filesOnDisk = {{L"temp\\p2.upd", kStep2}};
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "FreshInstallFromABasePackageList";
        c.manifest = "<Update><base><files url=\"{url}/v/base.xml\"/></base>" +
                     Step("5", "<files url=\"{url}/v/p5.xml\"/>") + "</Update>";
        c.routes = {{"/v/base.xml",
                     "<list><item name=\"a.upd\" local=\"temp\" url=\"pkg/a.upd\"/>"
                     "<item name=\"b.upd\" local=\"temp\" url=\"pkg/b.upd\"/></list>"},
                    {"/v/pkg/a.upd", kBaseA},
                    {"/v/pkg/b.upd", kBaseB}};
        c.localVersion = "0.0";
        c.localLVersion = "";
        c.events = {"file temp\\a.upd s=0", "file temp\\b.upd s=0", "version l=0 s=0", "end"};
        c.requests = {{"/v/p5.xml", 0}};
        c.filesOnDisk = {{L"temp\\a.upd", kBaseA}, {L"temp\\b.upd", kBaseB}};
        c.filesAbsent = {L"data\\xxurlw\\test.gps"};
        c.newVersion = "5";
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "FreshInstallFromBaseFileDetails";
        c.manifest = "<Update><base>" +
                     Details("name=\"full.upd\" local=\"temp\" url=\"pkg/full.upd\" hash=\"" +
                             kFullBaseMd5 + "\"") +
                     "</base>" + Step("5", "") + "</Update>";
        c.routes = {{"/v/pkg/full.upd", kFullBase}};
        c.localVersion = "0.0";
        c.localLVersion = "";
        c.events = {"file temp\\full.upd s=0", "version l=0 s=0", "end"};
        c.filesOnDisk = {{L"temp\\full.upd", kFullBase}};
        c.newVersion = "5";
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "FreshInstallBringsTheLauncherStepFirst";
        c.manifest = "<Update><base>" +
                     Details("name=\"full.upd\" local=\"temp\" url=\"pkg/full.upd\"") + "</base>" +
                     Step("5", "") + "<Launcherpatch><version value=\"3\"/>" +
                     Details("name=\"launcher.upd\" local=\"temp\" url=\"pkg/launcher.upd\"") +
                     "</Launcherpatch></Update>";
        c.routes = {{"/v/pkg/full.upd", kFullBase}, {"/v/pkg/launcher.upd", kLauncher3}};
        c.localVersion = "0.0";
        c.localLVersion = "1";
        c.events = {"file temp\\launcher.upd s=0", "version l=1 s=0", "file temp\\full.upd s=0",
                    "version l=0 s=0", "end"};
        c.serverLVersion = "3";
        c.newVersion = "5";
        cases.push_back(c);
    }
    const std::string launcherStep =
        "<Launcherpatch><version value=\"3\"/>" +
        Details("name=\"launcher.upd\" local=\"temp\" url=\"pkg/launcher.upd\"") +
        "</Launcherpatch>";
    {
        UpdateCase c;
        c.name = "DueLauncherStep";
        c.manifest = "<Update>" + Step("2", "") + launcherStep + "</Update>";
        c.routes = {{"/v/pkg/launcher.upd", kLauncher3}};
        c.localVersion = "2";
        c.localLVersion = "2";
        c.events = {"file temp\\launcher.upd s=0", "version l=1 s=0", "end"};
        c.filesOnDisk = {{L"temp\\launcher.upd", kLauncher3}};
        c.serverVersion = "2";
        c.serverLVersion = "3";
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "LauncherStepAlreadyInstalled";
        c.manifest = "<Update>" + Step("2", "") + launcherStep + "</Update>";
        c.routes = {{"/v/pkg/launcher.upd", kLauncher3}};
        c.localVersion = "2";
        c.localLVersion = "3";
        c.events = {"end"};
        c.requests = {{"/v/pkg/launcher.upd", 0}};
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "MissingServiceFilesComeFromTheLauncherPackageList";
        c.manifest = "<Update>" + Step("2", "") +
                     "<Launcherpatch><version value=\"3\"/><files url=\"{url}/v/service.xml\"/>"
                     "</Launcherpatch></Update>";
        c.routes = {{"/v/service.xml",
                     "<list><item name=\"svc.upd\" local=\"temp\" url=\"pkg/svc.upd\"/></list>"},
                    {"/v/pkg/svc.upd", kService}};
        c.localVersion = "2";
        c.localLVersion = "3";
        c.serviceFilesPresent = false;
        c.events = {"file temp\\svc.upd s=1", "version l=1 s=1", "end"};
        c.filesOnDisk = {{L"temp\\svc.upd", kService}};
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "MissingServiceFilesComeFromTheLauncherFileDetails";
        c.manifest = "<Update>" + Step("2", "") + launcherStep + "</Update>";
        c.routes = {{"/v/pkg/launcher.upd", kLauncher3}};
        c.localVersion = "2";
        c.localLVersion = "3";
        c.serviceFilesPresent = false;
        c.events = {"file temp\\launcher.upd s=1", "version l=1 s=1", "end"};
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "MissingServiceFilesWithoutALauncherStep";
        c.manifest = "<Update>" + Step("2", "") + "</Update>";
        c.localVersion = "2";
        c.serviceFilesPresent = false;
        c.events = {"end"};
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "PackageListWithACommentBetweenItems";
        c.manifest = "<Update>" + Step("2", "<files url=\"{url}/v/p2.xml\"/>") + "</Update>";
        c.routes = {{"/v/p2.xml", "<list><item name=\"a.upd\" local=\"temp\" url=\"pkg/a.upd\"/>"
                                  "<!-- not an item -->"
                                  "<item name=\"b.upd\" local=\"temp\" url=\"pkg/b.upd\"/></list>"},
                    {"/v/pkg/a.upd", kBaseA},
                    {"/v/pkg/b.upd", kBaseB}};
        c.events = {"file temp\\a.upd s=0", "file temp\\b.upd s=0", "version l=0 s=0", "end"};
        c.boxes = {kStepErrorBox};
        c.newVersion = "2";
        cases.push_back(c);
    }
    const std::string plainStep2 =
        "<Update>" + Step("2", Details("name=\"p2.upd\" local=\"temp\" url=\"pkg/p2.upd\"")) +
        "</Update>";
    {
        UpdateCase c;
        c.name = "ItemAnswering404TenTimes";
        c.manifest = plainStep2;
        c.updates = false;
        c.boxes = {kDownloadErrorBox};
        c.requests = {{"/v/pkg/p2.upd", 10}};
        c.newVersion = "1";
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "RedirectedItemIsNotFollowed";
        c.manifest = plainStep2;
        c.routes = {{"/v/pkg/real.upd", kStep2}};
        c.redirects = {{"/v/pkg/p2.upd", "/v/pkg/real.upd"}};
        c.updates = false;
        c.boxes = {kDownloadErrorBox};
        c.requests = {{"/v/pkg/p2.upd", 10}, {"/v/pkg/real.upd", 0}};
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "ItemResetAndCutShortThenServed";
        c.manifest = plainStep2;
        c.routes = {{"/v/pkg/p2.upd", kStep2}};
        c.faults = {{"/v/pkg/p2.upd", test::HttpFault::Reset, 2}};
        c.events = {"file temp\\p2.upd s=0", "version l=0 s=0", "end"};
        c.requests = {{"/v/pkg/p2.upd", 3}};
        c.filesOnDisk = {{L"temp\\p2.upd", kStep2}};
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "ItemWithAShortBodyIsRetried";
        c.manifest = plainStep2;
        c.routes = {{"/v/pkg/p2.upd", kStep2}};
        c.faults = {{"/v/pkg/p2.upd", test::HttpFault::ShortBody, 1}};
        c.events = {"file temp\\p2.upd s=0", "version l=0 s=0", "end"};
        c.requests = {{"/v/pkg/p2.upd", 2}};
        c.filesOnDisk = {{L"temp\\p2.upd", kStep2}};
        cases.push_back(c);
    }
    {
        // The stall limit ends the first attempt; the second one is served.
        UpdateCase c;
        c.name = "StalledItemIsAbandonedAndRetried";
        c.manifest = plainStep2;
        c.routes = {{"/v/pkg/p2.upd", kStep2}};
        c.faults = {{"/v/pkg/p2.upd", test::HttpFault::Stall, 1}};
        c.events = {"file temp\\p2.upd s=0", "version l=0 s=0", "end"};
        c.requests = {{"/v/pkg/p2.upd", 2}};
        c.filesOnDisk = {{L"temp\\p2.upd", kStep2}};
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "UppercaseHashMatches";
        c.manifest = "<Update>" +
                     Step("2", Details("name=\"p2.upd\" local=\"temp\" url=\"pkg/p2.upd\" hash=\"" +
                                       wxString(kStep2Md5).Upper().ToStdString() + "\"")) +
                     "</Update>";
        c.routes = {{"/v/pkg/p2.upd", kStep2}};
        c.events = {"file temp\\p2.upd s=0", "version l=0 s=0", "end"};
        cases.push_back(c);
    }
    {
        UpdateCase c;
        c.name = "ItemWithoutLocalGoesToTheModuleDirectory";
        c.manifest =
            "<Update>" + Step("2", Details("name=\"rel.upd\" url=\"pkg/rel.upd\"")) + "</Update>";
        c.routes = {{"/v/pkg/rel.upd", kStep2}};
        c.oldFiles = {{L"rel.upd", "old rel"}};
        c.events = {"file rel.upd s=0", "version l=0 s=0", "end"};
        c.filesOnDisk = {{L"rel.upd", kStep2}};
        cases.push_back(c);
    }
    // A failed item leaves the file it was to replace as it was, and nothing beside it.
    const std::string itemWithoutLocal =
        "<Update>" + Step("2", Details("name=\"p2.upd\" url=\"pkg/p2.upd\"")) + "</Update>";
    struct FailedReplacement {
        const char* name;
        const std::string& manifest;
        test::HttpFault fault;
        bool locked;
        const wchar_t* folder;
    };
    for (const FailedReplacement& f : {
             FailedReplacement{"NotFound", itemWithoutLocal, test::HttpFault::NotFound, false, L""},
             FailedReplacement{"CutShort", itemWithoutLocal, test::HttpFault::ShortBody, false,
                               L""},
             FailedReplacement{"CutShortLocked", plainStep2, test::HttpFault::ShortBody, true,
                               L"temp"},
         }) {
        UpdateCase c;
        c.name = std::string("FailedItemKeepsTheOldFile") + f.name;
        c.manifest = f.manifest;
        c.routes = {{"/v/pkg/p2.upd", kStep2}};
        c.faults = {{"/v/pkg/p2.upd", f.fault, -1}};
        const std::wstring folder = f.folder;
        const std::wstring old = folder.empty() ? L"p2.upd" : folder + L"\\p2.upd";
        (f.locked ? c.lockedFiles : c.oldFiles) = {{old, "old p2"}};
        c.updates = false;
        c.boxes = {kDownloadErrorBox};
        c.requests = {{"/v/pkg/p2.upd", 10}};
        c.filesOnDisk = {{old, "old p2"}};
        if (folder.empty())
            c.folderContents = {{L"",
                                 {L"LiveUpdate.dll", L"boxes.log", L"cwd", L"data", L"p2.upd",
                                  L"vuRuze.dll", L"vuRuze.exe"}}};
        else
            c.folderContents = {{folder, {L"p2.upd"}}};
        cases.push_back(c);
    }
    {
        // A folder where the file should go cannot be replaced: the item fails and the download
        // does not stay behind.
        UpdateCase c;
        c.name = "TargetThatCannotBeReplaced";
        c.manifest = plainStep2;
        c.routes = {{"/v/pkg/p2.upd", kStep2}};
        c.oldFiles = {{L"temp\\p2.upd\\inside", "kept"}};
        c.updates = false;
        c.boxes = {kDownloadErrorBox};
        c.filesOnDisk = {{L"temp\\p2.upd\\inside", "kept"}};
        c.folderContents = {{L"temp", {L"p2.upd"}}};
        cases.push_back(c);
    }
    for (const auto& [name, attributes] : std::vector<std::pair<std::string, std::string>>{
             {"TraversalInName", "name=\"..\\escaped.upd\" url=\"pkg/x.upd\""},
             {"TraversalInLocal", "name=\"escaped.upd\" local=\"..\" url=\"pkg/x.upd\""},
             {"AbsoluteName", "name=\"\\escaped.upd\" url=\"pkg/x.upd\""},
             {"DriveInName", "name=\"C:escaped.upd\" url=\"pkg/x.upd\""},
             {"ItemWithoutName", "url=\"pkg/x.upd\""},
             {"ItemWithoutUrl", "name=\"x.upd\" local=\"temp\""},
             // The launcher gets the path in a 400-character buffer.
             {"PathTooLongForTheLauncher",
              "name=\"" + std::string(400, 'n') + "\" url=\"pkg/x.upd\""}}) {
        UpdateCase c;
        c.name = "Refused" + name;
        c.manifest = "<Update>" + Step("2", Details(attributes)) + "</Update>";
        c.routes = {{"/v/pkg/x.upd", kStep2}};
        c.updates = false;
        c.boxes = {kDownloadErrorBox};
        c.requests = {{"/v/pkg/x.upd", 0}};
        c.filesAbsent = {L"..\\escaped.upd", L"temp\\x.upd"};
        cases.push_back(c);
    }
    return cases;
}

class UpdateCaseTest : public ::testing::TestWithParam<UpdateCase> {};

// Sets up the server and the files first, then loads the module, connects and updates, and looks
// at the disk after the module is unloaded. The expected return value, events and versions are
// checked while the object still exists; boxes, request counts and folder contents afterwards,
// when nothing can change them any more.
TEST_P(UpdateCaseTest, ConnectAndUpdate) {
    const UpdateCase& c = GetParam();
    test::TempDir scratch;
    // Keeps the trailing backslash, because the paths below are made by appending to it.
    const std::wstring dir =
        c.moduleFolder.empty() ? scratch.path() : scratch / (c.moduleFolder + L"\\");
    if (!c.moduleFolder.empty()) {
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    }
    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    const std::string root = test::Narrow(server.Url(""));
    server.Serve("/v/manifest.xml", Expand(c.manifest, root));
    for (const auto& [path, body] : c.routes)
        server.Serve(path, Expand(body, root));
    for (const auto& [path, location] : c.redirects)
        server.Redirect(path, location);
    for (const auto& fault : c.faults)
        server.Fail(fault.path, fault.fault, fault.times);
    if (c.serviceFilesPresent) {
        ASSERT_TRUE(test::WriteFileBytes(dir + L"vuRuze.dll", "dll"));
        ASSERT_TRUE(test::WriteFileBytes(dir + L"vuRuze.exe", "exe"));
    }
    for (const auto& [file, body] : c.oldFiles)
        ASSERT_TRUE(WriteFileWithFolders(dir, file, body)) << test::Narrow(file);
    for (const auto& [file, body] : c.lockedFiles) {
        // The attributes come after the write, as a read-only file could not be written.
        ASSERT_TRUE(WriteFileWithFolders(dir, file, body)) << test::Narrow(file);
        ASSERT_TRUE(SetFileAttributesW((dir + file).c_str(),
                                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    }
    // The variable is set in this process, where the DLL runs too. The log lies in the module
    // directory and so appears in its listing once a box is shown.
    const std::wstring boxLog = dir + L"boxes.log";
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG", boxLog.c_str());
    // The current directory is a folder of its own, which must stay empty.
    ASSERT_TRUE(CreateDirectoryW((dir + L"cwd").c_str(), nullptr));
    // Declared after scratch, so it is destroyed first and the process has left the folder before
    // the scratch directory goes.
    CurrentDirectory elsewhere(dir + L"cwd");

    InstallRecord seen;
    record = &seen;
    {
        // The inner block ends the module's life before the global record is cleared and the disk
        // is examined, so a late callback would still find a valid record.
        LoadedPatchModule module(dir);
        CLivePatch* patch = module.patch();
        ASSERT_NE(patch, nullptr);
        seen.moduleDirectory = dir;
        seen.expectedContext = module.record();

        const std::wstring local = test::Widen(c.localVersion);
        ASSERT_TRUE(patch->Connect(server.Url("/v/manifest.xml").c_str(), local.c_str(),
                                   wxString(test::Widen(Expand(c.cdn, root)))));
        const wxString version(local);
        const wxString lversion(test::Widen(c.localLVersion));
        EXPECT_EQ(patch->Update(&version, &lversion), c.updates);

        // Compares the whole list, so a missing, additional or reordered notification fails the
        // case.
        EXPECT_EQ(seen.events, c.events);
        EXPECT_TRUE(seen.argumentFaults.empty()) << ::testing::PrintToString(seen.argumentFaults);
        // Read as UTF-8: wxWidgets' default narrow conversion asks Windows for a best-fit check,
        // which it refuses under a UTF-8 code page.
        if (c.newVersion != nullptr) {
            EXPECT_EQ(patch->GetNewVersion().utf8_string(), c.newVersion);
        }
        if (c.serverVersion != nullptr) {
            EXPECT_EQ(patch->GetServerVersion().utf8_string(), c.serverVersion);
        }
        if (c.serverLVersion != nullptr) {
            EXPECT_EQ(patch->GetServerLVersion().utf8_string(), c.serverLVersion);
        }
        if (c.patchState >= 0) {
            EXPECT_EQ(patch->GetPatchState(), c.patchState);
        }
    }
    record = nullptr;
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG", nullptr);

    EXPECT_EQ(ReadBoxes(boxLog), c.boxes);
    for (const auto& [path, count] : c.requests)
        EXPECT_EQ(server.RequestCount(path), count) << path;
    for (const auto& [file, body] : c.filesOnDisk) {
        std::string bytes;
        EXPECT_TRUE(test::ReadFileBytes(dir + file, &bytes)) << test::Narrow(file);
        EXPECT_EQ(bytes, body) << test::Narrow(file);
    }
    for (const auto& file : c.filesAbsent)
        EXPECT_FALSE(test::FileExists(dir + file)) << test::Narrow(file);
    // A relative path used anywhere in the module would have left something in this folder.
    EXPECT_EQ(test::FolderContents(dir + L"cwd"), std::vector<std::wstring>{});
    for (const auto& [folder, names] : c.folderContents)
        EXPECT_EQ(test::FolderContents(folder.empty() ? dir : dir + folder), names)
            << test::Narrow(folder);
}

INSTANTIATE_TEST_SUITE_P(Manifests, UpdateCaseTest, ::testing::ValuesIn(UpdateCases()),
                         [](const auto& info) { return info.param.name; });

// A module directory with its own copy of the DLL and a server, for the tests below.
class LivePatchTest : public ::testing::Test {
protected:
    // ResumeTest calls this from its own SetUp, so the server runs and the box log is set there
    // too.
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG", (dir / L"boxes.log").c_str());
    }
    // The variable belongs to the process and would otherwise send later tests' boxes into this
    // test's directory.
    void TearDown() override { SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG", nullptr); }

    std::wstring Url(const std::string& path) const { return server.Url(path); }

    // Tests create their LoadedPatchModule as a local, so the DLL is unloaded before this member
    // is destroyed.
    test::TempDir dir;
    test::HttpServer server;
};

// Shows what the reader must tolerate: any root name, element names in any case, and a comment
// between steps. Of the two game steps 1.5 and 2.0 the later one counts, and the launcher version
// is 7.
const char kVersionsManifest[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Anything>\n"
                                 "  <patch><version value=\"1.5\"/></patch>\n"
                                 "  <!-- the last step of each kind wins -->\n"
                                 "  <PATCH><version value=\"2.0\"/></PATCH>\n"
                                 "  <launcherPatch><Version value=\"7\"/></launcherPatch>\n"
                                 "</Anything>\n";

TEST_F(LivePatchTest, ConnectLearnsTheVersionsAndKeepsItsWorkingFolderHidden) {
    server.Serve("/v/manifest.xml", kVersionsManifest);
    LoadedPatchModule module(dir.path());
    CLivePatch* patch = module.patch();
    ASSERT_NE(patch, nullptr);

    EXPECT_TRUE(patch->Connect(Url("/v/manifest.xml").c_str(), L"1.0", wxString()));
    EXPECT_EQ(patch->GetServerVersion(), L"2.0");
    EXPECT_EQ(patch->GetServerLVersion(), L"7");
    // Connect learns what the server offers but installs nothing, so the new version is still the
    // local one.
    EXPECT_EQ(patch->GetNewVersion(), L"1.0");
    EXPECT_EQ(patch->GetPatchState(), 0);
    EXPECT_EQ(server.RequestCount("/v/manifest.xml"), 1);

    // The working folder stays, marked hidden, while the downloaded manifest inside it is removed
    // after a good read.
    const DWORD attributes = GetFileAttributesW((dir / L"data\\xxurlw").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(test::FileExists(dir / L"data\\xxurlw\\test.gps"));

    // The next manifest alone decides the announced versions.
    server.Serve("/v/other.xml", "<Update><patch><version value=\"3\"/></patch></Update>");
    // The second Connect uses the same object. The launcher version 7 from the first manifest must
    // not linger, hence the empty string below.
    EXPECT_TRUE(patch->Connect(Url("/v/other.xml").c_str(), L"1.0", wxString()));
    EXPECT_EQ(patch->GetServerVersion(), L"3");
    EXPECT_EQ(patch->GetServerLVersion(), L"");
}

// Slot 1, which the launcher calls only to hand over its update key: it makes the folder a
// "LiveUpdate" element names.
using InitializeSlot = bool(__thiscall*)(CLivePatch*, const wxXmlNode*);

TEST_F(LivePatchTest, InitializeCreatesTheNamedFolderOnly) {
    LoadedPatchModule module(dir.path());
    CLivePatch* patch = module.patch();
    ASSERT_NE(patch, nullptr);
    wxXmlNode settings(wxXML_ELEMENT_NODE, "Settings");
    // Constructing the node with a parent inserts it into the tree, and the parent deletes its
    // children, so there is no delete here.
    auto* element = new wxXmlNode(&settings, wxXML_ELEMENT_NODE, "LiveUpdate");
    element->AddAttribute("local", "cache");
    element->AddAttribute("url", "http://127.0.0.1/");
    // The object's first word points to its table of virtual functions, and adding 1 selects slot
    // 1. This call passes the parent element; the one further down passes the "LiveUpdate" element
    // itself, and both forms are accepted.
    EXPECT_TRUE((*reinterpret_cast<InitializeSlot*>(*reinterpret_cast<void***>(patch) + 1))(
        patch, &settings));
    const DWORD cache = GetFileAttributesW((dir / L"cache").c_str());
    EXPECT_TRUE(cache != INVALID_FILE_ATTRIBUTES && (cache & FILE_ATTRIBUTE_DIRECTORY));

    element->DeleteAttribute("local");
    element->AddAttribute("local", "..\\outside");
    // A folder outside the module directory is not created, but the call still reports success; a
    // null node is what makes it return false.
    EXPECT_TRUE(patch->Initialize(element));
    EXPECT_EQ(GetFileAttributesW((dir / L"..\\outside").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(patch->Initialize(nullptr));
}

TEST_F(LivePatchTest, ConnectFailsWithoutAUsableManifest) {
    server.Serve("/v/broken.xml", "<Update><patch>");
    LoadedPatchModule module(dir.path());
    CLivePatch* patch = module.patch();
    ASSERT_NE(patch, nullptr);

    // A null or empty address fails before any network use, which the empty request list confirms.
    EXPECT_FALSE(patch->Connect(nullptr, L"1", wxString()));
    EXPECT_FALSE(patch->Connect(L"", L"1", wxString()));
    EXPECT_TRUE(server.Requests().empty());

    EXPECT_FALSE(patch->Connect(Url("/v/missing.xml").c_str(), L"1", wxString()));
    // A missing manifest is tried ten times, as an item is.
    EXPECT_EQ(server.RequestCount("/v/missing.xml"), 10);

    EXPECT_FALSE(patch->Connect(Url("/v/broken.xml").c_str(), L"1", wxString()));
    // A manifest that arrives but cannot be parsed is not fetched again.
    EXPECT_EQ(server.RequestCount("/v/broken.xml"), 1);
    EXPECT_TRUE(test::FileExists(dir / L"data\\xxurlw\\test.gps")); // kept for inspection
    // Connect reports failure through its return value alone, without a message box.
    EXPECT_TRUE(ReadBoxes(dir / L"boxes.log").empty());
}

TEST_F(LivePatchTest, UpdateAfterReleaseHasNothingToDo) {
    server.Serve("/v/manifest.xml",
                 "<Update><patch><version value=\"2\"/><filedetails name=\"p.upd\" "
                 "local=\"temp\" url=\"p.upd\"/></patch></Update>");
    InstallRecord seen;
    record = &seen;
    LoadedPatchModule module(dir.path());
    CLivePatch* patch = module.patch();
    ASSERT_NE(patch, nullptr);
    seen.expectedContext = module.record();
    ASSERT_TRUE(patch->Connect(Url("/v/manifest.xml").c_str(), L"1", wxString()));
    // Release drops the manifest learned by Connect. Update afterwards finds nothing to do and
    // returns true without any callback, not even "end". The fixture's unloading calls Release
    // once more.
    patch->Release();
    const wxString version(L"1");
    EXPECT_TRUE(patch->Update(&version, &version));
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(server.RequestCount("/p.upd"), 0);
    record = nullptr;
}

// The contract's numbers, checked without the header's help: member offsets, and the virtual
// slots by index, called the way a separately built launcher calls them. In the 64-bit build
// every member and slot is 8 bytes wide.
using ConnectSlot = bool(__thiscall*)(CLivePatch*, const wchar_t*, const wchar_t*, wxString);
using UpdateSlot = bool(__thiscall*)(CLivePatch*, const wxString*, const wxString*);
using PatchStateSlot = int(__thiscall*)(CLivePatch*);
using ReleaseSlot = void(__thiscall*)(CLivePatch*);

// Reads the function pointer from the object's table by position alone, so adding, removing or
// reordering virtual functions breaks these tests even if both sides still compile. Slot must
// match the real signature, with the object as first argument.
template <typename Slot> Slot SlotOf(CLivePatch* patch, int index) {
    return reinterpret_cast<Slot>((*reinterpret_cast<void***>(patch))[index]);
}

TEST_F(LivePatchTest, LayoutAndSlotsMatchTheContract) {
    server.Serve("/v/manifest.xml",
                 "<Update><patch><version value=\"2\"/><filedetails name=\"p.upd\" "
                 "local=\"temp\" url=\"p.upd\" size=\"" +
                     std::to_string(kStep2.size()) + "\"/></patch>"
                 "<Launcherpatch><version value=\"3\"/></Launcherpatch></Update>");
    server.Serve("/cdn/p.upd", kStep2);
    ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.dll", "dll"));
    ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.exe", "exe"));
    LoadedPatchModule module(dir.path());
    CLivePatch* patch = module.patch();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(module.export_()(), patch); // one object per process

    // One pointer width per member: 4, 8, 12, 16 in the 32-bit build that ships.
    const std::size_t word = sizeof(void*);
    auto* bytes = reinterpret_cast<char*>(patch);
    EXPECT_EQ(reinterpret_cast<char*>(&patch->installCallback), bytes + 1 * word);
    EXPECT_EQ(reinterpret_cast<char*>(&patch->progressCallback), bytes + 2 * word);
    EXPECT_EQ(reinterpret_cast<char*>(&patch->context), bytes + 3 * word);
    EXPECT_EQ(reinterpret_cast<char*>(&patch->owner), bytes + 4 * word);
    EXPECT_EQ(reinterpret_cast<char*>(&module.record()->checkUrl),
              reinterpret_cast<char*>(module.record()) + 2 * word);

    InstallRecord seen;
    record = &seen;
    seen.moduleDirectory = dir.path();
    seen.expectedContext = module.record();
    const std::wstring url = Url("/v/manifest.xml");
    EXPECT_TRUE(SlotOf<ConnectSlot>(patch, 2)(patch, url.c_str(), L"1", wxString(Url("/cdn/"))));
    const wxString version(L"1");
    const wxString lversion(L"3");
    EXPECT_TRUE(SlotOf<UpdateSlot>(patch, 3)(patch, &version, &lversion));
    EXPECT_EQ(SlotOf<PatchStateSlot>(patch, 7)(patch), static_cast<int>(kStep2.size()));
    EXPECT_EQ(patch->GetNewVersion(), L"2");
    EXPECT_EQ(patch->GetServerVersion(), L"2");
    EXPECT_EQ(patch->GetServerLVersion(), L"3");
    const std::vector<std::string> expected = {"file temp\\p.upd s=0", "version l=0 s=0", "end"};
    EXPECT_EQ(seen.events, expected);

    SlotOf<ReleaseSlot>(patch, 8)(patch);
    seen.events.clear();
    EXPECT_TRUE(patch->Update(&version, &lversion));
    EXPECT_TRUE(seen.events.empty()); // slot 8 dropped the manifest
    record = nullptr;
}

TEST_F(LivePatchTest, ReloadingTheModuleLeavesTheHostsWxWidgetsWorking) {
    server.Serve("/v/manifest.xml", kVersionsManifest);
    // Each round on a thread of its own, as the launcher's update thread uses the module.
    for (int round = 0; round < 3; ++round) {
        // Written by the worker and read after join, which orders the accesses, so no lock is
        // needed.
        bool loaded = false;
        bool connected = false;
        wxString serverVersion;
        std::thread worker([&] {
            // Loading, use and unloading all happen on the worker thread, so each round starts
            // with a freshly loaded module.
            LoadedPatchModule module(dir.path());
            loaded = module.patch() != nullptr;
            if (loaded) {
                connected =
                    module.patch()->Connect(Url("/v/manifest.xml").c_str(), L"1", wxString());
                serverVersion = module.patch()->GetServerVersion();
            }
        });
        worker.join();
        EXPECT_TRUE(loaded);
        EXPECT_TRUE(connected);
        EXPECT_EQ(serverVersion, L"2.0");
    }
    // The host's own copy is still initialised and usable.
    EXPECT_NE(wxTheApp, nullptr);
    EXPECT_EQ(wxString::Format(L"%d-%s", 7, L"x"), L"7-x");
}

// A digest mismatch ends the process after its message box: run in a child process (the
// launcher-side driver, which also knows only the contract header).
TEST_F(LivePatchTest, HashMismatchEndsTheProcessAfterItsBox) {
    server.Serve("/v/manifest.xml",
                 "<Update><patch><version value=\"2\"/><filedetails name=\"p.upd\" "
                 "local=\"temp\" url=\"p.upd\" hash=\"" +
                     kStep3Md5 + "\"/></patch></Update>");
    server.Serve("/v/p.upd", kStep2);
    ASSERT_TRUE(
        CopyFileW(test::PatchModuleFile().c_str(), (dir / L"LiveUpdate.dll").c_str(), FALSE));
    ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.dll", "dll"));
    ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.exe", "exe"));
    ASSERT_TRUE(WriteFileWithFolders(dir.path(), L"temp\\p.upd", "old p"));

    test::ChildProcess driver;
    const std::wstring arguments = L"\"" + (dir / L"LiveUpdate.dll") + L"\" \"" +
                                   Url("/v/manifest.xml") + L"\" 1 1 \"" + (dir / L"events.log") +
                                   L"\"";
    ASSERT_TRUE(driver.Start(test::BuildFile(L"tests\\liveupdate\\live_patch_driver.exe"),
                             arguments, dir.path()));
    DWORD exitCode = 1234;
    ASSERT_TRUE(driver.Wait(120000, &exitCode));
    EXPECT_EQ(exitCode, 0u); // the driver itself ends with 100 + results
    EXPECT_EQ(ReadBoxes(dir / L"boxes.log"), std::vector<std::string>{kVerifyErrorBox});
    std::string events;
    ASSERT_TRUE(test::ReadFileBytes(dir / L"events.log", &events));
    EXPECT_EQ(events, "connect 1\n"); // no file, version or end notification
    // The file that failed its check never took the old one's place, nor stayed beside it.
    std::string kept;
    EXPECT_TRUE(test::ReadFileBytes(dir / L"temp\\p.upd", &kept));
    EXPECT_EQ(kept, "old p");
    EXPECT_EQ(test::FolderContents(dir / L"temp"), std::vector<std::wstring>{L"p.upd"});
}

// A cut update file is continued, in the same run and at a later start, never spliced from two
// versions of it.
class ResumeTest : public LivePatchTest {
protected:
    // Computes the digest at run time, since these packages are generated and have no fixed one.
    // Restart must come before Add, and FinishHex last.
    static std::string Md5Of(const std::string& bytes) {
        Md5Digest digest;
        EXPECT_TRUE(digest.Restart());
        digest.Add(bytes.data(), bytes.size());
        return digest.FinishHex();
    }
    // Generates a body in which misplaced bytes show. The low byte of i * 131 repeats every 256
    // bytes, and i / 65536 shifts the pattern from one 64 KiB block to the next: with salt 1, byte
    // 0 is 1 and byte 65536 is 0. Two different salts differ in every byte, so a file spliced from
    // two packages cannot equal either.
    static std::string Package(size_t size, char salt) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 65536) ^ salt);
        return bytes;
    }
    // Replaces manifest and file together, so the announced digest always fits the served bytes. A
    // second call plays a site that has published another file.
    void Publish(const std::string& bytes) {
        server.Serve("/v/manifest.xml",
                     "<Update><patch><version value=\"2\"/><filedetails name=\"p.upd\" "
                     "local=\"temp\" url=\"p.upd\" hash=\"" +
                         Md5Of(bytes) + "\"/></patch></Update>");
        server.Serve("/v/p.upd", bytes);
    }
    // One launcher run: loads the module, connects and updates; true when the update completed.
    bool Run(LivePatchProgressCallback progress = IgnoreProgress) {
        InstallRecord seen;
        record = &seen;
        bool updated = false;
        {
            LoadedPatchModule module(dir.path());
            CLivePatch* patch = module.patch();
            EXPECT_NE(patch, nullptr);
            if (patch == nullptr)
                return false;
            seen.moduleDirectory = dir.path();
            seen.expectedContext = module.record();
            // Replaces the callback the constructor installed, before Connect starts the first
            // transfer.
            patch->progressCallback = progress;
            const wxString version(L"1");
            const wxString lversion(L"1");
            // Both versions are "1" in every run, so step 2 is due again after a failed one.
            // Update is not tried when Connect fails.
            updated = patch->Connect(Url("/v/manifest.xml").c_str(), L"1", wxString()) &&
                      patch->Update(&version, &lversion);
        }
        record = nullptr;
        EXPECT_TRUE(seen.argumentFaults.empty()) << ::testing::PrintToString(seen.argumentFaults);
        return updated;
    }
    std::string Installed() {
        std::string bytes;
        EXPECT_TRUE(test::ReadFileBytes(dir / L"temp\\p.upd", &bytes));
        return bytes;
    }
    void SetUp() override {
        LivePatchTest::SetUp();
        // Without these files the update would also look for service files.
        ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.dll", "dll"));
        ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.exe", "exe"));
    }
};

// The launcher closing right after an update file's transfer was cut: once that transfer has
// begun, the module's question whether to try again (every amount 0) is answered no.
bool itemTransferBegun = false;
// A call with total above 0 sets the flag and returns 0. A later call with total and done both 0
// returns 1 and ends the attempts, while the same call before any transfer returns 0. The flag
// outlives a run, so a test must reset it first.
int StopAfterTheCut(void*, double total, double done, double, double) {
    if (total > 0)
        itemTransferBegun = true;
    return itemTransferBegun && total == 0 && done == 0 ? 1 : 0;
}

TEST_F(ResumeTest, ACutPackageIsContinuedInTheSameRun) {
    // 200 MiB, that is 209715200 bytes.
    const std::string package = Package(200u << 20, 1);
    Publish(package);
    server.Cut("/v/p.upd", 0.9);
    EXPECT_TRUE(Run());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both packages on failure.
    EXPECT_TRUE(Installed() == package);
    // 90 % in the first answer, the remaining 10 % in the second.
    EXPECT_LE(server.BodyBytesSent("/v/p.upd"), package.size() + package.size() / 10 + (1u << 20));
    // One request for the cut answer and one for the rest. Starting over would send about 1.9
    // times the package, far above the limit checked before, which is 1.1 times plus 1 MiB.
    EXPECT_EQ(server.RequestCount("/v/p.upd"), 2);
    EXPECT_EQ(test::FolderContents(dir / L"temp"), std::vector<std::wstring>{L"p.upd"});
    EXPECT_TRUE(ReadBoxes(dir / L"boxes.log").empty());
}

struct RestartCase {
    const char* name;
    bool fileChanges;     // the site publishes another file before the next start
    bool bytesSpoiled;    // the bytes kept from the first run were damaged meanwhile
};

// gtest prints the parameter with this; otherwise it would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const RestartCase& c) {
    return out << c.name;
}

class ResumeAfterRestartTest : public ResumeTest,
                               public ::testing::WithParamInterface<RestartCase> {};

// The first run is cut at half and told to stop, the kept bytes or the published file are then
// changed as the case asks, and a second run must install the right file. The ranges requested and
// the bytes sent show whether it continued or started over.
TEST_P(ResumeAfterRestartTest, ContinuesOnlyTheSameFile) {
    const RestartCase& c = GetParam();
    const std::string package = Package(24u << 20, 2);
    Publish(package);
    // Half of 24 MiB: 12582912 of 25165824 bytes arrive in the first run.
    server.Cut("/v/p.upd", 0.5);
    itemTransferBegun = false;
    EXPECT_FALSE(Run(StopAfterTheCut));
    EXPECT_EQ(ReadBoxes(dir / L"boxes.log"), std::vector<std::string>{kDownloadErrorBox});
    // What arrived stays beside the target for the next start, with its note.
    EXPECT_EQ(test::FolderContents(dir / L"temp"),
              (std::vector<std::wstring>{L"p.upd.download", L"p.upd.download.resume"}));
    // The server's count runs on over both runs, so the first part is remembered and subtracted
    // later.
    const uint64_t firstRun = server.BodyBytesSent("/v/p.upd");

    std::string expected = package;
    if (c.fileChanges) {
        // The same size with another salt, so the length cannot tell the two files apart.
        expected = Package(24u << 20, 3);
        Publish(expected);
    }
    if (c.bytesSpoiled) {
        // OPEN_EXISTING keeps the content and the length. Seven bytes at offset 4096 change, so
        // the second run still continues from the same position, and only the digest of the
        // finished file reveals the damage.
        const HANDLE kept = CreateFileW((dir / L"temp\\p.upd.download").c_str(), GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(kept, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        SetFilePointer(kept, 4096, nullptr, FILE_BEGIN);
        WriteFile(kept, "spoiled", 7, &written, nullptr);
        CloseHandle(kept);
    }
    EXPECT_TRUE(Run());
    EXPECT_TRUE(Installed() == expected);
    EXPECT_EQ(test::FolderContents(dir / L"temp"), std::vector<std::wstring>{L"p.upd"});
    // The log is shared by both runs; a second entry would mean that the second start showed a box
    // as well.
    EXPECT_EQ(ReadBoxes(dir / L"boxes.log").size(), 1u); // the first run's only
    // One entry per request, with an empty string where no range was asked for.
    const std::vector<std::string> ranges = server.Ranges("/v/p.upd");
    const uint64_t secondRun = server.BodyBytesSent("/v/p.upd") - firstRun;
    if (c.fileChanges) {
        // The new file's digest is not the note's: nothing is asked to be continued.
        EXPECT_EQ(ranges.back(), "");
        EXPECT_EQ(secondRun, expected.size());
    } else if (c.bytesSpoiled) {
        // Continued, found wrong as a whole, then fetched once more whole.
        ASSERT_GE(ranges.size(), 3u);
        // The last request but one was the continuation; the last one asks for the whole file
        // again.
        EXPECT_NE(ranges[ranges.size() - 2], "");
        EXPECT_EQ(ranges.back(), "");
    } else {
        // Continues exactly where the first run ended: "bytes=12582912-".
        EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(package.size() / 2) + "-");
        // Both runs together sent each byte once, 12582912 and 12582912, with nothing fetched
        // twice.
        EXPECT_EQ(server.BodyBytesSent("/v/p.upd"), package.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, ResumeAfterRestartTest,
                         ::testing::Values(RestartCase{"SameFile", false, false},
                                           RestartCase{"FileChanged", true, false},
                                           RestartCase{"KeptBytesSpoiled", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
