// libFuzzer target for what extraction makes of an archive entry's stored fields
// (launcher/update/zip_entry_rules): the entry name rules, the attributes and the extra-field
// scan. A name the rules let through never leads out of the base directory, and the rules applied
// to it again change nothing.
#include "fuzz/support/check.h"
#include "fuzz/support/windows_path.h"
#include "rules/path_rules.h"
#include "rules/zip_entry_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The input as a name: one byte per character, or with a first byte 0xFF two bytes per character
// (little-endian), so that both the ASCII separators and dots and any UTF-16 unit are reachable.
std::wstring NameFrom(const uint8_t* data, size_t size) {
    std::wstring name;
    if (size > 0 && data[0] == 0xFF) {
        for (size_t i = 1; i + 1 < size; i += 2)
            name.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    } else {
        name.assign(data, data + size);
    }
    return name;
}

void CheckName(const std::wstring& stored) {
    const std::wstring safe = zip_rules::SafeEntryName(stored);
    // Only leading parts are ever dropped.
    FUZZ_CHECK(safe.size() <= stored.size() &&
               stored.compare(stored.size() - safe.size(), safe.size(), safe) == 0);
    // Nothing that is rooted, names a drive or climbs out.
    FUZZ_CHECK(!path_rules::IsRooted(safe));
    FUZZ_CHECK(path_rules::FindParentSegmentEnd(safe) == std::wstring::npos);
    FUZZ_CHECK(fuzz::StaysInside(safe, /*streamsAllowed=*/true));
    FUZZ_CHECK(zip_rules::SafeEntryName(safe) == safe);
}

void CheckExtraField(const uint8_t* data, size_t size) {
    zip_rules::ExtendedTimestamp times;
    times.modified = 1; // overwritten whenever a record is found
    const bool found = zip_rules::FindExtendedTimestamp(data, size, &times);
    if (!found) {
        FUZZ_CHECK(times.modified == 1 && !times.hasModified);
        return;
    }
    FUZZ_CHECK(size > 4);
    // A time not announced stays zero.
    FUZZ_CHECK(times.hasModified || times.modified == 0);
    FUZZ_CHECK(times.hasAccessed || times.accessed == 0);
    FUZZ_CHECK(times.hasCreated || times.created == 0);
    FUZZ_CHECK(!times.hasModified || times.modified >= zip_rules::UnixTimeToFileTime(0));
}

void CheckAttributes(const uint8_t* data, size_t size) {
    if (size < 8)
        return;
    const uint32_t versionMadeBy =
        data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    const uint32_t external =
        data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<uint32_t>(data[7]) << 24);
    const uint32_t attributes = zip_rules::EntryAttributes(versionMadeBy, external);
    // Read-only, hidden, system, directory and archive: nothing else.
    FUZZ_CHECK((attributes & ~0x37u) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckName(NameFrom(data, size));
    CheckExtraField(data, size);
    CheckAttributes(data, size);
    return 0;
}
