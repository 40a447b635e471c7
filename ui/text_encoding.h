// Conversions between UTF-8, the ANSI code page and UTF-16 (the layer's wide strings).
#pragma once

#include <string>

namespace ui {

std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);
std::wstring AnsiToWide(const std::string& ansi);

} // namespace ui
