// How an archive entry's stored fields become what extraction writes.
#include "rules/zip_entry_rules.h"

#include "rules/path_rules.h"

namespace zip_rules {
namespace {

constexpr uint32_t kReadOnly = 0x1;
constexpr uint32_t kHidden = 0x2;
constexpr uint32_t kSystem = 0x4;
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kArchive = 0x20;

constexpr uint16_t kExtendedTimestampId = 0x5455; // "UT"

// Applies the first rule that matches; false when none does.
bool ApplyOneRule(std::wstring& name) {
    // Only the colon is tested, so any first character counts as a drive.
    if (name.size() >= 2 && name[1] == L':') {
        name.erase(0, 2);
        return true;
    }
    if (!name.empty() && path_rules::IsSeparator(name[0])) {
        name.erase(0, 1);
        return true;
    }
    if (name.size() >= 3 && name[0] == L'.' && name[1] == L'.' &&
        path_rules::IsSeparator(name[2])) {
        name.erase(0, 3);
        return true;
    }
    // The order of the list decides, not the position in the name. All four patterns are 4 long,
    // hence at + 4 below: "a\..\b" becomes "b".
    for (const wchar_t* pattern : {L"\\..\\", L"\\../", L"/../", L"/..\\"}) {
        const size_t at = name.find(pattern);
        if (at != std::wstring::npos) {
            name.erase(0, at + 4);
            return true;
        }
    }
    // What Windows reads as ".." but the patterns above do not catch: ".. ", "...", a last "..".
    const size_t end = path_rules::FindParentSegmentEnd(name);
    if (end != std::wstring::npos) {
        // Takes the separator after the segment along; when the segment is the last one, the name
        // becomes empty.
        name.erase(0, end < name.size() ? end + 1 : end);
        return true;
    }
    return false;
}

uint16_t Read16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Read32(const unsigned char* p) {
    // Widened before shifting, because a top byte of 0x80 or more would not fit a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

std::wstring SafeEntryName(std::wstring name) {
    // One removal can expose another prefix, so the rules restart after each match: "\..\C:\x"
    // becomes "..\C:\x", "C:\x", "\x" and finally "x".
    while (ApplyOneRule(name)) {
    }
    return name;
}

uint32_t EntryAttributes(uint32_t versionMadeBy, uint32_t externalAttributes) {
    const uint32_t host = (versionMadeBy >> 8) & 0xFF;
    if (host == 0 || host == 7 || host == 11 || host == 14)
        return externalAttributes & (kReadOnly | kHidden | kSystem | kDirectory | kArchive);
    uint32_t attributes = kArchive;
    // Bit 30 is the directory bit of the Unix mode (0x4000) moved up by 16.
    if (externalAttributes & (1u << 30))
        attributes |= kDirectory;
    // Bit 23 is the owner's write permission (octal 200). Mode 0100444 lacks it and gives 0x21,
    // archive plus read-only.
    if (!(externalAttributes & (1u << 23)))
        attributes |= kReadOnly;
    return attributes;
}

bool FindExtendedTimestamp(const unsigned char* extra, size_t size, ExtendedTimestamp* times) {
    if (size <= 4)
        return false;
    size_t pos = 0;
    // pos never exceeds size, since a record is stepped over only after its length was checked, so
    // the subtraction cannot wrap.
    while (size - pos >= 4) {
        const uint16_t id = Read16(extra + pos);
        const size_t length = Read16(extra + pos + 2);
        const unsigned char* data = extra + pos + 4;
        if (length > size - pos - 4)
            return false;
        if (id == kExtendedTimestampId) {
            *times = ExtendedTimestamp();
            // An empty record still counts as found, with no time set.
            if (length < 1)
                return true;
            const unsigned flags = data[0];
            size_t at = 1;
            auto next = [&](bool announced, bool* has, uint64_t* value) {
                // at starts at 1 and grows only when 4 bytes remain, so length - at cannot wrap.
                // Flags 7 with a length of 5 yield the modified time alone.
                if (!announced || length - at < 4)
                    return;
                *has = true;
                *value = UnixTimeToFileTime(Read32(data + at));
                at += 4;
            };
            // The calls share at and must keep this order: the times are stored one after another,
            // without gaps for those not announced.
            next(flags & 1, &times->hasModified, &times->modified);
            next(flags & 2, &times->hasAccessed, &times->accessed);
            next(flags & 4, &times->hasCreated, &times->created);
            return true;
        }
        pos += 4 + length;
    }
    return false;
}

uint64_t UnixTimeToFileTime(uint32_t seconds) {
    // Widened first, as the product exceeds 32 bits. The constant is the 11644473600 seconds from
    // 1601 to 1970 in 100-nanosecond units.
    return static_cast<uint64_t>(seconds) * 10000000ull + 116444736000000000ull;
}

} // namespace zip_rules
