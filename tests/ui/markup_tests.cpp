// CMarkup: UTF-8 files from disk, Chinese values, repeated attributes, malformed documents.
#include "ui/markup.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "ui/text_encoding.h"

namespace {

// The entries differ on purpose: attributes in another order, one missing, one unexpected, an area
// without content, a repeated name and an element nested deeper than the rest.
const char kServerList[] = u8R"(<?xml version="1.0" encoding="UTF-8"?>
<quenda>
  <area pid="1" name="电信一区">
    <server sid="11" name="青龙" address="10.0.0.1" chargeIp="10.0.1.1" port="7000" state="1"/>
    <server name="白虎" sid="12" port="7001" address="10.0.0.2" extra="x"/>
  </area>
  <area/>
  <area name="网通" >
    <server name="first" name="second" sid="31"><deeper name="ignored"/></server>
  </area>
  <note>text is ignored</note>
</quenda>
)";

TEST(MarkupTest, ReadsServerListFromDiskWithChineseValues) {
    test::TempDir dir;
    ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", kServerList));
    CMarkup xml;
    // The file name and its folder are passed separately. The bytes are UTF-8 and come back as
    // wide strings, which the Chinese names below check.
    ASSERT_TRUE(xml.LoadFromFile(L"ServerList.xml", XMLFILE_ENCODING_UTF8, dir.path().c_str()));

    CMarkupNode root = xml.GetRoot();
    EXPECT_STREQ(L"quenda", root.GetName());
    // GetChild gives the first child element. Line breaks and indentation between elements do not
    // count as nodes.
    CMarkupNode area = root.GetChild();
    ASSERT_TRUE(area.IsValid());
    EXPECT_STREQ(L"area", area.GetName());
    EXPECT_STREQ(L"电信一区", area.GetAttributeValue(L"name"));
    EXPECT_STREQ(L"1", area.GetAttributeValue(L"pid"));

    CMarkupNode server = area.GetChild();
    EXPECT_STREQ(L"青龙", server.GetAttributeValue(L"name"));
    EXPECT_STREQ(L"10.0.1.1", server.GetAttributeValue(L"chargeIp"));
    // sid, name, address, chargeIp, port and state.
    EXPECT_EQ(6, server.GetAttributeCount());
    CMarkupNode second = server.GetSibling();
    EXPECT_STREQ(L"白虎", second.GetAttributeValue(L"name"));
    // A missing attribute reads as an empty string, not null, so HasAttribute is the way to tell
    // it from one that is present but empty.
    EXPECT_STREQ(L"", second.GetAttributeValue(L"state"));
    EXPECT_FALSE(second.HasAttribute(L"state"));
    // Walking past the last sibling gives an invalid node, which is what ends a loop over
    // siblings.
    EXPECT_FALSE(second.GetSibling().IsValid());

    CMarkupNode empty = area.GetSibling();
    EXPECT_FALSE(empty.HasAttributes());
    EXPECT_FALSE(empty.HasChildren());

    CMarkupNode third = empty.GetSibling();
    EXPECT_STREQ(L"网通", third.GetAttributeValue(L"name"));
    EXPECT_STREQ(L"note", third.GetSibling().GetName());
    EXPECT_STREQ(L"text is ignored", third.GetSibling().GetValue());
    EXPECT_FALSE(third.GetSibling().GetSibling().IsValid());
    EXPECT_STREQ(L"quenda", third.GetParent().GetName());
}

TEST(MarkupTest, RepeatedAttributeIsKeptInOrderAndTheLastWins) {
    CMarkup xml(
        L"<quenda><area><server name=\"first\" sid=\"1\" name=\"second\"/></area></quenda>");
    ASSERT_TRUE(xml.IsValid());
    CMarkupNode server = xml.GetRoot().GetChild().GetChild();
    // Looking up by name gives the last value, while looking up by index gives the attributes in
    // document order, repeats included. Index 0 is therefore still "first" and index 2 is
    // "second".
    EXPECT_STREQ(L"second", server.GetAttributeValue(L"name"));
    ASSERT_EQ(3, server.GetAttributeCount());
    EXPECT_STREQ(L"name", server.GetAttributeName(0));
    EXPECT_STREQ(L"first", server.GetAttributeValue(0));
    EXPECT_STREQ(L"sid", server.GetAttributeName(1));
    EXPECT_STREQ(L"name", server.GetAttributeName(2));
    EXPECT_STREQ(L"second", server.GetAttributeValue(2));

    // Three in a row: each repeat has to be told apart from the others, not just from the first.
    CMarkup thrice(L"<a x=\"1\" x=\"2\" x=\"3\"/>");
    ASSERT_TRUE(thrice.IsValid());
    EXPECT_STREQ(L"3", thrice.GetRoot().GetAttributeValue(L"x"));
    EXPECT_EQ(3, thrice.GetRoot().GetAttributeCount());
}

TEST(MarkupTest, RepeatsThroughoutALargeListAllTakeTheirLastValue) {
    // Thousands of servers that each repeat a name, and one server that repeats an attribute
    // hundreds of times: many more repeats than a repair per repeat could afford.
    const int kServers = 5000;
    const int kRepeats = 300;
    std::string text = "<quenda><area name=\"a\">";
    for (int i = 0; i < kServers; ++i) {
        // Server 7 becomes name="old" sid="7" name="s7", so a lookup that stopped at the first
        // name would return "old".
        text += "<server name=\"old\" sid=\"" + std::to_string(i) + "\" name=\"s" +
                std::to_string(i) + "\"/>";
    }
    text += "<server";
    for (int i = 0; i < kRepeats; ++i)
        text += " port=\"" + std::to_string(i) + "\"";
    text += "/></area></quenda>";

    CMarkup xml;
    // The length is given in bytes and without a terminating zero.
    ASSERT_TRUE(xml.LoadFromMem(reinterpret_cast<const BYTE*>(text.data()),
                                static_cast<DWORD>(text.size())));
    CMarkupNode server = xml.GetRoot().GetChild().GetChild();
    // The node moves on together with i, so after the loop it stands on the extra server with the
    // repeated port.
    for (int i = 0; i < kServers; ++i, server = server.GetSibling()) {
        // Asserted rather than expected, so that a failure ends the test at the first bad server
        // instead of reporting thousands.
        ASSERT_TRUE(server.IsValid()) << i;
        ASSERT_EQ(3, server.GetAttributeCount()) << i;
        ASSERT_EQ(L"s" + std::to_wstring(i), server.GetAttributeValue(L"name")) << i;
        ASSERT_STREQ(L"name", server.GetAttributeName(2)) << i;
    }
    ASSERT_TRUE(server.IsValid());
    ASSERT_EQ(kRepeats, server.GetAttributeCount());
    // The ports count from 0, so the last of the 300 is "299", while index 0 still gives the first
    // one.
    EXPECT_EQ(std::to_wstring(kRepeats - 1), server.GetAttributeValue(L"port"));
    EXPECT_STREQ(L"port", server.GetAttributeName(kRepeats - 1));
    EXPECT_STREQ(L"0", server.GetAttributeValue(0));
    EXPECT_FALSE(server.GetSibling().IsValid());
}

TEST(MarkupTest, RepeatRepairLeavesEverythingButStartTagsAlone) {
    // Repeats inside a comment, a CDATA section or the document type are not attributes; a '>'
    // inside a value does not end the tag; the document's own names that look like the
    // repair's renamed ones keep their names.
    const char kText[] = R"(<!DOCTYPE quenda [
  <!ATTLIST server state CDATA "0"> <!-- a quoted ' and a > here -->
]>
<quenda><!-- <area name="x" name="y"> -->
  <server name="a>b" ui-markup-repeat-.1.name="own" name="c"><![CDATA[<y b="1" b="2">]]></server>
</quenda>)";
    CMarkup xml;
    // Load takes wide text, so the UTF-8 literal is converted first.
    ASSERT_TRUE(xml.Load(ui::Utf8ToWide(kText).c_str()));
    CMarkupNode server = xml.GetRoot().GetChild();
    // The comment in front of the server is not a node, and the area inside it does not become a
    // child.
    EXPECT_STREQ(L"server", server.GetName());
    EXPECT_STREQ(L"c", server.GetAttributeValue(L"name"));
    EXPECT_STREQ(L"a>b", server.GetAttributeValue(0));
    EXPECT_STREQ(L"own", server.GetAttributeValue(L"ui-markup-repeat-.1.name"));
    // The start tag has no state attribute. The value comes from the default declared in the
    // document type, so that declaration has to come through the repair intact.
    EXPECT_STREQ(L"0", server.GetAttributeValue(L"state"));
    // The two names, the document's own ui-markup-repeat-.1.name, and the defaulted state.
    EXPECT_EQ(4, server.GetAttributeCount());
    EXPECT_STREQ(L"<y b=\"1\" b=\"2\">", server.GetValue());
    EXPECT_FALSE(server.GetSibling().IsValid());
}

TEST(MarkupTest, RejectsWhatIsNotXml) {
    struct Case {
        const char* name;
        // A string with an explicit length, because the scrambled bytes hold a zero in fourth
        // place, where a plain literal would end. The last two cases make sure that handling
        // repeats does not turn a malformed document into one that loads.
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"scrambled bytes", std::string("\x13\x9a\xfe\x00\x41\x42", 6)},
        {"unclosed element", "<quenda><area>"},
        {"two roots", "<a/><b/>"},
        {"repeated attribute in an unclosed element", "<quenda><area x=\"1\" x=\"2\">"},
        {"repeated attribute without quotes", "<quenda x=1 x=2/>"},
    };
    for (const auto& c : cases) {
        CMarkup xml;
        EXPECT_FALSE(xml.LoadFromMem(reinterpret_cast<const BYTE*>(c.bytes.data()),
                                     static_cast<DWORD>(c.bytes.size())))
            << c.name;
        // A failed load leaves no partial tree behind: the root is invalid too.
        EXPECT_FALSE(xml.GetRoot().IsValid()) << c.name;
    }
}

// depth elements, each inside the one before.
std::string Nested(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "<x>";
    for (size_t i = 0; i < depth; ++i)
        text += "</x>";
    return text;
}

// A document whose bytes nest one level, and whose own entities nest 270 levels once expanded.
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

TEST(MarkupTest, RefusesDocumentsNestedDeeperThanTheLimitBeforeBuildingThem) {
    const std::wstring tooDeep = L"elements nest deeper than 256 levels";
    struct Case {
        const char* name;
        std::string bytes;
        int encoding;
        bool loads;
    } cases[] = {
        {"at the limit", Nested(256), XMLFILE_ENCODING_UTF8, true},
        {"one level deeper", Nested(257), XMLFILE_ENCODING_UTF8, false},
        {"a hundred thousand deep", Nested(100000), XMLFILE_ENCODING_UTF8, false},
        {"deeper only through its entities", NestedThroughEntities(), XMLFILE_ENCODING_UTF8, false},
        {"UTF-16, one level deeper",
         [] {
             const std::wstring wide = L"\xFEFF" + ui::Utf8ToWide(Nested(257));
             return std::string(reinterpret_cast<const char*>(wide.data()),
                                wide.size() * sizeof(wchar_t));
         }(),
         XMLFILE_ENCODING_UNICODE, false},
    };
    for (const auto& c : cases) {
        CMarkup xml;
        EXPECT_EQ(c.loads, xml.LoadFromMem(reinterpret_cast<const BYTE*>(c.bytes.data()),
                                           static_cast<DWORD>(c.bytes.size()), c.encoding))
            << c.name;
        wchar_t message[64] = L"";
        xml.GetLastErrorMessage(message, 64);
        EXPECT_EQ(c.loads ? std::wstring() : tooDeep, message) << c.name;
        EXPECT_EQ(c.loads, xml.GetRoot().IsValid()) << c.name;
    }
}

TEST(MarkupTest, MissingFileFails) {
    test::TempDir dir;
    CMarkup xml;
    // The folder exists but is empty, so it is the file itself that is not found.
    EXPECT_FALSE(xml.LoadFromFile(L"ServerList.xml", XMLFILE_ENCODING_UTF8, dir.path().c_str()));
    EXPECT_FALSE(xml.IsValid());
}

TEST(MarkupTest, FullPathAndUtf16Input) {
    test::TempDir dir;
    // The text starts with a byte order mark. The hex escape ends at the "<", which is not a hex
    // digit.
    std::wstring text = L"\xFEFF<root name=\"中文\"/>";
    // wchar_t has two bytes on Windows, so copying the memory as it stands gives UTF-16 in the
    // machine's byte order.
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    ASSERT_TRUE(test::WriteFileBytes(dir / L"wide.xml", bytes));
    CMarkup xml;
    // With a full path the folder argument is left out.
    ASSERT_TRUE(xml.LoadFromFile((dir / L"wide.xml").c_str(), XMLFILE_ENCODING_UNICODE));
    EXPECT_STREQ(L"中文", xml.GetRoot().GetAttributeValue(L"name"));
}

TEST(MarkupTest, NodesFromAnInvalidDocumentAreHarmless) {
    // A default node belongs to no document. Each call on it gives an empty string, zero or
    // another invalid node, so chained calls like GetSibling().GetSibling() need no check in
    // between.
    CMarkupNode none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_STREQ(L"", none.GetName());
    EXPECT_FALSE(none.GetChild().IsValid());
    EXPECT_EQ(0, none.GetAttributeCount());
    EXPECT_STREQ(L"", none.GetAttributeValue(L"x"));
}

} // namespace
