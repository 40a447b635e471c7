// The limits on what a server list may ask for; standard C++ only, so the publisher's tool checks
// a list against them before it scrambles it.
#pragma once

#include <cstddef>
#include <cstdint>

// Limits on what a server list may ask for. A list is a few kilobytes: three areas of a few
// dozen servers with short texts. A file beyond any limit is refused as a whole (the caller keeps
// the list it has) rather than cut, because a cut list would quietly lose servers.
// The file itself, plain or scrambled, checked before it is read; also the most a download of
// it may bring.
inline constexpr uint64_t kMaxServerListFileBytes = 1u << 20;
// Areas in the file (three are shown; a few more leave room for a newer server-list format).
inline constexpr size_t kMaxServerListAreas = 32;
// Servers in one area (the popup shows five rows and scrolls).
inline constexpr size_t kMaxServersPerArea = 1000;
// Characters in one of the attribute values the reader takes (names, addresses, ports, ids).
inline constexpr size_t kMaxServerListValueChars = 256;
