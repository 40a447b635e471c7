// UTF-8 to and from wide strings of whole code points (wchar_t of 32 bits), in standard C++ only:
// the codec of the native builds (tools/publish, the fuzz targets), where the Windows code page
// functions are missing. The Windows build converts with those functions and does not compile
// this file.
#pragma once

#include <string>
#include <string_view>

namespace utf8 {

// Reads the sequence that starts at bytes[*pos] (*pos < bytes.size()). A well-formed one (no
// overlong form, no surrogate, nothing beyond U+10FFFF) gives true with its code point in *code;
// otherwise false. Either way *pos moves past what was read: the whole sequence, a lead byte that
// starts none, or a lead byte with the continuation bytes that followed it.
bool DecodeNext(std::string_view bytes, size_t* pos, unsigned long* code);

// Strict decoding: false for any byte sequence that is not well-formed UTF-8.
[[nodiscard]] bool Decode(std::string_view bytes, std::wstring* text);
// Lenient decoding: every sequence DecodeNext refuses becomes U+FFFD, as MultiByteToWideChar
// without MB_ERR_INVALID_CHARS does.
std::wstring DecodeReplacing(std::string_view bytes);

// Appends code in one to four bytes, as it is: callers that may hold surrogates or values beyond
// U+10FFFF replace them first.
void AppendCodePoint(unsigned long code, std::string* out);
std::string Encode(const std::wstring& text);

} // namespace utf8
