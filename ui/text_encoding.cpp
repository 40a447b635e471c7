// UTF-8 / ANSI / UTF-16 conversions with the system's code page functions.
#include "ui/text_encoding.h"

#include <windows.h>

namespace ui {

namespace {

// Converts text by calling the system function twice, first without a buffer to measure the result
// and then to fill a string of exactly that size. Utf8ToWide and AnsiToWide share one helper and
// differ only in the code page; WideToUtf8 takes the same steps in the other direction. Empty
// input or a failed measurement gives an empty string.
std::wstring ToWide(UINT codePage, const std::string& text) {
    if (text.empty())
        return std::wstring();
    // The size is passed explicitly, so the count includes no terminator and embedded nulls are
    // converted too.
    int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

} // namespace

std::wstring Utf8ToWide(const std::string& utf8) {
    return ToWide(CP_UTF8, utf8);
}

std::wstring AnsiToWide(const std::string& ansi) {
    return ToWide(CP_ACP, ansi);
}

std::string WideToUtf8(const std::wstring& wide) {
    if (wide.empty())
        return std::string();
    // The length counts bytes: the euro sign is one UTF-16 unit but takes three here.
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], length,
                        nullptr, nullptr);
    return utf8;
}

} // namespace ui
