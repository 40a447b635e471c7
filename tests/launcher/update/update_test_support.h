// Fixtures of the update tests: real ZIP archives written with minizip's writer (with the fields a
// test needs to set by hand), index and data files, and the run log as a test sees it.
#pragma once

#include <windows.h>
#include <wx/log.h>

#include <cstdint>
#include <string>
#include <vector>

namespace update_test {

constexpr uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
    return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
           (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
           (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
}

// One archive entry. By default a deflated file made on an MS-DOS host.
struct ZipItem {
    std::string name; // stored bytes (UTF-8)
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

bool WriteZip(const std::wstring& path, const std::vector<ZipItem>& items);

uint32_t Crc32(const std::string& bytes);
// A raw deflate stream (no zlib header) of bytes.
std::string Deflate(const std::string& bytes);
// An "UT" extra field record with the given flags and times, in this order.
std::string ExtendedTimestampRecord(uint8_t flags, const std::vector<uint32_t>& times);

// Bytes that differ from position to position and from seed to seed.
std::string Pattern(size_t size, uint32_t seed);

// Index files: a 136-byte header, then records.
struct Record {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint16_t extra1 = 0;
    uint16_t extra2 = 0;
    uint32_t extra3 = 0;
    uint32_t extra4 = 0;
};
struct UpdateRecord {
    Record record;
    uint32_t target = 0;
};
std::string IndexHeader();
std::string InstalledIndex(const std::vector<Record>& records);
std::string UpdateIndex(const std::vector<UpdateRecord>& records);
// The whole records of an installed index file's bytes.
std::vector<Record> ParseInstalledIndex(const std::string& bytes);

std::string ReadAll(const std::wstring& path);

// Opens the run log in a directory of its own for the lifetime of the object; Text() closes it
// and returns what reached the file.
class RunLogCapture {
public:
    RunLogCapture();
    ~RunLogCapture();
    RunLogCapture(const RunLogCapture&) = delete;
    RunLogCapture& operator=(const RunLogCapture&) = delete;

    std::string Text();
    // The number of lines of Text() that contain part.
    int LinesWith(const std::string& part);

private:
    std::wstring dir_;
    wxLogStderr* target_ = nullptr;
    std::string text_;
    bool closed_ = false;
};

} // namespace update_test
