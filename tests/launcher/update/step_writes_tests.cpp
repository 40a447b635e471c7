// Flushing what an update step put in place, in one pass before its version is recorded: files,
// whole directories, read-only files, paths gone since; a file that cannot be flushed stops the
// pass and names itself.
#include <gtest/gtest.h>

#include "launcher/update/step_writes.h"
#include "tests/support/import_slot.h"
#include "tests/support/test_support.h"

#include <wx/init.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A file as the system knows it, whatever path named it.
using FileId = std::tuple<DWORD, DWORD, DWORD>; // volume serial, index high, index low

// The volume serial and file index belong to the file, not to the handle, so two handles opened on
// one file give equal ids. On failure id is left untouched.
bool IdOf(HANDLE file, FileId* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

FileId IdOf(const std::wstring& path) {
    FileId id{};
    // Access 0 asks for no reading or writing, enough to query the file's information, and works
    // on a read-only file too. OPEN_EXISTING creates nothing: a missing file fails the expectation
    // and yields the all-zero id.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << test::Narrow(path);
    if (file != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(IdOf(file, &id));
        CloseHandle(file);
    }
    return id;
}

// Every file this program flushes while the watch lasts, in order: the flushes the step's files
// got, which no look at the files afterwards can tell from none.
class FlushWatch {
public:
    // The list is static and outlives each watch, so it is emptied here, or one case's flushes
    // would count in the next.
    FlushWatch() {
        flushed_.clear();
        EXPECT_TRUE(redirect_.redirected());
    }

    const std::vector<FileId>& flushed() const { return flushed_; }

private:
    static BOOL WINAPI Flush(HANDLE file) {
        // The real flush runs first and just its successes are recorded. When it fails, IdOf is
        // skipped, so the caller still finds the flush's own last error.
        const BOOL done = original_(file);
        FileId id;
        if (done && IdOf(file, &id))
            flushed_.push_back(id);
        return done;
    }

    // Static, like the list below, because Flush is a plain callback that gets no object. Two
    // watches at once would therefore share both.
    static inline decltype(&FlushFileBuffers) original_ = nullptr;
    static inline std::vector<FileId> flushed_;
    const test::ImportRedirect<decltype(&FlushFileBuffers)> redirect_{"FlushFileBuffers", &Flush,
                                                                      &original_};
};

struct FlushCase {
    const char* what;
    std::function<std::wstring(const test::TempDir&)> make; // the path to add
    std::vector<const wchar_t*> files;                      // the files it stands for
    // False also makes the test hold the file open during the first pass, which must then fail.
    bool flushed;
};

TEST(StepWrites, FlushesWhatTheStepPutInPlaceOrNamesWhatItCannot) {
    wxInitializer wx;
    const FlushCase cases[] = {
        {"a file",
         [](const test::TempDir& dir) {
             test::WriteFileBytes(dir / L"qd.exe", "game");
             return dir / L"qd.exe";
         },
         {L"qd.exe"},
         true},
        {"a directory tree",
         [](const test::TempDir& dir) {
             // CreateDirectoryW makes one level at a time, so parents come first.
             CreateDirectoryW((dir / L"data").c_str(), nullptr);
             CreateDirectoryW((dir / L"data\\sub").c_str(), nullptr);
             CreateDirectoryW((dir / L"data\\sub\\deeper").c_str(), nullptr);
             test::WriteFileBytes(dir / L"data\\a.pak", "a");
             test::WriteFileBytes(dir / L"data\\sub\\b.pak", "b");
             test::WriteFileBytes(dir / L"data\\sub\\deeper\\c.pak", "c");
             return dir / L"data";
         },
         {L"data\\a.pak", L"data\\sub\\b.pak", L"data\\sub\\deeper\\c.pak"},
         true},
        {"a read-only file",
         [](const test::TempDir& dir) {
             test::WriteFileBytes(dir / L"ro.dll", "ro");
             // Set after the bytes are written, since the attribute refuses later opens for
             // writing. FlushFileBuffers needs a handle with write access, which is what makes
             // this case hard.
             SetFileAttributesW((dir / L"ro.dll").c_str(), FILE_ATTRIBUTE_READONLY);
             return dir / L"ro.dll";
         },
         {L"ro.dll"},
         true},
        {"a file a later delete list removed",
         [](const test::TempDir& dir) { return dir / L"gone.txt"; }, {}, true},
        {"a file held open without sharing its writing",
         [](const test::TempDir& dir) {
             test::WriteFileBytes(dir / L"held.bin", "held");
             return dir / L"held.bin";
         },
         {L"held.bin"},
         false},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::wstring path = c.make(dir);
        std::vector<FileId> files;
        for (const wchar_t* file : c.files)
            files.push_back(IdOf(dir / file));
        // Both id lists are sorted before they are compared, so the order of the pass is not
        // tested.
        std::sort(files.begin(), files.end());
        HANDLE held = INVALID_HANDLE_VALUE;
        // Sharing reading alone makes any open for writing fail while this handle lives.
        if (!c.flushed)
            held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        // Begins after the case's files are made, so flushes from staging them are not counted.
        FlushWatch watch;
        StepWrites writes;
        writes.Add(wxString(path));
        wxString failedPath;
        DWORD error = 0;
        EXPECT_EQ(writes.FlushAll(&failedPath, &error), c.flushed);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        // The handle is closed by now, so the second pass can succeed; its flush is the one the
        // comparison below expects.
        if (!c.flushed) {
            EXPECT_EQ(failedPath.ToStdWstring(), path);
            EXPECT_NE(error, 0u);
            EXPECT_EQ(writes.size(), 1u) << "kept for another pass";
            EXPECT_TRUE(watch.flushed().empty());
            EXPECT_TRUE(writes.FlushAll(&failedPath, &error)) << "once it is free";
        }
        EXPECT_EQ(writes.size(), 0u) << "flushed files are forgotten";
        std::vector<FileId> flushed = watch.flushed();
        std::sort(flushed.begin(), flushed.end());
        // Duplicates stay in the list: the tree expects three ids, so a file flushed twice gives
        // four and fails, as does one missed. The removed file expects an empty list.
        EXPECT_EQ(flushed, files) << "not each of its files was flushed once";
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // Skips the path that is gone and the directory. The read-only case is recognised by its
        // text, so renaming it means changing the string here too.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0,
                      std::string(c.what) == "a read-only file")
                << "attributes kept";
        }
        // A read-only file cannot be deleted, so the attribute is cleared before dir goes out of
        // scope. In the other cases ro.dll does not exist and the call's failure is ignored.
        SetFileAttributesW((dir / L"ro.dll").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

} // namespace
