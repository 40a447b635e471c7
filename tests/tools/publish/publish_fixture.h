// Helpers of the publisher's tool tests: temporary directories, files, game directories with
// indexed data files, and runs of the built tool with its exit code and messages.
#pragma once

#include "rules/index_file.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace publish_test {

namespace fs = std::filesystem;

// A directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& bytes);
std::string ReadFile(const fs::path& path);

// count bytes that deflate cannot shrink (the same for the same seed): in a package they are
// stored as they are, so a test finds them in the archive's bytes.
std::string NoiseBytes(size_t count, uint32_t seed);
// Changes one byte of file where its bytes hold needle (which must be there).
void FlipByteAt(const fs::path& file, const std::string& needle);

// One entry of an indexed data file: its bytes and the record's further fields.
struct DataEntry {
    std::string bytes;
    uint16_t extra1 = 0;
    uint16_t extra2 = 0;
    uint32_t extra3 = 0;
    uint32_t extra4 = 0;
};

// A data file and its index: the entries' bytes one after another (or at the offsets given),
// the header filled with headerByte.
struct IndexedData {
    std::string data;
    std::string index;
};
IndexedData MakeIndexedData(const std::vector<DataEntry>& entries, char headerByte = 'H');
// The same, with each entry's bytes placed at offsets[i] in a data file of dataSize bytes
// (filled with '.').
IndexedData MakeIndexedDataAt(const std::vector<DataEntry>& entries,
                              const std::vector<uint32_t>& offsets, size_t dataSize,
                              char headerByte = 'H');
void WriteIndexedData(const fs::path& dataPath, const IndexedData& pair);

std::vector<index_file::InstalledRecord> ReadRecords(const fs::path& indexPath);

// The launcher's files, the protection service's and version.ini in dir.
void WriteGameBasics(const fs::path& dir, const std::string& version, const std::string& lversion,
                     const std::string& launcherText = "launcher 1");

struct ToolRun {
    int exitCode = -1;
    std::string output; // standard output and error
};
// Runs the built publish tool with the arguments (each passed as one word).
ToolRun RunTool(const std::vector<std::string>& arguments);

} // namespace publish_test
