// How an archive entry's stored fields become what extraction writes: a name that stays below the
// base directory, Windows file attributes, and the times of an extended timestamp record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zip_rules {

// Applies the name rules until none applies: a leading drive designator ("C:") and a leading
// separator are dropped, a leading "..\" or "../" is dropped, and everything up to and including
// the first "\..\", "\../", "/../" or "/..\" is dropped (tested in that order). Beyond those, a
// segment that Windows reads as ".." anywhere in the name (see path_rules::IsParentSegment, also a
// last segment without a separator after it) is dropped with everything before it. What comes out
// names a place below the base directory; it may be empty.
std::wstring SafeEntryName(std::wstring name);

// FILE_ATTRIBUTE_* bits of an entry from its version-made-by field (the host system in the high
// byte) and its external attributes: MS-DOS attributes for the hosts 0, 7, 11 and 14, Unix mode
// bits in the high 16 bits for every other host.
uint32_t EntryAttributes(uint32_t versionMadeBy, uint32_t externalAttributes);

// The times of an extended timestamp record ("UT"), as 100-nanosecond units since 1601.
struct ExtendedTimestamp {
    bool hasModified = false;
    bool hasAccessed = false;
    bool hasCreated = false;
    uint64_t modified = 0;
    uint64_t accessed = 0;
    uint64_t created = 0;
};

// Scans an extra field (records of a 2-byte id, a 2-byte length and data, little-endian) for the
// first "UT" record and reads the times its flags announce and its data holds. False when the
// field holds no such record or is no longer than 4 bytes. Records that run past the end of the
// field end the scan.
bool FindExtendedTimestamp(const unsigned char* extra, size_t size, ExtendedTimestamp* times);

// A Unix time (seconds since 1970, unsigned) as 100-nanosecond units since 1601.
uint64_t UnixTimeToFileTime(uint32_t seconds);

} // namespace zip_rules
