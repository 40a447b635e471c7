// The step engine's file operations on Windows files.
#include "launcher/update/win_step_file_system.h"

#include "launcher/system/file_handle.h"

#include <limits>

using release_step::DirectoryEntry;
using release_step::FailureKind;
using release_step::PathKind;

bool WinStepFileSystem::Failed() {
    error_ = GetLastError();
    if (error_ == 0)
        error_ = ERROR_GEN_FAILURE;
    return false;
}

PathKind WinStepFileSystem::Look(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(FullPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::Missing;
    // A linked directory is never walked into: it is a name to remove, like a file.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return PathKind::Directory;
    return PathKind::File;
}

bool WinStepFileSystem::ReadOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(FullPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WinStepFileSystem::List(const std::wstring& directory, std::vector<DirectoryEntry>* entries) {
    entries->clear();
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((FullPath(directory) + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return Failed();
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const DWORD attributes = found.dwFileAttributes;
        entries->push_back({name, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0});
    } while (FindNextFileW(find, &found));
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        SetLastError(error);
        return Failed();
    }
    return true;
}

bool WinStepFileSystem::Read(const std::wstring& path, uint64_t limit, std::string* bytes) {
    FileHandle file(CreateFileW(FullPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid())
        return Failed();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size))
        return Failed();
    // Checked in 64 bits before it becomes a size_t.
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > limit ||
        static_cast<uint64_t>(size.QuadPart) > std::numeric_limits<size_t>::max() / 2) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return Failed();
    }
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes->size()) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1u << 20));
        DWORD read = 0;
        if (!ReadFile(file.get(), &(*bytes)[done], piece, &read, nullptr))
            return Failed();
        if (read == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return Failed();
        }
        done += read;
    }
    return true;
}

bool WinStepFileSystem::Write(const std::wstring& path, const std::string& bytes) {
    const std::wstring full = FullPath(path);
    SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
    FileHandle file(CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return Failed();
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, piece, &written, nullptr))
            return Failed();
        if (written != piece) {
            SetLastError(ERROR_DISK_FULL);
            return Failed();
        }
        done += written;
    }
    if (!file.Close())
        return Failed();
    return true;
}

bool WinStepFileSystem::Flush(const std::wstring& path) {
    const std::wstring full = FullPath(path);
    // Flushing needs write access, which a read-only file refuses until its attribute is cleared.
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Failed();
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return Failed();
    bool flushed = false;
    {
        FileHandle file(CreateFileW(full.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        flushed = file.valid() && FlushFileBuffers(file.get()) && file.Close();
        if (!flushed)
            Failed();
    }
    if (readOnly)
        SetFileAttributesW(full.c_str(), attributes);
    return flushed;
}

bool WinStepFileSystem::MakeDirectory(const std::wstring& path) {
    if (CreateDirectoryW(FullPath(path).c_str(), nullptr) || Look(path) == PathKind::Directory)
        return true;
    return Failed();
}

bool WinStepFileSystem::Rename(const std::wstring& from, const std::wstring& to) {
    const std::wstring target = FullPath(to);
    if (MoveFileExW(FullPath(from).c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    return Failed();
}

bool WinStepFileSystem::Remove(const std::wstring& path) {
    const std::wstring full = FullPath(path);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? RemoveDirectoryW(full.c_str()) != FALSE
                             : DeleteFileW(full.c_str()) != FALSE;
    if (removed || GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;
    return Failed();
}

FailureKind WinStepFileSystem::LastFailure() const {
    if (error_ == 0)
        return FailureKind::None;
    return error_ == ERROR_SHARING_VIOLATION || error_ == ERROR_LOCK_VIOLATION ||
                   error_ == ERROR_ACCESS_DENIED || error_ == ERROR_USER_MAPPED_FILE
               ? FailureKind::Held
               : FailureKind::Other;
}

std::wstring WinStepFileSystem::LastFailureText() const {
    return L"error " + std::to_wstring(error_);
}
