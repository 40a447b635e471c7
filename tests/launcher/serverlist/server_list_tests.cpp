// The server list reader on real files: plain and scrambled lists, the format's rules, and damaged
// or hostile lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/run_log.h"
#include "launcher/serverlist/server_list.h"
#include "tests/launcher/config/config_fixture.h"

namespace {

using config_test::Scrambled;

// Three areas of two servers each, with Chinese texts (UTF-8).
const char kThreeAreas[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<quenda>\n"
    "  <area pid=\"1\" name=\"推荐\">\n"
    "    <server sid=\"101\" name=\"一区 龙腾\" address=\"10.0.0.1\" chargeIp=\"10.0.1.1\" "
    "port=\"7001\" state=\"1\"/>\n"
    "    <server sid=\"102\" name=\"二区\" address=\"10.0.0.2\" chargeIp=\"10.0.1.2\" "
    "port=\"7002\" state=\"2\"/>\n"
    "  </area>\n"
    "  <area pid=\"2\" name=\"电信\">\n"
    "    <server sid=\"201\" name=\"电信一区\" address=\"10.0.2.1\" chargeIp=\"10.0.3.1\" "
    "port=\"7101\"/>\n"
    "    <server sid=\"202\" name=\"电信二区\" address=\"10.0.2.2\" chargeIp=\"10.0.3.2\" "
    "port=\"7102\"/>\n"
    "  </area>\n"
    "  <area pid=\"3\" name=\"网通\">\n"
    "    <server sid=\"301\" name=\"网通一区\" address=\"10.0.4.1\" chargeIp=\"10.0.5.1\" "
    "port=\"7201\"/>\n"
    "    <server sid=\"302\" name=\"网通二区\" address=\"10.0.4.2\" chargeIp=\"10.0.5.2\" "
    "port=\"7202\"/>\n"
    "  </area>\n"
    "</quenda>\n";

// Each test gets the temporary launcher directory of the base fixture and reads its list from
// there. What one read leaves behind, such as a .tmp copy, is still present for a second read in
// the same test.
class ServerListReader : public config_test::LauncherDirTest {
protected:
    // Puts the bytes on disk first, because the reader takes a directory and a file name. Anything
    // else the read depends on, such as qd.ini, must therefore be written before this call.
    ServerListFile ReadList(const std::string& bytes,
                            const std::wstring& name = L"ServerList.xml") {
        Write(name, bytes);
        return ReadServerListFile(Dir(), name);
    }
};

// Collects the names so that one comparison checks the number of servers, their order and their
// texts.
std::vector<std::wstring> Names(const AreaEntry& area) {
    std::vector<std::wstring> names;
    for (const ServerEntry& server : area.servers)
        names.push_back(server.name);
    return names;
}

// Shared by the plain and scrambled tests, so both must give the same result. A failed ASSERT
// leaves only this helper, which is enough to keep the area indexes below from running past the
// end.
void ExpectThreeAreas(const ServerListFile& list) {
    ASSERT_EQ(list.outcome, ServerListOutcome::Read);
    ASSERT_EQ(list.areas.size(), 3u);
    EXPECT_EQ(list.areas[0].pid, 1);
    EXPECT_EQ(list.areas[0].name, L"推荐");
    EXPECT_EQ(Names(list.areas[0]), (std::vector<std::wstring>{L"一区 龙腾", L"二区"}));
    EXPECT_EQ(Names(list.areas[1]), (std::vector<std::wstring>{L"电信一区", L"电信二区"}));
    EXPECT_EQ(Names(list.areas[2]), (std::vector<std::wstring>{L"网通一区", L"网通二区"}));
    const ServerEntry& first = list.areas[0].servers[0];
    EXPECT_EQ(first.sid, L"101");
    EXPECT_EQ(first.address, L"10.0.0.1");
    EXPECT_EQ(first.chargeIp, L"10.0.1.1");
    // The port stays text, unlike pid and state, which are converted to numbers.
    EXPECT_EQ(first.port, L"7001");
    EXPECT_EQ(first.state, 1);
    // The last server of the last area shows that reading went on to the end of the list.
    EXPECT_EQ(list.areas[2].servers[1].port, L"7202");
}

TEST_F(ServerListReader, ReadsThreeAreasOfTwoServersEach) {
    ExpectThreeAreas(ReadList(kThreeAreas));
}

TEST_F(ServerListReader, ReadsAScrambledListThroughACopyItDeletes) {
    ExpectThreeAreas(ReadList(Scrambled(kThreeAreas)));
    EXPECT_FALSE(Exists(L"ServerList.xml.tmp"));
    // Scrambled: the stored file itself is not XML.
    EXPECT_EQ(Read(L"ServerList.xml"), Scrambled(kThreeAreas));
}

// The same list scrambled with a key of the test's own: it can be read only if the reader takes
// the key from qd.ini in the same directory. The key contains a space, so the value must not be
// cut there.
TEST_F(ServerListReader, AScrambledListUsesTheKeyQdIniNames) {
    Write(L"qd.ini", "[Setup]\r\nConfigScrambleKey=another key\r\n");
    ExpectThreeAreas(ReadList(Scrambled(kThreeAreas, "another key")));
}

TEST_F(ServerListReader, AFileThatIsNeitherXmlNorScrambledXmlLeavesItsCopy) {
    const ServerListFile list = ReadList("this is no server list at all\r\n");
    EXPECT_EQ(list.outcome, ServerListOutcome::NotLoaded);
    EXPECT_TRUE(list.areas.empty());
    // The copy stays until the next attempt replaces it.
    EXPECT_TRUE(Exists(L"ServerList.xml.tmp"));
    // The second attempt starts with the first one's copy in place, which must neither stop it nor
    // change its outcome.
    EXPECT_EQ(ReadList("still no list").outcome, ServerListOutcome::NotLoaded);
    EXPECT_TRUE(Exists(L"ServerList.xml.tmp"));
}

// Calls the reader directly, since ReadList would create the file.
TEST_F(ServerListReader, AMissingFileIsNotLoaded) {
    EXPECT_EQ(ReadServerListFile(Dir(), L"ServerList.xml").outcome, ServerListOutcome::NotLoaded);
}

// The area and server inside are well formed, so the root element's name alone decides. Such a
// file has an outcome of its own, apart from NotLoaded, which is for bytes that cannot be read as
// XML.
TEST_F(ServerListReader, AnotherRootIsLoadedButNothingIsRead) {
    const ServerListFile list =
        ReadList("<servers><area pid=\"1\"><server sid=\"1\" name=\"x\"/></area></servers>");
    EXPECT_EQ(list.outcome, ServerListOutcome::OtherRoot);
    EXPECT_TRUE(list.areas.empty());
}

// The rules of the format, one small list each.
struct FormatCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    const char* body; // inside <quenda>
    // The expected areas as "pid:name[sid/name/address/chargeIp/port/state,...]" lines.
    std::vector<std::string> areas;
};

// Puts every field of an area in one line, with a slash kept for each empty text. A server without
// attributes gives "/////0": five empty texts, then state 0.
std::string Describe(const AreaEntry& area) {
    std::wstring text = std::to_wstring(area.pid) + L":" + area.name + L"[";
    for (size_t i = 0; i < area.servers.size(); ++i) {
        const ServerEntry& s = area.servers[i];
        text += (i > 0 ? L"," : L"") + s.sid + L"/" + s.name + L"/" + s.address + L"/" +
                s.chargeIp + L"/" + s.port + L"/" + std::to_wstring(s.state);
    }
    return test::Narrow(text + L"]");
}

// Adds the parameter to the reader fixture, so each case runs in a directory of its own.
class ServerListFormat : public ServerListReader,
                         public ::testing::WithParamInterface<FormatCase> {};

// GoogleTest finds this overload through the namespace of FormatCase. Without it, a failing case
// would be printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(ServerListFormat, ReadsWhatTheRulesSay) {
    // The wrapped body has no XML declaration, so these cases also need the reader to accept a
    // list without one.
    const ServerListFile list = ReadList(std::string("<quenda>") + GetParam().body + "</quenda>");
    ASSERT_EQ(list.outcome, ServerListOutcome::Read);
    std::vector<std::string> areas;
    for (const AreaEntry& area : list.areas)
        areas.push_back(Describe(area));
    // Comparing whole vectors makes a surplus or missing area fail too, which matters for elements
    // that must be ignored.
    EXPECT_EQ(areas, GetParam().areas);
}

// Leading digits count and the rest is dropped: "12abc" gives 12, "34 five" gives 34, "up" and
// "x1" give 0. An area without attributes still yields an entry, "0:[]", but loses its servers. In
// the nesting case only the server directly inside a lower-case area survives; those in a group,
// in another server or directly under the root are skipped.
INSTANTIATE_TEST_SUITE_P(
    Rules, ServerListFormat,
    ::testing::Values(
        FormatCase{"attributesInAnyOrderUnlistedOnesSkippedRepeatedNameTakesTheLast",
                   "<area name=\"a\" pid=\"7\"><server port=\"1\" colour=\"red\" name=\"first\" "
                   "sid=\"9\" name=\"second\" address=\"h\" chargeIp=\"c\"/></area>",
                   {"7:a[9/second/h/c/1/0]"}},
        FormatCase{"areaWithANameButNoPid",
                   "<area name=\"a\"><server sid=\"1\" name=\"s\"/></area>",
                   {"0:a[1/s////0]"}},
        FormatCase{"areaWithoutAttributesHasNoServers",
                   "<area><server sid=\"1\" name=\"s\"/></area><area pid=\"2\"/>",
                   {"0:[]", "2:[]"}},
        FormatCase{"serverWithoutAttributes", "<area pid=\"1\"><server/></area>", {"1:[/////0]"}},
        FormatCase{"numbersThatDoNotStartWithADigitAreZero",
                   "<area pid=\"x1\"><server state=\"up\"/><server state=\"12abc\"/></area>"
                   "<area pid=\"34 five\"/>",
                   {"0:[/////0,/////12]", "34:[]"}},
        FormatCase{"elementNamesAreCaseSensitiveAndDeeperLevelsIgnored",
                   "<Area pid=\"1\"/><area pid=\"2\"><Server sid=\"x\"/><group><server "
                   "sid=\"deep\"/></group><server sid=\"ok\">text<server sid=\"deeper\"/>"
                   "</server></area><server sid=\"top\"/>",
                   {"2:[ok/////0]"}},
        FormatCase{"noAreas", "", {}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Damaged and hostile lists: refused as a whole, with a run-log line saying why.
struct HostileCase {
    const char* name;
    std::string bytes;
    // NotLoaded is expected where the bytes do not parse, Refused where a list breaks a size or
    // count limit.
    ServerListOutcome outcome;
    const char* logged; // part of the run-log line
};

// Reserves the full length first, so the large lists are built without repeated reallocation.
std::string Repeated(const std::string& part, size_t times) {
    std::string text;
    text.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

std::vector<HostileCase> HostileCases() {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quenda>";
    return {
        {"truncated", std::string(kThreeAreas).substr(0, 300), ServerListOutcome::NotLoaded,
         "neither XML nor a scrambled XML file"},
        {"invalidUtf8", head + "<area pid=\"1\"><server name=\"\xC3\x28\xFF\"/></area></quenda>",
         ServerListOutcome::NotLoaded, "neither XML nor a scrambled XML file"},
        {"hundredThousandServers",
         head + "<area pid=\"1\">" + Repeated("<server/>", 100000) + "</area></quenda>",
         ServerListOutcome::Refused, "an area of more than 1000 servers"},
        {"tooManyAreas", head + Repeated("<area pid=\"1\"/>", 33) + "</quenda>",
         ServerListOutcome::Refused, "more than 32 areas"},
        {"longAttribute",
         head + "<area pid=\"1\"><server name=\"" + std::string(257, 'n') + "\"/></area></quenda>",
         ServerListOutcome::Refused, "attribute name of 257 characters"},
        {"tenMegabyteAttribute",
         head + "<area pid=\"1\"><server name=\"" + std::string(10u << 20, 'n') +
             "\"/></area></quenda>",
         ServerListOutcome::Refused, "larger than 1048576 bytes"},
        // Nested a hundred thousand deep within the file limit, plain and scrambled.
        {"nestedPastTheDepthLimit",
         head + "<area pid=\"1\">" + Repeated("<x>", 100000) + Repeated("</x>", 100000) +
             "</area></quenda>",
         ServerListOutcome::Refused, "elements nest deeper than 256 levels"},
        {"scrambledAndNestedPastTheDepthLimit",
         Scrambled(head + "<area pid=\"1\">" + Repeated("<x>", 300) + Repeated("</x>", 300) +
                   "</area></quenda>"),
         ServerListOutcome::NotLoaded, "elements nest deeper than 256 levels"},
        {"paddedPastTheFileLimit",
         head + "<!--" + std::string(kMaxServerListFileBytes, ' ') + "--></quenda>",
         ServerListOutcome::Refused, "larger than 1048576 bytes"},
    };
}

class HostileServerList : public ServerListReader,
                          public ::testing::WithParamInterface<HostileCase> {};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(HostileServerList, IsRefusedWithARunLogLine) {
    // The log must be open before the read for the reason to be recorded, and closed before
    // run.log is read back.
    wxLogStderr* log = OpenRunLog(Dir());
    ASSERT_NE(log, nullptr);
    const ServerListFile list = ReadList(GetParam().bytes);
    CloseRunLog(log);
    EXPECT_EQ(list.outcome, GetParam().outcome);
    // Entries read before the fault was met must not be returned either.
    EXPECT_TRUE(list.areas.empty());
    const std::string runLog = Read(L"run.log");
    EXPECT_NE(runLog.find("ServerList.xml"), std::string::npos) << runLog;
    EXPECT_NE(runLog.find(GetParam().logged), std::string::npos) << runLog;
}

INSTANTIATE_TEST_SUITE_P(Lists, HostileServerList, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

// The counterpart to the refused lists: each limit is inclusive, so exactly 256 characters, the
// full number of servers and the full number of areas still pass.
TEST_F(ServerListReader, ListsAtTheLimitsAreRead) {
    // Three servers with names of full length and the rest empty add up to exactly
    // kMaxServersPerArea.
    const std::string area = "<area pid=\"1\">" +
                             Repeated("<server name=\"" + std::string(256, 'n') + "\"/>", 3) +
                             Repeated("<server/>", kMaxServersPerArea - 3) + "</area>";
    // The first area plus kMaxServerListAreas - 1 empty ones reach the area limit exactly, as an
    // area without attributes also gives an entry.
    const ServerListFile list =
        ReadList("<quenda>" + area + Repeated("<area/>", kMaxServerListAreas - 1) + "</quenda>");
    ASSERT_EQ(list.outcome, ServerListOutcome::Read);
    EXPECT_EQ(list.areas.size(), kMaxServerListAreas);
    EXPECT_EQ(list.areas[0].servers.size(), kMaxServersPerArea);
    // A name of the greatest length arrives whole, not shortened.
    EXPECT_EQ(list.areas[0].servers[2].name.size(), 256u);
}

} // namespace
