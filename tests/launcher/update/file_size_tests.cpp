// The size of one local file, and the run-log lines for the files that have none.
#include <gtest/gtest.h>

#include "launcher/update/file_size.h"
#include "tests/launcher/update/update_test_support.h"
#include "tests/support/test_support.h"

#include <wx/init.h>

#include <string>

namespace {

// Checks QueryFileSize, whose 32-bit result is the file's size, or 1 when there is no size it can
// give: a missing file, a directory or a file of 4 GiB and more. For missing files and directories
// the captured run log must also hold one line naming the path. QueryFileSize64 is checked beside
// it on the large files.
class FileSizeTest : public ::testing::Test {
protected:
    wxInitializer wx_;
    test::TempDir dir_;
};

TEST_F(FileSizeTest, RegularFilesGiveTheirSizeAndLogNothing) {
    // 0 shows that an empty file is told apart from the failure value 1; 70000 does not fit in 16
    // bits.
    const size_t sizes[] = {0, 3, 4, 70000};
    update_test::RunLogCapture log;
    for (size_t size : sizes) {
        const std::wstring path = dir_ / (L"f" + std::to_wstring(size));
        ASSERT_TRUE(test::WriteFileBytes(path, std::string(size, 'x')));
        EXPECT_EQ(QueryFileSize(wxString(path)), size);
    }
    EXPECT_EQ(log.LinesWith("error"), 0) << log.Text();
}

TEST_F(FileSizeTest, MissingFilesAndDirectoriesGiveOneAndNameThePath) {
    const std::wstring missing = dir_ / L"missing.bin";
    const std::wstring directory = dir_ / L"adir";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    update_test::RunLogCapture log;
    EXPECT_EQ(QueryFileSize(wxString(missing)), 1u);
    EXPECT_EQ(QueryFileSize(wxString(directory)), 1u);
    EXPECT_EQ(log.LinesWith("): pathList.xml " + test::Narrow(missing) + " error in update server"),
              1)
        << log.Text();
    EXPECT_EQ(
        log.LinesWith("): pathList.xml " + test::Narrow(directory) + " error in update server"), 1)
        << log.Text();
}

TEST_F(FileSizeTest, WithoutARunLogTheResultIsTheSame) {
    EXPECT_EQ(QueryFileSize(wxString(dir_ / L"missing.bin")), 1u);
}

TEST_F(FileSizeTest, FilesOfFourGibibytesOrMoreGiveOne) {
    // Sparse files: the sizes are set, not written. QueryFileSize64 gives their whole size.
    struct Case {
        uint64_t size;
        uint32_t result;
    };
    // Cut to 32 bits, the last two sizes would give 0 and 5; the expected result is 1 for both.
    const Case cases[] = {{0xFFFFFFFEull, 0xFFFFFFFEu}, {0x100000000ull, 1u}, {0x100000005ull, 1u}};
    for (const Case& c : cases) {
        const std::wstring path = dir_ / L"big.bin";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(c.size);
        ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        // Opened without sharing, so it has to be closed before the size is queried.
        CloseHandle(file);
        EXPECT_EQ(QueryFileSize(wxString(path)), c.result) << c.size;
        EXPECT_EQ(QueryFileSize64(wxString(path)), c.size);
        // Gives the disk space back before the next large file is made.
        DeleteFileW(path.c_str());
    }
}

} // namespace
