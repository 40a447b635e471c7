// LiveUpdate.dll's entry points: the export "GetLivePatch", the module's own wxWidgets
// initialisation (CDownLoadApp) and libcurl's, and their clean-up when the module is unloaded.
//
// The module links its own static copies of wxWidgets and libcurl, separate from the host's (the
// launcher links its own). Each copy has its own globals, so initialising them here neither
// needs nor disturbs the host's initialisation. The first GetLivePatch call does it, not DllMain,
// because neither library may be started under the loader lock.
#include "common/live_patch.h"
#include "common/wx_checks.h"
#include "liveupdate/live_patch_imp.h"

#include <curl/curl.h> // before windows.h: it brings winsock2.h

#include <windows.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/msw/private.h>

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

// The module's wxWidgets application object: a console application that only keeps the base
// library initialised; it has no event loop and no OnInit work.
class CDownLoadApp : public wxAppConsole {
public:
    bool OnInit() override { return true; }
};

wxIMPLEMENT_APP_NO_MAIN(CDownLoadApp);

namespace {

HMODULE thisModule = nullptr;

// Everything the module starts on first use, torn down in reverse when it is unloaded.
class ModuleRuntime {
public:
    static ModuleRuntime* Start();
    ~ModuleRuntime();

    CLivePatchImp& patch() { return *patch_; }

private:
    ModuleRuntime() = default;

    bool curlStarted_ = false;
    bool wxStarted_ = false;
    CLivePatchImp* patch_ = nullptr;
};

// Written once by the first GetLivePatch (under the static's initialisation guard), read by
// DllMain at unload when no call can be running.
ModuleRuntime* runtime = nullptr;

wxString ModuleDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(thisModule, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return wxString();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.rfind(L'\\') + 1);
}

ModuleRuntime* ModuleRuntime::Start() {
    std::unique_ptr<ModuleRuntime> started(new ModuleRuntime);
    started->curlStarted_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    // wxWidgets' idea of "the instance" is this module, not the host executable: anything it
    // registers with Windows then belongs to the module.
    wxSetInstance(thisModule);
    LogFailedWxChecks();
    started->wxStarted_ = wxInitialize();
    if (!started->curlStarted_ || !started->wxStarted_)
        return nullptr; // what did start is given back by the destructor
    started->patch_ = new CLivePatchImp(ModuleDirectory());
    return started.release();
}

ModuleRuntime::~ModuleRuntime() {
    delete patch_;
    if (wxStarted_)
        wxUninitialize();
    if (curlStarted_)
        curl_global_cleanup();
}

} // namespace

extern "C" __declspec(dllexport) CLivePatch* GetLivePatch();
static_assert(std::is_same_v<decltype(&GetLivePatch), GetLivePatchFunction>);
extern "C" __declspec(dllexport) uint32_t LiveUpdateCapabilities();
static_assert(std::is_same_v<decltype(&LiveUpdateCapabilities), LivePatchCapabilitiesFunction>);

extern "C" __declspec(dllexport) uint32_t LiveUpdateCapabilities() {
    return kLivePatchCapabilities;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        thisModule = instance;
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // FreeLibrary: give back what the module started. At process exit (reserved set) other
        // threads were stopped wherever they were, possibly inside these libraries, so nothing
        // is cleaned up then: the process is going away.
        try {
            delete runtime;
        } catch (...) {
        }
        runtime = nullptr;
    }
    return TRUE;
}

extern "C" __declspec(dllexport) CLivePatch* GetLivePatch() {
    try {
        // Thread-safe first-use initialisation; a failed start is retried by the next call.
        static ModuleRuntime* const started = [] {
            ModuleRuntime* created = ModuleRuntime::Start();
            if (created == nullptr)
                throw std::bad_alloc();
            runtime = created;
            return created;
        }();
        return &started->patch();
    } catch (...) {
        return nullptr;
    }
}
