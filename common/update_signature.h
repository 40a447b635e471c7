// Signed update sites: the text forms of the publisher's Ed25519 public key and of the detached
// signature beside each manifest and package list, and the check of served bytes against them.
// Standard C++ over libsodium, no system calls, so the publisher's tool (tools/publish) builds it
// natively and signs and checks exactly what the module verifies.
//
// The key is 64 hexadecimal digits (the 32 bytes of the public key); a signature file "NAME.sig"
// beside the file NAME holds one to kMaxSignaturesPerFile lines of 128 hexadecimal digits (the 64
// bytes of a detached signature over NAME's exact bytes as served), and NAME verifies when one of
// them does: while a publisher replaces NAME, the file vouches for the old and the new bytes, so
// a site is never refused between the two renames. Surrounding blanks and line ends are ignored,
// case too.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace update_signature {

using PublicKey = std::array<uint8_t, 32>;
using SecretKey = std::array<uint8_t, 64>; // libsodium's form: the seed, then the public key
using Signature = std::array<uint8_t, 64>;

// The suffix of the signature file beside a manifest or a package list.
inline constexpr char kSignatureSuffix[] = ".sig";

// The root attribute by which a publisher says that its manifests' Versions only grow: a
// launcher that checks signatures then refuses a manifest announcing a Version below the one it
// has installed (a replayed older manifest).
inline constexpr char kOrderedAttribute[] = "ordered";
inline constexpr char kOrderedValue[] = "1";

// The list root attribute naming the Version (or LVersion) of the step a package list belongs
// to: a launcher that checks signatures refuses a list whose value differs from its step's, a
// signed list of another step served in its place. Lists without it are taken as they are.
inline constexpr char kListVersionAttribute[] = "version";

// The manifest root attribute holding the moment a signed manifest stops being valid, in UTC as
// "YYYY-MM-DDTHH:MM:SSZ". The publisher writes it when it signs and re-signing moves it on; a
// launcher that checks signatures refuses a manifest without it or past it, so an old manifest
// cannot be played back for ever, nor a site held at an old release.
inline constexpr char kExpiresAttribute[] = "expires";
// How far the player's clock may run ahead before a manifest counts as expired: a player whose
// clock is a few hours off (a wrong time zone) still updates.
inline constexpr int64_t kExpiryToleranceSeconds = 24 * 60 * 60;

// The server list's root carries kExpiresAttribute too (same form, same tolerance), and this
// attribute: a decimal number from 0 to 2^64-1 that the publisher raises with every list it signs.
// A launcher with the update key refuses a signed list without both, an expired one, or one whose
// number is lower than that of the list it accepted last: otherwise an old signed list could be
// played back for ever and move the players' pick to retired hosts. The same number again is the
// same list fetched once more and is taken.
inline constexpr char kSequenceAttribute[] = "sequence";

// A number as the documents write it (a sequence, a byte count): one to twenty decimal digits
// whose value fits in 64 bits, nothing else (no sign, no blanks).
[[nodiscard]] bool ParseDecimal64(const std::string& text, uint64_t* value);

// The item attribute with the SHA-256 digest of the item's file (64 hexadecimal digits). MD5 alone
// does not bind a file to its signed document (colliding files can be made), so a launcher that
// checks signatures requires this one too; the MD5 digest ("hash") stays for the format's sake.
inline constexpr char kSha256Attribute[] = "sha256";

// The pin of a package list in the manifest: the "files" element that names the list also gives
// its exact size in bytes (kListSizeAttribute) and its SHA-256 digest (kSha256Attribute), so the
// signed manifest vouches for exactly one list. A launcher that checks signatures refuses a list
// without its pin, or whose bytes differ from it, before parsing it: another list of the same
// Version, signed with the same key (a list the publisher replaced, a whole-game list served for
// a step's), cannot stand in for it. Without a key a pin is checked when it is there.
//   <files url="lists/1.1.xml" size="2113" sha256="64 HEX DIGITS"/>
inline constexpr char kListSizeAttribute[] = "size";

// 64 hexadecimal digits, either case.
[[nodiscard]] bool IsSha256Hex(const std::string& text);

// The largest manifest or package list, and the largest signature file, taken from a server:
// everything beyond is refused before it is read whole.
inline constexpr uint64_t kMaxDocumentBytes = 4u << 20;
inline constexpr uint64_t kMaxSignatureFileBytes = 1024;

// "YYYY-MM-DDTHH:MM:SSZ" (a UTC time from 1970 to 9999) as seconds since 1970-01-01T00:00:00Z.
// False for any other text.
[[nodiscard]] bool ParseUtcTime(const std::string& text, int64_t* secondsSinceEpoch);
// The text form of ParseUtcTime; secondsSinceEpoch from 0 to the end of year 9999.
std::string FormatUtcTime(int64_t secondsSinceEpoch);

// SHA-256 of bytes fed in pieces (libsodium's), as 64 lowercase hexadecimal digits.
class Sha256 {
public:
    Sha256();
    void Add(const void* data, size_t size);
    std::string FinishHex();

private:
    crypto_hash_sha256_state state_;
};

// Starts libsodium once per process; false when it cannot run (then nothing verifies).
[[nodiscard]] bool Start();

// 64 hexadecimal digits, optionally surrounded by blanks. False for anything else.
[[nodiscard]] bool ParsePublicKey(const std::string& text, PublicKey* key);
// 128 hexadecimal digits, optionally surrounded by blanks.
[[nodiscard]] bool ParseSignature(const std::string& text, Signature* signature);

// The most signatures a signature file holds.
inline constexpr size_t kMaxSignaturesPerFile = 4;
// A signature file's whole content: one to kMaxSignaturesPerFile signatures, a line each (blank
// lines ignored). False for anything else.
[[nodiscard]] bool ParseSignatureFile(const std::string& text, std::vector<Signature>* signatures);

// Lowercase hexadecimal text of bytes.
std::string ToHex(const uint8_t* bytes, size_t size);

// True when signature is key's holder's signature over exactly bytes.
[[nodiscard]] bool Verifies(const std::string& bytes, const Signature& signature,
                            const PublicKey& key);
// True when one of signatures verifies bytes.
[[nodiscard]] bool VerifiesAny(const std::string& bytes, const std::vector<Signature>& signatures,
                               const PublicKey& key);

// A fresh key pair from the system's random source. False when libsodium cannot run.
[[nodiscard]] bool MakeKeyPair(PublicKey* publicKey, SecretKey* secretKey);
// The key pair of a 32-byte seed (the private key file holds the seed).
[[nodiscard]] bool KeyPairFromSeed(const std::array<uint8_t, 32>& seed, PublicKey* publicKey,
                                   SecretKey* secretKey);
// The detached signature of bytes.
[[nodiscard]] bool Sign(const std::string& bytes, const SecretKey& secretKey,
                        Signature* signature);

} // namespace update_signature
