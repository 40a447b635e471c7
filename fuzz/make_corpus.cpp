// Writes the seed corpora of the fuzz targets: small inputs made with the product's own writers
// (index records, scrambling) and texts in the forms the product reads. Run by scripts/fuzz.sh
// --seeds; the output is committed under fuzz/corpus/<target>/.
//   make_corpus DIR
#include "rules/scramble_format.h"
#include "rules/index_file.h"
#include "rules/xml_nesting.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// Directory the seeds are written under, as target/name. It is the only mutable state the
// functions here share: main sets it before the first seed function runs, and Write reads it. The
// seed functions do not depend on each other, so their order is free.
fs::path g_root;

// Creates the target's directory on first use; later calls find it there and go on. A second run
// replaces seeds of the same name, but a seed that was renamed or dropped here stays on disk until
// it is deleted by hand.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    // Binary mode matters: the seeds mix LF, CR LF and lone CR on purpose, and text mode on
    // Windows would write each LF as CR LF.
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes Header() {
    Bytes header(index_file::kHeaderSize, '\0');
    const char tag[] = "QUENDA-INDEX";
    // The minus one leaves out the terminating NUL: 12 characters replace 12 zero bytes, so the
    // header keeps its length of kHeaderSize.
    header.replace(0, sizeof tag - 1, tag);
    return header;
}

// Fixed contents, so that each run writes the same bytes. Seed 0 starts 1, 32, 63 and seed 1
// starts 8, 39, 70. As 31 is odd, no value repeats within 256 bytes, so a block copied from the
// wrong offset differs from the right one.
Bytes Pattern(size_t length, unsigned seed) {
    Bytes bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + 1) & 0xFF);
    return bytes;
}

// The extra fields are filled with values that can be told apart: extra3 and extra4 follow from
// the entry, so entry 2 gives 2 and 14. Update starts from this record and then sets extra1 to 2.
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

// Records follow the header without gaps, each laid out by the product's own writer, so a change
// of the record format reaches the seeds when they are made again. An empty list gives just the
// header.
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

// The offset counts from the start of the update data, not the installed data. The entry only goes
// into the extra fields and is independent of target: most seeds pass the same number for both,
// the new entry in IndexSeeds passes 3 and 7.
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
    // The head has 8 bytes: three sizes of two bytes, then flags and buffers. The update data has
    // no size of its own, being whatever is left at the end.
    Bytes input;
    for (size_t size : {installedIndex.size(), updateIndex.size(), installedData.size()}) {
        // Low byte first: 48 becomes 30 00 in hex. Two bytes hold sizes up to 65535; the upper
        // bits of a larger one would be lost and the files split in the wrong places.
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
    // 48 is the sum of the three lengths, 16 + 8 + 24. When a length changes, the offsets after it
    // and this size must change too, or a record points outside the data.
    const Bytes installedData = Pattern(48, 0);
    // Entry 1 shrinks (in place), entry 2 grows (appended), a new entry 3 (appended).
    const auto update =
        UpdateIndex({Update(0, 4, 1, 1), Update(4, 32, 2, 2), Update(36, 10, 3, 7)});
    // 46 = 4 + 32 + 10, matching the offsets 0, 4 and 36. Pattern seed 1 keeps these bytes
    // distinct from the installed ones at the same offset.
    const Bytes updateData = Pattern(46, 1);
    Write("index_file", "installed.i", installed);
    Write("index_file", "update.i", update);
    // Three whole records and then three bytes over, so the length is no longer the header plus a
    // whole number of records.
    Write("index_file", "installed_cut.i", installed + "\x01\x02\x03");
    Write("index_file", "header_only.i", Header());

    // This seed and the next differ only in bit 0 of the flags byte.
    Write("index_merge", "merge", MergeInput(installed, update, installedData, updateData, 0));
    Write("index_merge", "patch", MergeInput(installed, update, installedData, updateData, 1));
    Write("index_merge", "merge_new_pair",
          MergeInput(Header(), UpdateIndex({Update(0, 46, 0, 0)}), Bytes(), updateData, 0));
    // The same entry twice, the second time shorter: rewritten in place where the first went.
    Write("index_merge", "merge_twice",
          MergeInput(installed, UpdateIndex({Update(0, 30, 1, 1), Update(30, 12, 1, 1)}),
                     installedData, updateData, 0));
    // In order, so it streams: entry 0 grows (appended after the 4 old bytes), and entry 1,
    // damaged, points past the old end into what entry 0 appended: its bytes go after, never over
    // them.
    Write("index_merge", "stream_past_old_end",
          MergeInput(InstalledIndex({Record(0, 4, 0), Record(6, 4, 1)}),
                     UpdateIndex({Update(0, 8, 0, 0), Update(8, 4, 1, 1)}), Pattern(4, 0),
                     Pattern(12, 1), 0));
    // A read of the installed data file fails half-way.
    Write("index_merge", "merge_failing",
          MergeInput(installed, update, installedData, updateData, (3 << 1) | (2 << 4)));
    // Saving the bytes a merge overwrites fails part-way: the merge stops, and what the undo file
    // holds durably still puts back every page it wrote.
    Write("index_merge", "merge_undo_failing",
          MergeInput(installed, update, installedData, updateData, (5 << 1) | (3 << 4)));
}

void ScrambleSeeds() {
    // The key-length byte, the key, then the text (see scramble_format_fuzz.cpp).
    const std::string key = "TiRamB771893dex4620";
    // One text for each kind of line end: CR LF, LF alone, and lone CRs next to both.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"do_ini", "[Addr]\r\nServerListUrl1=http://127.0.0.1/ServerList.xml\r\n"
                   "UpdateVersionUrl1=http://127.0.0.1/version.xml\r\n"},
        {"web_ini", "[Web]\nWebsiteUrl=http://www.example.invalid/\n[Setting]\nAppTitle=Quenda\n"},
        {"lone_cr", "a\rb\r\r\nc\n\n"},
    };
    for (const auto& [name, text] : texts) {
        // The text goes in unscrambled, since the target scrambles it itself. The length byte is
        // 19 here; the target takes it modulo 64, so a key of 64 characters or more would be split
        // wrongly. Each text ends in LF (10), which the target turns into a chunk size of 1 + 10 %
        // 16 = 11.
        Write("scramble_format", name, std::string(1, static_cast<char>(key.size())) + key + text);
        Write("scramble_format", name + "_short_key", std::string(1, '\3') + "abc" + text);
    }
}

void ZipEntrySeeds() {
    Write("zip_entry", "plain", "data/login.dat");
    Write("zip_entry", "nested", "a\\b\\c.txt");
    Write("zip_entry", "drive", "C:\\Windows\\win.ini");
    Write("zip_entry", "parent", "../..\\x/..\\y");
    // Windows drops dots and spaces at the end of a name, so parts that look different here can
    // come to the same thing on disk.
    Write("zip_entry", "dots", "a/... /. ./b");
    // On NTFS a colon after the file name addresses an alternate data stream of that file.
    Write("zip_entry", "stream", "readme.txt:hidden");
    // An extra field: a foreign record, then "UT" with all three times.
    Bytes extra = "\x0a\x00\x04\x00\x01\x02\x03\x04";
    // The record's size, 0d 00, is 13: one flags byte and three times of 4 bytes. The explicit
    // lengths keep the zero bytes, at which a plain literal would end.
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
    // A valid UTF-8 path first, then the bytes FF FE, which cannot occur in UTF-8.
    Write("delete_list", "utf8", "\xe8\xb5\x84\xe6\xba\x90\\\xe6\x97\xa7.dat\n\xff\xfe bad");
    Write("delete_list", "long", std::string(300, 'x') + " short " + std::string(255, 'y'));
}

// Used by both the markup and the server list seeds. Server 102 has port twice, which plain XML
// forbids: it loads only through the markup reader's repair, and the last value, 7002, counts. The
// second area lacks pid and name, and "other" is an element outside the list's own.
const char kServerList[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<quenda>\n"
    "  <area pid=\"1\" name=\"\xe6\x8e\xa8\xe8\x8d\x90\">\n"
    "    <server sid=\"101\" name=\"\xe4\xb8\x80\xe5\x8c\xba\" address=\"127.0.0.1\" "
    "chargeIp=\"127.0.0.2\" port=\"7000\" state=\"1\"/>\n"
    "    <server sid=\"102\" name=\"two\" address=\"127.0.0.3\" port=\"7001\" "
    "state=\"0\" port=\"7002\"/>\n"
    "  </area>\n"
    "  <area><server sid=\"9\"/></area>\n"
    "  <other/>\n"
    "</quenda>\n";

// depth elements named name, each inside the one before.
std::string Nested(size_t depth, const std::string& name = "x") {
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "<" + name + ">";
    for (size_t i = 0; i < depth; ++i)
        text += "</" + name + ">";
    return text;
}

// A document nested just past the readers' limit only through its own entities: each of 27
// entities nests ten elements around the next one.
std::string NestedThroughEntities() {
    std::string declarations;
    for (int i = 0; i < 27; ++i) {
        std::string open;
        std::string close;
        for (int k = 0; k < 10; ++k) {
            open += "<x>";
            close += "</x>";
        }
        const std::string inner = i + 1 < 27 ? "&e" + std::to_string(i + 1) + ";" : "";
        declarations += "<!ENTITY e" + std::to_string(i) + " \"" + open + inner + close + "\">";
    }
    return "<!DOCTYPE r [" + declarations + "]><r>&e0;</r>";
}

void MarkupSeeds() {
    // The first byte: bit 0 ANSI instead of UTF-8, bit 1 white space kept.
    Write("markup", "skin",
          std::string(1, '\0') +
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Window size=\"800,572\" caption=\"0,0,0,60\">\n"
              "  <Font id=\"0\" name=\"Microsoft YaHei\" size=\"12\" default=\"true\"/>\n"
              "  <VerticalLayout bkimage=\"main_bg.png\">\n"
              "    <Button name=\"CloseBtn\" float=\"true\" pos=\"764,10,788,34\" "
              "text=\"x\" text=\"y\" text=\"z\"/>\n"
              "    <Label text=\"  kept  \">  value <![CDATA[<raw>]]> &amp; more </Label>\n"
              "  </VerticalLayout>\n"
              "</Window>\n");
    Write("markup", "doctype",
          std::string(1, '\2') +
              "<!DOCTYPE a [ <!ENTITY e \"x>y\"> <!-- ] > --> <?pi > ?> ]>\n"
              "<a b='1' b='2' c=\"&e;\"><!-- c --><b ui-markup-repeat-.1.b=\"q\" b=\"r\" "
              "b=\"s\"/></a>");
    Write("markup", "ansi", std::string(1, '\1') + "<r n=\"\xe9t\xe9\">caf\xe9</r>");
    Write("markup", "server_list", std::string(1, '\0') + kServerList);
    // One level past the limit in the bytes, and past it only once entities are expanded.
    Write("markup", "nested_past_the_limit",
          std::string(1, '\0') + Nested(xml_nesting::kMaxDepth + 1, "VerticalLayout"));
    Write("markup", "nested_through_entities", std::string(1, '\0') + NestedThroughEntities());
}

void ServerListSeeds() {
    Write("server_list", "list", kServerList);
    std::string scrambled = kServerList;
    scramble::KeyStream stream("TiRamB771893dex4620");
    scramble::Scramble(stream, scrambled);
    Write("server_list", "scrambled", scrambled);
    Write("server_list", "other_root", "<servers><area pid=\"1\"/></servers>");
    std::string many = "<quenda>";
    for (int i = 0; i < 33; ++i)
        many += "<area pid=\"" + std::to_string(i) + "\"/>";
    Write("server_list", "too_many_areas", many + "</quenda>");
    Write("server_list", "nested_past_the_limit",
          "<quenda><area pid=\"1\">" + Nested(xml_nesting::kMaxDepth) + "</area></quenda>");
    Write("server_list", "long_value",
          "<quenda><area pid=\"1\"><server name=\"" + std::string(257, 'n') +
              "\"/></area></quenda>");
}

void ManifestSeeds() {
    Write("version_manifest", "manifest",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<quenda>\n"
          "  <base><files url=\"lists/base-1.1.xml\"/></base>\n"
          "  <patch><version value=\"1.0\"/><files url=\"lists/1.0.xml\"/></patch>\n"
          "  <patch><version value=\"1.1\"/><files url=\"http://cdn.invalid/lists/1.1.xml\"/>"
          "</patch>\n"
          "  <Launcherpatch><version value=\"7\"/><files url=\"lists/launcher-7.xml\"/>"
          "</Launcherpatch>\n"
          "</quenda>\n");
    // Element names in mixed case, a patch without hash and size, and a size of 99999999999, which
    // does not fit in 32 bits.
    Write("version_manifest", "manifest_details",
          "<quenda>\n"
          "  <base><filedetails name=\"base-1.1.upd\" url=\"packages/base-1.1.upd\" "
          "hash=\"0123456789abcdef0123456789abcdef\" size=\"1234\" local=\"temp\"/></base>\n"
          "  <PATCH><VERSION value=\"1.2\"/><FileDetails name=\"1.2.upd\" url=\"p/1.2.upd\"/>"
          "</PATCH>\n"
          "  <launcherPatch><version value=\"8\"/><filedetails name=\"launcher-8.upd\" "
          "url=\"p/l.upd\" size=\"99999999999\"/></launcherPatch>\n"
          "  <!-- a comment -->\n"
          "</quenda>\n");
    // Besides two ordinary items: a name that climbs out of its directory, the Windows device name
    // "nul" with an extension, an unknown element and stray text.
    Write("version_manifest", "package_list",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<list>\n"
          "  <item name=\"1.1.upd\" url=\"packages/1.1.upd\" hash=\"00\" size=\"9\" "
          "local=\"temp\"/>\n"
          "  <item name=\"1.1-index.tre\" url=\"packages/1.1-index.tre\" local=\"temp\"/>\n"
          "  <item name=\"..\\qd.exe\" url=\"x\"/>\n"
          "  <item name=\"nul.txt\" url=\"x\" local=\"a/. ./b\"/>\n"
          "  <other/>\n"
          "  text\n"
          "</list>\n");
}

// A manifest nested 200,000 deep (1.4 MB): wxWidgets' document frees its nodes recursively, which
// overflows the native stack from about 150,000 levels when the module's measure does not stop
// the document first.
void DeepManifestSeeds() {
    Write("version_manifest", "nested_far_past_the_limit",
          "<quenda><patch>" + Nested(200000) + "</patch></quenda>");
}

void IniSeeds() {
    Write("ini_file", "qd_ini",
          "[Setup]\r\nServerListUrl=http://127.0.0.1/ServerList.xml\r\n"
          "UpdateVersionUrl=http://127.0.0.1/v.xml\r\nServerAddr=10.0.0.1\r\nServerPort=7000\r\n"
          "ConfigScrambleKey = \"TiRamB771893dex4620\"\r\n");
    Write("ini_file", "version_ini", "\xEF\xBB\xBF[Version]\nVersion=1.1\nLVersion=7\n");
    // The section and its Resolution entry come twice, differing only in case, so a lookup by
    // exact name and one ignoring case have something to disagree on. BackGroundMusic is present
    // but empty, which is not the same as missing.
    Write("ini_file", "resolution_ini",
          "; comment\n[Setting]\nResolution=1024*768\nFullScreen=0\nVoice=82\n"
          "BackGroundMusic=\n[setting]\nresolution=2\n");
    // The '/' in the last section name is a path separator to wxFileConfig, and the backslashes
    // exercise its escapes.
    Write("ini_file", "web_ini",
          "[Web]\nWebsiteUrl=http://www.example.invalid/\n[Setting]\nAppTitle=\xe6\xb8\xb8"
          "\xe6\x88\x8f\n[Group/Sub]\nkey\\with=esc\\aped\\n\n");
    // The stores match group and entry names ignoring case: the pick lands in this group.
    Write("ini_file", "setup_in_other_case",
          "[SETUP]\r\nserveraddr=10.0.0.2\r\nServerPort=7000\r\n");
    Write("ini_file", "immutable_duplicate", "[y]\n!x=1\nx=2\n");
    // The FF and FE bytes make CheckStore return before it compares entries, so for the stores
    // this seed only tests loading and saving; CheckToolReader still runs in full.
    Write("ini_file", "odd", "[ ]\n[Addr\nServerListUrl1 = 'x' \n\xff\xfe=\xc0\x80\n=\n[]\n#x=y\n");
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
    MarkupSeeds();
    ServerListSeeds();
    ManifestSeeds();
    DeepManifestSeeds();
    IniSeeds();
    return 0;
}
