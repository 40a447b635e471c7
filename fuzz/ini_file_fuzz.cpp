// libFuzzer target for the INI readers of our own. The launcher reads plain INI files with the
// Windows profile functions (Wine's or Windows' code, not ours) and its stores through
// wxFileConfig with its own conversion (launcher/config/store_format); the publisher's tool reads
// them with its own reader (tools/publish/ini_file), which predicts what the launcher reads.
// Checked here: a store document saved and read again holds the same entries, also after a change
// of one entry as the stores make it (every other entry kept); the tool's reader finds the same
// values and sections in a file and in the launcher's unscrambled copy of it (text-mode line
// ends).
#include "common/wx_checks.h"
#include "fuzz/support/check.h"
#include "rules/scramble_format.h"
#include "launcher/config/store_format.h"
#include "tools/publish/ini_file.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace {

using Entries = std::map<std::pair<wxString, wxString>, wxString>;

void Collect(wxFileConfig& config, const wxString& group, Entries* entries, int depth) {
    FUZZ_CHECK(depth < 10000);
    config.SetPath(group.empty() ? wxString("/") : group);
    wxString name;
    long cookie = 0;
    for (bool more = config.GetFirstEntry(name, cookie); more;
         more = config.GetNextEntry(name, cookie)) {
        // A name with '/' in it is a path to wxFileConfig when it is read: such an entry can be
        // listed but not read by that name (the stores only read names of their own).
        wxString value = "(a name with a path separator)";
        if (!name.Contains("/"))
            FUZZ_CHECK(config.Read(name, &value));
        (*entries)[{group, name}] = value;
    }
    std::vector<wxString> groups;
    for (bool more = config.GetFirstGroup(name, cookie); more;
         more = config.GetNextGroup(name, cookie))
        groups.push_back(name);
    for (const wxString& child : groups)
        Collect(config, group + "/" + child, entries, depth + 1);
    config.SetPath("/");
}

// The name of the group (or entry) at the config's current path that equals name ignoring case;
// name itself when there is none.
wxString NameIgnoringCase(wxFileConfig& config, const wxString& name, bool groups) {
    wxString found;
    long cookie = 0;
    for (bool more = groups ? config.GetFirstGroup(found, cookie)
                            : config.GetFirstEntry(found, cookie);
         more;
         more = groups ? config.GetNextGroup(found, cookie) : config.GetNextEntry(found, cookie)) {
        if (found.IsSameAs(name, /*caseSensitive=*/false))
            return found;
    }
    return name;
}

// Whether a line of the document starts, after blanks, with '!'.
bool HasImmutableEntryLine(const std::string& bytes) {
    bool lineStart = true;
    for (const char c : bytes) {
        if (c == '\n' || c == '\r') {
            lineStart = true;
        } else if (lineStart && c == '!') {
            return true;
        } else if (c != ' ' && c != '\t') {
            lineStart = false;
        }
    }
    return false;
}

std::string Save(wxFileConfig& config) {
    wxMemoryOutputStream out;
    FUZZ_CHECK(WriteStoreDocument(config, out));
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

std::unique_ptr<wxFileConfig> Load(const std::string& bytes) {
    wxMemoryInputStream in(bytes.data(), bytes.size());
    return ReadStoreDocument(in);
}

void CheckStore(const std::string& bytes) {
    const std::unique_ptr<wxFileConfig> config = Load(bytes);
    Entries entries;
    Collect(*config, wxString(), &entries, 0);

    const std::string saved = Save(*config);
    const std::unique_ptr<wxFileConfig> reread = Load(saved);
    Entries again;
    Collect(*reread, wxString(), &again, 0);
    // Known, not ours: where wchar_t has 32 bits, wxWidgets' UTF-8 conversion with
    // MAP_INVALID_UTF8_TO_PUA reads a lead byte 0xF8-0xFF with its continuation bytes as one
    // character beyond U+10FFFF, which does not survive a save (seed entry_lead_byte_fe). The
    // entries are compared only for documents without such bytes.
    if (bytes.find_first_of("\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF") != std::string::npos)
        return;
    FUZZ_CHECK(again == entries);
    // Known, not ours, and left alone: a line "!name=value" is an immutable entry to
    // wxFileConfig, and a later line of the same name in its group stays in the document without
    // belonging to the group. When a write then creates a new group, wxFileConfig puts it after
    // the group's last entry, before that line, which so moves into the new group (seed
    // immutable_duplicate). No launcher file uses the "!" form; such a document is not compared
    // after the change.
    if (HasImmutableEntryLine(bytes))
        return;

    // As SetupConfig::Save writes the selected server back. Group and entry names match
    // ignoring case, as with the Windows profile functions: the value lands in a "[SETUP]" the
    // document has, under the spelling it has.
    const wxString group = NameIgnoringCase(*reread, "Setup", /*groups=*/true);
    reread->SetPath("/" + group);
    const wxString entry = NameIgnoringCase(*reread, "ServerAddr", /*groups=*/false);
    reread->SetPath("/");
    FUZZ_CHECK(reread->Write("Setup/ServerAddr", wxString("127.0.0.1")));
    const std::unique_ptr<wxFileConfig> changed = Load(Save(*reread));
    Entries afterChange;
    Collect(*changed, wxString(), &afterChange, 0);
    entries[{"/" + group, entry}] = "127.0.0.1";
    FUZZ_CHECK(afterChange == entries);
}

void CheckToolReader(const std::string& text) {
    // The launcher's copy of a scrambled file: every LF written as CR LF.
    std::string copy;
    scramble::AppendTextMode(text, copy);
    FUZZ_CHECK(publish::HasNamedSection(copy) == publish::HasNamedSection(text));
    FUZZ_CHECK(publish::HasSectionLikeLine(copy) == publish::HasSectionLikeLine(text));
    FUZZ_CHECK(!publish::HasNamedSection(text) || publish::HasSectionLikeLine(text));
    const char* const keys[][2] = {{"Setup", "ConfigScrambleKey"},
                                   {"Addr", "ServerListUrl1"},
                                   {"Web", "WebsiteUrl"},
                                   {"Version", "Version"},
                                   {"Setting", "AppTitle"}};
    for (const auto& key : keys) {
        for (publish::IniNames names :
             {publish::IniNames::Exact, publish::IniNames::IgnoringCase}) {
            std::string value;
            std::string copyValue;
            const bool found = publish::IniValue(text, key[0], key[1], names, &value);
            FUZZ_CHECK(publish::IniValue(copy, key[0], key[1], names, &copyValue) == found);
            FUZZ_CHECK(!found || value == copyValue);
            FUZZ_CHECK(!found || (value.find('\n') == std::string::npos &&
                                  value.find('\r') == std::string::npos));
            if (found && names == publish::IniNames::Exact) {
                std::string ignoringCase;
                FUZZ_CHECK(publish::IniValue(text, key[0], key[1], publish::IniNames::IgnoringCase,
                                             &ignoringCase));
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static wxInitializer initializer;
    // Damaged documents trip wxWidgets' own checks (an entry without a name); the launcher logs
    // them and goes on, and so does this target (the log is silenced below).
    static const bool checksLogged = (LogFailedWxChecks(), true);
    (void)checksLogged;
    wxLogNull quiet;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CheckStore(bytes);
    CheckToolReader(bytes);
    return 0;
}
