// Holds a module's calls of WideCharToMultiByte to the rules Windows documents.
#include "tests/support/code_page_rules.h"

#include <cstring>

namespace test {
namespace {

using WideCharToMultiByteFunction = int(WINAPI*)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH,
                                                 LPBOOL);

// Replaces one entry in a module's import table, so that its calls of WideCharToMultiByte land in
// a strict function that refuses bad UTF-8 arguments and passes the rest on. The real function is
// looked up once among the exports of kernel32, which the replacement leaves alone; calling it by
// name from here could lead back into the strict one when this very module is the one changed.
// Other modules' imports stay as they are.
WideCharToMultiByteFunction RealWideCharToMultiByte() {
    static const auto real = reinterpret_cast<WideCharToMultiByteFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WideCharToMultiByte")));
    return real;
}

bool IsUtf8(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_THREAD_ACP)
        codePage = GetACP();
    return codePage == CP_UTF8;
}

int WINAPI StrictWideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH text, int length, LPSTR out,
                                     int outSize, LPCCH defaultChar, LPBOOL usedDefaultChar) {
    if (IsUtf8(codePage)) {
        // Flags are looked at first, so a call that breaks both rules reports ERROR_INVALID_FLAGS.
        // Zero passes, and so does WC_ERR_INVALID_CHARS alone.
        if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (defaultChar != nullptr || usedDefaultChar != nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return RealWideCharToMultiByte()(codePage, flags, text, length, out, outSize, defaultChar,
                                     usedDefaultChar);
}

} // namespace

bool HoldToCodePageRules(HMODULE module) {
    if (module == nullptr || RealWideCharToMultiByte() == nullptr)
        return false;
    // A module handle is the address the image is loaded at, and the offsets below count from it.
    auto* const base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return false;
    const auto strict = reinterpret_cast<ULONG_PTR>(&StrictWideCharToMultiByte);
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        // Without OriginalFirstThunk no names are left to search, since the loader writes
        // addresses over the other table.
        if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "kernel32.dll") != 0 ||
            library->OriginalFirstThunk == 0)
            continue;
        // Entry n of the first table keeps the imported name and entry n of the second holds the
        // address that gets called, so both pointers must advance together.
        auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "WideCharToMultiByte") !=
                0)
                continue;
            if (slot->u1.Function == strict)
                return true;
            DWORD previous = 0;
            // The table may be mapped read-only, so its page is opened for this one write and then
            // gets its old protection back.
            if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE,
                                &previous))
                return false;
            slot->u1.Function = strict;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, previous, &previous);
            FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
            return true;
        }
    }
    return false;
}

} // namespace test
