// The rules of the install walk that need no file access.
#include "rules/install_rules.h"

#include "rules/path_rules.h"

namespace install_rules {
namespace {

// Files that running programs (the protection service, the game's helpers, the runtime) may hold
// open: a failed copy of one of them leaves the installed file as it is and the walk goes on.
const wchar_t* const kInUseFiles[] = {
    L"linkgate.dll",
    L"linkgate64.dll",
    L"linkgate32.dll",
    L"linkgate2.dll",
    L"vaultcore.dll",
    L"postguard.dll",
    L"pindrv.dll",
    L"vuruze.exe",
    L"vuruze.dll",
    L"linkgate3.dll",
    L"msvcp140.dll",
    L"vcruntime140.dll",
    L"api-ms-win-crt-runtime-l1-1-0.dll",
};

// The protection service's program and library: the service is removed before they are copied.
const wchar_t* const kServiceFiles[] = {L"vuruze.exe", L"vuruze.dll"};

bool EndsWith(const std::wstring& text, std::wstring_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail.data(), tail.size()) == 0;
}

template <size_t N> bool EndsWithAny(const std::wstring& path, const wchar_t* const (&names)[N]) {
    for (const wchar_t* name : names) {
        if (EndsWith(path, name))
            return true;
    }
    return false;
}

} // namespace

FileAction ActionFor(const std::wstring& lowerPath, bool isTreePackage) {
    if (!isTreePackage && EndsWith(lowerPath, L".i"))
        return EndsWith(lowerPath, L"\\login.dat.i") ? FileAction::MergeLoginData
                                                     : FileAction::PatchIndex;
    if (EndsWith(lowerPath, L"\\login.dat"))
        return FileAction::SkipLoginData;
    if (EndsWith(lowerPath, L"\\del.lst"))
        return FileAction::ApplyDeleteList;
    return FileAction::Copy;
}

bool IsInUseFile(const std::wstring& lowerPath) {
    return EndsWithAny(lowerPath, kInUseFiles);
}

bool IsProtectionServiceFile(const std::wstring& lowerPath) {
    return EndsWithAny(lowerPath, kServiceFiles);
}

bool IsDeletableName(const std::wstring& name) {
    return !name.empty() && !path_rules::IsRooted(name) && name.find(L':') == std::wstring::npos &&
           path_rules::FindParentSegmentEnd(name) == std::wstring::npos;
}

} // namespace install_rules
