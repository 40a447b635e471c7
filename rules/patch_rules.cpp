// Rules of the patch module that need no system calls: version order, the item paths it accepts,
// and how item addresses are formed.
#include "rules/patch_rules.h"

#include <climits>
#include <cwchar>
#include <string>
#include <type_traits>

namespace patch_rules {

namespace {

// The UTF-16 code units of text: the characters themselves where wchar_t has 16 bits, a
// surrogate pair for each character beyond U+FFFF where it holds whole code points.
std::u16string Utf16Units(const std::wstring& text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text) {
        const auto value =
            static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(c));
        if (value > 0xFFFFu && value <= 0x10FFFFu) {
            const unsigned long offset = value - 0x10000u;
            units.push_back(static_cast<char16_t>(0xD800u + (offset >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00u + (offset & 0x3FFu)));
        } else {
            units.push_back(static_cast<char16_t>(value & 0xFFFFu));
        }
    }
    return units;
}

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

bool IsVersionLess(const std::wstring& left, const std::wstring& right) {
    // char16_t is unsigned: units above 0x7FFF compare as the large numbers they are.
    return Utf16Units(left) < Utf16Units(right);
}

bool IsConfinedRelativePath(const std::wstring& path) {
    const std::wstring& text = path;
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

std::wstring BaseUrlFor(const std::wstring& manifestAddress, const std::wstring& cdnAddress) {
    if (!cdnAddress.empty())
        return cdnAddress;
    const size_t slash = manifestAddress.rfind(L'/');
    if (slash == std::wstring::npos)
        return std::wstring();
    return manifestAddress.substr(0, slash + 1);
}

std::wstring ItemAddress(const std::wstring& url, const std::wstring& baseUrl) {
    // Manifests in use mark absolute addresses with "http:" anywhere in them; one that begins with
    // "http:" or "https:" in any case is absolute as well.
    const std::wstring& text = url;
    if (text.find(L"http:") != std::wstring::npos || StartsWithIgnoringAsciiCase(text, L"http:") ||
        StartsWithIgnoringAsciiCase(text, L"https:"))
        return url;
    return baseUrl + url;
}

int LeadingDecimal(const std::wstring& text) {
    const long value = wcstol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool IsExpired(int64_t expires, int64_t now, int64_t toleranceSeconds) {
    return now - toleranceSeconds > expires;
}

uint64_t TransferDeadlineMs(uint64_t size) {
    // Dividing first keeps any 64-bit size inside 64 bits (2^64 / 16384 * 1000 < 2^60); the rest
    // of a second is rounded up.
    const uint64_t seconds = kTransferDeadlineBaseSeconds + size / kTransferFloorBytesPerSecond + 1;
    return seconds * 1000;
}

} // namespace patch_rules
