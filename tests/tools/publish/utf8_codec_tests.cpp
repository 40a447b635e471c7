// The UTF-8 codec the native builds share (common/utf8.h): the tool decodes strictly, the fuzz
// build's stand-in for the Windows code page functions replaces what is not UTF-8.
#include "common/hex_digit.h"
#include "rules/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace publish_test {
namespace {

TEST(Utf8Codec, StrictDecodingRefusesAllButShortestForms) {
    std::wstring text;
    ASSERT_TRUE(utf8::Decode("a\xE4\xB8\x80\xF0\x90\x80\x80", &text));
    EXPECT_EQ(text, std::wstring(L"a\u4E00\U00010000"));
    EXPECT_FALSE(utf8::Decode("\xC0\x80", &text));         // overlong NUL
    EXPECT_FALSE(utf8::Decode("\xED\xA0\x80", &text));     // a surrogate
    EXPECT_FALSE(utf8::Decode("\xF4\x90\x80\x80", &text)); // beyond U+10FFFF
    EXPECT_FALSE(utf8::Decode("\xE4\xB8", &text));         // cut short
    EXPECT_FALSE(utf8::Decode("\x80", &text));             // no lead byte
}

TEST(Utf8Codec, ReplacingDecodingTakesOneReplacementPerBrokenSequence) {
    // A lead byte with the continuation bytes that follow it is one broken sequence; a byte that
    // leads nothing is one on its own.
    EXPECT_EQ(utf8::DecodeReplacing("\xE4\xB8x"), std::wstring(L"\uFFFDx"));
    EXPECT_EQ(utf8::DecodeReplacing("\xFF\x80y"), std::wstring(L"\uFFFD\uFFFDy"));
    EXPECT_EQ(utf8::DecodeReplacing("\xC0\x80z"), std::wstring(L"\uFFFDz"));
    EXPECT_EQ(utf8::DecodeReplacing("\xED\xA0\x80"), std::wstring(L"\uFFFD"));
    EXPECT_EQ(utf8::DecodeReplacing("\xF0\x90\x80"), std::wstring(L"\uFFFD"));
    EXPECT_EQ(utf8::DecodeReplacing("a\xE4\xB8\x80"), std::wstring(L"a\u4E00"));
}

TEST(Utf8Codec, EncodesEachLength) {
    EXPECT_EQ(utf8::Encode(L"a\u00E9\u4E00\U00010000"),
              std::string("a\xC3\xA9\xE4\xB8\x80\xF0\x90\x80\x80"));
}

TEST(HexDigits, ValuesOfBothCases) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
    EXPECT_EQ(HexDigitValue('/'), -1);
}

} // namespace
} // namespace publish_test
