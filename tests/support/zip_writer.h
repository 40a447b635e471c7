// Real ZIP archives for tests, written with minizip's writer: ordinary entries, and entries whose
// headers say what a test needs them to say (host, attributes, extra fields, flags, a forged size
// or checksum).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test {

constexpr uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
    return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
           (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
           (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
}

// One archive entry. By default a deflated file made on an MS-DOS host.
struct ZipItem {
    std::string name; // stored bytes (UTF-8); a name ending in "/" is a folder
    std::string data;
    bool deflate = true;
    uint16_t versionMadeBy = 20; // host in the high byte: 0 MS-DOS, 3 Unix
    uint32_t externalAttributes = 0x20;
    uint32_t dosDateTime = DosDateTime(2025, 4, 15, 13, 34, 2);
    std::string localExtra;
    uint16_t flags = 0; // bit 0: encrypted
    // Raw entries: data holds the stored bytes as they are (already deflated for method 8) and the
    // central directory claims rawCrc and rawSize.
    bool raw = false;
    uint32_t rawCrc = 0;
    uint64_t rawSize = 0;

    static ZipItem File(std::string name, std::string data) {
        ZipItem item;
        item.name = std::move(name);
        item.data = std::move(data);
        return item;
    }
    static ZipItem Directory(std::string name) {
        ZipItem item;
        item.name = std::move(name);
        item.deflate = false;
        item.externalAttributes = 0x10;
        return item;
    }
};

// Writes the archive at path; false when minizip refused an entry or the file.
bool WriteZip(const std::wstring& path, const std::vector<ZipItem>& items);

// The bytes of an archive of ordinary entries (name, bytes), deflated; a name ending in "/" is a
// folder. Empty when it could not be written.
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries);

uint32_t Crc32(const std::string& bytes);

} // namespace test
