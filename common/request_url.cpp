// The address a download asks libcurl for, made into the ASCII form of a request line.
#include "common/request_url.h"

#include <windows.h>

#include <string_view>
#include <utility>

namespace {

// Where the part up to and including the host ends in url (ASCII delimiters sit at the same
// places in UTF-8 as in UTF-16): at the first "/", "?" or "#" after "scheme://", or at the first
// one of them in a text without a scheme, which libcurl reads as a host name first.
size_t EndOfHost(std::string_view url) {
    size_t hostStart = 0;
    const size_t first = url.find_first_of("/?#");
    if (first != std::string_view::npos && first > 0 && url[first - 1] == ':' &&
        url.substr(first, 2) == "//")
        hostStart = first + 2;
    const size_t end = url.find_first_of("/?#", hostStart);
    return end == std::string_view::npos ? url.size() : end;
}

// UTF-8 as Windows documents it for CP_UTF8: no flag but WC_ERR_INVALID_CHARS, and no default
// character nor used-default flag. A lone surrogate fails instead of becoming U+FFFD.
bool ToUtf8(const std::wstring& text, std::string* utf8) {
    const int units = static_cast<int>(text.size()); // at most kMaxRequestUrlUnits
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units,
                                          nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    utf8->assign(static_cast<size_t>(bytes), '\0');
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units, utf8->data(),
                               bytes, nullptr, nullptr) == bytes;
}

bool Refuse(const wchar_t* reason, const wchar_t** refusal) {
    if (refusal != nullptr)
        *refusal = reason;
    return false;
}

} // namespace

bool EncodeRequestUrl(const std::wstring& url, std::string* encoded, const wchar_t** refusal) {
    encoded->clear();
    if (url.empty())
        return Refuse(L"the address is empty", refusal);
    if (url.size() > kMaxRequestUrlUnits)
        return Refuse(L"the address is too long", refusal);
    std::string utf8;
    if (!ToUtf8(url, &utf8))
        return Refuse(L"the address is not well-formed UTF-16 (a lone surrogate)", refusal);

    static const char kHexDigits[] = "0123456789ABCDEF";
    const size_t hostEnd = EndOfHost(utf8);
    std::string request;
    request.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x20 || byte == 0x7F)
            return Refuse(L"the address holds a control character", refusal);
        if (byte > 0x20 && byte < 0x7F) {
            request += static_cast<char>(byte);
            continue;
        }
        if (i < hostEnd)
            return Refuse(L"the scheme or host name holds a space or a character outside ASCII",
                          refusal);
        request += '%';
        request += kHexDigits[byte >> 4];
        request += kHexDigits[byte & 0x0F];
    }
    *encoded = std::move(request);
    return true;
}
