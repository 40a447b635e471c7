// Values of the INI files the tool reads.
#include "tools/publish/ini_file.h"

#include "tools/publish/text.h"

#include <vector>

namespace publish {
namespace {

// Cuts blanks at both ends, and a '\r' only at the back. A text of nothing but blanks lets start
// run up to end, so the result is empty.
std::string Trim(const std::string& text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        --end;
    return text.substr(start, end - start);
}

// The loop goes one step past the last character so that a final line without a line break is
// kept. "a\r\nb" gives "a", "" and "b": the empty line is harmless, since callers skip it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

bool SameName(const std::string& a, const std::string& b, IniNames names) {
    return names == IniNames::Exact ? a == b : EqualsIgnoringAsciiCase(a, b);
}

} // namespace

// The first match wins, and value stays untouched when there is none. A section may be opened more
// than once: its keys count each time.
bool IniValue(const std::string& text, const std::string& section, const std::string& key,
              IniNames names, std::string* value) {
    std::string body = text;
    // A byte order mark left in place would hide the '[' of a header on the first line.
    if (StartsWith(body, "\xEF\xBB\xBF"))
        body.erase(0, 3);
    bool inSection = false;
    for (const std::string& raw : Lines(body)) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name =
                Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = SameName(name, section, names);
            continue;
        }
        if (!inSection)
            continue;
        // Only the first '=' splits the line, so "a=b=c" gives "b=c".
        const size_t equals = line.find('=');
        if (equals == std::string::npos || !SameName(Trim(line.substr(0, equals)), key, names))
            continue;
        std::string found = Trim(line.substr(equals + 1));
        // One pair of quotes goes, and blanks inside it stay. The size check keeps a lone quote
        // from counting as both ends.
        if (names == IniNames::IgnoringCase && found.size() >= 2 &&
            (found.front() == '"' || found.front() == '\'') && found.back() == found.front())
            found = found.substr(1, found.size() - 2);
        *value = found;
        return true;
    }
    return false;
}

bool HasNamedSection(const std::string& text) {
    for (const std::string& raw : Lines(text)) {
        const std::string line = Trim(raw);
        // "[name" without a bracket at its end counts as named; "[", "[]" and "[ ]" do not.
        if (line.size() >= 2 && line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos || !Trim(line.substr(1, close - 1)).empty())
                return true;
        }
    }
    return false;
}

bool HasSectionLikeLine(const std::string& text) {
    for (const std::string& raw : Lines(text)) {
        const std::string line = Trim(raw);
        if (!line.empty() && line[0] == '[')
            return true;
    }
    return false;
}

} // namespace publish
