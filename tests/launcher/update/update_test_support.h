// Fixtures of the update tests: real ZIP archives (tests/support/zip_writer.h), index and data
// files, the manifests of a loopback update site, and the run log as a test sees it.
#pragma once

#include "tests/support/zip_writer.h"

#include <windows.h>
#include <wx/log.h>

#include <cstdint>
#include <string>
#include <vector>

namespace update_test {

using test::Crc32;
using test::DosDateTime;
using test::WriteZip;
using test::ZipItem;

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

// The MD5 digest of bytes in hexadecimal, as a manifest carries it.
std::string Md5Of(const std::string& bytes);

// A little-endian 32-bit field.
std::string Le32(uint32_t value);

// The version manifest of a loopback update site with the given game steps; its launcher step
// announces the installed LVersion "1".
std::string Manifest(const std::string& steps);
// A game step that brings one package from the site's "pkg/" folder into the "temp" folder.
std::string GameStep(const std::string& version, const std::string& package);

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
