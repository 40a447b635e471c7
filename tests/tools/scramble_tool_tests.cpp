// The operators' scramble tool against the launcher's own unscrambling and readers.
#include "launcher/config/scrambled_file.h"
#include "launcher/config/settings_files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <string>

namespace {

// The tool runs as a child process inside the test's own temporary folder, so the plain file names
// in its arguments mean files there. A test writes the input with Write, calls RunTool, and reads
// the result either raw with Read or as the launcher sees it with LauncherCopy. The wx library
// stays initialised as long as the fixture lives.
class ScrambleToolTest : public ::testing::Test {
protected:
    // Runs the tool with the arguments; its exit code.
    DWORD RunTool(const std::wstring& arguments) {
        test::ChildProcess tool;
        EXPECT_TRUE(
            tool.Start(test::BuildFile(L"tools\\scramble\\scramble.exe"), arguments, dir_.path()));
        // Not an exit code the tests expect, so a failed Wait cannot pass for a result of the
        // tool.
        DWORD exitCode = 1234;
        EXPECT_TRUE(tool.Wait(60000, &exitCode));
        return exitCode;
    }
    std::string Read(const std::wstring& name) {
        std::string bytes;
        EXPECT_TRUE(test::ReadFileBytes(dir_ / name, &bytes));
        return bytes;
    }
    void Write(const std::wstring& name, const std::string& bytes) {
        ASSERT_TRUE(test::WriteFileBytes(dir_ / name, bytes));
    }
    // The copy the launcher makes of a scrambled file.
    std::string LauncherCopy(const std::wstring& name, const wchar_t* key) {
        EXPECT_TRUE(UnscrambleConfigFile(dir_.path(), name, key, name + L".tmp"));
        return Read(name + L".tmp");
    }

    wxInitializer wx_;
    test::TempDir dir_;
};

TEST_F(ScrambleToolTest, LauncherCopyOfAScrambledFileIsThePlainTextInTextMode) {
    std::string plain = "[Addr]\nServerListUrl1=http://list.example/a.xml\r\nUpdateVersionUrl1=x\n";
    // Adds every byte value, zero and both line end characters included.
    for (int c = 0; c < 256; ++c)
        plain += static_cast<char>(c);
    Write(L"plain.ini", plain);
    ASSERT_EQ(RunTool(L"Other-key plain.ini Do.ini"), 0u);
    const std::string scrambled = Read(L"Do.ini");
    EXPECT_EQ(scrambled.size(), plain.size());
    EXPECT_NE(scrambled, plain);

    std::string expected;
    for (char c : plain) {
        // Each '\n' gains a '\r' even where one stands before it, so "\r\n" becomes "\r\r\n". The
        // four '\n' in plain make the copy four bytes longer.
        if (c == '\n')
            expected += '\r';
        expected += c;
    }
    EXPECT_EQ(LauncherCopy(L"Do.ini", L"Other-key"), expected);
    ASSERT_EQ(RunTool(L"--decode Other-key Do.ini decoded.ini"), 0u);
    EXPECT_EQ(Read(L"decoded.ini"), expected);
}

TEST_F(ScrambleToolTest, TextModeReproducesAWindowsTextFileAndTheReaderTakesIt) {
    const std::string windowsText = "[Addr]\r\nServerListUrl1=http://list.example/a.xml\r\n"
                                    "CDNUpdateVersionUrl=http://cdn.example/\r\n";
    Write(L"plain.ini", windowsText);
    // The key typed here must equal kDefaultConfigScrambleKey, with which the copy is unscrambled.
    // With --text the line ends come back as "\r\n", not doubled as above.
    ASSERT_EQ(RunTool(L"--text TiRamB771893dex4620 plain.ini Do.ini"), 0u);
    EXPECT_EQ(LauncherCopy(L"Do.ini", kDefaultConfigScrambleKey), windowsText);

    DoIniAddresses addresses;
    LoadDoIni(dir_.path(), addresses);
    EXPECT_EQ(addresses.serverListUrl1, L"http://list.example/a.xml");
    EXPECT_EQ(addresses.cdnUpdateVersionUrl, L"http://cdn.example/");
}

TEST_F(ScrambleToolTest, BadArgumentsAndMissingInputFail) {
    // Exit code 2 stands for arguments the tool cannot use, 1 for work that failed, which must
    // leave no output file.
    EXPECT_EQ(RunTool(L"key only-two"), 2u);
    EXPECT_EQ(RunTool(L"--bogus key a b"), 2u);
    EXPECT_EQ(RunTool(L"key missing.ini out.ini"), 1u);
    EXPECT_FALSE(test::FileExists(dir_ / L"out.ini"));
}

} // namespace
