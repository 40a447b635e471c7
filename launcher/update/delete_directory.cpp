// Silent removal of a directory tree.
//
// The launcher runs elevated and the folders it clears (temp, data) lie in a game directory that
// ordinary users can often write, so anyone may have put a junction or a symbolic link there, at
// the top or anywhere below, pointing at a folder they could not delete themselves. A link is
// therefore never followed: it is removed as a link, through a handle that is checked to be the
// link itself. Each folder is held open without sharing its deletion while it is listed and
// emptied, so it cannot be moved away and replaced by a link half-way; it is then deleted
// through a handle that is checked in the same way.
#include "launcher/update/delete_directory.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

bool IsLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Deletes what handle names once the last handle to it closes (a folder must be empty by then).
bool DeleteThrough(HANDLE handle, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic = {}; // times left as they are
        // Only the attributes a program may set; none left is asked for with NORMAL.
        basic.FileAttributes = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                                              FILE_ATTRIBUTE_REPARSE_POINT);
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != FALSE;
}

// Opens what path names itself, a link as the link, for deleting it; others may read and write
// it meanwhile but not delete or move it.
HANDLE OpenForDeletion(const std::wstring& path) {
    return CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

enum class Expect { Link, EmptiedFolder };

// Removes what path names: the link that was listed there, or the folder just emptied there,
// through a handle on what path names itself. A link found there is removed as a link, which
// follows nothing. A system that opens the target even when asked for the link (Wine before its
// reparse points) cannot remove a link safely: it stays, and the result says so.
bool RemoveNamed(const std::wstring& path, Expect expected) {
    HANDLE named = OpenForDeletion(path);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION opened;
    bool removed = false;
    if (GetFileInformationByHandle(named, &opened)) {
        const DWORD listed = GetFileAttributesW(path.c_str());
        if (IsLink(opened.dwFileAttributes))
            removed = DeleteThrough(named, opened.dwFileAttributes);
        else if (expected == Expect::Link || listed == INVALID_FILE_ATTRIBUTES || IsLink(listed))
            SetLastError(ERROR_NOT_A_REPARSE_POINT); // the handle reached a link's target
        else if ((opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            SetLastError(ERROR_DIRECTORY);
        else
            removed = DeleteThrough(named, opened.dwFileAttributes);
    }
    const DWORD error = GetLastError();
    CloseHandle(named);
    SetLastError(error);
    return removed;
}

bool RemoveLink(const std::wstring& path) {
    return RemoveNamed(path, Expect::Link);
}

// The names in the folder held by handle, with their attributes as listed (a link is listed as a
// link), without "." and "..". Listed through the handle, so the names are those of the folder
// held and not of whatever the path names meanwhile.
struct Entry {
    std::wstring name;
    DWORD attributes;
};
bool ListFolder(HANDLE folder, std::vector<Entry>* entries) {
    // The entries are DWORD-aligned records, each with its name's length in bytes.
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
    for (FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;;
         next = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(folder, next, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * sizeof(LONGLONG))))
            return GetLastError() == ERROR_NO_MORE_FILES;
        const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
        for (;;) {
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries->push_back({std::move(name), record->FileAttributes});
            if (record->NextEntryOffset == 0)
                break;
            bytes += record->NextEntryOffset;
        }
    }
}

// Removes everything below dir (no trailing separator), then dir itself; a link on the way is
// removed as a link.
bool RemoveTree(const std::wstring& dir) {
    // Held for listing without sharing deletion: the name stays this folder while it is emptied.
    // Without asking for deletion itself, so that a folder another program holds open (as its
    // current directory, say) is still emptied.
    HANDLE folder = CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    // Checked once held, in case it became a link after it was listed. The name's own attributes
    // tell a link also where the handle has opened what it points at.
    BY_HANDLE_FILE_INFORMATION opened;
    const DWORD named = GetFileAttributesW(dir.c_str());
    if (!GetFileInformationByHandle(folder, &opened)) {
        CloseHandle(folder);
        return false;
    }
    if (IsLink(opened.dwFileAttributes) || named == INVALID_FILE_ATTRIBUTES || IsLink(named) ||
        (opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(folder);
        return IsLink(opened.dwFileAttributes) || IsLink(named) ? RemoveLink(dir) : false;
    }

    // Listed whole before anything goes, so the listing never runs over names it removed.
    std::vector<Entry> entries;
    (void)ListFolder(folder, &entries); // what could not be listed stays, and so does the folder
    for (const Entry& entry : entries) {
        const std::wstring path = dir + L"\\" + entry.name;
        if (IsLink(entry.attributes)) {
            (void)RemoveLink(path);
        } else if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            (void)RemoveTree(path);
        } else {
            if ((entry.attributes & FILE_ATTRIBUTE_READONLY) != 0)
                SetFileAttributesW(path.c_str(), entry.attributes & ~FILE_ATTRIBUTE_READONLY);
            DeleteFileW(path.c_str());
        }
    }
    CloseHandle(folder);
    return RemoveNamed(dir, Expect::EmptiedFolder);
}

} // namespace

bool DeleteDirectory(const wxString& path) {
    std::wstring dir = path.ToStdWstring();
    while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/'))
        dir.pop_back();
    if (dir.empty())
        return false;
    // Without a progress window, confirmation or error window, and not into the recycle bin:
    // the files one by one, which is many times quicker than the shell's operation for the
    // thousands of small files of an unpacked package.
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (IsLink(attributes))
        return RemoveLink(dir); // the folder asked for is itself a link: only the link goes
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    return RemoveTree(dir);
}
