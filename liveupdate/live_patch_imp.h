// CLivePatchImp, the patch object of LiveUpdate.dll: version manifest, due steps, update files.
#pragma once

#include "common/live_patch.h"
#include "common/update_signature.h"

#include <curl/curl.h> // before windows.h: it brings winsock2.h

#include <wx/string.h>
#include <wx/xml/xml.h>

#include <cstdint>
#include <memory>
#include <string>

namespace patch_manifest {
struct ListPin;
}

// The one patch object of the module (see live_patch_module.cpp for its lifetime). All of it runs
// on the thread that calls it, normally the launcher's update thread; it holds no locks, and the
// scratch file has one fixed name, so one call at a time.
class CLivePatchImp final : public CLivePatch {
public:
    // moduleDirectory: the folder of LiveUpdate.dll, ending with a backslash.
    explicit CLivePatchImp(const wxString& moduleDirectory);
    ~CLivePatchImp() = default;

    void __thiscall Destroy() override;
    bool __thiscall Initialize(const wxXmlNode* configuration) override;
    bool __thiscall Connect(const wchar_t* address, const wchar_t* localVersion,
                            wxString cdnAddress) override;
    bool __thiscall Update(const wxString* localVersion, const wxString* localLVersion) override;
    wxString __thiscall GetNewVersion() override;
    wxString __thiscall GetServerVersion() override;
    wxString __thiscall GetServerLVersion() override;
    int __thiscall GetPatchState() override;
    void __thiscall Release() override;

private:
    bool DoConnect(const wxString& address, const wxString& local, const wxString& cdn);
    bool DoUpdate(const wxString& version, const wxString& lversion);
    bool FreshInstall(const wxString& lversion);
    bool InstallLauncherPatch();
    bool RestoreServiceFiles();
    // The package list at url, pinned by the manifest with pin, of the step of version.
    bool FetchPackageList(const wxString& url, const patch_manifest::ListPin& pin,
                          const wxString& version, bool lversionStep, bool serviceFiles);
    bool FetchItem(const wxXmlNode& item, bool serviceFiles);
    // The one connection of a run: documents and update files of the same server share it.
    CURL* Transfer();

    bool EnsureWorkingFolder() const;
    // Downloads url into the scratch file and reads it as UTF-8; the scratch file is deleted
    // after a successful read. With signature checks on, the document is read only from bytes
    // that its signature file (url + ".sig") verifies. A package list comes with the manifest's
    // pin: with signature checks on it is required, otherwise checked when there; either way
    // the bytes must be exactly the pinned ones before they are parsed.
    bool DownloadDocument(const wxString& url, wxXmlDocument* document,
                          const patch_manifest::ListPin* pin = nullptr);
    bool DownloadSignedDocument(const wxString& url, const wxString& scratch, uint64_t maxBytes,
                                const patch_manifest::ListPin* pin, wxXmlDocument* document);
    // Whether bytes, downloaded from url, are those pin names; refuses them when not.
    bool MatchesPin(const wxString& url, const std::string& bytes,
                    const patch_manifest::ListPin& pin);
    // With signature checks on: false, refusing it, for a manifest (from address) without a
    // valid expiry or past it by more than the tolerance on the player's clock.
    bool IsCurrent(const wxString& address, const wxXmlNode& root);
    // With signature checks on: reports why address was refused in context->refusal.
    void Refuse(const wxString& address, const wxString& reason);
    // False, refusing it with the reason, for an address that names no request
    // (common/request_url.h), which no attempt could fetch.
    bool IsRequestable(const wxString& address);

    void NotifyFile(bool serviceFiles);
    void NotifyVersion(bool lversionStep, bool serviceFiles);
    void NotifyEnd();

    const wxString moduleDirectory_;
    wchar_t pathBuffer[400] = {};
    wxString localVersion;
    wxString newVersion;
    wxString serverVersion;
    int patchState = 0;
    wxXmlDocument manifest;
    wxString baseUrl;
    wxString serverLVersion;

    // Signature checks (see Initialize): on once the launcher has given a key; keyUsable_ says
    // whether that key could be read (a malformed key refuses everything).
    bool signaturesOn_ = false;
    // The loaded manifest is signed and says its versions only grow (the "ordered" root
    // attribute): an older Version or LVersion than the installed one is then refused.
    bool manifestOrdered_ = false;
    wxString manifestAddress_;
    bool keyUsable_ = false;
    update_signature::PublicKey updateKey_ = {};

    struct EasyHandleCleanup {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    std::unique_ptr<CURL, EasyHandleCleanup> transfer_;
};
