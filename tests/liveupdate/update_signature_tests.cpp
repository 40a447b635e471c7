// The text forms of the update key and of signature files, and the check of served bytes.
#include <gtest/gtest.h>

#include "liveupdate/update_signature.h"

#include <array>
#include <string>

namespace {

using update_signature::PublicKey;
using update_signature::SecretKey;
using update_signature::Signature;

// Checks that hex text is turned into keys and signatures strictly, and that a signature stands
// only for the exact bytes and the key it was made with. The key text runs through a table of
// accepted and refused spellings, many of them built from this one constant. The signing tests
// make a key pair first, sign a short text with it, and then verify it, in one test also against
// variants with one thing changed.
const std::string kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct TextCase {
    const char* name;
    std::string text;
    bool accepted;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class PublicKeyText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PublicKeyText, IsReadExactlyWhenItIs64HexDigitsBetweenBlanks) {
    const TextCase& c = GetParam();
    PublicKey key = {};
    EXPECT_EQ(update_signature::ParsePublicKey(c.text, &key), c.accepted);
    if (c.accepted) {
        // Byte 0 is zero from the initialisation anyway, so the other three checks carry the
        // proof: digits 2 and 3 give 0x11, digits 30 and 31 give 0xff in byte 15, and the last
        // pair gives byte 31.
        EXPECT_EQ(key[0], 0x00);
        EXPECT_EQ(key[1], 0x11);
        EXPECT_EQ(key[15], 0xff);
        EXPECT_EQ(key[31], 0xff);
    }
}

// notHex and blankInside replace a character, so their length stays 64 and only the content can be
// the reason for refusal. GoogleTest takes only unique names of letters, digits and underscores,
// which the case names must keep to.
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

struct Keys {
    PublicKey publicKey = {};
    SecretKey secretKey = {};
    explicit Keys(uint8_t seedByte) {
        std::array<uint8_t, 32> seed;
        seed.fill(seedByte);
        // ASSERT_TRUE cannot be used here, because it returns from the function and a constructor
        // does not allow that.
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
    // 64 signature bytes give 128 hex digits, and the line feed makes 129.
    EXPECT_EQ(file.size(), 129u);
    Signature read = {};
    ASSERT_TRUE(update_signature::ParseSignature(file, &read));
    EXPECT_EQ(read, signature);
    // Two digits are one whole byte, so the count stays even and the text is refused for its
    // length.
    EXPECT_FALSE(update_signature::ParseSignature(file.substr(2), &read));

    EXPECT_TRUE(update_signature::Verifies(manifest, signature, publisher.publicKey));
    EXPECT_FALSE(update_signature::Verifies(manifest, signature, other.publicKey));
    std::string changed = manifest;
    changed[changed.size() / 2] ^= 1;
    EXPECT_FALSE(update_signature::Verifies(changed, signature, publisher.publicKey));
    EXPECT_FALSE(update_signature::Verifies(manifest + "\n", signature, publisher.publicKey));
    Signature damaged = signature;
    damaged[10] ^= 0x80;
    EXPECT_FALSE(update_signature::Verifies(manifest, damaged, publisher.publicKey));
}

TEST(UpdateSignature, FreshKeyPairsDifferAndSign) {
    PublicKey first = {};
    PublicKey second = {};
    SecretKey secret = {};
    ASSERT_TRUE(update_signature::MakeKeyPair(&first, &secret));
    Signature signature = {};
    ASSERT_TRUE(update_signature::Sign("list", secret, &signature));
    // This has to come before the next MakeKeyPair call, which overwrites secret with the second
    // pair's key.
    EXPECT_TRUE(update_signature::Verifies("list", signature, first));
    ASSERT_TRUE(update_signature::MakeKeyPair(&second, &secret));
    EXPECT_NE(first, second);
}

} // namespace
