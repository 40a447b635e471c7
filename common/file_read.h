// Reading a downloaded file back whole, bounded: the launcher's server list and its signature, the
// patch module's documents.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

// The whole file at path, of at most maxBytes; false when it cannot be read or is larger. The
// length is checked in 64 bits before it becomes a size.
[[nodiscard]] bool ReadFileAtMost(const wxString& path, uint64_t maxBytes, std::string* bytes);
