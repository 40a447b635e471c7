// The readers of "Do.ini" and "web.ini": key-by-key overrides and the 254-character limit.
#include "launcher/config/settings_files.h"

#include "tests/launcher/config/config_fixture.h"

namespace {

using config_test::Scrambled;

// Each test fills an address structure with starting values, has the fixture write an ini file
// into its launcher directory, runs the loader on that directory and compares the fields. The
// loaders update the structure in place, so what it held before the call acts as the default for
// keys the file lacks. Some tests reuse one structure over several loads, which makes the order of
// writes and loads part of what is checked. The last test needs no files and checks the address
// filter alone.
class SettingsFilesTest : public config_test::LauncherDirTest {};

TEST_F(SettingsFilesTest, DoIniOverridesKeyByKey) {
    // The initialisers are positional: two server lists, two update versions, then the CDN
    // address, which starts empty.
    DoIniAddresses addresses{L"list1", L"list2", L"update1", L"update2", L""};
    LoadDoIni(Dir(), addresses); // no Do.ini: nothing changes
    EXPECT_EQ(addresses.serverListUrl1, L"list1");
    EXPECT_EQ(addresses.cdnUpdateVersionUrl, L"");

    Write(L"Do.ini", "[Addr]\nUpdateVersionUrl2=http://u2/v.xml\n");
    LoadDoIni(Dir(), addresses);
    EXPECT_EQ(addresses.serverListUrl1, L"list1");
    EXPECT_EQ(addresses.serverListUrl2, L"list2");
    EXPECT_EQ(addresses.updateVersionUrl1, L"update1");
    EXPECT_EQ(addresses.updateVersionUrl2, L"http://u2/v.xml");
    EXPECT_EQ(addresses.cdnUpdateVersionUrl, L"");

    // UpdateVersionUrl2 is left out on purpose: its value from the previous load must survive,
    // since the structure is not reset between loads. This text also goes through Scrambled, while
    // the earlier file was plain, so both forms must load.
    Write(L"Do.ini", Scrambled("[Addr]\r\nServerListUrl1=http://l1/\r\nServerListUrl2=http://l2/"
                               "\r\nUpdateVersionUrl1=http://u1/\r\nCDNUpdateVersionUrl=http://cdn/"
                               "\r\n"));
    LoadDoIni(Dir(), addresses);
    EXPECT_EQ(addresses.serverListUrl1, L"http://l1/");
    EXPECT_EQ(addresses.serverListUrl2, L"http://l2/");
    EXPECT_EQ(addresses.updateVersionUrl1, L"http://u1/");
    EXPECT_EQ(addresses.updateVersionUrl2, L"http://u2/v.xml");
    EXPECT_EQ(addresses.cdnUpdateVersionUrl, L"http://cdn/");
}

TEST_F(SettingsFilesTest, ValuesAndDefaultsAreCutTo254Characters) {
    // 7 characters of scheme plus 293 letters make 300, so the cut keeps the scheme and 247
    // letters.
    const std::string longValue = "http://" + std::string(293, 'a');
    Write(L"Do.ini", "[Addr]\nServerListUrl1=" + longValue + "\n");
    DoIniAddresses addresses;
    // The file has no ServerListUrl2, so this shows that a default kept from the caller is cut
    // too, from 300 to 254.
    addresses.serverListUrl2 = wxString(300, L'b');
    LoadDoIni(Dir(), addresses);
    EXPECT_EQ(addresses.serverListUrl1, wxString(longValue.substr(0, 254)));
    EXPECT_EQ(addresses.serverListUrl2, wxString(254, L'b'));
}

TEST_F(SettingsFilesTest, WebIniReplacesTheBuiltInPagesItNames) {
    WebPageAddresses pages;
    pages.websiteUrl = L"http://www.example";
    pages.topUrl = L"http://pages.example/get_web/new_top.html";
    pages.left600Url = L"http://pages.example/get_web/new_left_s.html";
    Write(L"web.ini", Scrambled("[Web]\nTopUrl=http://other/top.html\nLeft600Url=http://other/l\n"
                                "[Setting]\nAppTitle=T\n"));
    LoadWebIni(Dir(), pages);
    EXPECT_EQ(pages.websiteUrl, L"http://www.example");
    EXPECT_EQ(pages.topUrl, L"http://other/top.html");
    EXPECT_EQ(pages.left600Url, L"http://other/l");
    EXPECT_FALSE(Exists(L"web.ini.tmp"));

    // TopUrl and Left600Url are absent here and must keep the values of the first load. Short
    // values such as "r" show that loading does not require a web address.
    Write(L"web.ini", "[Web]\nWebsiteUrl=http://plain\nBBSUrl=http://bbs/\nRegisterUrl=r\n"
                      "RechargeUrl=c\nWeb404Url=n\nTop600Url=t6\nRightUrl=rr\nRight600Url=r6\n"
                      "LeftUrl=l\n");
    LoadWebIni(Dir(), pages);
    EXPECT_EQ(pages.websiteUrl, L"http://plain");
    EXPECT_EQ(pages.rechargeUrl, L"c");
    EXPECT_EQ(pages.registerUrl, L"r");
    EXPECT_EQ(pages.bbsUrl, L"http://bbs/");
    EXPECT_EQ(pages.web404Url, L"n");
    EXPECT_EQ(pages.topUrl, L"http://other/top.html");
    EXPECT_EQ(pages.top600Url, L"t6");
    EXPECT_EQ(pages.rightUrl, L"rr");
    EXPECT_EQ(pages.right600Url, L"r6");
    EXPECT_EQ(pages.leftUrl, L"l");
    EXPECT_EQ(pages.left600Url, L"http://other/l");
}

} // namespace

namespace {

TEST(WebPageAddress, OnlyHttpAndHttpsAddressesAreOpened) {
    // The scheme matches in either case, but something must follow "://", a leading space is not
    // skipped, and "httpx" does not pass as a longer "http".
    const struct {
        const wchar_t* address;
        bool opened;
    } cases[] = {
        {L"http://www.quenda.example/", true},
        {L"https://pay.quenda.example/charge?x=1", true},
        {L"HTTP://WWW.QUENDA.EXAMPLE/", true},
        {L"http://", false},
        {L"", false},
        {L"C:\\Windows\\System32\\calc.exe", false},
        {L"calc.exe", false},
        {L"file:///C:/Windows/win.ini", false},
        {L"\\\\server\\share\\setup.exe", false},
        {L"javascript:alert(1)", false},
        {L" http://www.quenda.example/", false},
        {L"httpx://www.quenda.example/", false},
        {L"mailto:support@quenda.example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWebPageAddress(c.address), c.opened) << test::Narrow(c.address);
}

} // namespace
