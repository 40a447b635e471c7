// Removing the launcher's work folders (temp, data): everything below them goes, and a link met on
// the way, the folder itself included, is never followed.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "launcher/update/delete_directory.h"
#include "tests/support/test_support.h"

namespace {

// How a test made its link to a folder: the system's own kinds where it can make them, else, under
// a Wine without reparse points, a symbolic link of the Unix file system below the prefix, which
// Wine names a reparse point in what it lists but follows when a program opens it.
enum class LinkKind { None, Junction, SymbolicLink, UnixSymbolicLink };

const char* LinkKindName(LinkKind kind) {
    switch (kind) {
    case LinkKind::Junction:
        return "junction";
    case LinkKind::SymbolicLink:
        return "symbolic link";
    case LinkKind::UnixSymbolicLink:
        return "Unix symbolic link";
    default:
        return "none";
    }
}

bool IsLinkAt(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        RemoveDirectoryW(link.c_str());
        return false;
    }
    // A mount-point reparse buffer: the NT name of the target, then the name to show, each with
    // its terminating zero.
    const std::wstring substitute = L"\\??\\" + target;
    const size_t header = 8;                 // tag, data length, reserved
    const size_t offsets = 4 * sizeof(WORD); // the two names' offsets and lengths
    const size_t names = (substitute.size() + 1 + target.size() + 1) * sizeof(wchar_t);
    std::vector<BYTE> buffer(header + offsets + names);
    auto put16 = [&](size_t at, size_t value) {
        const WORD word = static_cast<WORD>(value);
        memcpy(buffer.data() + at, &word, sizeof word);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, offsets + names);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, target.size() * sizeof(wchar_t));
    memcpy(buffer.data() + header + offsets, substitute.c_str(),
           (substitute.size() + 1) * sizeof(wchar_t));
    memcpy(buffer.data() + header + offsets + (substitute.size() + 1) * sizeof(wchar_t),
           target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL set =
        DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    if (!set || !IsLinkAt(link)) {
        RemoveDirectoryW(link.c_str());
        return false;
    }
    return true;
}

// Wine's own name of a file in the Unix file system; empty outside Wine.
std::string UnixName(const std::wstring& path) {
    using UnixNameFunction = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixNameFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr)
        return {};
    char* name = unixName(path.c_str());
    if (name == nullptr)
        return {};
    std::string copy = name;
    HeapFree(GetProcessHeap(), 0, name);
    return copy;
}

// Runs a program of the Unix side under Wine, which starts it without a process handle to wait
// on: the caller waits for what it does.
bool StartUnixProgram(const wchar_t* program, std::wstring commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    if (process.hThread != nullptr)
        CloseHandle(process.hThread);
    if (process.hProcess != nullptr)
        CloseHandle(process.hProcess);
    return true;
}

bool WaitFor(const std::function<bool()>& done) {
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(10)) {
        if (done())
            return true;
    }
    return done();
}

std::wstring Quoted(const std::string& unixName) {
    return L"\"" + test::Widen(unixName) + L"\"";
}

// A link to a folder, made with the first kind the system can make, and removed when the object
// goes (as a link: never through it).
class FolderLink {
public:
    FolderLink(const std::wstring& link, const std::wstring& target) : link_(link) {
        if (MakeJunction(link, target)) {
            kind_ = LinkKind::Junction;
            return;
        }
        // Wine 8 answers CreateSymbolicLinkW with success and makes nothing: only a link that is
        // there counts.
        if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
            IsLinkAt(link)) {
            kind_ = LinkKind::SymbolicLink;
            return;
        }
        unixLink_ = UnixName(link);
        const std::string unixTarget = UnixName(target);
        if (!unixLink_.empty() && !unixTarget.empty() &&
            StartUnixProgram(L"Z:\\bin\\ln",
                             L"ln -s " + Quoted(unixTarget) + L" " + Quoted(unixLink_)) &&
            WaitFor([&] { return IsLinkAt(link); }))
            kind_ = LinkKind::UnixSymbolicLink;
    }
    ~FolderLink() {
        if (kind_ == LinkKind::UnixSymbolicLink) {
            // Wine no longer sees a Unix link whose target went, so the Unix side removes it and
            // then leaves a file that Wine sees.
            const std::wstring removed = link_ + L".removed";
            const std::string unixRemoved = UnixName(removed);
            if (!unixRemoved.empty() &&
                StartUnixProgram(L"Z:\\bin\\sh", L"sh -c \"rm -f '" + test::Widen(unixLink_) +
                                                     L"' && : >'" + test::Widen(unixRemoved) +
                                                     L"'\""))
                WaitFor([&] { return test::FileExists(removed); });
            DeleteFileW(removed.c_str());
        } else if (IsLinkAt(link_)) {
            RemoveDirectoryW(link_.c_str());
        }
    }
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;

    LinkKind kind() const { return kind_; }

private:
    std::wstring link_;
    std::string unixLink_;
    LinkKind kind_ = LinkKind::None;
};

// Every file and folder below folder, as paths relative to it ("sub\\deep.txt"), sorted; links
// are listed, not entered.
std::vector<std::wstring> TreeBelow(const std::wstring& folder, const std::wstring& prefix = L"") {
    std::vector<std::wstring> tree;
    for (const std::wstring& name : test::FolderContents(folder + prefix)) {
        const std::wstring relative = prefix + name;
        tree.push_back(relative);
        const DWORD attributes = GetFileAttributesW((folder + relative).c_str());
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            for (const std::wstring& below : TreeBelow(folder, relative + L"\\"))
                tree.push_back(below);
        }
    }
    return tree;
}

struct LinkCase {
    const char* name;
    // Where the link stands, relative to the folder that is deleted ("" for the folder itself).
    const wchar_t* link;
    // The folder the link points at holds files (else it is empty, which a delete that follows
    // the link would remove whole).
    bool targetHoldsFiles;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class DeletingAFolderWithALink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(DeletingAFolderWithALink, RemovesTheLinkAsALinkAndNeverWhatItPointsAt) {
    const LinkCase& c = GetParam();
    test::TempDir scratch;
    const std::wstring game = scratch / L"game";
    const std::wstring temp = game + L"\\temp";
    const std::wstring outside = scratch / L"outside";
    ASSERT_TRUE(CreateDirectoryW(game.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    if (c.targetHoldsFiles) {
        ASSERT_TRUE(test::WriteFileBytes(outside + L"\\keep.txt", "keep"));
        ASSERT_TRUE(CreateDirectoryW((outside + L"\\sub").c_str(), nullptr));
        ASSERT_TRUE(test::WriteFileBytes(outside + L"\\sub\\deep.txt", "deep"));
        // A read-only file is the kind a delete clears the attribute of first.
        ASSERT_TRUE(SetFileAttributesW((outside + L"\\keep.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    const std::vector<std::wstring> outsideBefore = TreeBelow(outside + L"\\");

    const std::wstring link = std::wstring(c.link).empty() ? temp : temp + L"\\" + c.link;
    if (link != temp) {
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        ASSERT_TRUE(test::WriteFileBytes(temp + L"\\package.upd", "package"));
        ASSERT_TRUE(CreateDirectoryW((temp + L"\\unpacked").c_str(), nullptr));
        ASSERT_TRUE(test::WriteFileBytes(temp + L"\\unpacked\\file.txt", "file"));
    }
    const FolderLink made(link, outside);
    const LinkKind kind = made.kind();
    ASSERT_NE(kind, LinkKind::None) << "no kind of link to a folder can be made here";
    std::cout << "link made: " << LinkKindName(kind) << "\n";

    const bool deleted = DeleteDirectory(wxString(temp));

    // What the link points at is untouched, whatever else happened.
    EXPECT_TRUE(test::DirectoryExists(outside));
    EXPECT_EQ(TreeBelow(outside + L"\\"), outsideBefore);
    if (c.targetHoldsFiles) {
        std::string bytes;
        EXPECT_TRUE(test::ReadFileBytes(outside + L"\\sub\\deep.txt", &bytes));
        EXPECT_EQ(bytes, "deep");
    }
    // The folder's own files are gone.
    EXPECT_FALSE(test::FileExists(temp + L"\\package.upd"));
    EXPECT_FALSE(test::FileExists(temp + L"\\unpacked\\file.txt"));
    if (kind == LinkKind::UnixSymbolicLink) {
        // Wine opens what such a link points at, so it cannot be removed without following it:
        // it stays, and the delete says it did not finish.
        EXPECT_FALSE(deleted);
        EXPECT_TRUE(IsLinkAt(link));
    } else {
        EXPECT_TRUE(deleted);
        EXPECT_EQ(GetFileAttributesW(temp.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeleteDirectory, DeletingAFolderWithALink,
    ::testing::Values(LinkCase{"theFolderItselfLinksToFiles", L"", true},
                      LinkCase{"theFolderItselfLinksToAnEmptyFolder", L"", false},
                      LinkCase{"aFolderInsideLinksToFiles", L"unpacked\\data", true},
                      LinkCase{"aFolderInsideLinksToAnEmptyFolder", L"unpacked\\data", false}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The ordinary case: a tree of folders and files, read-only ones among them, goes whole.
TEST(DeleteDirectory, RemovesAWholeTreeWithReadOnlyFilesAndFolders) {
    test::TempDir scratch;
    const std::wstring temp = scratch / L"temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(temp + L"\\a.upd", "a"));
    ASSERT_TRUE(CreateDirectoryW((temp + L"\\a").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((temp + L"\\a\\data").c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(temp + L"\\a\\data\\login.dat", "data"));
    ASSERT_TRUE(test::WriteFileBytes(temp + L"\\a\\read-only.txt", "fixed"));
    ASSERT_TRUE(
        SetFileAttributesW((temp + L"\\a\\read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW((temp + L"\\a\\data").c_str(), FILE_ATTRIBUTE_READONLY));

    EXPECT_TRUE(DeleteDirectory(wxString(temp + L"\\")));
    EXPECT_EQ(GetFileAttributesW(temp.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(test::DirectoryExists(scratch.path()));
}

// A folder that another program holds open without sharing its deletion (its current directory,
// a window on it) cannot go, but everything in it still does.
TEST(DeleteDirectory, EmptiesAFolderThatAnotherProgramHoldsOpen) {
    test::TempDir scratch;
    const std::wstring temp = scratch / L"temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(temp + L"\\a.upd", "a"));
    ASSERT_TRUE(CreateDirectoryW((temp + L"\\a").c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(temp + L"\\a\\b.txt", "b"));
    HANDLE held = CreateFileW(temp.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_FALSE(DeleteDirectory(wxString(temp)));
    EXPECT_TRUE(test::FolderContents(temp).empty());
    CloseHandle(held);
    EXPECT_TRUE(DeleteDirectory(wxString(temp)));
    EXPECT_FALSE(test::DirectoryExists(temp));
}

// What is not a folder is not deleted.
TEST(DeleteDirectory, RefusesAFileAndWhatIsNotThere) {
    test::TempDir scratch;
    ASSERT_TRUE(test::WriteFileBytes(scratch / L"temp", "a file named like the folder"));
    EXPECT_FALSE(DeleteDirectory(wxString(scratch / L"temp")));
    EXPECT_TRUE(test::FileExists(scratch / L"temp"));
    EXPECT_FALSE(DeleteDirectory(wxString(scratch / L"nothing")));
}

} // namespace
