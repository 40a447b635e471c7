// MD5 digests through Windows CNG (bcrypt), fed piece by piece as a download arrives.
#pragma once

#include <cstddef>
#include <string>

// Not thread-safe; one digest at a time per object.
class Md5Digest {
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    // Starts a new digest, dropping any data fed so far. False when CNG cannot hash.
    [[nodiscard]] bool Restart();
    // Adds data to the digest.
    void Add(const void* data, size_t size);
    // The digest of everything added since Restart as 32 lowercase hexadecimal digits, or an
    // empty string when hashing failed at any point.
    [[nodiscard]] std::string FinishHex();

private:
    void Close();

    void* algorithm_ = nullptr; // BCRYPT_ALG_HANDLE
    void* hash_ = nullptr;      // BCRYPT_HASH_HANDLE
    bool failed_ = false;
};
