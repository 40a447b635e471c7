// The address a download asks libcurl for: URL text as the launcher holds it (UTF-16, any
// character) made into the ASCII form that a request line carries.
#pragma once

#include <cstddef>
#include <string>

// Addresses longer than this many UTF-16 units are refused: no server takes a request line
// anywhere near it, and the encoded form (up to nine bytes a unit) stays far below the sizes
// libcurl and a 32-bit size_t can hold.
inline constexpr size_t kMaxRequestUrlUnits = 64 * 1024;

// Makes url into the text libcurl is given, independent of the ANSI code page. Printable ASCII
// stays as it is, "%" included, so an escape already in the text is not escaped twice. After the
// host (in the path, query and fragment) a space and every character outside ASCII become their
// UTF-8 bytes, percent-encoded ("中" is "%E4%B8%AD"), as browsers send them. False, with *refusal
// (when not null) saying why in a few words, for an address that names no request: an empty or
// over-long one; one with a control character anywhere, which could end the request line early;
// a space or a character outside ASCII in the scheme or host, which this libcurl (built without
// international domain names) cannot look up; and UTF-16 that is not well formed (a lone
// surrogate), which names no character at all, where a replacement character would ask for
// another address.
[[nodiscard]] bool EncodeRequestUrl(const std::wstring& url, std::string* encoded,
                                    const wchar_t** refusal = nullptr);
