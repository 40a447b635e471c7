// The publisher's signing key and the signature files of a site.
#include "tools/publish/signing.h"

#include "tools/publish/site.h"
#include "tools/publish/xml_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace publish {

// Writes only the seed to privateFile, since LoadSigningKey can derive the whole key pair from it
// again. The public key goes back to the caller as text and is set only once the file is complete;
// on false, *error holds the reason.
bool MakeKeyFile(const fs::path& privateFile, std::string* publicKeyText, std::string* error) {
    update_signature::PublicKey publicKey;
    update_signature::SecretKey secretKey;
    if (!update_signature::MakeKeyPair(&publicKey, &secretKey)) {
        *error = "libsodium cannot make a key pair";
        return false;
    }
    // The seed is the first half of libsodium's secret key.
    const std::string text = update_signature::ToHex(secretKey.data(), 32) + "\n";
    // Created new and private from the start: a key never lies readable by others, and an
    // existing key is never lost.
    const int fd = ::open(privateFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + PathText(privateFile) + ": " + std::strerror(errno);
        return false;
    }
    // A short write counts as a failure too: the text is 65 bytes, 64 digits and the line end, and
    // a file with fewer holds no usable seed.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Kept apart from the test of the write, so that the descriptor is closed even when the write
    // failed. close can also be the call that reports a write error.
    const bool closed = ::close(fd) == 0;
    // A partial file has to go: O_EXCL would make the next attempt at the same path fail on it.
    if (!written || !closed) {
        *error = "cannot write " + PathText(privateFile);
        ::unlink(privateFile.c_str());
        return false;
    }
    *publicKeyText = update_signature::ToHex(publicKey.data(), publicKey.size());
    return true;
}

// Rebuilds both halves of the key pair from the stored seed. The public half is returned as text
// so that the caller can show or compare it.
bool LoadSigningKey(const fs::path& privateFile, update_signature::SecretKey* secretKey,
                    std::string* publicKeyText, std::string* error) {
    std::string text;
    if (!ReadWholeFile(privateFile, &text, error))
        return false;
    // The seed has the public key's text form: 32 bytes as hexadecimal digits.
    update_signature::PublicKey seedBytes;
    if (!update_signature::ParsePublicKey(text, &seedBytes)) {
        *error = PathText(privateFile) + " is no private key (64 hexadecimal digits, as " +
                 "publish key writes)";
        return false;
    }
    std::array<uint8_t, 32> seed;
    // Despite the type of seedBytes, these bytes are the secret seed, so they must not reach a
    // message or a log.
    std::memcpy(seed.data(), seedBytes.data(), seed.size());
    update_signature::PublicKey publicKey;
    if (!update_signature::KeyPairFromSeed(seed, &publicKey, secretKey)) {
        *error = "libsodium cannot use the key in " + PathText(privateFile);
        return false;
    }
    *publicKeyText = update_signature::ToHex(publicKey.data(), publicKey.size());
    return true;
}

// The days are widened before the multiplication: as a 32-bit int, the product would overflow from
// 24856 days on. 30 days add 2592000 seconds. Zero or negative days are not refused here and give
// a time that is not in the future.
std::string ExpiryFromNow(int days) {
    return update_signature::FormatUtcTime(static_cast<int64_t>(std::time(nullptr)) +
                                           static_cast<int64_t>(days) * 86400);
}

// Appends the suffix to the full name instead of replacing the extension, so files that differ
// only in their extension keep separate signature files.
fs::path SignatureFileOf(const fs::path& file) {
    fs::path signature = file;
    signature += update_signature::kSignatureSuffix;
    return signature;
}

namespace {

// The signature line of bytes, line end included.
bool SignatureLine(const fs::path& file, const std::string& bytes,
                   const update_signature::SecretKey& secretKey, std::string* line,
                   std::string* error) {
    update_signature::Signature signature;
    // Signs the bytes passed in, not what is on disk; file serves only the message. ReplaceSigned
    // relies on this to sign content before writing it.
    if (!update_signature::Sign(bytes, secretKey, &signature)) {
        *error = "libsodium cannot sign " + PathText(file);
        return false;
    }
    *line = update_signature::ToHex(signature.data(), signature.size()) + "\n";
    return true;
}

} // namespace

bool SignFile(const fs::path& file, const update_signature::SecretKey& secretKey,
              std::string* error) {
    std::string bytes;
    std::string line;
    return ReadWholeFile(file, &bytes, error) &&
           SignatureLine(file, bytes, secretKey, &line, error) &&
           WriteWholeFile(SignatureFileOf(file), line, error);
}

// Signs bytes again and compares the text, which relies on equal bytes and an equal key giving an
// equal signature. A file with several lines, as ReplaceSigned writes in between, does not count
// as current, nor does one that cannot be read.
bool SignatureFileIsCurrent(const fs::path& file, const std::string& bytes,
                            const update_signature::SecretKey& secretKey) {
    std::string line;
    std::string existing;
    std::string ignored;
    std::error_code code;
    return fs::exists(SignatureFileOf(file), code) &&
           ReadWholeFile(SignatureFileOf(file), &existing, &ignored) &&
           SignatureLine(file, bytes, secretKey, &line, &ignored) && existing == line;
}

// With an existing file, the order is: signatures for new and old bytes, then the new bytes, then
// the new signature alone. A reader who meets the old bytes beside the interim file finds their
// signature on its second line, and the new bytes match the first.
bool ReplaceSigned(const fs::path& file, const std::string& bytes,
                   const update_signature::SecretKey& secretKey, std::string* error) {
    std::string line;
    // Done before anything is written, so a failure to sign leaves the served pair untouched.
    if (!SignatureLine(file, bytes, secretKey, &line, error))
        return false;
    std::error_code code;
    if (fs::exists(file, code)) {
        // The old bytes keep a signature by this key, and the one they had (another key's, while
        // a key changes), so that every player goes on verifying them until the rename.
        std::string old;
        std::string oldLine;
        if (!ReadWholeFile(file, &old, error) ||
            !SignatureLine(file, old, secretKey, &oldLine, error))
            return false;
        std::string lines = line + oldLine;
        std::string existing;
        std::vector<update_signature::Signature> kept;
        std::string unused;
        // A missing or malformed signature file is no error here; its line is just left out. The
        // interim file thus has two or three lines, within the four that a signature file may
        // hold.
        if (fs::exists(SignatureFileOf(file), code) &&
            ReadWholeFile(SignatureFileOf(file), &existing, &unused) &&
            update_signature::ParseSignatureFile(existing, &kept))
            lines += update_signature::ToHex(kept.front().data(), kept.front().size()) + "\n";
        if (!WriteWholeFile(SignatureFileOf(file), lines, error))
            return false;
    }
    // The bytes go first: cutting the signature file down to the new line earlier would leave the
    // old bytes without a matching signature.
    return WriteWholeFile(file, bytes, error) &&
           WriteWholeFile(SignatureFileOf(file), line, error);
}

// The root's name decides the route. A package list is signed byte for byte and days is not used;
// a file with another root is treated as the manifest, updated and written anew.
bool SignSiteFile(const fs::path& file, const update_signature::SecretKey& secretKey, int days,
                  std::string* error) {
    std::string bytes;
    XmlNode root;
    if (!ReadWholeFile(file, &bytes, error))
        return false;
    if (!ParseXml(bytes, &root, error)) {
        *error = PathText(file) + " does not parse: " + *error;
        return false;
    }
    if (root.name != "list") {
        const std::string expires = ExpiryFromNow(days);
        bool found = false;
        // An existing expiry is changed in place, so signing again neither adds a second attribute
        // nor moves the first.
        for (auto& [name, value] : root.attributes) {
            if (name == update_signature::kExpiresAttribute) {
                value = expires;
                found = true;
            }
        }
        if (!found)
            root.attributes.emplace_back(update_signature::kExpiresAttribute, expires);
        // Lists changed by hand get the names of their new digests and their new pins with the
        // manifest's new signature.
        const std::string* site = root.Attribute(kSiteAttribute);
        if (site == nullptr) {
            *error = PathText(file) + " records no site address (\"" + kSiteAttribute +
                     "\" attribute), so the lists it names cannot be pinned";
            return false;
        }
        const SiteAddresses addresses{file.parent_path(), FolderAddress(*site)};
        // Names come before pins, as both work on the same tree and the pins belong to the lists
        // it finally names. Both must finish before the text is written out, because the signature
        // covers the result.
        if (!NameEditedListsByDigest(&root, addresses, error) ||
            !PinLists(&root, addresses, error)) {
            *error = PathText(file) + ": " + *error;
            return false;
        }
        XmlWriter writer;
        writer.Node(root);
        return ReplaceSigned(file, writer.text(), secretKey, error);
    }
    // The list's own bytes stay as they are, so a digest taken of them earlier still holds.
    return SignFile(file, secretKey, error);
}

bool SignatureVerifies(const fs::path& file, const std::string& bytes,
                       const update_signature::PublicKey& key, std::string* problem) {
    const fs::path signatureFile = SignatureFileOf(file);
    std::string text;
    std::error_code code;
    // Tested apart from reading, so that an absent signature gets its own message.
    if (!fs::exists(signatureFile, code)) {
        *problem = PathText(file) + " has no signature " + PathText(signatureFile);
        return false;
    }
    if (!ReadWholeFile(signatureFile, &text, problem))
        return false;
    std::vector<update_signature::Signature> signatures;
    if (!update_signature::ParseSignatureFile(text, &signatures)) {
        *problem = PathText(signatureFile) +
                   " is no signature (a line of 128 hexadecimal digits, or up to four such lines)";
        return false;
    }
    // One matching signature is enough, which lets the interim file of ReplaceSigned pass with
    // either the old or the new bytes.
    if (!update_signature::VerifiesAny(bytes, signatures, key)) {
        *problem = "the signature " + PathText(signatureFile) + " does not verify " +
                   PathText(file) + " with the update key";
        return false;
    }
    return true;
}

} // namespace publish
