// The publisher's signing key: key pairs, the private key file, and the signature files
// ("NAME.sig") beside the manifest and package lists that launchers with an update key verify.
#pragma once

#include "common/update_signature.h"
#include "tools/publish/file_access.h"

#include <string>

namespace publish {

// Makes a fresh key pair, writes the private key to privateFile (64 hexadecimal digits of the
// seed and a line end, readable by its owner only; an existing file is never replaced) and gives
// the public key in the form qd.ini's UpdatePublicKey takes.
[[nodiscard]] bool MakeKeyFile(const fs::path& privateFile, std::string* publicKeyText,
                               std::string* error);

// Reads a private key file written by MakeKeyFile.
[[nodiscard]] bool LoadSigningKey(const fs::path& privateFile,
                                  update_signature::SecretKey* secretKey,
                                  std::string* publicKeyText, std::string* error);

// How long a signed manifest stays valid unless --valid-days says otherwise, and the most it may
// say; check warns when fewer than kExpiryWarningDays are left.
inline constexpr int kDefaultValidDays = 30;
inline constexpr int kMaxValidDays = 366;
inline constexpr int kExpiryWarningDays = 7;

// The expiry text (update_signature::kExpiresAttribute) of a manifest signed now for days days.
std::string ExpiryFromNow(int days);

// The signature file of a site file.
fs::path SignatureFileOf(const fs::path& file);

// Writes the signature file of file.
[[nodiscard]] bool SignFile(const fs::path& file, const update_signature::SecretKey& secretKey,
                            std::string* error);

// Whether the signature file of a file holding bytes is the one SignFile writes with secretKey
// (Ed25519 gives the same bytes the same signature every time).
bool SignatureFileIsCurrent(const fs::path& file, const std::string& bytes,
                            const update_signature::SecretKey& secretKey);

// Puts bytes in the place of file together with their signature, so that at every moment the
// file served, old or new, verifies with its signature file: first a signature file that vouches
// for the old bytes and the new, then the new bytes, then a signature file for them alone. Each
// step is one rename; a run stopped between them leaves a site that verifies.
[[nodiscard]] bool ReplaceSigned(const fs::path& file, const std::string& bytes,
                                 const update_signature::SecretKey& secretKey, std::string* error);

// Signs a manifest again for days more: its expiry is set to now + days (the rest of the document
// stays as it reads), and it takes its place with its signature (ReplaceSigned). A package list
// (root "list") is only signed.
[[nodiscard]] bool SignSiteFile(const fs::path& file, const update_signature::SecretKey& secretKey,
                                int days, std::string* error);

// Whether the signature file of a file holding bytes verifies with key; problem says why not.
[[nodiscard]] bool SignatureVerifies(const fs::path& file, const std::string& bytes,
                                     const update_signature::PublicKey& key,
                                     std::string* problem);

} // namespace publish
