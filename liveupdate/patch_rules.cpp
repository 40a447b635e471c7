// Rules of the patch module that need no system calls: version order, the item paths it accepts,
// and how item addresses are formed.
#include "liveupdate/patch_rules.h"

#include <climits>
#include <cwchar>
#include <string>

namespace patch_rules {

bool IsVersionLess(const wxString& left, const wxString& right) {
    const std::wstring a = left.ToStdWstring();
    const std::wstring b = right.ToStdWstring();
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned int>(static_cast<wchar_t>(a[i])) & 0xFFFFu;
        const auto y = static_cast<unsigned int>(static_cast<wchar_t>(b[i])) & 0xFFFFu;
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Windows drops trailing dots and spaces from a path segment, so ". ." or "..." could end up
// meaning the parent folder in some API; any segment of only dots and spaces with two or more
// dots is refused with "..".
bool IsParentSegment(const std::wstring& segment) {
    int dots = 0;
    for (wchar_t c : segment) {
        if (c == L'.')
            ++dots;
        else if (c != L' ')
            return false;
    }
    return dots >= 2;
}

wchar_t AsciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameIgnoringAsciiCase(const std::wstring& text, const wchar_t* lowerName) {
    size_t i = 0;
    for (; i < text.size() && lowerName[i] != L'\0'; ++i) {
        if (AsciiLower(text[i]) != lowerName[i])
            return false;
    }
    return i == text.size() && lowerName[i] == L'\0';
}

bool StartsWithIgnoringAsciiCase(const std::wstring& text, const wchar_t* lowerPrefix) {
    const size_t length = wcslen(lowerPrefix);
    return text.size() >= length && SameIgnoringAsciiCase(text.substr(0, length), lowerPrefix);
}

// Windows opens a device, not a file, for a segment whose part before the first dot, without
// trailing spaces, is one of the DOS device names: "nul.txt" and "Com1 .upd" are devices in any
// folder. The superscript digits count as digits there.
bool IsDeviceSegment(const std::wstring& segment) {
    std::wstring stem = segment.substr(0, segment.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (const wchar_t* name : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"}) {
        if (SameIgnoringAsciiCase(stem, name))
            return true;
    }
    if (stem.size() != 4 ||
        !(StartsWithIgnoringAsciiCase(stem, L"com") || StartsWithIgnoringAsciiCase(stem, L"lpt")))
        return false;
    const wchar_t digit = stem[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
}

} // namespace

bool IsConfinedRelativePath(const wxString& path) {
    const std::wstring text = path.ToStdWstring();
    if (text.empty())
        return true;
    if (IsSeparator(text.front()) || text.find(L':') != std::wstring::npos)
        return false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        const std::wstring segment = text.substr(start, end - start);
        if (IsParentSegment(segment) || IsDeviceSegment(segment))
            return false;
        start = end + 1;
    }
    return true;
}

wxString BaseUrlFor(const wxString& manifestAddress, const wxString& cdnAddress) {
    if (!cdnAddress.empty())
        return cdnAddress;
    const size_t slash = manifestAddress.rfind(L'/');
    if (slash == wxString::npos)
        return wxString();
    return manifestAddress.substr(0, slash + 1);
}

wxString ItemAddress(const wxString& url, const wxString& baseUrl) {
    // Manifests in use mark absolute addresses with "http:" anywhere in them; one that begins with
    // "http:" or "https:" in any case is absolute as well.
    const std::wstring text = url.ToStdWstring();
    if (text.find(L"http:") != std::wstring::npos || StartsWithIgnoringAsciiCase(text, L"http:") ||
        StartsWithIgnoringAsciiCase(text, L"https:"))
        return url;
    return baseUrl + url;
}

int LeadingDecimal(const wxString& text) {
    const std::wstring digits = text.ToStdWstring();
    const long value = wcstol(digits.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace patch_rules
