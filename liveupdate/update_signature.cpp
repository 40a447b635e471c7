// Signed update sites: key and signature text forms, and the Ed25519 check through libsodium.
#include "liveupdate/update_signature.h"

#include "common/hex_digit.h"

#include <sodium.h>

#include <cstring>

namespace update_signature {

namespace {

// Converts keys and signatures between raw bytes and hexadecimal text, and wraps libsodium's
// signing calls. Parsed text fills fixed-size arrays, whose own size sets how many digits are
// accepted, and those arrays then go to the signing or checking calls. Each of these calls goes
// through Start first, so callers need no separate setup step. Failures come back as a plain
// false, without a reason.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Exactly size bytes as 2 * size hexadecimal digits between optional blanks.
bool ParseHex(const std::string& text, uint8_t* bytes, size_t size) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    // Only outer blanks were trimmed, so a 32-byte key needs exactly 64 characters here; this also
    // keeps the loop's indexes inside the text.
    if (end - begin != 2 * size)
        return false;
    for (size_t i = 0; i < size; ++i) {
        const int high = HexDigitValue(text[begin + 2 * i]);
        const int low = HexDigitValue(text[begin + 2 * i + 1]);
        // Pairs before the bad one are already stored, so the output is meaningful only when the
        // result is true.
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

} // namespace

// libsodium receives bare pointers without lengths, so an array of another size must stop the
// build rather than be overrun.
static_assert(sizeof(PublicKey) == crypto_sign_PUBLICKEYBYTES);
static_assert(sizeof(SecretKey) == crypto_sign_SECRETKEYBYTES);
static_assert(sizeof(Signature) == crypto_sign_BYTES);
static_assert(32 == crypto_sign_SEEDBYTES);

bool Start() {
    // 0 started now, 1 already started, -1 unusable; sodium_init may be called from any thread.
    return sodium_init() >= 0;
}

bool ParsePublicKey(const std::string& text, PublicKey* key) {
    return ParseHex(text, key->data(), key->size());
}

bool ParseSignature(const std::string& text, Signature* signature) {
    return ParseHex(text, signature->data(), signature->size());
}

std::string ToHex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        // High half first, as ParseHex reads it: 0x3f becomes "3f".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

bool Verifies(const std::string& bytes, const Signature& signature, const PublicKey& key) {
    // A failed start gives the same false as a signature that does not match.
    if (!Start())
        return false;
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), key.data()) == 0;
}

bool MakeKeyPair(PublicKey* publicKey, SecretKey* secretKey) {
    return Start() && crypto_sign_keypair(publicKey->data(), secretKey->data()) == 0;
}

// The same seed gives the same pair each time, so the seed must be kept as secret as the secret
// key.
bool KeyPairFromSeed(const std::array<uint8_t, 32>& seed, PublicKey* publicKey,
                     SecretKey* secretKey) {
    return Start() &&
           crypto_sign_seed_keypair(publicKey->data(), secretKey->data(), seed.data()) == 0;
}

bool Sign(const std::string& bytes, const SecretKey& secretKey, Signature* signature) {
    // The null argument declines the signature's length, which is fixed for detached signatures.
    return Start() && crypto_sign_detached(signature->data(), nullptr,
                                           reinterpret_cast<const unsigned char*>(bytes.data()),
                                           bytes.size(), secretKey.data()) == 0;
}

} // namespace update_signature
