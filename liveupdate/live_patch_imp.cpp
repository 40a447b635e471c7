// CLivePatchImp, the patch object of LiveUpdate.dll: version manifest, due steps, update files.
#include "liveupdate/live_patch_imp.h"

#include "common/download.h"
#include "common/message_box.h"
#include "common/file_read.h"
#include "common/request_url.h"
#include "liveupdate/background_md5.h"
#include "liveupdate/patch_manifest.h"
#include "rules/patch_rules.h"
#include "rules/xml_nesting.h"

#include <windows.h>

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using patch_manifest::AttributeOf;
using patch_manifest::FirstChildNamed;
using patch_manifest::IsVersionLess;
using patch_manifest::NameIsNoCase;

bool IsConfinedRelativePath(const wxString& path) {
    return patch_rules::IsConfinedRelativePath(path.ToStdWstring());
}

const wchar_t kErrorCaption[] = L"错误";
const wchar_t kDownloadErrorText[] = L"下载补丁发生错误";
const wchar_t kStepErrorText[] = L"更新版本发生错误";
const wchar_t kVerifyErrorText[] = L"更新资源包校验出错，请重新下载客户端安装包";

// Appended to an item's file name for the download in progress.
const wchar_t kDownloadSuffix[] = L".download";

void ShowDownloadError() {
    ShowMessageBox(nullptr, kDownloadErrorText, kErrorCaption, MB_OK);
}

// The size of the file at path; false when it cannot be asked.
bool SizeOfFile(const wxString& path, uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.wc_str(), GetFileExInfoStandard, &data))
        return false;
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool FileExists(const wxString& path) {
    const DWORD attributes = GetFileAttributesW(path.wc_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

const DWORD kBlockingAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Deletes an existing file, clearing the attributes that would stop it first. True when no file
// is left at path.
bool RemoveExistingFile(const wxString& path) {
    const DWORD attributes = GetFileAttributesW(path.wc_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if (attributes & kBlockingAttributes)
        SetFileAttributesW(path.wc_str(), attributes & ~kBlockingAttributes);
    return DeleteFileW(path.wc_str()) != 0;
}

// Puts the finished download in the place of target, whose old file, if any, stays until then.
// A target that cannot be replaced keeps its file and its attributes; the download is then
// deleted.
bool ReplaceWithDownload(const wxString& download, const wxString& target) {
    const DWORD attributes = GetFileAttributesW(target.wc_str());
    const bool unlocked = attributes != INVALID_FILE_ATTRIBUTES &&
                          !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          (attributes & kBlockingAttributes) &&
                          SetFileAttributesW(target.wc_str(), attributes & ~kBlockingAttributes);
    if (MoveFileExW(download.wc_str(), target.wc_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    if (unlocked)
        SetFileAttributesW(target.wc_str(), attributes);
    RemoveExistingFile(download);
    return false;
}

// What the bytes of a cut download (NAME.download) belong to, kept beside them
// (NAME.download.resume) so that a later attempt or a later start continues them: the address,
// the digests the manifest expects and the server's validator. Bytes whose note is missing or
// names anything else are thrown away.
struct ResumeNote {
    std::string address;
    std::string md5;
    std::string sha256;
    std::string validator;

    std::string Text() const {
        return "address=" + address + "\nmd5=" + md5 + "\nsha256=" + sha256 +
               "\nvalidator=" + validator + "\n";
    }
    bool SameFileAs(const ResumeNote& other) const {
        return address == other.address && _stricmp(md5.c_str(), other.md5.c_str()) == 0 &&
               _stricmp(sha256.c_str(), other.sha256.c_str()) == 0;
    }
};

const wchar_t kResumeNoteSuffix[] = L".resume";
const wchar_t kNoteWritingSuffix[] = L".new";
constexpr uint64_t kMaxResumeNoteBytes = 4096;

bool ReadResumeNote(const wxString& path, ResumeNote* note) {
    std::string text;
    wxLogNull quiet; // no note is the usual case
    if (!FileExists(path) || !ReadFileAtMost(path, kMaxResumeNoteBytes, &text))
        return false;
    size_t at = 0;
    for (std::string* field : {&note->address, &note->md5, &note->sha256, &note->validator}) {
        const size_t equals = text.find('=', at);
        const size_t end = text.find('\n', at);
        if (equals == std::string::npos || end == std::string::npos || equals > end)
            return false;
        *field = text.substr(equals + 1, end - equals - 1);
        at = end + 1;
    }
    return !note->validator.empty();
}

// Writes the note whole or not at all: a note cut short by a crash would be read as another one.
bool WriteResumeNote(const wxString& path, const ResumeNote& note) {
    const wxString written = path + kNoteWritingSuffix;
    const std::string text = note.Text();
    const HANDLE file = CreateFileW(written.wc_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) &&
                    done == text.size();
    CloseHandle(file);
    return ok && MoveFileExW(written.wc_str(), path.wc_str(), MOVEFILE_REPLACE_EXISTING);
}

// Hashes a download as it is written, so a verified file is never read back: MD5 beside the
// transfer on a worker thread, SHA-256 on the transfer's thread. With a note path, keeps the
// resume note in step with the bytes in the file.
class DigestsWhileWriting final : public DownloadBodyObserver {
public:
    DigestsWhileWriting(bool md5, bool sha256) : md5On_(md5), sha256On_(sha256) {}
    void KeepResumeNote(const wxString& path, const ResumeNote& note) {
        notePath_ = path;
        note_ = note;
    }
    void OnBodyStart(uint64_t offset, const std::string& validator) override {
        if (offset > 0) {
            pieced_ = true; // the bytes before offset came from an earlier answer
            return;
        }
        pieced_ = false;
        md5Finished_ = sha256Finished_ = false;
        if (md5On_)
            md5Usable_ = md5_.Start();
        if (sha256On_)
            sha256_ = update_signature::Sha256();
        if (notePath_.empty())
            return;
        // Written before any byte of the new body reaches the file.
        note_.validator = validator;
        if (validator.empty() || !WriteResumeNote(notePath_, note_))
            DeleteFileW(notePath_.wc_str());
    }
    void OnBodyWritten(const void* data, size_t size) override {
        if (md5On_)
            md5_.Add(data, size);
        if (sha256On_)
            sha256_.Add(data, size);
    }
    // The MD5 digest of the file's bytes; empty when hashing failed. Asked again, the same.
    std::string FinishMd5Hex() {
        if (!md5Finished_)
            md5Hex_ = md5Usable_ ? md5_.Finish() : std::string();
        md5Finished_ = true;
        return md5Hex_;
    }
    std::string FinishSha256Hex() {
        if (!sha256Finished_)
            sha256Hex_ = sha256_.FinishHex();
        sha256Finished_ = true;
        return sha256Hex_;
    }
    // The file's bytes came from more than one answer.
    bool Pieced() const { return pieced_; }

private:
    const bool md5On_;
    const bool sha256On_;
    BackgroundMd5 md5_;
    bool md5Usable_ = false;
    update_signature::Sha256 sha256_;
    bool md5Finished_ = false;
    bool sha256Finished_ = false;
    std::string md5Hex_;
    std::string sha256Hex_;
    wxString notePath_;
    ResumeNote note_;
    bool pieced_ = false;
};

// The digests of the download match those the manifest gives for it.
bool DigestsMatch(DigestsWhileWriting& digests, const patch_manifest::Item& fields) {
    if (!fields.sha256.empty() && _stricmp(digests.FinishSha256Hex().c_str(),
                                           std::string(fields.sha256.ToAscii()).c_str()) != 0)
        return false;
    return fields.hash.empty() || _stricmp(digests.FinishMd5Hex().c_str(),
                                           std::string(fields.hash.ToAscii()).c_str()) == 0;
}

// Hands the bytes of path to observer as one body starting at 0; false when they cannot all be
// read.
bool FeedFileTo(const wxString& path, DownloadBodyObserver* observer) {
    const HANDLE file = CreateFileW(path.wc_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::vector<char> block(1u << 20);
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        observer->OnBodyWritten(block.data(), got);
    }
    CloseHandle(file);
    return ok;
}

// The player's clock, in seconds since 1970-01-01T00:00:00Z.
int64_t CurrentUtcSeconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before 1970.
    return static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
}

// libcurl's progress function for documents (the manifest, package lists, signatures): asks the
// launcher's progress function, with every amount 0, only whether to go on, so that a launcher
// that closes abandons these transfers too. Runs on the thread inside Connect or Update.
int DocumentProgress(void* patch, double, double, double, double) {
    const LivePatchProgressCallback ask = static_cast<CLivePatch*>(patch)->progressCallback;
    return ask != nullptr ? ask(nullptr, 0.0, 0.0, 0.0, 0.0) : 0;
}

// The options of a document's transfer: abandoned when the launcher's progress function says so,
// or past maxBytes, which *tooLarge then says.
DownloadOptions DocumentDownload(CLivePatch* patch, uint64_t maxBytes, bool* tooLarge) {
    DownloadOptions options;
    options.progress = &DocumentProgress;
    options.progressData = patch;
    options.maxBodyBytes = maxBytes;
    options.bodyTooLarge = tooLarge;
    return options;
}

wxString TooLargeReason(const wxString& what, uint64_t maxBytes) {
    return what + L" is larger than " + wxString(std::to_string(maxBytes)) + L" bytes";
}

// Downloads url into path and reads it back; the file is removed either way.
bool DownloadBytes(CURL* handle, const wxString& url, const wxString& path,
                   const DownloadOptions& options, std::string* bytes) {
    const bool read = DownLoadFileWithRetries(handle, url, path, options) &&
                      ReadFileAtMost(path, options.maxBodyBytes, bytes);
    if (wxFileExists(path))
        wxRemoveFile(path);
    return read;
}

} // namespace

CLivePatchImp::CLivePatchImp(const wxString& moduleDirectory) : moduleDirectory_(moduleDirectory) {}

void CLivePatchImp::Destroy() {
    // The object itself belongs to the module and lives until it is unloaded; this only lets go
    // of what the object holds.
    Release();
}

bool CLivePatchImp::Initialize(const wxXmlNode* configuration) {
    try {
        const wxXmlNode* element = configuration;
        if (!NameIsNoCase(element, "LiveUpdate") && element != nullptr)
            element = FirstChildNamed(element, "LiveUpdate", true);
        if (element == nullptr)
            return false;
        const wxString local = element->GetAttribute("local");
        if (!local.empty() && IsConfinedRelativePath(local) &&
            !wxDirExists(moduleDirectory_ + local))
            wxMkdir(moduleDirectory_ + local, 0777);
        // Once on, checks stay on for the life of the object: a later call without a key does
        // not turn them off.
        const wxString key = AttributeOf(element, "publickey");
        if (!key.empty()) {
            signaturesOn_ = true;
            keyUsable_ =
                update_signature::ParsePublicKey(std::string(key.ToAscii()), &updateKey_) &&
                key.IsAscii() && update_signature::Start();
            // The launcher updates nothing with a key the module does not confirm.
            return keyUsable_;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool CLivePatchImp::Connect(const wchar_t* address, const wchar_t* localVersionText,
                            wxString cdnAddress) {
    try {
        return DoConnect(address != nullptr ? address : L"",
                         localVersionText != nullptr ? localVersionText : L"", cdnAddress);
    } catch (...) {
        return false;
    }
}

bool CLivePatchImp::Update(const wxString* localVersionText, const wxString* localLVersion) {
    try {
        return DoUpdate(localVersionText != nullptr ? *localVersionText : wxString(),
                        localLVersion != nullptr ? *localLVersion : wxString());
    } catch (...) {
        return false;
    }
}

// A copy can fail to allocate; the caller then gets an empty string rather than an exception.
wxString CLivePatchImp::GetNewVersion() {
    try {
        return newVersion;
    } catch (...) {
        return wxString();
    }
}

wxString CLivePatchImp::GetServerVersion() {
    try {
        return serverVersion;
    } catch (...) {
        return wxString();
    }
}

wxString CLivePatchImp::GetServerLVersion() {
    try {
        return serverLVersion;
    } catch (...) {
        return wxString();
    }
}

int CLivePatchImp::GetPatchState() {
    return patchState;
}

void CLivePatchImp::Release() {
    try {
        delete manifest.DetachRoot();
    } catch (...) {
    }
    transfer_.reset(); // the run is over: its connection goes too
}

bool CLivePatchImp::DoConnect(const wxString& address, const wxString& local, const wxString& cdn) {
    baseUrl = patch_rules::BaseUrlFor(address.ToStdWstring(), cdn.ToStdWstring());
    if (address.empty())
        return false;
    wxXmlDocument loaded;
    if (!DownloadDocument(address, &loaded))
        return false;
    if (signaturesOn_ && !IsCurrent(address, *loaded.GetRoot()))
        return false;
    // A publisher whose Versions only grow says so on the root: then a signed manifest older
    // than the installed Version is an old one played back, which would install old files.
    const bool ordered =
        signaturesOn_ && loaded.GetRoot()->GetAttribute(update_signature::kOrderedAttribute) ==
                             update_signature::kOrderedValue;
    if (ordered) {
        wxString announced;
        for (const wxXmlNode* child = loaded.GetRoot()->GetChildren(); child != nullptr;
             child = child->GetNext()) {
            if (NameIsNoCase(child, "patch")) {
                const wxXmlNode* version = FirstChildNamed(child, "version", false);
                if (version != nullptr)
                    version->GetAttribute("value", &announced);
            }
        }
        if (IsVersionLess(announced, local)) {
            Refuse(address, L"the manifest announces Version \"" + announced +
                                L"\", older than the installed Version \"" + local +
                                L"\" (an old manifest played back)");
            return false;
        }
    }
    manifest = loaded;
    manifestOrdered_ = ordered;
    manifestAddress_ = address;
    localVersion = local;
    newVersion = local;
    const wxXmlNode* root = manifest.GetRoot();
    if (root == nullptr)
        return false;

    // Both announced versions come from this manifest alone: one without a launcher step
    // announces no LVersion, rather than keeping the previous manifest's.
    const patch_manifest::AnnouncedVersions announced =
        patch_manifest::ReadAnnouncedVersions(*root);
    serverVersion = announced.version;
    serverLVersion = announced.lversion;
    return true;
}

bool CLivePatchImp::DoUpdate(const wxString& version, const wxString& lversion) {
    const wxXmlNode* root = manifest.GetRoot();
    if (root == nullptr)
        return true;
    // Steps are due against the Version installed now, not the one of the last Connect: a
    // retry after a failed Update starts after the steps the earlier attempt recorded.
    if (!version.empty()) {
        localVersion = version;
        newVersion = version;
    }
    // The LVersion is recorded by the launcher step and by the restoring of the service files:
    // an old signed manifest would bring back old service binaries under an old LVersion.
    if (manifestOrdered_ && IsVersionLess(serverLVersion, lversion)) {
        Refuse(manifestAddress_, L"the manifest announces LVersion \"" + serverLVersion +
                                     L"\", older than the installed LVersion \"" + lversion +
                                     L"\" (an old manifest played back)");
        return false;
    }

    if (version == L"0.0") {
        if (!FreshInstall(lversion))
            return false;
    } else {
        for (const wxXmlNode* node = root->GetChildren(); node != nullptr; node = node->GetNext()) {
            patch_manifest::Step step;
            if (!patch_manifest::ReadStep(node, &step))
                continue;
            bool lversionStep = false;
            if (!patch_manifest::IsStepDue(step, localVersion, lversion, serverLVersion,
                                           &lversionStep))
                continue;
            if (step.details != nullptr) {
                if (!FetchItem(*step.details, false)) {
                    ShowDownloadError();
                    return false;
                }
                newVersion = step.stepVersion;
                NotifyVersion(lversionStep, false);
            } else {
                // A launcher step's list is bound to its LVersion, a game step's to its Version.
                const wxString& bound = step.isLauncher ? step.launcherVersion : step.stepVersion;
                if (!FetchPackageList(step.url, step.pin, bound, lversionStep, false))
                    return false;
            }
        }
    }

    if (!FileExists(moduleDirectory_ + L"vuRuze.dll") ||
        !FileExists(moduleDirectory_ + L"vuRuze.exe"))
        (void)RestoreServiceFiles(); // a failure has shown its box; the update still ends
    NotifyEnd();
    return true;
}

bool CLivePatchImp::FreshInstall(const wxString& lversion) {
    if (lversion != serverLVersion && !InstallLauncherPatch())
        return false;
    const patch_manifest::BaseContent base = patch_manifest::ReadBaseContent(*manifest.GetRoot());
    switch (base.kind) {
    case patch_manifest::BaseContent::Kind::None:
        return true;
    case patch_manifest::BaseContent::Kind::Broken:
        return false;
    case patch_manifest::BaseContent::Kind::Files:
        // The full package is in place once its list has been fetched: report the fresh
        // installation as done, or the driver would run it again.
        return FetchPackageList(base.url, base.pin, serverVersion, false, false);
    case patch_manifest::BaseContent::Kind::Details:
        if (!FetchItem(*base.details, false)) {
            ShowDownloadError();
            return false;
        }
        newVersion = serverVersion;
        NotifyVersion(false, false);
        return true;
    }
    return false;
}

bool CLivePatchImp::InstallLauncherPatch() {
    patch_manifest::LauncherStep step;
    if (!patch_manifest::FindLauncherStep(*manifest.GetRoot(), serverLVersion, &step))
        return true;
    if (step.details == nullptr)
        return FetchPackageList(step.url, step.pin, step.version, true, false);
    if (!FetchItem(*step.details, false)) {
        ShowDownloadError();
        return false;
    }
    newVersion = step.version;
    NotifyVersion(true, false);
    return true;
}

bool CLivePatchImp::RestoreServiceFiles() {
    patch_manifest::LauncherStep step;
    if (!patch_manifest::FindServiceStep(*manifest.GetRoot(), &step))
        return true;
    if (step.details == nullptr)
        return FetchPackageList(step.url, step.pin, step.version, true, true);
    if (!FetchItem(*step.details, true)) {
        ShowDownloadError();
        return false;
    }
    NotifyVersion(true, true);
    return true;
}

bool CLivePatchImp::FetchPackageList(const wxString& url, const patch_manifest::ListPin& pin,
                                     const wxString& version, bool lversionStep,
                                     bool serviceFiles) {
    if (url.empty())
        return true;
    wxXmlDocument list;
    if (!DownloadDocument(url, &list, &pin))
        return false;
    wxString listVersion;
    if (signaturesOn_ &&
        !list.GetRoot()->GetAttribute(update_signature::kListVersionAttribute, &listVersion)) {
        // Without it any signed list of the site could be served as any step's.
        Refuse(url, L"the list names no step version (\"" +
                        wxString(update_signature::kListVersionAttribute) + L"\" attribute)");
        return false;
    }
    if (signaturesOn_ && listVersion != version) {
        Refuse(url, L"the list belongs to Version \"" + listVersion + L"\", not to the step's \"" +
                        version + L"\"");
        return false;
    }
    for (const wxXmlNode* child = list.GetRoot()->GetChildren(); child != nullptr;
         child = child->GetNext()) {
        if (patch_manifest::IsPackageItem(child)) {
            if (!FetchItem(*child, serviceFiles)) {
                ShowDownloadError();
                return false;
            }
        } else {
            ShowMessageBox(nullptr, kStepErrorText, kErrorCaption, MB_OK);
        }
    }
    newVersion = version;
    NotifyVersion(lversionStep, serviceFiles);
    return true;
}

bool CLivePatchImp::FetchItem(const wxXmlNode& item, bool serviceFiles) {
    patch_manifest::Item fields;
    if (!patch_manifest::ReadItem(item, &fields))
        return false;
    if (fields.hasSize)
        patchState = fields.size;
    const wxString& hash = fields.hash;
    const wxString& local = fields.local;
    const wxString& name = fields.name;
    const wxString& url = fields.url;

    // Every item lands below the module directory, whatever the current directory is.
    wxString folder = moduleDirectory_;
    if (!local.empty()) {
        folder = moduleDirectory_ + local;
        if (!wxDirExists(folder))
            wxMkdir(folder, 0777);
        folder += L"\\";
    }
    const wxString target = folder + name;
    // The launcher receives the path in a 400-character buffer: a longer one would reach it cut
    // short, naming another file.
    const std::wstring targetText = target.ToStdWstring();
    if (targetText.size() >= sizeof pathBuffer / sizeof pathBuffer[0])
        return false;

    // The download goes to a name of its own beside the target and takes the target's place only
    // once it has arrived whole and passed its check: an update that fails half-way leaves the
    // installed file as it was, not missing or cut short.
    const wxString download = target + kDownloadSuffix;
    const wxString notePath = download + kResumeNoteSuffix;
    const wxString address = patch_rules::ItemAddress(url.ToStdWstring(), baseUrl.ToStdWstring());
    // The signed manifest or list vouches for a file only through its digest.
    if (signaturesOn_ && hash.empty()) {
        Refuse(address, L"the item \"" + name + L"\" carries no MD5 digest");
        return false;
    }
    if (signaturesOn_ && fields.sha256.empty()) {
        Refuse(address, L"the item \"" + name + L"\" carries no SHA-256 digest");
        return false;
    }
    // The listed size bounds the transfer: more bytes are never taken, and a file that keeps
    // arriving slower than any player's line is given up.
    if (signaturesOn_ && !fields.sizeValid) {
        Refuse(address, L"the item \"" + name + L"\" carries no size in bytes");
        return false;
    }
    const auto discardDownload = [&] {
        DeleteFileW(notePath.wc_str());
        DeleteFileW((notePath + kNoteWritingSuffix).wc_str()); // a note a kill cut short
        return RemoveExistingFile(download);
    };
    if (!IsRequestable(address)) {
        discardDownload();
        return false;
    }
    DigestsWhileWriting digests(!hash.empty(), !fields.sha256.empty());
    DownloadOptions options;
    options.progress = progressCallback;
    options.observer = hash.empty() && fields.sha256.empty() ? nullptr : &digests;
    bool tooLarge = false;
    bool late = false;
    if (fields.sizeValid) {
        // 0 would mean no limit: an empty file may take one byte, which its size then refuses.
        options.maxBodyBytes = std::max<uint64_t>(fields.bytes, 1);
        options.bodyTooLarge = &tooLarge;
        options.deadlineTick = GetTickCount64() + patch_rules::TransferDeadlineMs(fields.bytes);
        options.deadlinePassed = &late;
    }

    // A cut transfer is continued, within this run and at a later start, only for a file with a
    // digest, which then covers every byte whichever answer brought it.
    const bool resumable = options.observer != nullptr;
    // A package that arrived whole in an earlier run whose step was not committed (the launcher
    // keeps a step's packages until it is) is handed over again without a transfer, when it
    // still has its listed size and digests.
    if (resumable && fields.sizeValid && FileExists(target)) {
        uint64_t present = 0;
        DigestsWhileWriting earlier(!hash.empty(), !fields.sha256.empty());
        earlier.OnBodyStart(0, std::string());
        if (SizeOfFile(target, &present) && present == fields.bytes &&
            FeedFileTo(target, &earlier) && DigestsMatch(earlier, fields)) {
            discardDownload();
            std::memcpy(pathBuffer, targetText.c_str(), (targetText.size() + 1) * sizeof(wchar_t));
            NotifyFile(serviceFiles);
            return true;
        }
    }
    std::string validator;
    if (resumable) {
        ResumeNote expected{std::string(address.utf8_str()), std::string(hash.ToAscii()),
                            std::string(fields.sha256.ToAscii()), std::string()};
        ResumeNote found;
        if (ReadResumeNote(notePath, &found) && found.SameFileAs(expected) &&
            FileExists(download)) {
            digests.OnBodyStart(0, found.validator);
            if (FeedFileTo(download, &digests))
                validator = found.validator;
        }
        digests.KeepResumeNote(notePath, expected);
        options.resumeValidator = &validator;
    }
    if (validator.empty() && !discardDownload())
        return false;
    bool transferred = DownLoadFileWithRetries(Transfer(), address, download, options);
    // Bytes pieced together from several answers that do not match their digest may hold a part
    // spoiled before the cut (a crash, a disk that lost it): the file is fetched once more whole.
    if (transferred && digests.Pieced() && !DigestsMatch(digests, fields)) {
        discardDownload();
        validator.clear();
        transferred = DownLoadFileWithRetries(Transfer(), address, download, options);
    }
    if (!transferred) {
        // Kept for the next attempt when they can be continued.
        if (!resumable || validator.empty())
            discardDownload();
        if (tooLarge)
            Refuse(address, TooLargeReason(L"the file", fields.bytes) + L", its listed size");
        else if (late)
            Refuse(address, L"the file did not arrive within " +
                                wxString(std::to_string(
                                    patch_rules::TransferDeadlineMs(fields.bytes) / 1000)) +
                                L" s, the time its listed " +
                                wxString(std::to_string(fields.bytes)) + L" bytes take at " +
                                wxString(std::to_string(patch_rules::kTransferFloorBytesPerSecond)) +
                                L" bytes/s and " +
                                wxString(std::to_string(patch_rules::kTransferDeadlineBaseSeconds)) +
                                L" s more");
        return false;
    }
    DeleteFileW(notePath.wc_str());
    uint64_t arrived = 0;
    if (fields.sizeValid && (!SizeOfFile(download, &arrived) || arrived != fields.bytes)) {
        RemoveExistingFile(download);
        Refuse(address, L"the file has " + wxString(std::to_string(arrived)) +
                            L" bytes, not its listed " + wxString(std::to_string(fields.bytes)));
        return false;
    }
    if (!fields.sha256.empty()) {
        const std::string actual = digests.FinishSha256Hex();
        const std::string expected(fields.sha256.ToAscii());
        if (_stricmp(actual.c_str(), expected.c_str()) != 0) {
            RemoveExistingFile(download);
            if (signaturesOn_) {
                Refuse(address, L"the file's SHA-256 digest " + wxString(actual) +
                                    L" differs from the signed " + fields.sha256);
                return false;
            }
            ShowMessageBox(nullptr, kVerifyErrorText, kErrorCaption, MB_OK);
            ExitProcess(0);
        }
    }
    if (!hash.empty()) {
        const std::string actual = digests.FinishMd5Hex();
        if (actual.empty()) {
            RemoveExistingFile(download); // CNG could not hash: unverified, not known bad
            return false;
        }
        const std::string expected(hash.ToAscii());
        if (_stricmp(actual.c_str(), expected.c_str()) != 0) {
            RemoveExistingFile(download);
            if (signaturesOn_) {
                // Refused like a manifest that does not verify: nothing of it is installed and
                // the launcher carries on, so its run log says why.
                Refuse(address, L"the file's MD5 digest " + wxString(actual) +
                                    L" differs from the signed " + hash);
                return false;
            }
            ShowMessageBox(nullptr, kVerifyErrorText, kErrorCaption, MB_OK);
            ExitProcess(0);
        }
    }
    if (!ReplaceWithDownload(download, target))
        return false;
    std::memcpy(pathBuffer, targetText.c_str(), (targetText.size() + 1) * sizeof(wchar_t));
    NotifyFile(serviceFiles);
    return true;
}

CURL* CLivePatchImp::Transfer() {
    if (!transfer_)
        transfer_.reset(curl_easy_init()); // null: each download then opens its own
    return transfer_.get();
}

bool CLivePatchImp::EnsureWorkingFolder() const {
    const wxString data = moduleDirectory_ + L"data";
    if (!wxDirExists(data) && !wxMkdir(data, 0777))
        return false;
    const wxString working = data + L"\\xxurlw";
    if (!wxDirExists(working) && !wxMkdir(working, 0777))
        return false;
    SetFileAttributesW(working.wc_str(), FILE_ATTRIBUTE_HIDDEN);
    return true;
}

bool CLivePatchImp::DownloadDocument(const wxString& url, wxXmlDocument* document,
                                     const patch_manifest::ListPin* pin) {
    // A list's pin is looked at before anything is fetched: a signed manifest that pins no list,
    // or pins it in a form no bytes can match, names nothing worth a request.
    uint64_t maxBytes = update_signature::kMaxDocumentBytes;
    if (pin != nullptr && !pin->valid && (signaturesOn_ || pin->present)) {
        Refuse(url, pin->present ? L"the manifest's pin of the list is not a size and a SHA-256 "
                                   L"digest (\"" + wxString(update_signature::kListSizeAttribute) +
                                       L"\" and \"" +
                                       wxString(update_signature::kSha256Attribute) + L"\")"
                                 : L"the manifest pins no size and SHA-256 digest for the list");
        return false;
    }
    if (pin != nullptr && pin->valid) {
        if (pin->size > maxBytes) {
            Refuse(url, L"the manifest pins the list at " + wxString(std::to_string(pin->size)) +
                            L" bytes, more than a document may have (" +
                            wxString(std::to_string(maxBytes)) + L")");
            return false;
        }
        maxBytes = pin->size;
    }
    if (!IsRequestable(url))
        return false;
    (void)EnsureWorkingFolder(); // without it the download fails at the file open
    const wxString scratch = moduleDirectory_ + L"data\\xxurlw\\test.gps";
    wxLogNull quiet; // a malformed document is a result here, not a message for anyone
    if (signaturesOn_)
        return DownloadSignedDocument(url, scratch, maxBytes, pin, document);
    if (pin != nullptr && pin->valid) {
        // Parsed from the very bytes that matched the pin.
        std::string bytes;
        bool tooLarge = false;
        if (!DownloadBytes(Transfer(), url, scratch, DocumentDownload(this, maxBytes, &tooLarge),
                           &bytes) ||
            !MatchesPin(url, bytes, *pin))
            return false;
        wxMemoryInputStream stream(bytes.data(), bytes.size());
        return xml_nesting::DepthWithin(bytes) && document->Load(stream, L"UTF-8") &&
               document->GetRoot() != nullptr;
    }
    bool tooLarge = false;
    if (!DownLoadFileWithRetries(
            Transfer(), url, scratch,
            DocumentDownload(this, update_signature::kMaxDocumentBytes, &tooLarge))) {
        // Whatever part of a body arrived is of no use to anyone.
        if (wxFileExists(scratch))
            wxRemoveFile(scratch);
        return false;
    }
    // wxWidgets builds and tears down its tree recursively: too deep a document is not parsed.
    std::string bytes;
    if (!ReadFileAtMost(scratch, update_signature::kMaxDocumentBytes, &bytes) ||
        !xml_nesting::DepthWithin(bytes) || !document->Load(scratch, L"UTF-8") ||
        document->GetRoot() == nullptr)
        return false; // the malformed document stays for inspection
    wxRemoveFile(scratch);
    return true;
}

bool CLivePatchImp::MatchesPin(const wxString& url, const std::string& bytes,
                               const patch_manifest::ListPin& pin) {
    if (bytes.size() != pin.size) {
        Refuse(url, L"the list has " + wxString(std::to_string(bytes.size())) +
                        L" bytes, not the " + wxString(std::to_string(pin.size)) +
                        L" the manifest pins");
        return false;
    }
    update_signature::Sha256 digest;
    digest.Add(bytes.data(), bytes.size());
    const std::string actual = digest.FinishHex();
    if (_stricmp(actual.c_str(), pin.sha256.c_str()) != 0) {
        Refuse(url, L"the list's SHA-256 digest " + wxString(actual) +
                        L" differs from the one the manifest pins, " + wxString(pin.sha256));
        return false;
    }
    return true;
}

bool CLivePatchImp::DownloadSignedDocument(const wxString& url, const wxString& scratch,
                                           uint64_t maxBytes, const patch_manifest::ListPin* pin,
                                           wxXmlDocument* document) {
    if (!keyUsable_) {
        Refuse(url, L"the update key (qd.ini [Setup] UpdatePublicKey) is not 64 hexadecimal "
                    L"digits");
        return false;
    }
    // The document is parsed from the very bytes that were verified, never read again from a
    // file that could have changed in between.
    std::string bytes;
    bool tooLarge = false;
    if (!DownloadBytes(Transfer(), url, scratch, DocumentDownload(this, maxBytes, &tooLarge),
                       &bytes)) {
        if (tooLarge)
            Refuse(url, pin != nullptr ? TooLargeReason(L"the list", maxBytes) +
                                             L", the size the manifest pins"
                                       : TooLargeReason(L"the document", maxBytes));
        return false; // otherwise not reachable: the launcher says so itself
    }
    // The pin is checked first: a list that is not the pinned one is not worth its signature's
    // request.
    if (pin != nullptr && !MatchesPin(url, bytes, *pin))
        return false;
    const wxString signatureUrl = url + update_signature::kSignatureSuffix;
    std::string signatureText;
    if (!DownloadBytes(Transfer(), signatureUrl, scratch + L".sig",
                       DocumentDownload(this, update_signature::kMaxSignatureFileBytes, &tooLarge),
                       &signatureText)) {
        Refuse(url, tooLarge ? TooLargeReason(L"its signature " + signatureUrl,
                                              update_signature::kMaxSignatureFileBytes)
                             : L"its signature " + signatureUrl + L" could not be downloaded");
        return false;
    }
    std::vector<update_signature::Signature> signatures;
    if (!update_signature::ParseSignatureFile(signatureText, &signatures)) {
        Refuse(url, L"its signature " + signatureUrl +
                        L" is not a line of 128 hexadecimal digits (or up to four such lines)");
        return false;
    }
    if (!update_signature::VerifiesAny(bytes, signatures, updateKey_)) {
        Refuse(url, L"its signature " + signatureUrl + L" does not verify with the update key");
        return false;
    }
    if (!xml_nesting::DepthWithin(bytes)) {
        Refuse(url, L"the document nests elements deeper than " +
                        wxString(std::to_string(xml_nesting::kMaxDepth)) + L" levels");
        return false;
    }
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    if (!document->Load(stream, L"UTF-8") || document->GetRoot() == nullptr) {
        Refuse(url, L"the signed document is not well-formed XML");
        return false;
    }
    return true;
}

bool CLivePatchImp::IsCurrent(const wxString& address, const wxXmlNode& root) {
    const wxString text = root.GetAttribute(update_signature::kExpiresAttribute);
    int64_t expires = 0;
    if (!text.IsAscii() || !update_signature::ParseUtcTime(std::string(text.ToAscii()), &expires)) {
        Refuse(address, L"the manifest carries no valid expiry (\"" +
                            wxString(update_signature::kExpiresAttribute) +
                            L"\" attribute, YYYY-MM-DDTHH:MM:SSZ)");
        return false;
    }
    if (patch_rules::IsExpired(expires, CurrentUtcSeconds(),
                               update_signature::kExpiryToleranceSeconds)) {
        Refuse(address, L"the manifest expired at " + text +
                            L" (an old manifest played back, or a site not signed again in time)");
        return false;
    }
    return true;
}

void CLivePatchImp::Refuse(const wxString& address, const wxString& reason) {
    if (!signaturesOn_ || context == nullptr)
        return;
    const std::wstring text = (L"update refused: " + address + L": " + reason).ToStdWstring();
    const size_t count = std::min(text.size(), std::size(context->refusal) - 1);
    std::copy_n(text.c_str(), count, context->refusal);
    context->refusal[count] = L'\0';
}

bool CLivePatchImp::IsRequestable(const wxString& address) {
    std::string unused;
    const wchar_t* refusal = nullptr;
    if (EncodeRequestUrl(address.ToStdWstring(), &unused, &refusal))
        return true;
    Refuse(address, refusal);
    return false;
}

void CLivePatchImp::NotifyFile(bool serviceFiles) {
    if (installCallback != nullptr)
        installCallback(pathBuffer, 1, 1, true, context, false, serviceFiles);
}

void CLivePatchImp::NotifyVersion(bool lversionStep, bool serviceFiles) {
    if (installCallback != nullptr)
        installCallback(nullptr, 0, 1, false, context, lversionStep, serviceFiles);
}

void CLivePatchImp::NotifyEnd() {
    if (installCallback != nullptr)
        installCallback(nullptr, 0, 1, true, context, false, false);
}
