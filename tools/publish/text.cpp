// Text helpers of the tool.
#include "tools/publish/text.h"

#include <cstdio>
#include <cwctype>

namespace publish {

std::wstring Wide(const std::string& text) {
    std::wstring wide;
    if (!DecodeUtf8(text, &wide))
        wide.assign(text.begin(), text.end());
    return wide;
}

// towlower maps one character to one, following the C locale in force, so the length stays the
// same while the set of letters it changes depends on that locale.
std::wstring FoldCase(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Separators are unified before folding, so "Data\A.TXT" and "data/a.txt" both give "data/a.txt".
// A path that does not decode as UTF-8 is keyed by its bytes, with A-Z lowered.
std::string FileKey(const std::string& relativePath) {
    std::wstring wide;
    if (!DecodeUtf8(relativePath, &wide))
        return AsciiLower(relativePath);
    for (wchar_t& c : wide) {
        if (c == L'\\')
            c = L'/';
    }
    return EncodeUtf8(FoldCase(wide));
}

// Bytes from 0x80 up pass through, so UTF-8 sequences stay intact.
std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    // The size test has to come first: with a longer tail the subtraction would wrap around and
    // substr would throw. An empty tail matches.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool StartsWith(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && text.substr(0, head.size()) == head;
}

std::vector<std::string> PathSegments(std::string_view path) {
    std::vector<std::string> segments;
    size_t start = 0;
    // The loop runs one step past the last character so that the final segment is flushed too:
    // "a//b/" gives "a" and "b".
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i > start)
                segments.emplace_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return segments;
}

std::string BackslashPath(const std::string& relativePath) {
    std::string out = relativePath;
    for (char& c : out) {
        if (c == '/')
            c = '\\';
    }
    return out;
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::string ByteCount(unsigned long long bytes) {
    char buffer[64];
    // A unit is kept until the value reaches ten of the next one: 10239 stays "10239 bytes", 10240
    // becomes "10.0 KiB" and 1234567 becomes "1205.6 KiB".
    if (bytes < 10 * 1024)
        std::snprintf(buffer, sizeof buffer, "%llu bytes", bytes);
    else if (bytes < 10ull * 1024 * 1024)
        std::snprintf(buffer, sizeof buffer, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else if (bytes < 10ull * 1024 * 1024 * 1024)
        std::snprintf(buffer, sizeof buffer, "%.1f MiB",
                      static_cast<double>(bytes) / (1024.0 * 1024.0));
    else
        std::snprintf(buffer, sizeof buffer, "%.1f GiB",
                      static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    return buffer;
}

} // namespace publish
