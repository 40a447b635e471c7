// ui/text_encoding.h for the native fuzz build, where the Windows code page functions are missing:
// UTF-8 through common/utf8.h (an invalid sequence becomes U+FFFD, as MultiByteToWideChar without
// MB_ERR_INVALID_CHARS does), the ANSI code page taken as Latin-1. The markup reader only
// hands these functions what expat has checked already.
#include "ui/text_encoding.h"

#include "rules/utf8.h"

namespace ui {

std::wstring Utf8ToWide(const std::string& text) {
    return utf8::DecodeReplacing(text);
}

std::string WideToUtf8(const std::wstring& wide) {
    std::string out;
    for (wchar_t c : wide) {
        auto code = static_cast<unsigned long>(c);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        utf8::AppendCodePoint(code, &out);
    }
    return out;
}

std::wstring AnsiToWide(const std::string& ansi) {
    std::wstring wide;
    for (char c : ansi)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

} // namespace ui
