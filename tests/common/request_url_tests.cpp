// EncodeRequestUrl: the ASCII request text made of an address in any script, and the addresses it
// refuses. The same table runs under the prefix's ANSI code page and under UTF-8 (65001).
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <utility>

#include "common/request_url.h"
#include "tests/support/code_page_rules.h"
#include "tests/support/test_support.h"

namespace {

// The conversion is held to what Windows documents for UTF-8, not to what Wine lets through. (A
// fatal check here would skip the tests, which ctest does not count as failing.)
class CodePageRulesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { EXPECT_TRUE(test::HoldToCodePageRules(GetModuleHandleW(nullptr))); }
};

const auto* const codePageRules = ::testing::AddGlobalTestEnvironment(new CodePageRulesEnvironment);

struct UrlCase {
    const char* name;
    std::wstring url;
    // The request text; empty for an address that must be refused.
    std::string request;
    // For a refused address: a word its reason must hold.
    const wchar_t* reasonWord = nullptr;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.name;
}

UrlCase Accepted(const char* name, std::wstring url, std::string request) {
    return UrlCase{name, std::move(url), std::move(request)};
}

UrlCase Refused(const char* name, std::wstring url, const wchar_t* reasonWord) {
    return UrlCase{name, std::move(url), "", reasonWord};
}

const std::wstring kLongestPath(kMaxRequestUrlUnits - 9, L'a'); // after "http://h/"

class RequestUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(RequestUrlTest, EncodesOrRefuses) {
    const UrlCase& c = GetParam();
    std::string encoded = "left from before";
    const wchar_t* refusal = nullptr;
    const bool accepted = EncodeRequestUrl(c.url, &encoded, &refusal);
    if (c.reasonWord == nullptr) {
        EXPECT_TRUE(accepted) << test::Narrow(refusal != nullptr ? refusal : L"");
        EXPECT_EQ(encoded, c.request);
        return;
    }
    EXPECT_FALSE(accepted);
    EXPECT_EQ(encoded, "");
    ASSERT_NE(refusal, nullptr);
    EXPECT_NE(std::wstring(refusal).find(c.reasonWord), std::wstring::npos)
        << test::Narrow(refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RequestUrlTest,
    ::testing::Values(
        Accepted("PlainAsciiStaysAsItIs", L"http://127.0.0.1:8080/v/list.xml?a=1&b=2#top",
                 "http://127.0.0.1:8080/v/list.xml?a=1&b=2#top"),
        Accepted("AnEscapeAlreadyThereIsKept", L"http://h/a%20b%E4%B8%AD",
                 "http://h/a%20b%E4%B8%AD"),
        Accepted("ASpaceInThePath", L"http://h/Game Data/a b.pak",
                 "http://h/Game%20Data/a%20b.pak"),
        Accepted("ChineseOutsideTheCodePage", L"http://h/补丁/文件.zip",
                 "http://h/%E8%A1%A5%E4%B8%81/%E6%96%87%E4%BB%B6.zip"),
        Accepted("CyrillicOutsideTheCodePage", L"http://h/Игра/файл.upd",
                 "http://h/%D0%98%D0%B3%D1%80%D0%B0/%D1%84%D0%B0%D0%B9%D0%BB.upd"),
        Accepted("ACharacterBeyondTheBmpIsOneFourByteSequence", L"http://h/😀.upd",
                 "http://h/%F0%9F%98%80.upd"),
        // Windows-1252 holds "é" as the byte E9; the request carries UTF-8 whatever the code page.
        Accepted("ALetterInsideTheCodePageIsUtf8Too", L"http://h/caf\u00E9", "http://h/caf%C3%A9"),
        // A best-fit conversion to a code page would make them "..\".
        Accepted("FullWidthDotsAndBackslashStayThemselves", L"http://h/．．＼a",
                 "http://h/%EF%BC%8E%EF%BC%8E%EF%BC%BCa"),
        Accepted("QueryAndFragment", L"http://h/p?name=游戏#中",
                 "http://h/p?name=%E6%B8%B8%E6%88%8F#%E4%B8%AD"),
        Accepted("UserPortAndHttps", L"https://user:pw@h.example:8443/中",
                 "https://user:pw@h.example:8443/%E4%B8%AD"),
        Accepted("NoScheme", L"h.example/中", "h.example/%E4%B8%AD"),
        Accepted("AnAddressInTheQueryIsNoHost", L"http://h/a?next=http://中",
                 "http://h/a?next=http://%E4%B8%AD"),
        Accepted("TheLongestAddress", L"http://h/" + kLongestPath,
                 "http://h/" + std::string(kLongestPath.begin(), kLongestPath.end())),
        Refused("Empty", L"", L"empty"),
        Refused("OneUnitTooLong", L"http://h/" + kLongestPath + L"a", L"long"),
        Refused("ALoneHighSurrogate", L"http://h/a\xD83D.upd", L"surrogate"),
        Refused("AHighSurrogateAtTheEnd", L"http://h/a\xD83D", L"surrogate"),
        Refused("ALoneLowSurrogate", L"http://h/\xDE00", L"surrogate"),
        Refused("SurrogatesInReverseOrder", L"http://h/\xDE00\xD83D", L"surrogate"),
        Refused("ALineBreakThatWouldAddAHeader", L"http://h/a\r\nHost: elsewhere", L"control"),
        Refused("ATab", L"http://h/a\tb", L"control"),
        Refused("ANulInside", std::wstring(L"http://h/a\0b", 12), L"control"),
        Refused("Delete", L"http://h/\x7F", L"control"),
        Refused("AHostOutsideAscii", L"http://游戏.example/a", L"host"),
        Refused("AHostWithASpace", L"http://h x/a", L"host"),
        Refused("AUserOutsideAscii", L"http://\u00FC@h/a", L"host"),
        Refused("AHostOutsideAsciiWithoutScheme", L"游戏.example/a", L"host")),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

} // namespace
