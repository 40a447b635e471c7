// Fixtures of the update tests.
#include "tests/launcher/update/update_test_support.h"

#include "launcher/run_log.h"
#include "liveupdate/md5_digest.h"
#include "tests/support/test_support.h"

#include <zlib.h>

#include <sstream>

namespace update_test {

// Builds the byte strings the update tests feed in and reads results back. Put16 and Put32 append
// little-endian fields, and the record and index builders are made from them; Get16 and Get32 undo
// them when ParseInstalledIndex turns index bytes back into records. The other builders return
// compressed data, repeatable filler, digests and manifest XML. RunLogCapture holds state: the
// first request for its text closes the log, so the logging under test must be done by then.
std::string Deflate(const std::string& bytes) {
    z_stream stream = {};
    // Negative window bits make zlib leave out its header and trailer.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's settings, so it is taken after the init; with that much
    // room a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

namespace {

void Put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t Get32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // Starts at the highest byte, so bytes 01 02 00 00 give 0x0201. The unsigned cast keeps bytes
    // from 0x80 up from sign-extending. The caller ensures that four bytes exist at the position.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

uint16_t Get16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

void PutRecord(std::string& out, const Record& record) {
    Put32(out, record.offset);
    Put32(out, record.length);
    Put16(out, record.extra1);
    Put16(out, record.extra2);
    Put32(out, record.extra3);
    Put32(out, record.extra4);
}

} // namespace

std::string ExtendedTimestampRecord(uint8_t flags, const std::vector<uint32_t>& times) {
    std::string record;
    // Low byte first, this lands as 0x55 0x54, the letters "UT".
    Put16(record, 0x5455);
    // The size covers the flags byte and four bytes per time, so two times give 9.
    Put16(record, static_cast<uint16_t>(1 + 4 * times.size()));
    record.push_back(static_cast<char>(flags));
    for (uint32_t time : times)
        Put32(record, time);
    return record;
}

std::string Pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run.
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string Md5Of(const std::string& bytes) {
    Md5Digest digest;
    if (!digest.Restart())
        return {};
    digest.Add(bytes.data(), bytes.size());
    return digest.FinishHex();
}

std::string Le32(uint32_t value) {
    std::string bytes;
    Put32(bytes, value);
    return bytes;
}

std::string Manifest(const std::string& steps) {
    return "<Update><Launcherpatch><version value=\"1\"/></Launcherpatch>" + steps + "</Update>";
}

std::string GameStep(const std::string& version, const std::string& package) {
    return "<patch><version value=\"" + version + "\"/><filedetails name=\"" + package +
           "\" local=\"temp\" url=\"pkg/" + package + "\"/></patch>";
}

std::string IndexHeader() {
    std::string header;
    for (int i = 0; i < 136; ++i)
        header.push_back(static_cast<char>('H' + i % 7));
    return header;
}

std::string InstalledIndex(const std::vector<Record>& records) {
    std::string bytes = IndexHeader();
    for (const Record& record : records)
        PutRecord(bytes, record);
    return bytes;
}

std::string UpdateIndex(const std::vector<UpdateRecord>& records) {
    std::string bytes = IndexHeader();
    for (const UpdateRecord& update : records) {
        PutRecord(bytes, update.record);
        // The target makes each entry 24 bytes, so ParseInstalledIndex, which steps by 20, cannot
        // read this layout.
        Put32(bytes, update.target);
    }
    return bytes;
}

std::vector<Record> ParseInstalledIndex(const std::string& bytes) {
    std::vector<Record> records;
    // A trailing partial record is dropped: 170 bytes yield one record, since a second would need
    // 176. Input shorter than 156 bytes yields none.
    for (size_t at = 136; at + 20 <= bytes.size(); at += 20) {
        Record record;
        record.offset = Get32(bytes, at);
        record.length = Get32(bytes, at + 4);
        record.extra1 = Get16(bytes, at + 8);
        record.extra2 = Get16(bytes, at + 10);
        record.extra3 = Get32(bytes, at + 12);
        record.extra4 = Get32(bytes, at + 16);
        records.push_back(record);
    }
    return records;
}

std::string ReadAll(const std::wstring& path) {
    std::string bytes;
    test::ReadFileBytes(path, &bytes);
    return bytes;
}

RunLogCapture::RunLogCapture() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static LONG counter = 0;
    // The process id separates concurrent test processes, the counter the captures within one.
    dir_ = std::wstring(base) + L"runlog" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(InterlockedIncrement(&counter)) + L"\\";
    CreateDirectoryW(dir_.c_str(), nullptr);
    target_ = OpenRunLog(wxString(dir_));
}

RunLogCapture::~RunLogCapture() {
    // Closes the log if no one has yet, before its file is deleted; the directory can only be
    // removed once empty.
    Text();
    DeleteFileW((dir_ + L"run.log").c_str());
    RemoveDirectoryW(dir_.c_str());
}

std::string RunLogCapture::Text() {
    if (!closed_) {
        // Later calls return the stored text, so the log is closed and read only once.
        closed_ = true;
        if (target_ != nullptr)
            CloseRunLog(target_);
        text_ = ReadAll(dir_ + L"run.log");
    }
    return text_;
}

int RunLogCapture::LinesWith(const std::string& part) {
    // Counting also ends the capture. A line holding the part twice counts once.
    std::istringstream lines(Text());
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos)
            ++count;
    }
    return count;
}

} // namespace update_test
