// Values of the INI files the tool reads: "version.ini" (the launcher's version store, keys
// compared exactly) and "qd.ini" (read through the Windows profile functions, section and key
// names compared ignoring case, values without surrounding blanks and quotes).
#pragma once

#include <string>

namespace publish {

enum class IniNames { Exact, IgnoringCase };

// The value of key in section of the INI text, or false when there is none.
[[nodiscard]] bool IniValue(const std::string& text, const std::string& section,
                            const std::string& key, IniNames names, std::string* value);

// True when the text has a line that opens a named section ("[name]"), which is how the launcher
// tells a plain settings file from a scrambled one.
bool HasNamedSection(const std::string& text);

// True when some line's first character other than blanks is '[': the profile functions could
// take such a line for a section header.
bool HasSectionLikeLine(const std::string& text);

} // namespace publish
