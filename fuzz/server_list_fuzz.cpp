// libFuzzer target for the server list reader (launcher/serverlist/server_list_reader over the
// markup reader): the bytes as a plain list and, as the launcher reads a list that does not parse,
// as a scrambled one unscrambled with the built-in key into the launcher's text-mode copy. A list
// that is read keeps the limits, and written back as XML it reads as the same records.
#include "rules/utf8.h"
#include "fuzz/support/check.h"
#include "rules/scramble_format.h"
#include "launcher/serverlist/server_list_reader.h"
#include "ui/markup.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The key the launcher unscrambles with when qd.ini names none
// (launcher/config/scrambled_file.cpp).
const char kBuiltInKey[] = "TiRamB771893dex4620";

// An attribute value in double quotes; the characters attribute normalisation would change are
// written as references.
std::string Attribute(const char* name, const std::wstring& value) {
    std::string out = std::string(" ") + name + "=\"";
    for (char c : utf8::Encode(value)) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

std::string Write(const std::vector<AreaEntry>& areas) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quenda>\n";
    for (const AreaEntry& area : areas) {
        if (area.pid == 0 && area.name.empty() && area.servers.empty()) {
            xml += "<area/>\n";
            continue;
        }
        xml += "<area" + Attribute("pid", std::to_wstring(area.pid)) +
               Attribute("name", area.name) + ">\n";
        for (const ServerEntry& server : area.servers) {
            xml += "<server" + Attribute("sid", server.sid) + Attribute("name", server.name) +
                   Attribute("address", server.address) + Attribute("chargeIp", server.chargeIp) +
                   Attribute("port", server.port) +
                   Attribute("state", std::to_wstring(server.state)) + "/>\n";
        }
        xml += "</area>\n";
    }
    return xml + "</quenda>\n";
}

bool SameServers(const std::vector<ServerEntry>& a, const std::vector<ServerEntry>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].sid != b[i].sid || a[i].port != b[i].port ||
            a[i].state != b[i].state || a[i].address != b[i].address ||
            a[i].chargeIp != b[i].chargeIp)
            return false;
    }
    return true;
}

bool SameAreas(const std::vector<AreaEntry>& a, const std::vector<AreaEntry>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].pid != b[i].pid || a[i].name != b[i].name ||
            !SameServers(a[i].servers, b[i].servers))
            return false;
    }
    return true;
}

ServerListFile Read(const std::string& bytes, wxString* refusal) {
    CMarkup markup;
    if (!markup.LoadFromMem(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned long>(bytes.size()), XMLFILE_ENCODING_UTF8))
        return ServerListFile();
    return ReadServerListDocument(markup, refusal);
}

void CheckList(const std::string& bytes) {
    wxString refusal;
    const ServerListFile list = Read(bytes, &refusal);
    FUZZ_CHECK((list.outcome == ServerListOutcome::Refused) == !refusal.empty());
    if (list.outcome != ServerListOutcome::Read) {
        FUZZ_CHECK(list.areas.empty());
        return;
    }
    FUZZ_CHECK(list.areas.size() <= kMaxServerListAreas);
    for (const AreaEntry& area : list.areas) {
        FUZZ_CHECK(area.servers.size() <= kMaxServersPerArea);
        FUZZ_CHECK(area.name.size() <= kMaxServerListValueChars);
        for (const ServerEntry& server : area.servers) {
            for (const std::wstring* value :
                 {&server.name, &server.sid, &server.port, &server.address, &server.chargeIp})
                FUZZ_CHECK(value->size() <= kMaxServerListValueChars);
        }
    }
    wxString again;
    const ServerListFile reread = Read(Write(list.areas), &again);
    FUZZ_CHECK(reread.outcome == ServerListOutcome::Read);
    FUZZ_CHECK(SameAreas(reread.areas, list.areas));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CheckList(bytes);
    // The launcher's unscrambled copy: text-mode line ends.
    std::string plain = bytes;
    scramble::KeyStream stream(kBuiltInKey);
    scramble::Unscramble(stream, plain);
    std::string copy;
    scramble::AppendTextMode(plain, copy);
    CheckList(copy);
    return 0;
}
