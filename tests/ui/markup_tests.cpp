// CMarkup: UTF-8 files from disk, Chinese values, repeated attributes, malformed documents.
#include "ui/markup.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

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
    ASSERT_TRUE(xml.LoadFromFile(L"ServerList.xml", XMLFILE_ENCODING_UTF8, dir.path().c_str()));

    CMarkupNode root = xml.GetRoot();
    EXPECT_STREQ(L"quenda", root.GetName());
    CMarkupNode area = root.GetChild();
    ASSERT_TRUE(area.IsValid());
    EXPECT_STREQ(L"area", area.GetName());
    EXPECT_STREQ(L"电信一区", area.GetAttributeValue(L"name"));
    EXPECT_STREQ(L"1", area.GetAttributeValue(L"pid"));

    CMarkupNode server = area.GetChild();
    EXPECT_STREQ(L"青龙", server.GetAttributeValue(L"name"));
    EXPECT_STREQ(L"10.0.1.1", server.GetAttributeValue(L"chargeIp"));
    EXPECT_EQ(6, server.GetAttributeCount());
    CMarkupNode second = server.GetSibling();
    EXPECT_STREQ(L"白虎", second.GetAttributeValue(L"name"));
    EXPECT_STREQ(L"", second.GetAttributeValue(L"state"));
    EXPECT_FALSE(second.HasAttribute(L"state"));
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
    EXPECT_STREQ(L"second", server.GetAttributeValue(L"name"));
    ASSERT_EQ(3, server.GetAttributeCount());
    EXPECT_STREQ(L"name", server.GetAttributeName(0));
    EXPECT_STREQ(L"first", server.GetAttributeValue(0));
    EXPECT_STREQ(L"sid", server.GetAttributeName(1));
    EXPECT_STREQ(L"name", server.GetAttributeName(2));
    EXPECT_STREQ(L"second", server.GetAttributeValue(2));

    CMarkup thrice(L"<a x=\"1\" x=\"2\" x=\"3\"/>");
    ASSERT_TRUE(thrice.IsValid());
    EXPECT_STREQ(L"3", thrice.GetRoot().GetAttributeValue(L"x"));
    EXPECT_EQ(3, thrice.GetRoot().GetAttributeCount());
}

TEST(MarkupTest, RejectsWhatIsNotXml) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"scrambled bytes", std::string("\x13\x9a\xfe\x00\x41\x42", 6)},
        {"unclosed element", "<quenda><area>"},
        {"two roots", "<a/><b/>"},
    };
    for (const auto& c : cases) {
        CMarkup xml;
        EXPECT_FALSE(xml.LoadFromMem(reinterpret_cast<const BYTE*>(c.bytes.data()),
                                     static_cast<DWORD>(c.bytes.size())))
            << c.name;
        EXPECT_FALSE(xml.GetRoot().IsValid()) << c.name;
    }
}

TEST(MarkupTest, MissingFileFails) {
    test::TempDir dir;
    CMarkup xml;
    EXPECT_FALSE(xml.LoadFromFile(L"ServerList.xml", XMLFILE_ENCODING_UTF8, dir.path().c_str()));
    EXPECT_FALSE(xml.IsValid());
}

TEST(MarkupTest, FullPathAndUtf16Input) {
    test::TempDir dir;
    std::wstring text = L"\xFEFF<root name=\"中文\"/>";
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    ASSERT_TRUE(test::WriteFileBytes(dir / L"wide.xml", bytes));
    CMarkup xml;
    ASSERT_TRUE(xml.LoadFromFile((dir / L"wide.xml").c_str(), XMLFILE_ENCODING_UNICODE));
    EXPECT_STREQ(L"中文", xml.GetRoot().GetAttributeValue(L"name"));
}

TEST(MarkupTest, NodesFromAnInvalidDocumentAreHarmless) {
    CMarkupNode none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_STREQ(L"", none.GetName());
    EXPECT_FALSE(none.GetChild().IsValid());
    EXPECT_EQ(0, none.GetAttributeCount());
    EXPECT_STREQ(L"", none.GetAttributeValue(L"x"));
}

} // namespace
