// How deeply an XML document nests, measured over its bytes before any parser reads it.
#include <gtest/gtest.h>

#include "rules/xml_nesting.h"

#include <string>

namespace {

// depth elements, each inside the one before.
std::string Nested(size_t depth, const std::string& open = "<a>",
                   const std::string& close = "</a>") {
    // Nested(2) gives "<a><a></a></a>": all start tags come before the first end tag, so the text
    // reaches exactly depth levels, halfway through.
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += open;
    for (size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// text in UTF-16, little- or big-endian, each byte of text one code unit (ASCII only).
std::string Utf16(const std::string& text, bool littleEndian) {
    // For '<' little-endian gives the bytes 3C 00 and big-endian 00 3C. No byte order mark is
    // written; rows that want one put it in front themselves.
    std::string wide;
    for (char ch : text) {
        wide += littleEndian ? ch : '\0';
        wide += littleEndian ? '\0' : ch;
    }
    return wide;
}

TEST(XmlNesting, CountsElementsInsideElementsAndNothingElse) {
    // maxDepth is inclusive and the root counts as depth 1: "<r><a><s/></a></r>" reaches 3, so a
    // limit of 2 refuses it, while 64 nested elements pass a limit of 64.
    struct Case {
        const char* name;
        std::string text;
        size_t maxDepth;
        bool within;
    };
    // Rows whose hidden tags would break the limit if counted expect true, and rows with a real
    // child after such text expect false, so both overcounting and losing track of the markup show
    // up. In the unterminated row the quote after x= never closes, so <b> and <c> remain part of
    // the value and the depth stays within 2.
    const Case cases[] = {
        {"root alone", "<quenda/>", 1, true},
        {"root with an empty child", "<quenda><area/></quenda>", 1, false},
        {"children side by side stay at one depth", "<r><a></a><a/><a x='1'></a><a/></r>", 2, true},
        {"a grandchild", "<r><a><s/></a></r>", 2, false},
        {"exactly at the limit", Nested(64), 64, true},
        {"one past the limit", Nested(65), 64, false},
        {"end tags with blanks close", "<r><a></a ><a></a\n></r>", 2, true},
        {"'>' and '/>' in attribute values end no tag",
         "<r v=\"a>b\" w='/>'><a q=\"/>\"><b/></a></r>", 3, true},
        {"'>' in a value does not hide a child", "<r v=\"a>b\"><a><b/></a></r>", 2, false},
        {"tags inside a comment", "<r><!-- <a><b><c> --></r>", 1, true},
        {"tags inside CDATA", "<r><![CDATA[<a><b><c>]]></r>", 1, true},
        {"tags inside a processing instruction", "<?xml version=\"1.0\"?><r><?pi <a><b> ?></r>", 1,
         true},
        {"a document type with an internal subset",
         "<!DOCTYPE r [ <!ENTITY e \"<a><b>\"> <!-- ] > --> <?pi > ?> ]><r/>", 1, true},
        {"after a comment the count goes on", "<r><!-- x --><a><b/></a></r>", 2, false},
        {"a UTF-8 byte order mark", "\xEF\xBB\xBF" + Nested(3), 2, false},
        {"UTF-16LE with a byte order mark", "\xFF\xFE" + Utf16(Nested(3), true), 3, true},
        {"UTF-16LE with a byte order mark, too deep", "\xFF\xFE" + Utf16(Nested(4), true), 3,
         false},
        {"UTF-16BE with a byte order mark, too deep", "\xFE\xFF" + Utf16(Nested(4), false), 3,
         false},
        {"UTF-16LE without a mark, too deep", Utf16(Nested(4), true), 3, false},
        {"UTF-16BE without a mark", Utf16(Nested(3), false), 3, true},
        {"unterminated markup is the parser's to refuse", "<r><a x='><b><c>", 2, true},
        {"empty", "", 1, true},
    };
    // The row's name goes into the failure message, since the UTF-16 texts are unreadable there.
    for (const Case& c : cases)
        EXPECT_EQ(xml_nesting::DepthWithin(c.text, c.maxDepth), c.within) << c.name;
}

TEST(XmlNesting, AManifestNestedHalfAMillionDeepIsRefused) {
    // The shape of a hostile update manifest: 3.85 MB of nested elements.
    const std::string deep = Nested(550000);
    // No limit is passed here, so the function's default has to refuse the document.
    EXPECT_FALSE(xml_nesting::DepthWithin(deep));
    // A document exactly kMaxDepth deep must still pass that default, so lowering the default
    // alone fails here.
    EXPECT_TRUE(xml_nesting::DepthWithin(Nested(xml_nesting::kMaxDepth)));
}

} // namespace
