// Helpers of the publisher's tool tests.
#include "tests/tools/publish/publish_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace publish_test {
namespace {

// Builds the inputs of the tool tests on disk and runs the tool through the shell. Data files and
// their indexes are first composed in memory as strings and then go to disk through WriteFile,
// which the other writers share. ReadFile is the way back, also for FlipByteAt, which reads,
// changes and rewrites a file. RunTool quotes its words and gathers the output and exit code.
// Failures are reported through gtest, so the helpers belong inside a running test.
std::string ShellWord(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // Nothing can be escaped between single quotes, so a quote closes the word, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

void Put32(uint32_t value, std::string* out) {
    // Low byte first, whatever the host's own order: 0x0102 is appended as 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        *out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void Put16(uint16_t value, std::string* out) {
    *out += static_cast<char>(value & 0xFF);
    *out += static_cast<char>(value >> 8);
}

} // namespace

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "publish-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string.
    if (mkdtemp(&pattern[0]) == nullptr)
        ADD_FAILURE() << "cannot create a temporary directory";
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code code;
    // This overload reports a failed removal in code; an exception leaving a destructor would end
    // the test program.
    fs::remove_all(path_, code);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed ASSERT leaves just this function; the calling test goes on.
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives an empty string and no test failure.
    bytes << in.rdbuf();
    return bytes.str();
}

std::string NoiseBytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

void FlipByteAt(const fs::path& file, const std::string& needle) {
    std::string bytes = ReadFile(file);
    const size_t at = bytes.find(needle);
    ASSERT_NE(at, std::string::npos) << "the bytes are not in " << file;
    // A needle found twice would leave open which byte is meant; searching from at + 1 also finds
    // an overlapping match.
    ASSERT_EQ(bytes.find(needle, at + 1), std::string::npos) << "the bytes are twice in " << file;
    bytes[at] ^= 0x55;
    WriteFile(file, bytes);
}

IndexedData MakeIndexedData(const std::vector<DataEntry>& entries, char headerByte) {
    std::vector<uint32_t> offsets;
    size_t size = 0;
    for (const DataEntry& entry : entries) {
        // The running size is the entry's offset: entries of 8 and 16 bytes get 0 and 8, and the
        // data file has 24 bytes.
        offsets.push_back(static_cast<uint32_t>(size));
        size += entry.bytes.size();
    }
    return MakeIndexedDataAt(entries, offsets, size, headerByte);
}

IndexedData MakeIndexedDataAt(const std::vector<DataEntry>& entries,
                              const std::vector<uint32_t>& offsets, size_t dataSize,
                              char headerByte) {
    IndexedData pair;
    pair.data.assign(dataSize, '.');
    pair.index.assign(index_file::kHeaderSize, headerByte);
    for (size_t i = 0; i < entries.size(); ++i) {
        const DataEntry& entry = entries[i];
        // Entries may share an offset, and then the later one's bytes stay. Bytes that no entry
        // covers remain '.'.
        pair.data.replace(offsets[i], entry.bytes.size(), entry.bytes);
        // The fields make a record of 20 bytes: 4 + 4 + 2 + 2 + 4 + 4.
        Put32(offsets[i], &pair.index);
        Put32(static_cast<uint32_t>(entry.bytes.size()), &pair.index);
        Put16(entry.extra1, &pair.index);
        Put16(entry.extra2, &pair.index);
        Put32(entry.extra3, &pair.index);
        Put32(entry.extra4, &pair.index);
    }
    return pair;
}

void WriteIndexedData(const fs::path& dataPath, const IndexedData& pair) {
    WriteFile(dataPath, pair.data);
    WriteFile(dataPath.string() + ".i", pair.index);
}

std::vector<index_file::InstalledRecord> ReadRecords(const fs::path& indexPath) {
    const std::string bytes = ReadFile(indexPath);
    std::vector<index_file::InstalledRecord> records;
    const uint64_t count = index_file::RecordCount(bytes.size(), index_file::kInstalledRecordSize);
    for (uint64_t i = 0; i < count; ++i)
        records.push_back(index_file::ReadInstalledRecord(
            reinterpret_cast<const unsigned char*>(bytes.data()) +
            index_file::RecordPosition(i, index_file::kInstalledRecordSize)));
    return records;
}

void WriteGameBasics(const fs::path& dir, const std::string& version, const std::string& lversion,
                     const std::string& launcherText) {
    WriteFile(dir / "version.ini",
              "[Version]\nVersion=" + version + "\nLVersion=" + lversion + "\n");
    WriteFile(dir / "launcher.exe", launcherText);
    WriteFile(dir / "LiveUpdate.dll", "module");
    WriteFile(dir / "bt.dat", "skins");
    WriteFile(dir / "vuRuze.exe", "service");
    WriteFile(dir / "vuRuze.dll", "service library");
    WriteFile(dir / "qd.exe", "game client");
}

ToolRun RunTool(const std::vector<std::string>& arguments) {
    std::string command = ShellWord(PUBLISH_TOOL);
    for (const std::string& argument : arguments)
        command += " " + ShellWord(argument);
    command += " 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return run;
    }
    char buffer[4096];
    size_t n = 0;
    // Reading to the end before pclose keeps the tool from blocking on a full pipe while pclose
    // waits for it.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    // A status without a normal exit gives -1, which no expected exit code equals.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace publish_test
