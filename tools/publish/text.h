// Text helpers of the tool: UTF-8 and wide strings, the case folding Windows applies to file
// names, and the relative paths the tool keys game files by.
#pragma once

#include "rules/utf8.h"

#include <string>
#include <string_view>
#include <vector>

namespace publish {

// Strict UTF-8 decoding (no overlong forms, no surrogates, nothing beyond U+10FFFF); false for
// any other byte sequence.
[[nodiscard]] inline bool DecodeUtf8(std::string_view bytes, std::wstring* text) {
    return utf8::Decode(bytes, text);
}
inline std::string EncodeUtf8(const std::wstring& text) {
    return utf8::Encode(text);
}
// The text decoded as UTF-8, or, when it is not UTF-8, one character a byte.
std::wstring Wide(const std::string& text);

// The text with every character lower-cased as Windows file names compare (A-Z and the other
// letters with a simple lower case).
std::wstring FoldCase(std::wstring text);
// The UTF-8 form of a relative path (segments separated by '/') folded as above: two game files
// are the same file on Windows when their keys are equal.
std::string FileKey(const std::string& relativePath);

// ASCII-only lower case, as the walk's suffix tests see names.
std::string AsciiLower(std::string text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EndsWith(std::string_view text, std::string_view tail);
bool StartsWith(std::string_view text, std::string_view head);

// Splits a relative path at '/' and '\\' (empty segments dropped).
std::vector<std::string> PathSegments(std::string_view path);

// A relative path with '\\' between segments, as the launcher forms paths.
std::string BackslashPath(const std::string& relativePath);

// Quotes text for messages: 'text'.
std::string Quoted(std::string_view text);

// "1234567" -> "1.2 MB" style sizes for messages.
std::string ByteCount(unsigned long long bytes);

} // namespace publish
