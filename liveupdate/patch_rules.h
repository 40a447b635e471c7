// Rules of the patch module that need no system calls: version order, the item paths it accepts,
// and how item addresses are formed.
#pragma once

#include <wx/string.h>

namespace patch_rules {

// Versions are ordered as plain strings, code unit by code unit: "1.10" < "1.9", "10" < "9",
// and the empty string is less than every other.
[[nodiscard]] bool IsVersionLess(const wxString& left, const wxString& right);

// True when path names a file or folder inside the folder it is relative to: it does not begin
// with a path separator, holds no drive designator or stream name (no ':'), has no ".." segment
// (nor one of dots and spaces that Windows would read as ".."), and no segment that Windows reads
// as a device (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, with or without an extension,
// in any case). The empty path is confined.
[[nodiscard]] bool IsConfinedRelativePath(const wxString& path);

// Prefix of relative item addresses: the CDN address when there is one, else the manifest
// address up to and including its last '/' (empty when it has none).
[[nodiscard]] wxString BaseUrlFor(const wxString& manifestAddress, const wxString& cdnAddress);

// The address an item is fetched from: url itself when it contains "http:" or begins with "http:"
// or "https:" in any case, else baseUrl + url.
[[nodiscard]] wxString ItemAddress(const wxString& url, const wxString& baseUrl);

// The decimal number at the start of text (as the C library reads it); 0 when there is none.
[[nodiscard]] int LeadingDecimal(const wxString& text);

} // namespace patch_rules
