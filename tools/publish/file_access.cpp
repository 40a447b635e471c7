// Files on the publisher's machine.
#include "tools/publish/file_access.h"

#include "common/update_signature.h"
#include "tools/publish/progress.h"

#include <nettle/md5.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace publish {
namespace {

// One mebibyte per read. Digests and comparisons hold no more than this much of each file at a
// time, so their memory use does not grow with the file.
constexpr size_t kChunk = 1u << 20;

// Drops the result of fclose, which is fine after reading. A writer must see that result, since
// buffered bytes can still fail at the close, so WriteWholeFile releases the pointer and closes by
// hand.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<FILE, FileCloser>;

// Takes its reason from errno, so it must run before any cleanup call that could change errno. It
// returns false so that a caller can report and leave in one statement.
bool Failed(const fs::path& path, const char* what, std::string* error) {
    *error = std::string("cannot ") + what + " " + PathText(path) + ": " + std::strerror(errno);
    return false;
}

// For std::filesystem calls, which hand their reason back in an error_code and not through errno.
bool Failed(const fs::path& path, const char* what, const std::error_code& code,
            std::string* error) {
    *error = std::string("cannot ") + what + " " + PathText(path) + ": " + code.message();
    return false;
}

std::string Hex(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        // The high half of the byte comes first: 0x3f gives "3f", and 0x05 keeps its leading zero
        // as "05".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

} // namespace

std::string PathText(const fs::path& path) {
    return "'" + path.string() + "'";
}

bool ReadWholeFile(const fs::path& path, std::string* bytes, std::string* error) {
    FilePointer file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return Failed(path, "read", error);
    // Cleared only once the file is open, so a file that cannot be opened leaves the caller's
    // string as it was. A read error further on leaves the part read so far.
    bytes->clear();
    std::vector<char> buffer(kChunk);
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        bytes->append(buffer.data(), n);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells a complete
    // read from a broken one.
    if (std::ferror(file.get()))
        return Failed(path, "read", error);
    return true;
}

fs::path TemporaryBeside(const fs::path& path) {
    // Shared by all threads of the process and counted up atomically, so no two calls get the same
    // number. For process 4021 the first name beside list.xml is list.xml.partial-4021-0, the next
    // one asked for ends in -1.
    static std::atomic<unsigned> next{0};
    fs::path temporary = path;
    temporary += ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
    return temporary;
}

bool FlushToDisk(const fs::path& path, std::string* error) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return Failed(path, "flush", error);
    const bool flushed = ::fsync(descriptor) == 0;
    // close may overwrite errno, and Failed below needs the reason fsync gave.
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
    return flushed || Failed(path, "flush", error);
}

bool WriteWholeFile(const fs::path& path, std::string_view bytes, std::string* error) {
    const fs::path temporary = TemporaryBeside(path);
    {
        // The inner scope ends the file's use before the rename below, so the new name only ever
        // appears on a closed file.
        FilePointer file(std::fopen(temporary.c_str(), "wb"));
        if (!file)
            return Failed(temporary, "write", error);
        // The order matters: fflush moves the stdio buffer to the kernel, and only then can fsync
        // bring those bytes to disk. An empty input writes 0 of 0 bytes and passes, leaving an
        // empty file.
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
            std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
            // The message is made first, because closing and removing the file can change errno.
            Failed(temporary, "write", error);
            file.reset();
            std::remove(temporary.c_str());
            return false;
        }
        // release gives up ownership before the close, so FileCloser does not close the same file
        // a second time.
        if (std::fclose(file.release()) != 0) {
            Failed(temporary, "write", error);
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code code;
    // The temporary file lies in the same directory, so this is a rename within one file system
    // and replaces the old file in a single step.
    fs::rename(temporary, path, code);
    if (code) {
        std::remove(temporary.c_str());
        return Failed(path, "write", code, error);
    }
    return true;
}

SiteLock::~SiteLock() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    std::error_code code;
    // created_ is set only when Take made the directory, so a site that existed before stays even
    // if it is empty.
    if (!created_.empty() && fs::is_empty(created_, code))
        fs::remove(created_, code);
}

bool SiteLock::Take(const fs::path& site, std::string* error) {
    std::error_code code;
    // create_directories returns false without an error when the directory is already there, so
    // the return value only tells who created it; failure is read from code.
    if (fs::create_directories(site, code))
        created_ = site;
    if (code)
        return Failed(site, "create", code, error);
    // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited one would
    // keep the lock held after this run ended.
    descriptor_ = ::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0)
        return Failed(site, "open", error);
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
    // run.
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno == EWOULDBLOCK)
        *error = "another publish run is writing the site " + PathText(site) +
                 ": try again once it has finished";
    else
        Failed(site, "lock", error);
    ::close(descriptor_);
    // Back to "holds nothing", so the destructor does not close this number again, which by then
    // could belong to another file.
    descriptor_ = -1;
    return false;
}

bool Md5OfFile(const fs::path& path, std::string* hex, std::string* error, Progress* progress,
               std::string* sha256Hex) {
    FilePointer file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return Failed(path, "read", error);
    md5_ctx context;
    md5_init(&context);
    update_signature::Sha256 sha256;
    std::vector<uint8_t> buffer(kChunk);
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        md5_update(&context, n, buffer.data());
        // Both digests are fed from the same buffer, so asking for SHA-256 costs no second read of
        // the file.
        if (sha256Hex != nullptr)
            sha256.Add(buffer.data(), n);
        if (progress != nullptr)
            progress->Advance(n);
    }
    // Checked before the digests are finished: a read that broke off would otherwise yield a
    // valid-looking digest of only part of the file.
    if (std::ferror(file.get()))
        return Failed(path, "read", error);
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    *hex = Hex(digest, sizeof digest);
    if (sha256Hex != nullptr)
        *sha256Hex = sha256.FinishHex();
    return true;
}

std::string Md5OfBytes(std::string_view bytes) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    return Hex(digest, sizeof digest);
}

bool SameContents(const fs::path& a, const fs::path& b, bool* same, std::string* error,
                  Progress* progress) {
    std::error_code code;
    const auto sizeA = fs::file_size(a, code);
    if (code)
        return Failed(a, "read", code, error);
    const auto sizeB = fs::file_size(b, code);
    if (code)
        return Failed(b, "read", code, error);
    // Files of different size are settled without reading them, and progress does not advance for
    // them.
    if (sizeA != sizeB) {
        *same = false;
        return true;
    }
    FilePointer fileA(std::fopen(a.c_str(), "rb"));
    if (!fileA)
        return Failed(a, "read", error);
    FilePointer fileB(std::fopen(b.c_str(), "rb"));
    if (!fileB)
        return Failed(b, "read", error);
    std::vector<char> bufferA(kChunk);
    std::vector<char> bufferB(kChunk);
    for (;;) {
        const size_t n = std::fread(bufferA.data(), 1, bufferA.size(), fileA.get());
        const size_t m = std::fread(bufferB.data(), 1, bufferB.size(), fileB.get());
        if (std::ferror(fileA.get()))
            return Failed(a, "read", error);
        if (std::ferror(fileB.get()))
            return Failed(b, "read", error);
        // The counts can differ if a file changes after its size was taken. They are compared
        // first, so memcmp only looks at n bytes that both buffers really hold.
        if (n != m || std::memcmp(bufferA.data(), bufferB.data(), n) != 0) {
            *same = false;
            return true;
        }
        // Counts each compared pair of chunks once: two equal files of 3 MiB advance progress by 3
        // MiB, not 6.
        if (progress != nullptr)
            progress->Advance(n);
        // Both reads returned 0 without an error, so both files ended with no difference found.
        // Two empty files get here on the first pass.
        if (n == 0) {
            *same = true;
            return true;
        }
    }
}

bool CopyFileOver(const fs::path& source, const fs::path& target, std::string* error) {
    std::error_code code;
    // A hard link or read-only file at target is replaced, not written through.
    fs::remove(target, code);
    // The outcome of the removal does not count; the copy below decides whether the call succeeds.
    code.clear();
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, code);
    if (code)
        return Failed(target, "copy to", code, error);
    return true;
}

bool LinkOrCopy(const fs::path& source, const fs::path& target, std::string* error) {
    std::error_code code;
    // Fails when target already exists, so an existing file is replaced by a copy and not by a
    // link.
    fs::create_hard_link(source, target, code);
    if (!code)
        return true;
    return CopyFileOver(source, target, error);
}

bool AddName(const fs::path& source, const fs::path& target, std::string* error) {
    std::error_code code;
    fs::create_hard_link(source, target, code);
    if (!code)
        return true;
    const fs::path temporary = TemporaryBeside(target);
    // Takes the result of the cleanup, so that code still holds the error to be reported.
    std::error_code ignored;
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, code);
    if (code) {
        fs::remove(temporary, ignored);
        return Failed(target, "copy to", code, error);
    }
    // Flushed before the rename, so the final name never stands for contents that have not reached
    // the disk.
    if (!FlushToDisk(temporary, error)) {
        fs::remove(temporary, ignored);
        return false;
    }
    fs::rename(temporary, target, code);
    if (code) {
        fs::remove(temporary, ignored);
        return Failed(target, "write", code, error);
    }
    return true;
}

bool MakePrivate(const fs::path& path, std::string* error) {
    std::error_code code;
    const auto links = fs::hard_link_count(path, code);
    if (code)
        return Failed(path, "read", code, error);
    // A count of 1 means path is the only name of its data, and writing into it touches nothing
    // else.
    if (links <= 1)
        return true;
    fs::path copy = path;
    copy += ".private";
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, code);
    if (code)
        return Failed(copy, "write", code, error);
    // The rename points path at the fresh copy, while the other names keep the old data. Until
    // then path still has its full contents.
    fs::rename(copy, path, code);
    if (code)
        return Failed(path, "write", code, error);
    return true;
}

bool ReadAt(const fs::path& path, uint64_t position, size_t length, std::string* bytes,
            std::string* error) {
    FilePointer file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return Failed(path, "read", error);
    // Seeking past the end of a file succeeds; it is the short read below that reveals it.
    if (fseeko(file.get(), static_cast<off_t>(position), SEEK_SET) != 0)
        return Failed(path, "read", error);
    bytes->resize(length);
    // With length 0 nothing is read, and the call succeeds with empty bytes wherever position
    // lies.
    if (length > 0 && std::fread(&(*bytes)[0], 1, length, file.get()) != length) {
        *error = "cannot read " + PathText(path) + ": it ends early";
        return false;
    }
    return true;
}

} // namespace publish
