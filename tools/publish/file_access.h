// Files on the publisher's machine: whole-file reads and writes, streamed MD5 digests and
// comparisons, copies and hard links. Every function reports a failure as a result with a message
// naming the file and the system's reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace publish {

namespace fs = std::filesystem;

class Progress;

// The path as UTF-8 text for messages.
std::string PathText(const fs::path& path);

[[nodiscard]] bool ReadWholeFile(const fs::path& path, std::string* bytes, std::string* error);

// Writes bytes to a file beside path, flushes it to disk and renames it over path, so that readers
// see the old file or the whole new one, and a file renamed in after it never reaches the disk
// before it.
[[nodiscard]] bool WriteWholeFile(const fs::path& path, std::string_view bytes, std::string* error);

// A name beside path for writing its next contents, of this process alone: two runs never write
// into each other's file.
fs::path TemporaryBeside(const fs::path& path);

// Flushes the written file at path to disk (its data before any later rename depends on it).
[[nodiscard]] bool FlushToDisk(const fs::path& path, std::string* error);

// The site's lock, held for a run that writes the site: a second run on the same site is refused
// while it is held, instead of writing the same files. The lock is on the site's directory, which
// is created when missing (and removed again by the destructor if the run left it empty); released
// by the destructor, or by the system when the process ends, however it ends.
class SiteLock {
public:
    SiteLock() = default;
    ~SiteLock();
    SiteLock(const SiteLock&) = delete;
    SiteLock& operator=(const SiteLock&) = delete;

    // False, with a message, when another run holds the lock or it cannot be taken.
    [[nodiscard]] bool Take(const fs::path& site, std::string* error);

private:
    int descriptor_ = -1;
    fs::path created_; // the site, when Take created it
};

// The MD5 digest of a file as 32 lowercase hexadecimal digits, and, when sha256Hex is given, its
// SHA-256 digest as 64 from the same read; progress (may be null) advances by the bytes read.
[[nodiscard]] bool Md5OfFile(const fs::path& path, std::string* hex, std::string* error,
                             Progress* progress = nullptr, std::string* sha256Hex = nullptr);
std::string Md5OfBytes(std::string_view bytes);

// Whether two files hold the same bytes.
[[nodiscard]] bool SameContents(const fs::path& a, const fs::path& b, bool* same,
                                std::string* error, Progress* progress = nullptr);

// Copies source over target (replacing a file there).
[[nodiscard]] bool CopyFileOver(const fs::path& source, const fs::path& target, std::string* error);

// Makes target a hard link to source where the file system allows it, else a copy.
[[nodiscard]] bool LinkOrCopy(const fs::path& source, const fs::path& target, std::string* error);

// Gives the file source the further name target, where nothing is yet: a hard link where the file
// system allows it, else a copy written beside target and renamed into place whole.
[[nodiscard]] bool AddName(const fs::path& source, const fs::path& target, std::string* error);

// Gives path a data block of its own when it shares one with other names (a hard link), so that
// writing into it leaves the other names alone.
[[nodiscard]] bool MakePrivate(const fs::path& path, std::string* error);

// Reads exactly length bytes at position; false at the end of the file or on an error.
[[nodiscard]] bool ReadAt(const fs::path& path, uint64_t position, size_t length,
                          std::string* bytes, std::string* error);

} // namespace publish
