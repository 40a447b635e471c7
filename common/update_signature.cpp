// Signed update sites: key and signature text forms, and the Ed25519 check through libsodium.
#include "common/update_signature.h"

#include "common/hex_digit.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace update_signature {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Exactly size bytes as 2 * size hexadecimal digits between optional blanks.
bool ParseHex(const std::string& text, uint8_t* bytes, size_t size) {
    // Only the ends are trimmed. A blank between digits stays in the count and fails as a digit
    // below.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    // This check also keeps every index below inside the text: a 32-byte key needs exactly 64
    // characters here, a 64-byte signature 128.
    if (end - begin != 2 * size)
        return false;
    for (size_t i = 0; i < size; ++i) {
        const int high = HexDigitValue(text[begin + 2 * i]);
        const int low = HexDigitValue(text[begin + 2 * i + 1]);
        // Bytes before a bad digit are already written, so the output counts only when the result
        // is true.
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

} // namespace

// libsodium gets bare pointers from these arrays and assumes its own lengths, so a size mismatch
// must stop the build rather than overrun an array.
static_assert(sizeof(PublicKey) == crypto_sign_PUBLICKEYBYTES);
static_assert(sizeof(SecretKey) == crypto_sign_SECRETKEYBYTES);
static_assert(sizeof(Signature) == crypto_sign_BYTES);
static_assert(32 == crypto_sign_SEEDBYTES);

// The functions here that sign, verify or make keys call this themselves, so their callers need no
// set-up step.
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

bool ParseSignatureFile(const std::string& text, std::vector<Signature>* signatures) {
    // Results of an earlier call are dropped at once. After a failure the vector may still hold
    // the lines parsed before the bad one.
    signatures->clear();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        // For a last line without a newline this becomes size + 1, which ends the loop as well.
        at = end + 1;
        bool blank = true;
        for (const char c : line)
            blank = blank && IsBlank(c);
        // With CRLF line ends an empty line is just "\r", which counts as blank; ParseHex trims
        // the "\r" of the other lines.
        if (blank)
            continue;
        Signature signature;
        // The count is tested first, so one non-blank line too many refuses the whole file, even
        // if well formed.
        if (signatures->size() == kMaxSignaturesPerFile || !ParseSignature(line, &signature))
            return false;
        signatures->push_back(signature);
    }
    return !signatures->empty();
}

bool VerifiesAny(const std::string& bytes, const std::vector<Signature>& signatures,
                 const PublicKey& key) {
    // An empty list verifies nothing.
    for (const Signature& signature : signatures) {
        if (Verifies(bytes, signature, key))
            return true;
    }
    return false;
}

bool ParseDecimal64(const std::string& text, uint64_t* value) {
    // 2^64-1 has 20 digits. Leading zeros count towards the length too.
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. After
        // 1844674407370955161 a digit 5 passes (the limit is that same number), while a 6 lowers
        // the limit to 1844674407370955160 and is refused.
        if (number > (UINT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

bool IsSha256Hex(const std::string& text) {
    // Unlike ParseHex, this allows no surrounding blanks.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string ToHex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

bool Verifies(const std::string& bytes, const Signature& signature, const PublicKey& key) {
    if (!Start())
        return false;
    // The length is passed explicitly, so zero bytes inside the document are covered by the
    // signature too.
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), key.data()) == 0;
}

bool MakeKeyPair(PublicKey* publicKey, SecretKey* secretKey) {
    return Start() && crypto_sign_keypair(publicKey->data(), secretKey->data()) == 0;
}

bool KeyPairFromSeed(const std::array<uint8_t, 32>& seed, PublicKey* publicKey,
                     SecretKey* secretKey) {
    // The same seed gives the same pair each time, so storing the seed is enough.
    return Start() &&
           crypto_sign_seed_keypair(publicKey->data(), secretKey->data(), seed.data()) == 0;
}

namespace {

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2;
    const int64_t era = year / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61 and
    // so on.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. 1970-01-01 gives era 4 and dayOfEra 135080, so 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Digits at text[begin, begin + count) as a number; false when any is not a digit.
bool ReadDigits(const std::string& text, size_t begin, size_t count, unsigned* value) {
    *value = 0;
    // The caller must have checked the text's length; ParseUtcTime does so first.
    for (size_t i = begin; i < begin + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        *value = *value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

} // namespace

bool ParseUtcTime(const std::string& text, int64_t* secondsSinceEpoch) {
    // 0123456789012345678 9
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return false;
    unsigned year, month, day, hour, minute, second;
    if (!ReadDigits(text, 0, 4, &year) || !ReadDigits(text, 5, 2, &month) ||
        !ReadDigits(text, 8, 2, &day) || !ReadDigits(text, 11, 2, &hour) ||
        !ReadDigits(text, 14, 2, &minute) || !ReadDigits(text, 17, 2, &second))
        return false;
    static const unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be in range before it indexes kMonthDays. A leap second (":60") is refused.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    const unsigned monthDays = kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > monthDays)
        return false;
    *secondsSinceEpoch = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                         second;
    return true;
}

std::string FormatUtcTime(int64_t secondsSinceEpoch) {
    // civil_from_days, the inverse of DaysFromCivil.
    const int64_t days = secondsSinceEpoch / 86400;
    // Division and remainder round towards zero, so the input must not be negative: -1 would give
    // day 0 and second -1.
    const int64_t secondOfDay = secondsSinceEpoch % 86400;
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days before dividing by 365. On an era's last day, 146096,
    // they give 146096 - 100 + 4 - 1 = 145999, hence year 399; without the last term it would be
    // 400.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March again: dayOfYear 306 gives mp 10 and day 1, which is 1 January, and
    // the year below then gets its 1 back.
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
    char text[32];
    snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(year), month,
             day, static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
             static_cast<int>(secondOfDay % 60));
    return text;
}

Sha256::Sha256() {
    (void)Start(); // hashing works without it; it picks the fastest code where there is a choice
    crypto_hash_sha256_init(&state_);
}

// How the data is split does not matter: "ab" then "c" gives the digest of "abc".
void Sha256::Add(const void* data, size_t size) {
    crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), size);
}

std::string Sha256::FinishHex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    // This ends the hash state, so an object yields one digest: call neither Add nor FinishHex
    // afterwards.
    crypto_hash_sha256_final(&state_, digest);
    return ToHex(digest, sizeof digest);
}

bool Sign(const std::string& bytes, const SecretKey& secretKey, Signature* signature) {
    // The null pointer skips the length output, since an Ed25519 signature always has 64 bytes.
    return Start() && crypto_sign_detached(signature->data(), nullptr,
                                           reinterpret_cast<const unsigned char*>(bytes.data()),
                                           bytes.size(), secretKey.data()) == 0;
}

} // namespace update_signature
