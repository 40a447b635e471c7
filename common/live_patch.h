// The calling contract between the launcher and its patch module LiveUpdate.dll.
//
// The launcher and the module are built separately and meet only through this header, so the
// layout below is a binary interface for the 32-bit build that ships, not just a class
// declaration. The same sources also build for 64 bits (the runnable build on machines that
// cannot run 32-bit programs); there every pointer-sized member and slot is 8 bytes wide, so the
// offsets below double, and the end of this header checks both at compile time:
//
//  - The module exports one undecorated C function, "GetLivePatch" (cdecl, no arguments), which
//    returns the module's one patch object. Every call returns the same object; it lives until the
//    module is unloaded, and the launcher never deletes it.
//  - A module that checks signed sites as the launcher requires also exports
//    "LiveUpdateCapabilities" (cdecl, no arguments), returning kLivePatchCapabilities' bits: with
//    an update key the launcher lets no module without every bit update anything, since a module
//    from before signing support accepts the key and checks nothing.
//  - The object is used through its virtual table. Slots, in order:
//      0 Destroy            (the module's own tear-down; never called by the launcher)
//      1 Initialize         (the launcher's update key, when it has one)
//      2 Connect            3 Update             4 GetNewVersion      5 GetServerVersion
//      6 GetServerLVersion  7 GetPatchState      8 Release
//    Every slot is a member function with the object as `this` (__thiscall). Slot 0 is a named
//    operation rather than a virtual destructor: GCC's ABI gives a virtual destructor two slots
//    where MSVC's gives one, which would shift every later slot. The destructor is protected and
//    not virtual, so nothing outside the module can delete the object.
//  - Four pointer-sized public data members follow the virtual-table pointer; the launcher writes
//    them after GetLivePatch and before Update (offsets in the 32-bit build; 8, 16, 24, 32 in
//    the 64-bit build):
//      offset  4 installCallback   offset  8 progressCallback
//      offset 12 context           offset 16 owner (never read by the module)
//  - Strings cross the boundary as wxString by value (the CDN address of Connect, the results of
//    slots 4 to 6) or by pointer (the versions given to Update). A string built on one side is
//    destroyed on the other, so both sides must be compiled against the same wxWidgets build and
//    allocate from the same C run-time heap (msvcrt.dll, which both link dynamically). Each side
//    links its own static copy of wxWidgets and initialises it itself; the copies share nothing.
//  - The module calls both callbacks on the thread that called Update, from inside Update, and
//    nowhere else. No exception ever leaves the module through this interface.
//  - The module's message boxes ("下载补丁发生错误", "更新版本发生错误", and the verification
//    failure "更新资源包校验出错，请重新下载客户端安装包", after which the module ends the process
//    with exit code 0) go through its own statically linked copy of ShowMessageBox
//    (common/message_box.h). An observer installed with SetMessageBoxObserver in the
//    launcher does not reach that copy: from outside the module only the environment seam
//    LAUNCHER_MESSAGEBOX_LOG (and LAUNCHER_MESSAGEBOX_ANSWER) observes them, and only in the
//    module built for the tests (common/automation_hooks.h).
#pragma once

#include <windef.h> // HMODULE; not windows.h, so users may include winsock2.h after this

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

class CLivePatch;
class LauncherFrameWnd;
class wxXmlNode;

// The launcher's record of the loaded patch module: one process-wide static. The module receives
// its address as CLivePatch::context and hands it back as the install callback's fifth argument.
// 32-bit layout: module at 0, patch at 4, checkUrl at 8, refusal at 2056 (64-bit: 0, 8, 16,
// 2064).
//
// refusal is the one member the module writes, and only after the launcher has given it an update
// key through Initialize (a launcher that never does may have a record without it): when the
// module refuses a manifest, a package list or an update file that does not verify, it puts
// "<address>: <reason>" there, terminated, before Connect or Update returns false. The launcher
// reads it into its run log and empties it.
struct LivePatchModule {
    HMODULE module;         // "LiveUpdate.dll" while loaded, else null
    CLivePatch* patch;      // the object GetLivePatch returned, else null
    wchar_t checkUrl[1024]; // the version-check address that last answered, terminated
    wchar_t refusal[1024];  // the module's last refusal, terminated; empty when none
};

// The install callback (a plain cdecl function). Arguments in this order:
//   path          the file just downloaded, or null for a version or end notification
//   done, total   progress amounts (the module sends 1 and 1 with a path, 0 and 1 without)
//   ready         with a path: the file is complete; without one: the update is complete
//   context       the LivePatchModule record from CLivePatch::context
//   lversionStep  version notification: the step was a launcher (LVersion) step
//   serviceFiles  file/version notification: the protection-service files are being restored
// The module sends, in order of events:
//   file      (path, 1, 1, true,  context, false, serviceFiles of the fetch)
//   version   (null, 0, 1, false, context, lversionStep of the step, serviceFiles of the step)
//   end       (null, 0, 1, true,  context, false, false)
// The path stays valid only during the call.
using LivePatchInstallCallback = void (*)(const wchar_t* path, int done, int total, bool ready,
                                          LivePatchModule* context, bool lversionStep,
                                          bool serviceFiles);

// The progress callback: installed unchanged as libcurl's progress function
// (CURLOPT_PROGRESSFUNCTION) for the downloads of update files, with no data pointer, so its
// first argument is null. Amounts are download total and done, then upload total and done.
// Returning non-zero aborts the download. During the downloads of the manifest, the package lists
// and their signatures the module calls it with every amount 0, only to ask whether to go on: a
// non-zero answer abandons those too (the launcher is closing), and no attempt follows.
using LivePatchProgressCallback = int (*)(void* unused, double total, double done,
                                          double uploadTotal, double uploadDone);

class CLivePatch {
public:
    // Slot 0: the module's own tear-down: lets go of what the object holds (the object itself
    // lives until the module is unloaded). The launcher never calls it.
    virtual void __thiscall Destroy() = 0;
    // Slot 1: reads a "LiveUpdate" element (the node itself or one of its children) with the
    // attributes "hash", "local", "url" and "publickey", and creates the "local" folder below the
    // module directory. A "publickey" that is not empty turns signature checks on (see
    // liveupdate/update_signature.h): from then on the module refuses every manifest and package
    // list whose signature is missing or does not verify, and every update file without a
    // matching MD5 digest, and reports each refusal in context->refusal (context must be set
    // before Connect). True when such an element was found and, when it carries a key, the
    // module took that key (64 hexadecimal digits); a launcher with a key updates nothing when
    // the module does not confirm it. The launcher calls it after GetLivePatch and before the
    // first Connect, with its update key, when it has one.
    virtual bool __thiscall Initialize(const wxXmlNode* configuration) = 0;
    // Slot 2: downloads the version manifest from address (null counts as empty) and learns the
    // server's Version and LVersion. localVersion is the installed Version; cdnAddress, when not
    // empty, is the prefix of relative update-file addresses (else the manifest address up to
    // its last "/"). True when the manifest was downloaded and read.
    virtual bool __thiscall Connect(const wchar_t* address, const wchar_t* localVersion,
                                    wxString cdnAddress) = 0;
    // Slot 3: downloads, verifies and hands over (install callback) every due step of the
    // manifest. The pointers are the installed Version and LVersion (null counts as empty).
    // True when the update is complete.
    virtual bool __thiscall Update(const wxString* localVersion, const wxString* localLVersion) = 0;
    // Slot 4: the Version the last applied step brought (the local Version after Connect).
    virtual wxString __thiscall GetNewVersion() = 0;
    // Slot 5: the Version the manifest announces.
    virtual wxString __thiscall GetServerVersion() = 0;
    // Slot 6: the LVersion the manifest announces.
    virtual wxString __thiscall GetServerLVersion() = 0;
    // Slot 7: the "size" attribute of the last update file that carried one; 0 at start.
    virtual int __thiscall GetPatchState() = 0;
    // Slot 8: discards the loaded manifest. The object stays; Connect may run again.
    virtual void __thiscall Release() = 0;

    LivePatchInstallCallback installCallback = nullptr;   // offset 4
    LivePatchProgressCallback progressCallback = nullptr; // offset 8
    LivePatchModule* context = nullptr;                   // offset 12
    LauncherFrameWnd* owner = nullptr;                    // offset 16

protected:
    CLivePatch() = default;
    ~CLivePatch() = default;
    CLivePatch(const CLivePatch&) = delete;
    CLivePatch& operator=(const CLivePatch&) = delete;
};

// The module's export "GetLivePatch".
using GetLivePatchFunction = CLivePatch* (*)();
inline constexpr char kGetLivePatchExport[] = "GetLivePatch";

// The module's export "LiveUpdateCapabilities": what the module checks, as bits.
using LivePatchCapabilitiesFunction = uint32_t (*)();
inline constexpr char kLivePatchCapabilitiesExport[] = "LiveUpdateCapabilities";
// Signed manifests and lists, SHA-256 digests, lists pinned by the manifest, every transfer
// bounded by its listed size and a deadline.
inline constexpr uint32_t kLivePatchChecksPinnedSites = 1u << 0;
inline constexpr uint32_t kLivePatchCapabilities = kLivePatchChecksPinnedSites;

// The layout, checked wherever this header is compiled: one pointer width per member, so the
// 32-bit build that ships gets exactly the offsets above. The order of the slots is checked by
// the build from the compiler's class dump (liveupdate/check_slot_order.cmake), which C++ cannot
// express at compile time.
namespace live_patch_layout {
inline constexpr std::size_t kWord = sizeof(void*);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof" // a GCC extension for a class with a vtable
static_assert(offsetof(CLivePatch, installCallback) == 1 * kWord);
static_assert(offsetof(CLivePatch, progressCallback) == 2 * kWord);
static_assert(offsetof(CLivePatch, context) == 3 * kWord);
static_assert(offsetof(CLivePatch, owner) == 4 * kWord);
static_assert(sizeof(CLivePatch) == 5 * kWord);
static_assert(offsetof(LivePatchModule, module) == 0);
static_assert(offsetof(LivePatchModule, patch) == 1 * kWord);
static_assert(offsetof(LivePatchModule, checkUrl) == 2 * kWord);
static_assert(offsetof(LivePatchModule, refusal) == 2 * kWord + 1024 * sizeof(wchar_t));
#pragma GCC diagnostic pop

// Every slot is __thiscall. In the 32-bit build a slot declared with another calling convention
// has another type and fails here; the 64-bit build has one convention, so these hold there.
template <typename Member, typename Expected> inline constexpr bool kIsSlot =
    std::is_same_v<Member, Expected>;
static_assert(kIsSlot<decltype(&CLivePatch::Destroy), void (__thiscall CLivePatch::*)()>);
static_assert(kIsSlot<decltype(&CLivePatch::Initialize),
                      bool (__thiscall CLivePatch::*)(const wxXmlNode*)>);
static_assert(kIsSlot<decltype(&CLivePatch::Connect),
                      bool (__thiscall CLivePatch::*)(const wchar_t*, const wchar_t*, wxString)>);
static_assert(kIsSlot<decltype(&CLivePatch::Update),
                      bool (__thiscall CLivePatch::*)(const wxString*, const wxString*)>);
static_assert(kIsSlot<decltype(&CLivePatch::GetNewVersion), wxString (__thiscall CLivePatch::*)()>);
static_assert(
    kIsSlot<decltype(&CLivePatch::GetServerVersion), wxString (__thiscall CLivePatch::*)()>);
static_assert(
    kIsSlot<decltype(&CLivePatch::GetServerLVersion), wxString (__thiscall CLivePatch::*)()>);
static_assert(kIsSlot<decltype(&CLivePatch::GetPatchState), int (__thiscall CLivePatch::*)()>);
static_assert(kIsSlot<decltype(&CLivePatch::Release), void (__thiscall CLivePatch::*)()>);
} // namespace live_patch_layout
