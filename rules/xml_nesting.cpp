// The nesting depth of an XML document, measured over its bytes.
#include "rules/xml_nesting.h"

#include <cstdint>
#include <string>

namespace xml_nesting {

namespace {

bool StartsWithAt(std::string_view text, size_t at, std::string_view prefix) {
    return text.substr(at, prefix.size()) == prefix;
}

// The position just past the first terminator at or after from; npos when there is none.
size_t SkipPast(std::string_view text, size_t from, std::string_view terminator) {
    const size_t found = text.find(terminator, from);
    return found == std::string_view::npos ? found : found + terminator.size();
}

// The position just past the first '>' at or after from that is outside quotes; npos when there
// is none. Serves start tags (attribute values may hold '>') and declarations.
size_t SkipQuotedPast(std::string_view text, size_t from, char close) {
    for (size_t at = from; at < text.size(); ++at) {
        const char ch = text[at];
        if (ch == '"' || ch == '\'') {
            at = text.find(ch, at + 1);
            if (at == std::string_view::npos)
                return at;
        } else if (ch == close) {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

// The position just past a document type declaration whose body starts at from: its internal
// subset in brackets may hold '>' in declarations, quoted strings, comments and processing
// instructions.
size_t SkipDeclaration(std::string_view text, size_t from) {
    int brackets = 0;
    size_t at = from;
    while (at < text.size()) {
        const char ch = text[at];
        if (ch == '"' || ch == '\'') {
            at = text.find(ch, at + 1);
            if (at != std::string_view::npos)
                ++at;
        } else if (StartsWithAt(text, at, "<!--")) {
            at = SkipPast(text, at + 4, "-->");
        } else if (StartsWithAt(text, at, "<?")) {
            at = SkipPast(text, at + 2, "?>");
        } else {
            if (ch == '[')
                ++brackets;
            else if (ch == ']')
                --brackets;
            else if (ch == '>' && brackets <= 0)
                return at + 1;
            ++at;
        }
        if (at == std::string_view::npos)
            return at;
    }
    return std::string_view::npos;
}

// The ASCII form of UTF-16 text (little-endian when littleEndian), from its byte offset start:
// each code unit outside ASCII becomes one byte that is no markup character, so the markup
// scans as it does in a byte encoding.
std::string NarrowUtf16(std::string_view bytes, size_t start, bool littleEndian) {
    std::string narrow;
    narrow.reserve((bytes.size() - start) / 2);
    for (size_t at = start; at + 1 < bytes.size(); at += 2) {
        const auto low = static_cast<uint8_t>(bytes[littleEndian ? at : at + 1]);
        const auto high = static_cast<uint8_t>(bytes[littleEndian ? at + 1 : at]);
        narrow += (high == 0 && low < 0x80) ? static_cast<char>(low) : '\x80';
    }
    return narrow;
}

bool MarkupDepthWithin(std::string_view text, size_t maxDepth) {
    size_t depth = 0; // elements open at the scan position
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        if (StartsWithAt(text, at, "<!--")) {
            at = SkipPast(text, at + 4, "-->");
        } else if (StartsWithAt(text, at, "<![CDATA[")) {
            at = SkipPast(text, at + 9, "]]>");
        } else if (StartsWithAt(text, at, "<?")) {
            at = SkipPast(text, at + 2, "?>");
        } else if (StartsWithAt(text, at, "<!")) {
            at = SkipDeclaration(text, at + 2);
        } else if (StartsWithAt(text, at, "</")) {
            if (depth > 0)
                --depth;
            at = SkipPast(text, at + 2, ">");
        } else {
            if (depth >= maxDepth)
                return false;
            at = SkipQuotedPast(text, at + 1, '>');
            if (at != std::string_view::npos && text[at - 2] != '/')
                ++depth;
        }
        // Markup left open at the end is not well-formed: the parser refuses it in any case.
        if (at == std::string_view::npos)
            return true;
    }
    return true;
}

} // namespace

bool DepthWithin(std::string_view xml, size_t maxDepth) {
    const auto byteAt = [&](size_t at) {
        return at < xml.size() ? static_cast<uint8_t>(xml[at]) : uint8_t{0xAA};
    };
    if (byteAt(0) == 0xFF && byteAt(1) == 0xFE)
        return MarkupDepthWithin(NarrowUtf16(xml, 2, true), maxDepth);
    if (byteAt(0) == 0xFE && byteAt(1) == 0xFF)
        return MarkupDepthWithin(NarrowUtf16(xml, 2, false), maxDepth);
    if (byteAt(0) == '<' && byteAt(1) == 0)
        return MarkupDepthWithin(NarrowUtf16(xml, 0, true), maxDepth);
    if (byteAt(0) == 0 && byteAt(1) == '<')
        return MarkupDepthWithin(NarrowUtf16(xml, 0, false), maxDepth);
    return MarkupDepthWithin(xml, maxDepth);
}

} // namespace xml_nesting
