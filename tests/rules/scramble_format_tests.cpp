// The scrambled form: key stream, byte arithmetic and the text-mode line ends of the copy.
#include "rules/scramble_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pins down the scrambling byte by byte: a key is stretched into a repeating stream, each file
// byte has a stream byte added, and unscrambling takes the same stream away again. A KeyStream
// keeps its position, so each direction needs a fresh one made from the same key and must take the
// bytes in order. The line-end test stands apart and uses no key.
std::string StreamBytes(const std::string& key, std::size_t count) {
    scramble::KeyStream stream(key);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes += static_cast<char>(stream.Next());
    return bytes;
}

// Built by count, because a "\0" literal would be read as an empty C string.
const std::string Z(1, '\0');

struct KeyStreamCase {
    const char* what;
    std::string key;
    std::string expectedFirst16;
};

// The stream repeats every eight bytes. A key of n characters, n below eight, is preceded by 8 - n
// zeros: one for "abcdefg", five for "abc".
TEST(KeyStream, FollowsTheFirstEightKeyBytesFromTheRightStart) {
    const KeyStreamCase cases[] = {
        {"19-character key: its first eight characters, repeating", "TiRamB771893dex4620",
         "TiRamB77TiRamB77"},
        {"characters 9 to 19 have no effect", "TiRamB77xxxxxxxxxxx", "TiRamB77TiRamB77"},
        {"eight characters start at the first", "abcdefgh", "abcdefghabcdefgh"},
        {"seven characters start at the zero behind them", "abcdefg",
         Z + "abcdefg" + Z + "abcdefg"},
        {"three bytes: five zeros, then the key", "abc",
         Z + Z + Z + Z + Z + "abc" + Z + Z + Z + Z + Z + "abc"},
        {"empty key: all zeros", "", std::string(16, '\0')},
        {"bytes past 49 are ignored", std::string(60, 'k'), std::string(16, 'k')},
    };
    for (const KeyStreamCase& c : cases)
        EXPECT_EQ(StreamBytes(c.key, 16), c.expectedFirst16) << c.what;
}

TEST(KeyStream, ThreeByteKeyLeavesTheFirstFiveFileBytesUnchanged) {
    std::string bytes = "[Addr]\nX=1";
    std::string scrambled = bytes;
    scramble::KeyStream stream("abc");
    scramble::Scramble(stream, scrambled);
    EXPECT_EQ(scrambled.substr(0, 5), bytes.substr(0, 5));
    // The sixth byte is the first to meet a key character: ']' is 93 and 'a' is 97, which gives
    // 190. The casts are needed because a signed char would hold that as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(scrambled[5]), static_cast<unsigned char>(']' + 'a'));
}

TEST(ScrambleBytes, AddsModulo256AndUnscrambleUndoesItAcrossChunks) {
    // 37 is odd, so 256 steps pass through every byte value and 512 give each one twice, which
    // makes some of the sums wrap.
    std::string plain;
    for (int i = 0; i < 512; ++i)
        plain += static_cast<char>(i * 37 + 11);
    std::string scrambled = plain;
    scramble::KeyStream forward("TiRamB771893dex4620");
    scramble::Scramble(forward, scrambled);
    EXPECT_EQ(scrambled.size(), plain.size());
    EXPECT_EQ(static_cast<unsigned char>(scrambled[0]),
              static_cast<unsigned char>((static_cast<unsigned char>(plain[0]) + 'T') % 256));

    // Unscrambled in two uneven pieces: the stream carries on between calls.
    scramble::KeyStream backward("TiRamB771893dex4620");
    // 13 is not a multiple of eight, so the tail begins at the sixth byte of the stream's period;
    // a stream started anew for it would give wrong bytes.
    std::string head = scrambled.substr(0, 13);
    std::string tail = scrambled.substr(13);
    scramble::Unscramble(backward, head);
    scramble::Unscramble(backward, tail);
    EXPECT_EQ(head + tail, plain);
}

TEST(TextMode, WritesEachLineFeedAsCarriageReturnLineFeed) {
    const struct {
        std::string decoded;
        std::string onDisk;
    } cases[] = {
        {"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\r\nb"}, {"\n\n", "\r\n\r\n"}, {"a\rb\x1a", "a\rb\x1a"},
        {"", ""},
    };
    // A carriage return already before a line feed is kept and another is added. CollapseCrLf
    // removes just one of them, which is how "a\r\nb" survives the round trip.
    for (const auto& c : cases) {
        std::string out;
        scramble::AppendTextMode(c.decoded, out);
        EXPECT_EQ(out, c.onDisk);
        EXPECT_EQ(scramble::CollapseCrLf(out), c.decoded);
    }
}

} // namespace
