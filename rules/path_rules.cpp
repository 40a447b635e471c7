// Tests on relative path names from outside.
#include "rules/path_rules.h"

#include <cwchar>

namespace path_rules {

bool IsParentSegment(const wchar_t* segment, size_t length) {
    size_t dots = 0;
    for (size_t i = 0; i < length; ++i) {
        if (segment[i] == L'.')
            ++dots;
        else if (segment[i] != L' ')
            return false;
    }
    // An empty segment, as between two separators in a row, and a lone "." hold fewer than two
    // dots and are not parents.
    return dots >= 2;
}

// Walks the segments from left to right: in "a\..\b" the second one spans positions 2 to 4, so 4
// is returned.
size_t FindParentSegmentEnd(const std::wstring& name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        if (IsParentSegment(name.data() + start, end - start))
            return end;
        // Steps over the separator; after the last segment this gives size() + 1, which ends the
        // loop.
        start = end + 1;
    }
    return std::wstring::npos;
}

bool IsRooted(const std::wstring& name) {
    if (!name.empty() && IsSeparator(name[0]))
        return true;
    return name.size() >= 2 && name[1] == L':';
}

bool IsPlainFileName(const std::wstring& name) {
    // The empty test must come first, since back() needs at least one character.
    if (name.empty() || name.back() == L'.' || name.back() == L' ')
        return false;
    for (wchar_t c : name) {
        if (c < 32 || IsSeparator(c) || std::wcschr(L"<>:\"|?*", c) != nullptr)
            return false;
    }
    // A device name, alone or before an extension.
    const std::wstring stem = name.substr(0, name.find(L'.'));
    // Upper-cased by hand for a to z only, so the locale plays no part in the comparisons below.
    std::wstring upper;
    for (wchar_t c : stem)
        upper.push_back(c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c);
    // Windows also drops spaces before the extension of a device name ("nul .txt").
    while (!upper.empty() && upper.back() == L' ')
        upper.pop_back();
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (upper == device)
            return false;
    }
    // The size test keeps upper[3] in range and lets longer stems such as "COM10" through.
    if (upper.size() == 4 &&
        (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0) &&
        upper[3] >= L'0' && upper[3] <= L'9')
        return false;
    return true;
}

} // namespace path_rules
