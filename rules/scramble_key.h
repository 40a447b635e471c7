// Conversion of a scramble key from text to the bytes the key stream uses.
#pragma once

#include <string>

namespace scramble {

// Converts key to the multibyte code page of the user's default locale (for ASCII characters,
// their codes), as the files were scrambled with. Switches the C runtime's process-wide locale
// to the user's default for the conversion and then to "C", where it stays whatever it was
// before. Bytes past kMaxKeyBytes are dropped. False when a character cannot be converted.
[[nodiscard]] bool KeyBytesFromText(const std::wstring& key, std::string* bytes);

} // namespace scramble
