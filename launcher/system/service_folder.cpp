// The protected folder the protection service runs from, its access rules and its check.
#include "launcher/system/service_folder.h"

#include "launcher/system/file_handle.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Any right that changes a file or folder, its contents, its attributes or who may change it;
// FILE_ADD_FILE and FILE_ADD_SUBDIRECTORY are FILE_WRITE_DATA and FILE_APPEND_DATA on a folder.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// Owner Administrators; SYSTEM and Administrators full control, Users read and execute, for the
// folder and what is created in it; no entry inherited from the parent (P).
constexpr wchar_t kProtectedFolderRules[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

constexpr DWORD kCopyChunk = 64 * 1024;

// Memory the security functions hand out with LocalAlloc.
class LocalMemory {
public:
    LocalMemory() = default;
    ~LocalMemory() {
        if (memory_ != nullptr)
            LocalFree(memory_);
    }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    void** out() { return &memory_; }
    void* get() const { return memory_; }

private:
    void* memory_ = nullptr;
};

// The accounts that may change the service's folder and files.
class TrustedAccounts {
public:
    TrustedAccounts() {
        if (MakeSid(WinLocalSystemSid, system_))
            sids_.push_back(system_);
        if (MakeSid(WinBuiltinAdministratorsSid, administrators_)) {
            sids_.push_back(administrators_);
            // The launcher's own account counts only while the launcher runs with the
            // Administrators group in force: then that account is an administrator. Wine names
            // this account as the owner of every file.
            BOOL administrator = FALSE;
            if (CheckTokenMembership(nullptr, administrators_, &administrator) && administrator)
                AddOwnAccount();
        }
        if (ConvertStringSidToSidW(kTrustedInstaller, trustedInstaller_.out()))
            sids_.push_back(trustedInstaller_.get());
    }
    TrustedAccounts(const TrustedAccounts&) = delete;
    TrustedAccounts& operator=(const TrustedAccounts&) = delete;

    bool Contains(PSID sid) const {
        if (sid == nullptr || !IsValidSid(sid))
            return false;
        for (PSID trusted : sids_) {
            if (EqualSid(sid, trusted))
                return true;
        }
        return false;
    }

private:
    static bool MakeSid(WELL_KNOWN_SID_TYPE type, BYTE (&sid)[SECURITY_MAX_SID_SIZE]) {
        DWORD size = sizeof sid;
        return CreateWellKnownSid(type, nullptr, sid, &size) != FALSE;
    }

    void AddOwnAccount() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = sizeof ownUser_;
        if (GetTokenInformation(token, TokenUser, ownUser_, size, &size)) {
            PSID own = reinterpret_cast<TOKEN_USER*>(ownUser_)->User.Sid;
            if (IsValidSid(own))
                sids_.push_back(own);
        }
        CloseHandle(token);
    }

    BYTE system_[SECURITY_MAX_SID_SIZE] = {};
    BYTE administrators_[SECURITY_MAX_SID_SIZE] = {};
    LocalMemory trustedInstaller_;
    // A TOKEN_USER with its SID behind it.
    alignas(TOKEN_USER) BYTE ownUser_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    std::vector<PSID> sids_;
};

bool IsDenyingEntry(BYTE type) {
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE;
}

// An allowing entry with the mask and SID where ACCESS_ALLOWED_ACE has them.
bool IsPlainAllowingEntry(BYTE type) {
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
}

wxString ErrorText(DWORD error) {
    return wxString::Format(L"error %lu", static_cast<unsigned long>(error));
}

bool IsPlainFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The attributes of the folder dir names with its trailing backslash, taken without it: a file of
// that name is seen as a file, not as missing.
DWORD FolderAttributes(const wxString& dir) {
    const wxString path = dir.EndsWith(L"\\") ? dir.Left(dir.length() - 1) : dir;
    return GetFileAttributesW(path.wc_str());
}

bool IsPlainFile(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The folder above dir (which ends with a backslash), with its trailing backslash; empty for a
// root.
wxString ParentFolder(const wxString& dir) {
    const wxString inner = dir.BeforeLast(L'\\');
    if (inner.find(L'\\') == wxString::npos)
        return wxString();
    return inner.BeforeLast(L'\\') + L"\\";
}

FileHandle OpenForReading(const wxString& path) {
    return FileHandle(CreateFileW(path.wc_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// Reads up to size bytes; false on a read error.
bool ReadChunk(HANDLE file, BYTE* buffer, DWORD size, DWORD* got) {
    *got = 0;
    return ReadFile(file, buffer, size, got, nullptr) != FALSE;
}

bool SameBytes(const wxString& a, const wxString& b) {
    FileHandle first = OpenForReading(a);
    FileHandle second = OpenForReading(b);
    LARGE_INTEGER firstSize = {};
    LARGE_INTEGER secondSize = {};
    if (!first.valid() || !second.valid() || !GetFileSizeEx(first.get(), &firstSize) ||
        !GetFileSizeEx(second.get(), &secondSize) || firstSize.QuadPart != secondSize.QuadPart)
        return false;
    std::vector<BYTE> left(kCopyChunk);
    std::vector<BYTE> right(kCopyChunk);
    long long remaining = firstSize.QuadPart;
    while (remaining > 0) {
        const DWORD want = remaining < kCopyChunk ? static_cast<DWORD>(remaining) : kCopyChunk;
        DWORD leftGot = 0;
        DWORD rightGot = 0;
        if (!ReadChunk(first.get(), left.data(), want, &leftGot) ||
            !ReadChunk(second.get(), right.data(), want, &rightGot) || leftGot != want ||
            rightGot != want || std::memcmp(left.data(), right.data(), want) != 0)
            return false;
        remaining -= want;
    }
    // Neither file grew while it was read.
    DWORD extra = 0;
    return ReadChunk(first.get(), left.data(), 1, &extra) && extra == 0 &&
           ReadChunk(second.get(), right.data(), 1, &extra) && extra == 0;
}

// Copies source to a new file target, which takes the access rules its folder passes on, and
// flushes it: the service must not boot from a half-written program after a power cut. A target
// of that name already there is a failure (never written through, whatever it is).
bool CopyToNewFile(const wxString& source, const wxString& target, DWORD* error) {
    FileHandle in = OpenForReading(source);
    if (!in.valid()) {
        *error = GetLastError();
        return false;
    }
    FileHandle out(CreateFileW(target.wc_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) {
        *error = GetLastError();
        return false;
    }
    std::vector<BYTE> buffer(kCopyChunk);
    bool copied = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadChunk(in.get(), buffer.data(), kCopyChunk, &got)) {
            copied = false;
            break;
        }
        if (got == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(out.get(), buffer.data(), got, &written, nullptr) || written != got) {
            copied = false;
            break;
        }
    }
    copied = copied && FlushFileBuffers(out.get());
    if (!copied)
        *error = GetLastError();
    if (!out.Close() && copied) {
        *error = GetLastError();
        copied = false;
    }
    if (!copied)
        DeleteFileW(target.wc_str());
    return copied;
}

bool RemoveEntry(const wxString& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return RemoveDirectoryW(path.wc_str()) != FALSE; // a link: only the link goes
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.wc_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.wc_str()) != FALSE;
}

bool IsServiceFile(const wxString& name, const std::vector<wxString>& files) {
    for (const wxString& file : files) {
        if (CompareStringOrdinal(name.wc_str(), static_cast<int>(name.length()), file.wc_str(),
                                 static_cast<int>(file.length()), TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

// Calls visit(name, attributes) for each entry of dir but "." and ".."; stops at the first false
// and returns it. True for a folder that cannot be listed only when it is empty.
template <typename Visit> bool ForEachEntry(const wxString& dir, Visit visit) {
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((dir + L"*").wc_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool going = true;
    do {
        const wxString name(found.cFileName);
        if (name == L"." || name == L"..")
            continue;
        going = visit(name, found.dwFileAttributes);
    } while (going && FindNextFileW(search, &found));
    FindClose(search);
    return going;
}

bool CheckFolder(const wxString& serviceDir, const wxString& sourceDir,
                 const std::vector<wxString>& files, wxString* why) {
    const auto sourceFileMissing = [&](const wxString& file) {
        return GetFileAttributesW((sourceDir + file).wc_str()) == INVALID_FILE_ATTRIBUTES;
    };
    const wxString parent = ParentFolder(serviceDir);
    if (parent.empty() || !OnlyAdministratorsCanChange(parent)) {
        *why = L"others can change the folder above " + serviceDir;
        return false;
    }
    if (!IsPlainFolder(FolderAttributes(serviceDir))) {
        *why = serviceDir + L" is not a plain folder";
        return false;
    }
    if (!OnlyAdministratorsCanChange(serviceDir)) {
        *why = L"others can change " + serviceDir;
        return false;
    }
    const bool entriesSafe = ForEachEntry(serviceDir, [&](const wxString& name, DWORD attributes) {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !OnlyAdministratorsCanChange(serviceDir + name)) {
            *why = L"others can change " + serviceDir + name;
            return false;
        }
        return true;
    });
    if (!entriesSafe) {
        if (why->empty())
            *why = serviceDir + L" cannot be listed";
        return false;
    }
    for (const wxString& file : files) {
        if (!IsPlainFile(GetFileAttributesW((serviceDir + file).wc_str()))) {
            *why = sourceFileMissing(file) ? L"the launcher directory has no " + file
                                           : serviceDir + file + L" is missing";
            return false;
        }
        // A file gone from the launcher directory keeps its protected copy: no one but an
        // administrator made that, and the next update brings the file back.
        if (!sourceFileMissing(file) && !SameBytes(sourceDir + file, serviceDir + file)) {
            *why = serviceDir + file + L" is not the launcher directory's " + file;
            return false;
        }
    }
    return true;
}

} // namespace

wxString ProtectedServiceFolder(const wxString& serviceName) {
    PWSTR programFiles = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, KF_FLAG_DONT_VERIFY, nullptr,
                                    &programFiles)))
        return wxString();
    wxString folder(programFiles);
    CoTaskMemFree(programFiles);
    if (folder.empty())
        return wxString();
    if (!folder.EndsWith(L"\\"))
        folder += L"\\";
    return folder + serviceName + L"\\";
}

bool OnlyAdministratorsCanChange(PSECURITY_DESCRIPTOR descriptor) {
    if (descriptor == nullptr || !IsValidSecurityDescriptor(descriptor))
        return false;
    const TrustedAccounts trusted;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !trusted.Contains(owner))
        return false;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
        dacl == nullptr)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (IsDenyingEntry(header->AceType) || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        // An entry of another kind (object entries, say) is not read: it might allow anything.
        if (!IsPlainAllowingEntry(header->AceType))
            return false;
        auto* allowing = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowing->Mask & kChangeRights) != 0 &&
            !trusted.Contains(reinterpret_cast<PSID>(&allowing->SidStart)))
            return false;
    }
    return true;
}

bool OnlyAdministratorsCanChange(const wxString& path) {
    LocalMemory descriptor;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(path.wc_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, descriptor.out()) != ERROR_SUCCESS)
        return false;
    return OnlyAdministratorsCanChange(static_cast<PSECURITY_DESCRIPTOR>(descriptor.get()));
}

bool PrepareServiceFolder(const wxString& serviceDir, const wxString& sourceDir,
                          const std::vector<wxString>& files, wxString* why) {
    why->clear();
    for (const wxString& file : files) {
        const DWORD source = GetFileAttributesW((sourceDir + file).wc_str());
        if (source != INVALID_FILE_ATTRIBUTES && !IsPlainFile(source)) {
            *why = sourceDir + file + L" is not a plain file";
            return false;
        }
    }
    const wxString parent = ParentFolder(serviceDir);
    if (parent.empty() || !OnlyAdministratorsCanChange(parent)) {
        *why = L"others can change the folder above " + serviceDir;
        return false;
    }
    LocalMemory rules;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kProtectedFolderRules, SDDL_REVISION_1, rules.out(), nullptr)) {
        *why = L"the access rules cannot be built, " + ErrorText(GetLastError());
        return false;
    }
    // Whatever lies in a folder that others could change is theirs, not ours.
    bool wasOpen = false;
    const DWORD attributes = FolderAttributes(serviceDir);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SECURITY_ATTRIBUTES security = {sizeof security, rules.get(), FALSE};
        if (!CreateDirectoryW(serviceDir.wc_str(), &security)) {
            *why = serviceDir + L" cannot be created, " + ErrorText(GetLastError());
            return false;
        }
    } else if (!IsPlainFolder(attributes)) {
        *why = serviceDir + L" is not a plain folder";
        return false;
    } else if (!OnlyAdministratorsCanChange(serviceDir)) {
        wasOpen = true;
        // SetFileSecurityW sets the descriptor as given; Wine's SetNamedSecurityInfoW would add
        // the parent's inheritable entries to the protected DACL.
        if (!SetFileSecurityW(serviceDir.wc_str(),
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                  PROTECTED_DACL_SECURITY_INFORMATION,
                              rules.get())) {
            *why = L"the access rules of " + serviceDir + L" cannot be set, " +
                   ErrorText(GetLastError());
            return false;
        }
    }
    // Read back by name: what the file system keeps, not what was asked of it.
    if (!OnlyAdministratorsCanChange(serviceDir)) {
        *why = L"others can still change " + serviceDir + L" after its access rules were set";
        return false;
    }
    const bool cleared = ForEachEntry(serviceDir, [&](const wxString& name, DWORD entryAttributes) {
        const wxString path = serviceDir + name;
        const bool stale =
            IsServiceFile(name, files) &&
            GetFileAttributesW((sourceDir + name).wc_str()) != INVALID_FILE_ATTRIBUTES &&
            !SameBytes(sourceDir + name, path);
        if (!wasOpen && !stale && !(entryAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            OnlyAdministratorsCanChange(path))
            return true;
        if (IsPlainFolder(entryAttributes)) {
            *why = serviceDir + L" holds the folder " + name + L", which others could change";
            return false;
        }
        if (!RemoveEntry(path, entryAttributes)) {
            *why = path + L" cannot be removed, " + ErrorText(GetLastError());
            return false;
        }
        return true;
    });
    if (!cleared) {
        if (why->empty())
            *why = serviceDir + L" cannot be listed";
        return false;
    }
    for (const wxString& file : files) {
        if (GetFileAttributesW((serviceDir + file).wc_str()) != INVALID_FILE_ATTRIBUTES ||
            GetFileAttributesW((sourceDir + file).wc_str()) == INVALID_FILE_ATTRIBUTES)
            continue; // kept, or missing in both places (the check says so)
        DWORD error = 0;
        if (!CopyToNewFile(sourceDir + file, serviceDir + file, &error)) {
            *why = file + L" cannot be copied to " + serviceDir + L", " + ErrorText(error);
            return false;
        }
    }
    return CheckFolder(serviceDir, sourceDir, files, why);
}

bool ServiceFolderIsReady(const wxString& serviceDir, const wxString& sourceDir,
                          const std::vector<wxString>& files) {
    wxString why;
    return CheckFolder(serviceDir, sourceDir, files, &why);
}
