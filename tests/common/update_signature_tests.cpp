// The text forms of the update key and of signature files, and the check of served bytes.
#include <gtest/gtest.h>

#include "common/update_signature.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using update_signature::PublicKey;
using update_signature::SecretKey;
using update_signature::Signature;

// Exercises the update_signature functions from outside: reading key and signature text, signing
// and verifying bytes, converting UTC times and hashing with SHA-256. The signing tests start from
// a key pair, sign a string and hand the result to Verifies or VerifiesAny, two of them by way of
// the hex text that a signature file holds. Keys made from a fixed seed show that the functions
// agree with each other, and the table of published answers ties them to the standard. The tests
// share only constants and helpers, so they can run in any order.
const std::string kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// One text and whether ParsePublicKey takes it. The text is an owning string because several cases
// cut or join kKeyHex, and a pointer into such a temporary would dangle by the time the test runs.
struct TextCase {
    const char* name;
    std::string text;
    bool accepted;
};

// GoogleTest finds this overload through the argument's type and uses it when it prints a
// parameter. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class PublicKeyText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PublicKeyText, IsReadExactlyWhenItIs64HexDigitsBetweenBlanks) {
    const TextCase& c = GetParam();
    PublicKey key = {};
    EXPECT_EQ(update_signature::ParsePublicKey(c.text, &key), c.accepted);
    // Nothing is asked of key after a refusal, so its bytes are looked at for accepted text alone.
    if (c.accepted) {
        // kKeyHex is the sixteen byte values 00, 11 up to ff written twice, so byte i is 0x11 * (i
        // % 16). Bytes 0 and 1 fix the reading order, and bytes 15 and 31 end the two halves. The
        // uppercase and blank-padded cases must give the same values.
        EXPECT_EQ(key[0], 0x00);
        EXPECT_EQ(key[1], 0x11);
        EXPECT_EQ(key[15], 0xff);
        EXPECT_EQ(key[31], 0xff);
    }
}

// The refused texts each break one rule. The short and long ones have 63 and 65 digits, while
// notHex and blankInside swap one digit and stay at 64 characters, so a length check alone would
// let them through. The lambda turns name into part of the test's name, which must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    UpdateSignature, PublicKeyText,
    ::testing::Values(
        TextCase{"lowercase", kKeyHex, true},
        TextCase{"uppercase", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF",
                 true},
        TextCase{"blanksAndLineEnd", " \t" + kKeyHex + "\r\n", true},
        TextCase{"empty", "", false},
        TextCase{"oneDigitShort", kKeyHex.substr(1), false},
        TextCase{"oneDigitLong", kKeyHex + "0", false},
        TextCase{"notHex", "g" + kKeyHex.substr(1), false},
        TextCase{"blankInside", kKeyHex.substr(0, 32) + " " + kKeyHex.substr(33), false},
        TextCase{"signatureLength", kKeyHex + kKeyHex, false}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A key pair derived from a seed of 32 equal bytes. The same seedByte gives the same pair on every
// run, so a failure can be repeated, and different bytes stand for different publishers.
struct Keys {
    PublicKey publicKey = {};
    SecretKey secretKey = {};
    explicit Keys(uint8_t seedByte) {
        std::array<uint8_t, 32> seed;
        seed.fill(seedByte);
        // EXPECT and not ASSERT, because a fatal assertion returns from the function it stands in,
        // which does not compile in a constructor.
        EXPECT_TRUE(update_signature::KeyPairFromSeed(seed, &publicKey, &secretKey));
    }
};

TEST(UpdateSignature, ASignatureFileVerifiesOnlyTheBytesItWasMadeForWithItsKey) {
    const Keys publisher(1);
    const Keys other(2);
    const std::string manifest = "<update ordered=\"1\"><patch><version value=\"2\"/></patch></update>";
    Signature signature = {};
    ASSERT_TRUE(update_signature::Sign(manifest, publisher.secretKey, &signature));
    // The file's text form reads back.
    const std::string file = update_signature::ToHex(signature.data(), signature.size()) + "\n";
    // 64 signature bytes make 128 hex digits, and the line end brings the file to 129 characters.
    EXPECT_EQ(file.size(), 129u);
    Signature read = {};
    ASSERT_TRUE(update_signature::ParseSignature(file, &read));
    EXPECT_EQ(read, signature);
    // Dropping two digits leaves 126, still a whole number of bytes, so the refusal must come from
    // the length and not from a half byte.
    EXPECT_FALSE(update_signature::ParseSignature(file.substr(2), &read));

    EXPECT_TRUE(update_signature::Verifies(manifest, signature, publisher.publicKey));
    // Same bytes and same signature with another publisher's key: a well-formed signature counts
    // only under the key it was made with.
    EXPECT_FALSE(update_signature::Verifies(manifest, signature, other.publicKey));
    std::string changed = manifest;
    // Flips the lowest bit of the middle byte. The length stays the same, so one changed bit has
    // to be enough for a refusal.
    changed[changed.size() / 2] ^= 1;
    EXPECT_FALSE(update_signature::Verifies(changed, signature, publisher.publicKey));
    // The signed bytes are not trimmed. A line end is harmless after a key or a signature, but
    // added to the manifest it makes different content.
    EXPECT_FALSE(update_signature::Verifies(manifest + "\n", signature, publisher.publicKey));
    Signature damaged = signature;
    // Byte 10 lies in the first half of the 64 signature bytes. The damaged value still has the
    // right length and can only fail in the check itself.
    damaged[10] ^= 0x80;
    EXPECT_FALSE(update_signature::Verifies(manifest, damaged, publisher.publicKey));
}

// A file being replaced is vouched for by a signature file of several lines: old bytes and new
// both verify, anything else does not.
TEST(UpdateSignature, ASignatureFileOfSeveralLinesVerifiesEachOfItsFiles) {
    const Keys publisher(1);
    const std::string oldBytes = "<update><patch><version value=\"1\"/></patch></update>";
    const std::string newBytes = "<update><patch><version value=\"2\"/></patch></update>";
    Signature oldSignature = {};
    Signature newSignature = {};
    ASSERT_TRUE(update_signature::Sign(oldBytes, publisher.secretKey, &oldSignature));
    ASSERT_TRUE(update_signature::Sign(newBytes, publisher.secretKey, &newSignature));
    const std::string oldLine = update_signature::ToHex(oldSignature.data(), oldSignature.size());
    const std::string newLine = update_signature::ToHex(newSignature.data(), newSignature.size());

    // One file text and what it must yield. Refused rows give just the text and 0; aggregate
    // initialisation then sets both flags to false, and they are not looked at because the loop
    // moves on after a refusal.
    struct Case {
        std::string text;
        size_t signatures; // 0: refused
        bool oldVerifies;
        bool newVerifies;
    } cases[] = {
        {newLine + "\n", 1, false, true},
        {newLine + "\r\n" + oldLine + "\r\n", 2, true, true},
        {"\n  " + newLine + "  \n\n" + oldLine, 2, true, true}, // blank lines and blanks
        {newLine + "\n" + newLine + "\n" + newLine + "\n" + oldLine + "\n", 4, true, true},
        {newLine + "\n" + newLine + "\n" + newLine + "\n" + newLine + "\n" + oldLine, 0},
        {newLine + oldLine, 0}, // two signatures on one line
        {newLine + "\nnot a signature\n", 0},
        {"", 0},
        {"\n \n", 0},
    };
    // Two rows fix the limit. Three copies of the new line plus the old one are four signatures,
    // so repeats are counted and not merged, while a fifth line gets the whole file refused. One
    // bad line also refuses the file, even next to a good one.
    for (const Case& c : cases) {
        std::vector<Signature> signatures;
        const bool parsed = update_signature::ParseSignatureFile(c.text, &signatures);
        EXPECT_EQ(parsed, c.signatures != 0) << c.text;
        if (!parsed)
            continue;
        EXPECT_EQ(signatures.size(), c.signatures) << c.text;
        // In the rows with both signatures the old one comes last, in the longest row behind three
        // others, so VerifiesAny has to go on after an entry that does not match.
        EXPECT_EQ(update_signature::VerifiesAny(oldBytes, signatures, publisher.publicKey),
                  c.oldVerifies)
            << c.text;
        EXPECT_EQ(update_signature::VerifiesAny(newBytes, signatures, publisher.publicKey),
                  c.newVerifies)
            << c.text;
        // A list with entries must not be enough by itself: with one blank added, the bytes match
        // none of the signatures.
        EXPECT_FALSE(update_signature::VerifiesAny(newBytes + " ", signatures, publisher.publicKey));
    }
}

// Known answers: the Ed25519 examples of RFC 8032 (section 7.1), so a check that merely agrees
// with its own signer (a wrong curve, a wrong hash, a key read in the wrong order) cannot pass.
struct KnownAnswer {
    const char* name;
    const char* seed;
    const char* publicKey;
    // Hex like the other fields, not text: "72" is the single byte 0x72, and the empty string is
    // the message of no bytes.
    const char* message;
    const char* signature;
};

void PrintTo(const KnownAnswer& c, std::ostream* os) { *os << c.name; }

// Reads two digits at a time: "af82" gives 0xaf at i = 0 and 0x82 at i = 2. Testing i + 1 < size()
// keeps the empty string from wrapping below zero and drops an odd last digit. std::stoi throws on
// a pair it cannot start to read, which is acceptable for the fixed table here.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

class Rfc8032 : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(Rfc8032, KeySignatureAndCheckAreTheStandardOnes) {
    const KnownAnswer& c = GetParam();
    std::array<uint8_t, 32> seed = {};
    const std::string seedBytes = FromHex(c.seed);
    // Guards the copy below, which would write past the end of the array if the table held a
    // longer seed.
    ASSERT_EQ(seedBytes.size(), seed.size());
    std::copy(seedBytes.begin(), seedBytes.end(), seed.begin());
    PublicKey publicKey = {};
    SecretKey secretKey = {};
    ASSERT_TRUE(update_signature::KeyPairFromSeed(seed, &publicKey, &secretKey));
    EXPECT_EQ(update_signature::ToHex(publicKey.data(), publicKey.size()), c.publicKey);

    const std::string message = FromHex(c.message);
    Signature signature = {};
    ASSERT_TRUE(update_signature::Sign(message, secretKey, &signature));
    // Ed25519 signing uses no random input, so the same key and message give the same 64 bytes and
    // the signature can be compared exactly.
    EXPECT_EQ(update_signature::ToHex(signature.data(), signature.size()), c.signature);

    // The published signature, read as a signature file, verifies with the published key.
    PublicKey published = {};
    // Key and signature are read from the table here instead of reusing the derived ones, so this
    // half depends on Verifies and the parsers and not on Sign.
    ASSERT_TRUE(update_signature::ParsePublicKey(c.publicKey, &published));
    Signature expected = {};
    ASSERT_TRUE(update_signature::ParseSignature(c.signature, &expected));
    EXPECT_TRUE(update_signature::Verifies(message, expected, published));
    EXPECT_FALSE(update_signature::Verifies(message + "x", expected, published));
}

// The messages are zero, one and two bytes long; the first shows that an empty message can be
// signed and verified too.
INSTANTIATE_TEST_SUITE_P(
    UpdateSignature, Rfc8032,
    ::testing::Values(
        KnownAnswer{"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a3"
                    "3bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        KnownAnswer{"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
                    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15"
                    "996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        KnownAnswer{"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
                    "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
                    "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16"
                    "f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"}),
    [](const ::testing::TestParamInfo<KnownAnswer>& info) { return std::string(info.param.name); });

// A signed manifest's expiry: one exact text form, read to seconds since 1970 and written back.
TEST(ExpiryText, IsOneUtcFormReadExactly) {
    struct Row {
        const char* text;
        bool accepted;
        int64_t seconds;
    };
    // The second row by hand: 29 February 2000 is day 10957 + 59 = 11016 after the start of 1970,
    // and 11016 * 86400 + 45296 seconds for 12:34:56 is 951827696. The later refusals keep the
    // form strict: "+027" has the right width but a sign for a digit, and "+00:00" names the same
    // zone in another spelling.
    const Row rows[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2000-02-29T12:34:56Z", true, 951827696},
        {"2027-01-16T08:00:00Z", true, 1800086400},
        {"9999-12-31T23:59:59Z", true, 253402300799},
        {"2001-02-29T00:00:00Z", false, 0}, // not a leap year
        {"2100-02-29T00:00:00Z", false, 0}, // nor is a century not divisible by 400
        {"2027-13-01T00:00:00Z", false, 0},
        {"2027-04-31T00:00:00Z", false, 0},
        {"2027-01-01T24:00:00Z", false, 0},
        {"2027-01-01T00:60:00Z", false, 0},
        {"1969-12-31T23:59:59Z", false, 0},
        {"2027-01-01T00:00:00z", false, 0},
        {"2027-01-01 00:00:00Z", false, 0},
        {"2027-01-01T00:00:00+00:00", false, 0},
        {"2027-1-01T00:00:00Z", false, 0},
        {"+027-01-01T00:00:00Z", false, 0},
        {"", false, 0},
    };
    for (const Row& row : rows) {
        // Starts at a value no row expects, so that the 0 of the first row has to be written by
        // the parser.
        int64_t seconds = -1;
        EXPECT_EQ(update_signature::ParseUtcTime(row.text, &seconds), row.accepted) << row.text;
        if (!row.accepted)
            continue;
        EXPECT_EQ(seconds, row.seconds) << row.text;
        // Writing the seconds back must give the very text that was read.
        EXPECT_EQ(update_signature::FormatUtcTime(row.seconds), row.text);
    }
}

TEST(Sha256, KnownDigestsAlsoWhenFedInPieces) {
    update_signature::Sha256 empty;
    EXPECT_EQ(empty.FinishHex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    update_signature::Sha256 pieces;
    // The 56 characters go in as eight pieces of 7. With its padding the text no longer fits one
    // 64-byte block, so the hash must carry state both between calls and between blocks.
    for (size_t at = 0; at < text.size(); at += 7)
        pieces.Add(text.data() + at, std::min<size_t>(7, text.size() - at));
    EXPECT_EQ(pieces.FinishHex(),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(UpdateSignature, FreshKeyPairsDifferAndSign) {
    PublicKey first = {};
    PublicKey second = {};
    SecretKey secret = {};
    ASSERT_TRUE(update_signature::MakeKeyPair(&first, &secret));
    Signature signature = {};
    ASSERT_TRUE(update_signature::Sign("list", secret, &signature));
    EXPECT_TRUE(update_signature::Verifies("list", signature, first));
    // Overwrites secret, so everything signed with the first pair has to be checked before this
    // call.
    ASSERT_TRUE(update_signature::MakeKeyPair(&second, &secret));
    EXPECT_NE(first, second);
}

} // namespace
