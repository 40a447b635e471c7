// Writes the seed corpora of the fuzz targets: small inputs made with the product's own writers
// (index records, scrambling) and texts in the forms the product reads. Run by scripts/fuzz.sh
// --seeds; the output is committed under fuzz/corpus/<target>/.
//   make_corpus DIR
#include "launcher/config/scramble_format.h"
#include "launcher/update/index_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

fs::path g_root;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes Header() {
    Bytes header(index_file::kHeaderSize, '\0');
    const char tag[] = "QUENDA-INDEX";
    header.replace(0, sizeof tag - 1, tag);
    return header;
}

Bytes Pattern(size_t length, unsigned seed) {
    Bytes bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + 1) & 0xFF);
    return bytes;
}

index_file::InstalledRecord Record(uint32_t offset, uint32_t length, uint32_t entry) {
    index_file::InstalledRecord record;
    record.offset = offset;
    record.length = length;
    record.extra1 = 1;
    record.extra2 = 0xBEEF;
    record.extra3 = entry;
    record.extra4 = entry * 7;
    return record;
}

Bytes InstalledIndex(const std::vector<index_file::InstalledRecord>& records) {
    Bytes bytes = Header();
    for (const auto& record : records) {
        unsigned char raw[index_file::kInstalledRecordSize];
        index_file::WriteInstalledRecord(record, raw);
        bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
    }
    return bytes;
}

Bytes UpdateIndex(const std::vector<index_file::UpdateRecord>& records) {
    Bytes bytes = Header();
    for (const auto& update : records) {
        unsigned char raw[index_file::kUpdateRecordSize];
        index_file::WriteUpdateRecord(update, raw);
        bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
    }
    return bytes;
}

index_file::UpdateRecord Update(uint32_t offset, uint32_t length, uint32_t entry, uint32_t target) {
    index_file::UpdateRecord update;
    update.record = Record(offset, length, entry);
    update.record.extra1 = 2;
    update.target = target;
    return update;
}

// The index_merge target's input: a head with three sizes, the flags and the buffer sizes, then
// the files.
Bytes MergeInput(const Bytes& installedIndex, const Bytes& updateIndex, const Bytes& installedData,
                 const Bytes& updateData, uint8_t flags, uint8_t buffers = 0x4D) {
    Bytes input;
    for (size_t size : {installedIndex.size(), updateIndex.size(), installedData.size()}) {
        input += static_cast<char>(size & 0xFF);
        input += static_cast<char>(size >> 8);
    }
    input += static_cast<char>(flags);
    input += static_cast<char>(buffers);
    return input + installedIndex + updateIndex + installedData + updateData;
}

void IndexSeeds() {
    // Three installed entries of 16, 8 and 24 bytes one after another.
    const auto installed = InstalledIndex({Record(0, 16, 0), Record(16, 8, 1), Record(24, 24, 2)});
    const Bytes installedData = Pattern(48, 0);
    // Entry 1 shrinks (in place), entry 2 grows (appended), a new entry 3 (appended).
    const auto update =
        UpdateIndex({Update(0, 4, 1, 1), Update(4, 32, 2, 2), Update(36, 10, 3, 7)});
    const Bytes updateData = Pattern(46, 1);
    Write("index_file", "installed.i", installed);
    Write("index_file", "update.i", update);
    Write("index_file", "installed_cut.i", installed + "\x01\x02\x03");
    Write("index_file", "header_only.i", Header());

    Write("index_merge", "merge", MergeInput(installed, update, installedData, updateData, 0));
    Write("index_merge", "patch", MergeInput(installed, update, installedData, updateData, 1));
    Write("index_merge", "merge_new_pair",
          MergeInput(Header(), UpdateIndex({Update(0, 46, 0, 0)}), Bytes(), updateData, 0));
    // The same entry twice, the second time shorter: rewritten in place where the first went.
    Write("index_merge", "merge_twice",
          MergeInput(installed, UpdateIndex({Update(0, 30, 1, 1), Update(30, 12, 1, 1)}),
                     installedData, updateData, 0));
    // A read of the installed data file fails half-way.
    Write("index_merge", "merge_failing",
          MergeInput(installed, update, installedData, updateData, (3 << 1) | (2 << 4)));
}

void ScrambleSeeds() {
    // The key-length byte, the key, then the text (see scramble_format_fuzz.cpp).
    const std::string key = "TiRamB771893dex4620";
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"do_ini", "[Addr]\r\nServerListUrl1=http://127.0.0.1/ServerList.xml\r\n"
                   "UpdateVersionUrl1=http://127.0.0.1/version.xml\r\n"},
        {"web_ini", "[Web]\nWebsiteUrl=http://www.example.invalid/\n[Setting]\nAppTitle=Quenda\n"},
        {"lone_cr", "a\rb\r\r\nc\n\n"},
    };
    for (const auto& [name, text] : texts) {
        Write("scramble_format", name, std::string(1, static_cast<char>(key.size())) + key + text);
        Write("scramble_format", name + "_short_key", std::string(1, '\3') + "abc" + text);
    }
}

void ZipEntrySeeds() {
    Write("zip_entry", "plain", "data/login.dat");
    Write("zip_entry", "nested", "a\\b\\c.txt");
    Write("zip_entry", "drive", "C:\\Windows\\win.ini");
    Write("zip_entry", "parent", "../..\\x/..\\y");
    Write("zip_entry", "dots", "a/... /. ./b");
    Write("zip_entry", "stream", "readme.txt:hidden");
    // An extra field: a foreign record, then "UT" with all three times.
    Bytes extra = "\x0a\x00\x04\x00\x01\x02\x03\x04";
    extra += Bytes("UT\x0d\x00\x07", 5) + Bytes("\x00\x10\x00\x60", 4) +
             Bytes("\x01\x00\x00\x00", 4) + Bytes("\xff\xff\xff\xff", 4);
    Write("zip_entry", "extra_field", extra);
    // Two bytes per character: a fullwidth solidus between names.
    Write("zip_entry", "wide",
          Bytes("\xff"
                "a\0\x0f\xff"
                "b\0",
                7));
}

void DeleteListSeeds() {
    Write("delete_list", "list", "data\\old.pak\r\nbin/old.dll\r\n\r\nreadme.txt\n");
    Write("delete_list", "refused", "..\\qd.exe C:\\boot.ini \\x /y a:b ... \t\v\f ok.txt");
    Write("delete_list", "utf8", "\xe8\xb5\x84\xe6\xba\x90\\\xe6\x97\xa7.dat\n\xff\xfe bad");
    Write("delete_list", "long", std::string(300, 'x') + " short " + std::string(255, 'y'));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    g_root = argv[1];
    IndexSeeds();
    ScrambleSeeds();
    ZipEntrySeeds();
    DeleteListSeeds();
    return 0;
}
