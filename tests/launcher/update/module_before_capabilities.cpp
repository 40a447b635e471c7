// A patch module as modules were before the capabilities export: its one export "GetLivePatch"
// hands out the patch object of the current module, staged beside it as "LiveUpdateCurrent.dll".
// It accepts an update key and checks what the current module checks, but cannot show it: a
// launcher with a key must not let it update anything.
#include "common/live_patch.h"

#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) CLivePatch* GetLivePatch() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&GetLivePatch), &self))
        return nullptr;
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    std::wstring current(path, length);
    current.erase(current.find_last_of(L'\\') + 1);
    current += L"LiveUpdateCurrent.dll";
    const HMODULE module = LoadLibraryW(current.c_str());
    const auto get = module != nullptr ? reinterpret_cast<GetLivePatchFunction>(
                                             reinterpret_cast<void*>(
                                                 GetProcAddress(module, kGetLivePatchExport)))
                                       : nullptr;
    return get != nullptr ? get() : nullptr;
}
