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
        if (IsParentSegment(text.substr(start, end - start)))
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
    if (url.find(L"http:") != wxString::npos)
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
