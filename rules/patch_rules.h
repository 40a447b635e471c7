// Rules of the patch module that need no system calls: version order, the item paths it accepts,
// and how item addresses are formed. Plain standard C++, so the publisher's tool (tools/publish)
// builds them natively and reads a site exactly as the module does.
#pragma once

#include <cstdint>
#include <string>

namespace patch_rules {

// Versions are ordered as plain strings, UTF-16 code unit by code unit: "1.10" < "1.9",
// "10" < "9", and the empty string is less than every other. Where wchar_t holds whole code
// points (not on Windows), a character beyond U+FFFF is compared as its surrogate pair.
[[nodiscard]] bool IsVersionLess(const std::wstring& left, const std::wstring& right);

// True when path names a file or folder inside the folder it is relative to: it does not begin
// with a path separator, holds no drive designator or stream name (no ':'), has no ".." segment
// (nor one of dots and spaces that Windows would read as ".."), and no segment that Windows reads
// as a device (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, with or without an extension,
// in any case). The empty path is confined.
[[nodiscard]] bool IsConfinedRelativePath(const std::wstring& path);

// Prefix of relative item addresses: the CDN address when there is one, else the manifest
// address up to and including its last '/' (empty when it has none).
[[nodiscard]] std::wstring BaseUrlFor(const std::wstring& manifestAddress,
                                      const std::wstring& cdnAddress);

// The address an item is fetched from: url itself when it contains "http:" or begins with "http:"
// or "https:" in any case, else baseUrl + url.
[[nodiscard]] std::wstring ItemAddress(const std::wstring& url, const std::wstring& baseUrl);

// The decimal number at the start of text (as the C library reads it); 0 when there is none.
[[nodiscard]] int LeadingDecimal(const std::wstring& text);

// Whether a signed manifest valid until expires (seconds since 1970) counts as expired on a clock
// that reads now: only once now is past it by more than toleranceSeconds, so a player's clock that
// runs somewhat ahead does not refuse a current site.
[[nodiscard]] bool IsExpired(int64_t expires, int64_t now, int64_t toleranceSeconds);

// How long the download of a file of size bytes may take, all its attempts together, in
// milliseconds: kTransferDeadlineBaseSeconds for connecting and retrying, plus the size at
// kTransferFloorBytesPerSecond, a rate every player's line passes (the player's own download
// limit is at least 1 MB/s). A server that trickles a file can then hold the update for that long
// and no longer.
inline constexpr uint64_t kTransferDeadlineBaseSeconds = 60;
inline constexpr uint64_t kTransferFloorBytesPerSecond = 16 * 1024;
[[nodiscard]] uint64_t TransferDeadlineMs(uint64_t size);

} // namespace patch_rules
