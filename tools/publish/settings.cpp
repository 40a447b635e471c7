// publish settings: scrambles plain settings files with the key the launcher reads from qd.ini.
//
// The plain text's CR LF pairs are stored as LF, so the copy the launcher unscrambles (written in
// text mode, every LF as CR LF) is the plain file with Windows line ends.
#include "tools/publish/settings.h"

#include "rules/scramble_format.h"
#include "rules/server_list_limits.h"
#include "tools/publish/ini_file.h"
#include "tools/publish/signing.h"
#include "tools/publish/text.h"
#include "tools/publish/xml_document.h"

#include <ctime>

namespace publish {

// Files scrambled with this key are readable only while it equals the launcher's built-in one, so
// the two must change together. The extern declaration in the header gives this const array
// external linkage.
const char kDefaultScrambleKey[] = "TiRamB771893dex4620";

namespace {

// The extension alone decides how a file is treated: ".xml" in either case means a server list,
// any other name an INI file.
bool IsXmlName(const fs::path& path) {
    return EndsWith(AsciiLower(path.filename().string()), ".xml");
}

// Counts as Windows counts characters, where one above U+FFFF takes a surrogate pair. U+1F600 is
// four bytes in UTF-8 and one wchar_t here, but two units. Text that is not valid UTF-8 is
// measured by its bytes instead.
size_t Utf16Length(const std::string& text) {
    std::wstring wide;
    if (!DecodeUtf8(text, &wide))
        return text.size();
    size_t units = 0;
    for (wchar_t c : wide)
        units += static_cast<unsigned long>(c) > 0xFFFF ? 2 : 1;
    return units;
}

// The reason why the launcher would refuse or ignore the plain server list, or empty.
std::string ServerListProblem(const std::string& plain) {
    // The size is tested before parsing, and a file of exactly the limit passes.
    if (plain.size() > kMaxServerListFileBytes)
        return "it is larger than " + std::to_string(kMaxServerListFileBytes) +
               " bytes, which the launcher refuses";
    XmlNode root;
    std::string error;
    if (!ParseXml(plain, &root, &error))
        return "it does not parse: " + error;
    if (root.name != "quenda")
        return "its root is <" + root.name + ">, not <quenda>: the launcher reads nothing of it";
    size_t areas = 0;
    for (const XmlNode& area : root.children) {
        if (!NameIs(area, "area"))
            continue;
        // The counter goes up before the comparison, so exactly kMaxServerListAreas areas pass and
        // the next one is refused. Areas without attributes count too, because they are skipped
        // only further down.
        if (++areas > kMaxServerListAreas)
            return "it has more than " + std::to_string(kMaxServerListAreas) + " areas";
        // Gives the problem of the first attribute whose value is too long, or an empty string. It
        // serves areas and servers alike, and the node's line number lets the publisher find the
        // place.
        const auto tooLong = [](const XmlNode& node) {
            for (const auto& attribute : node.attributes) {
                if (Utf16Length(attribute.second) > kMaxServerListValueChars)
                    return "the value of " + attribute.first + " on line " +
                           std::to_string(node.line) + " is longer than " +
                           std::to_string(kMaxServerListValueChars) + " characters";
            }
            return std::string();
        };
        std::string problem = tooLong(area);
        if (!problem.empty())
            return problem;
        if (area.attributes.empty())
            continue; // the launcher reads no servers of an area without attributes
        size_t servers = 0;
        for (const XmlNode& server : area.children) {
            if (!NameIs(server, "server"))
                continue;
            // The counter starts again at zero for each area, so the limit holds per area and not
            // for the whole list.
            if (++servers > kMaxServersPerArea)
                return "the area on line " + std::to_string(area.line) + " has more than " +
                       std::to_string(kMaxServersPerArea) + " servers";
            problem = tooLong(server);
            if (!problem.empty())
                return problem;
        }
    }
    return std::string();
}

// The position of the root element's start tag in plain: past the XML declaration, processing
// instructions, comments and a document type declaration. npos when there is none.
size_t RootStartTag(const std::string& plain) {
    size_t at = 0;
    while ((at = plain.find('<', at)) != std::string::npos) {
        size_t next = std::string::npos;
        if (plain.compare(at, 2, "<?") == 0) {
            next = plain.find("?>", at);
            if (next != std::string::npos)
                next += 2;
        } else if (plain.compare(at, 4, "<!--") == 0) {
            next = plain.find("-->", at);
            if (next != std::string::npos)
                next += 3;
        } else if (plain.compare(at, 2, "<!") == 0) {
            const size_t bracket = plain.find('[', at);
            const size_t close = plain.find('>', at);
            next = bracket < close ? plain.find("]>", bracket) : close;
            if (next != std::string::npos)
                next += plain[next] == ']' ? 2 : 1;
        } else {
            return at;
        }
        at = next;
    }
    return std::string::npos;
}

// Writes the expiry and the sequence a signed list carries onto the root of the plain list, right
// after its name; the rest of the text stays as it is. False with the reason when the root already
// carries either (this tool writes them) or cannot be found.
bool StampServerList(const std::string& plain, const std::string& expires, uint64_t sequence,
                     std::string* stamped, std::string* error) {
    XmlNode root;
    if (!ParseXml(plain, &root, error)) {
        *error = "it does not parse: " + *error;
        return false;
    }
    if (root.Attribute(update_signature::kExpiresAttribute) != nullptr ||
        root.Attribute(update_signature::kSequenceAttribute) != nullptr) {
        *error = std::string("its root already carries \"") + update_signature::kExpiresAttribute +
                 "\" or \"" + update_signature::kSequenceAttribute +
                 "\": publish settings writes them itself when it signs";
        return false;
    }
    const size_t at = RootStartTag(plain);
    const std::string tag = "<" + root.name;
    if (at == std::string::npos || plain.compare(at, tag.size(), tag) != 0) {
        *error = "its root element's start tag could not be found in the text";
        return false;
    }
    *stamped = plain;
    stamped->insert(at + tag.size(), std::string(" ") + update_signature::kExpiresAttribute +
                                         "=\"" + expires + "\" " +
                                         update_signature::kSequenceAttribute + "=\"" +
                                         std::to_string(sequence) + "\"");
    return true;
}

} // namespace

void RunSettings(const SettingsOptions& options, Report& report) {
    std::string key = options.key;
    std::string error;
    if (!options.keyGiven) {
        std::string qd;
        if (!ReadWholeFile(options.qdIni, &qd, &error)) {
            report.Error(kExitBadInput, error);
            return;
        }
        if (!IniValue(qd, "Setup", "ConfigScrambleKey", IniNames::IgnoringCase, &key)) {
            key = kDefaultScrambleKey;
            report.Note(PathText(options.qdIni) +
                        " sets no [Setup] ConfigScrambleKey: the launcher's built-in key is used");
        }
    }
    for (char c : key) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') {
            report.Error(kExitBadInput, "the key must be ASCII: the launcher converts it with "
                                        "each player's code page");
            return;
        }
    }
    if (key.size() > scramble::kMaxKeyBytes)
        report.Warning("the key is longer than " + std::to_string(scramble::kMaxKeyBytes) +
                       " bytes; the launcher uses its first 8 bytes only anyway");

    update_signature::SecretKey signingKey = {};
    if (!options.signingKey.empty()) {
        std::string publicKey;
        if (!LoadSigningKey(options.signingKey, &signingKey, &publicKey, &error)) {
            report.Error(kExitBadInput, error);
            return;
        }
        report.Note("signing server lists with the key whose UpdatePublicKey is " + publicKey);
    }
    const std::string expires = ExpiryFromNow(options.validDays);
    const uint64_t sequence =
        options.sequenceGiven ? options.sequence : static_cast<uint64_t>(std::time(nullptr));
    if (!options.signingKey.empty())
        report.Note("server lists expire at " + expires + " and carry sequence " +
                    std::to_string(sequence));

    std::error_code code;
    fs::create_directories(options.outDir, code);
    for (const fs::path& plainPath : options.plainFiles) {
        std::string plain;
        if (!ReadWholeFile(plainPath, &plain, &error)) {
            report.Error(kExitBadInput, error);
            continue;
        }
        const bool xml = IsXmlName(plainPath);
        // A signed list says until when it holds and how new it is, under its signature.
        if (xml && !options.signingKey.empty()) {
            std::string stamped;
            if (!StampServerList(plain, expires, sequence, &stamped, &error)) {
                report.Error(kExitBadInput, PathText(plainPath) + ": " + error);
                continue;
            }
            plain = std::move(stamped);
        }
        const std::string problem =
            xml ? ServerListProblem(plain)
                : (HasNamedSection(plain)
                       ? std::string()
                       : "it has no [section]: the launcher would take the plain file for a "
                         "scrambled one");
        if (!problem.empty()) {
            report.Error(kExitBadInput, PathText(plainPath) + ": " + problem);
            continue;
        }
        std::string scrambled = scramble::CollapseCrLf(plain);
        scramble::KeyStream stream(key);
        scramble::Scramble(stream, scrambled);

        // The launcher tells a scrambled file from a plain one by reading it as plain.
        XmlNode ignored;
        if (xml ? ParseXml(scrambled, &ignored, &error)
                : (HasSectionLikeLine(scrambled) || StartsWith(scrambled, "\xFF\xFE") ||
                   StartsWith(scrambled, "\xFE\xFF"))) {
            report.Error(kExitBadInput, "the scrambled " + PathText(plainPath) +
                                            " would still look plain to the launcher: change a "
                                            "byte of it (a comment, say) or the key");
            continue;
        }
        const fs::path target = options.outDir / plainPath.filename();
        // Launchers with an update key take a server list only with its signature beside it: the
        // list and its signature take the place of the served ones together.
        const bool signedList = xml && !options.signingKey.empty();
        if (!(signedList ? ReplaceSigned(target, scrambled, signingKey, &error)
                         : WriteWholeFile(target, scrambled, &error))) {
            report.Error(kExitWriteFailed, error);
            continue;
        }
        report.Note("scrambled " + PathText(plainPath) + " into " + PathText(target));
        if (signedList)
            report.Note("signed " + PathText(target));
    }
}

} // namespace publish
