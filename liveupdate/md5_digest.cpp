// MD5 digests through Windows CNG (bcrypt), fed piece by piece as a download arrives.
#include "liveupdate/md5_digest.h"

#include <windows.h>

#include <bcrypt.h>

namespace {

// Wraps one CNG provider and at most one running hash to turn a stream of bytes into MD5 text. A
// caller runs Restart, then Add for each piece, then FinishHex; the provider opened by the
// constructor serves every restart. Add reports nothing itself: it records an error in failed_,
// which FinishHex turns into an empty string.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

} // namespace

Md5Digest::Md5Digest() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
        algorithm_ = algorithm;
}

Md5Digest::~Md5Digest() {
    // The hash is destroyed before the provider it was created from.
    Close();
    if (algorithm_ != nullptr)
        BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
}

void Md5Digest::Close() {
    if (hash_ != nullptr)
        BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
    hash_ = nullptr;
}

bool Md5Digest::Restart() {
    Close();
    // Set before anything can fail, so an early return leaves an object that ignores Add and
    // yields an empty digest.
    failed_ = true;
    if (algorithm_ == nullptr)
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // With no hash-object buffer CNG allocates the object itself.
    if (!Succeeded(BCryptCreateHash(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), &hash, nullptr, 0,
                                    nullptr, 0, 0)))
        return false;
    hash_ = hash;
    failed_ = false;
    return true;
}

void Md5Digest::Add(const void* data, size_t size) {
    if (failed_ || hash_ == nullptr)
        return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // CNG takes a 32-bit length, so larger input is split: 0x90000000 bytes go in as
        // 0x40000000, 0x40000000 and 0x10000000.
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!Succeeded(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_),
                                      const_cast<PUCHAR>(bytes), piece, 0))) {
            failed_ = true;
            return;
        }
        bytes += piece;
        size -= piece;
    }
}

std::string Md5Digest::FinishHex() {
    if (failed_ || hash_ == nullptr)
        return {};
    unsigned char digest[16];
    const bool ok = Succeeded(
        BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest, sizeof digest, 0));
    Close();
    failed_ = true; // a finished digest takes no more data until Restart
    if (!ok)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (unsigned char byte : digest) {
        // High half first: byte 0x3f gives '3', then 'f'.
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 15]);
    }
    return hex;
}
