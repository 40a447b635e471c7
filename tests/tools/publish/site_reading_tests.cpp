// How the tool reads what the patch module reads: XML documents, addresses of the site, the
// version order; and which files of a game directory it leaves out.
#include "rules/patch_rules.h"
#include "tests/tools/publish/publish_fixture.h"
#include "tools/publish/game_tree.h"
#include "tools/publish/site.h"
#include "tools/publish/xml_document.h"

#include <gtest/gtest.h>

#include <cctype>

namespace publish_test {
namespace {

// Each test makes its own input and shares nothing with the others: XML texts parsed from literals
// or from what XmlWriter produced, and small site and game folders created inside a TempDir.
// Addresses go through ItemAddress, which completes a relative one, and then Resolve, which turns
// a full one into a file. Version order and name checks need no files. Refused inputs stand beside
// accepted ones, so a rule that becomes too loose or too strict shows up here.
TEST(XmlReading, KeepsWhatTheModulesReaderKeeps) {
    publish::XmlNode root;
    std::string error;
    ASSERT_TRUE(publish::ParseXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<list>\n  <!-- c -->\n  <item name=\"a\"/>\n  text\n"
                                  "  <Item name=\"b\"/>\n</list>\n",
                                  &root, &error))
        << error;
    // The four are the comment, item, the run around "text", and Item. Runs of nothing but white
    // space between elements leave no node; if they did, the indexes below would shift.
    ASSERT_EQ(root.children.size(), 4u);
    EXPECT_EQ(root.children[0].kind, publish::XmlNode::Kind::Comment);
    EXPECT_TRUE(publish::NameIs(root.children[1], "item"));
    EXPECT_EQ(root.children[2].kind, publish::XmlNode::Kind::Text);
    EXPECT_FALSE(publish::NameIs(root.children[3], "item"));
    EXPECT_TRUE(publish::NameIsNoCase(root.children[3], "item"));
    EXPECT_EQ(root.children[3].AttributeOrEmpty("name"), "b");

    EXPECT_FALSE(publish::ParseXml("<list><item></list>", &root, &error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

TEST(XmlWriting, ReadsBackAsWritten) {
    publish::XmlWriter writer;
    // The ampersand here and the angle brackets and quotes below cannot stand raw in such
    // attributes, so equal values after parsing show that escaping and unescaping cancel out.
    writer.Open("update", {{"site", "http://h/a&b/"}});
    writer.Empty("item", {{"name", "<\"x\">"}});
    writer.Close();
    publish::XmlNode root;
    std::string error;
    ASSERT_TRUE(publish::ParseXml(writer.text(), &root, &error)) << error;
    EXPECT_EQ(root.AttributeOrEmpty("site"), "http://h/a&b/");
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].AttributeOrEmpty("name"), "<\"x\">");
}

TEST(SiteAddresses, MapToFilesInsideTheSiteOnly) {
    TempDir dir;
    WriteFile(dir / "site/packages/a b.upd", "x");
    WriteFile(dir / "site/lists/1.xml", "x");
    // This file really exists beside the site folder, so the ".." cases cannot be refused merely
    // because nothing is there.
    WriteFile(dir / "secret.txt", "x");
    const publish::SiteAddresses site{dir / "site", "http://h/game/"};
    struct Case {
        std::string address;
        bool resolves;
    };
    // The first address finds "a b.upd", so %20 is decoded. 2.xml is refused because no such file
    // was written, and the bare "lists/1.xml" because Resolve wants the full address that
    // ItemAddress makes.
    const Case cases[] = {
        {site.ItemAddress("packages/a%20b.upd"), true},
        {site.ItemAddress("http://h/game/lists/1.xml"), true},
        {"http://h/game/lists/1.xml", true},
        {"http://h/game/lists/2.xml", false},
        {"http://other/game/lists/1.xml", false},
        {"http://h/game/../secret.txt", false},
        {"http://h/game/%2e%2e/secret.txt", false},
        {"http://h/game/lists/1.xml?x=1", false},
        {"lists/1.xml", false},
    };
    for (const Case& test : cases) {
        fs::path file;
        std::string problem;
        EXPECT_EQ(site.Resolve(test.address, &file, &problem), test.resolves)
            << test.address << ": " << problem;
    }
    // Without the site's address, relative addresses are taken from its folder.
    const publish::SiteAddresses relative{dir / "site", ""};
    fs::path file;
    std::string problem;
    EXPECT_TRUE(relative.Resolve(relative.ItemAddress("lists/1.xml"), &file, &problem)) << problem;
    EXPECT_EQ(file, dir / "site/lists/1.xml");
}

// A served name carries its bytes' digest between its stem and its extension; the stem is what a
// name for other bytes of the same file starts from.
TEST(DigestNames, CarryTheFirstDigitsOfTheSha256BeforeTheExtension) {
    const std::string sha256 = publish::PinSha256("bytes");
    const std::string digits = sha256.substr(0, publish::kNameDigestDigits);
    std::string upper = digits;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string other = publish::PinSha256("other bytes").substr(0, 16);
    struct Case {
        std::string name;
        bool carries;
        std::string stem;
    };
    const Case cases[] = {
        {publish::DigestName("1.1", ".upd", sha256), true, "1.1"},
        {"1.1-" + digits + ".upd", true, "1.1"},
        {"1.1-index-" + digits + ".tre", true, "1.1-index"},
        {"launcher-7-" + digits + ".xml", true, "launcher-7"},
        {"1.1-" + digits, true, "1.1"},
        {"1.1.upd", false, "1.1"},
        {"1.1-" + other + ".upd", false, "1.1"},
        {"1.1-" + upper + ".upd", false, "1.1-" + upper},
        {"1.1-" + digits.substr(1) + ".upd", false, "1.1-" + digits.substr(1)},
        {"1.1" + digits + ".upd", false, "1.1" + digits},
        {"-" + digits + ".upd", false, "-" + digits},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(publish::NameCarriesDigest(test.name, sha256), test.carries) << test.name;
        EXPECT_EQ(publish::PlainStem(test.name), test.stem) << test.name;
    }
    EXPECT_EQ(publish::DigestName("1.1-index", ".tre", sha256), "1.1-index-" + digits + ".tre");
}

TEST(VersionOrder, IsThatOfUtf16CodeUnitsEverywhere) {
    // U+FF10 sorts after U+10000 in code points but before it in UTF-16 code units (D800 DC00).
    EXPECT_TRUE(patch_rules::IsVersionLess(L"\U00010000", L"\uFF10"));
    // With a 32-bit wchar_t a plain comparison would say the opposite, as 0xFF10 is less than
    // 0x10000.
    EXPECT_FALSE(patch_rules::IsVersionLess(L"\uFF10", L"\U00010000"));
    // Versions compare as text, not as numbers: the third characters decide, and '1' comes before
    // '9'.
    EXPECT_TRUE(patch_rules::IsVersionLess(L"1.10", L"1.9"));
    EXPECT_TRUE(patch_rules::IsVersionLess(L"", L"0"));
}

TEST(GameTrees, LeaveOutWhatTheLauncherWritesAndWhatIsExcluded) {
    TempDir dir;
    for (const char* name :
         {"version.ini", "Run.log", "ServerList.xml", "x.tmp", "launcher_crash_1.dmp",
          "launcherupdate.exe", "temp/a.upd", "data/xxurlw/test.gps", "keep/version.ini",
          "data/game.pak", "logs/today.txt", "qd.ini"})
        WriteFile(dir / "game" / name, "x");
    publish::Exclusions exclusions = publish::Exclusions::Defaults();
    exclusions.Add("logs/");
    publish::GameTree tree;
    publish::Report report;
    ASSERT_TRUE(publish::ScanGameTree(dir / "game", exclusions, true, &tree, report));
    std::vector<std::string> files;
    for (const auto& [key, entry] : tree.entries) {
        // The tree holds directories too. Files are collected in the tree's own order, which the
        // expected list has to follow.
        if (!entry.directory)
            files.push_back(entry.path);
    }
    // version.ini is left out at the top of the tree but kept below keep/, so that exclusion goes
    // by the whole path, not by the file name.
    EXPECT_EQ(files, (std::vector<std::string>{"data/game.pak", "keep/version.ini", "qd.ini"}));
}

TEST(GameTrees, NameProblems) {
    struct Case {
        const char* path;
        bool installable;
    };
    // The refused names are ones Windows cannot hold as written: a device name even with an
    // extension, a part ending in a dot or space, a control character or a reserved sign.
    const Case cases[] = {
        {"data/a.pak", true},    {"数据/一.txt", true}, {"a:b", false},
        {"data/aux.txt", false}, {"dir./x", false},     {"x ", false},
        {"tab\there", false},    {"q?", false},         {"..", false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(publish::NameProblem(test.path).empty(), test.installable) << test.path;
}

} // namespace
} // namespace publish_test
