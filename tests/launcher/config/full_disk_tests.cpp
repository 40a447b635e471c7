// Saving settings files on a disk that fills up during the save: the file keeps its old bytes and
// the caller hears of the failure. These run from on_full_disk.sh, which mounts a small
// filesystem and names it in LAUNCHER_TEST_FULL_DISK_DIR; anywhere else they are skipped.
#include "launcher/config/scrambled_file.h"
#include "launcher/config/setup_config.h"
#include "launcher/config/version_config.h"
#include "tests/launcher/config/config_fixture.h"

#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Checks what saving does when the disk has no room left. Each test writes a small file first,
// lets FillTheDisk use up the space, and then runs a save or an unscrambling that must return
// false, keep the stored bytes and leave no partial file. The order matters, because nothing can
// be written once the filler is in place. Names are appended to dir_ directly, so the environment
// variable must end with a path separator. All tests use the same directory, and TearDown empties
// it of their files.
class OnAFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        const wchar_t* dir = _wgetenv(L"LAUNCHER_TEST_FULL_DISK_DIR");
        if (dir == nullptr || *dir == L'\0')
            GTEST_SKIP() << "runs from on_full_disk.sh, on a small filesystem it mounts";
        dir_ = dir;
    }
    void TearDown() override {
        // The temporary names are listed too, for a run in which a failed save left one behind.
        // Deleting a name that does not exist simply fails.
        for (const wchar_t* name : {L"filler", L"qd.ini", L"qd.ini.saving", L"version.ini",
                                    L"version.ini.saving", L"Do.ini", L"Do.ini.tmp"})
            DeleteFileW((dir_ + name).c_str());
    }

    // Takes every free byte of the filesystem.
    void FillTheDisk() {
        HANDLE filler = CreateFileW((dir_ + L"filler").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(filler, INVALID_HANDLE_VALUE);
        const std::string block(64 * 1024, 'f');
        // Smaller and smaller pieces: when 64 KB no longer fit, there may still be room for almost
        // that much, enough for the 40 KB the tests try to save. The 4096-byte and single-byte
        // rounds take the rest.
        for (DWORD piece : {DWORD(64 * 1024), DWORD(4096), DWORD(1)}) {
            DWORD written = 0;
            while (WriteFile(filler, block.data(), piece, &written, nullptr) && written == piece) {
            }
        }
        CloseHandle(filler);
        // Checks through a new handle that not even one byte fits. If it did, the failures
        // expected later would prove nothing.
        HANDLE probe = CreateFileW((dir_ + L"filler").c_str(), FILE_APPEND_DATA, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        DWORD written = 0;
        EXPECT_FALSE(WriteFile(probe, "x", 1, &written, nullptr) && written == 1)
            << "the filesystem still takes data";
        CloseHandle(probe);
    }

    std::string Bytes(const wchar_t* name) const {
        std::string bytes;
        if (!test::ReadFileBytes(dir_ + name, &bytes))
            return "<missing>";
        return bytes;
    }

    std::wstring dir_;
};

TEST_F(OnAFullDisk, ASaveThatDoesNotFitLeavesTheStoreFileAsItWas) {
    struct Case {
        const wchar_t* file;
        std::string before;
        // Returns what Save returned, so the caller expects false; a failed Load is reported
        // inside.
        std::function<bool(const std::wstring& path)> loadGrowAndSave;
    };
    const std::wstring grown(40 * 1024, L'9'); // far more than the disk has left
    const Case cases[] = {
        {L"qd.ini", "[Setup]\r\nServerAddr=10.0.0.1\r\nServerPort=7000\r\nConfigScrambleKey=k\r\n",
         [&](const std::wstring& path) {
             SetupConfig& setup = SetupConfig::Instance();
             EXPECT_TRUE(setup.Load(path));
             setup.chargeUrl = grown;
             return setup.Save();
         }},
        {L"version.ini", "[Version]\r\nVersion=1.2\r\nLVersion=3.4\r\n",
         [&](const std::wstring& path) {
             VersionConfig& version = VersionConfig::Instance();
             EXPECT_TRUE(version.Load(path));
             version.lVersion = grown;
             return version.Save();
         }},
    };
    // This fixture does not derive from LauncherDirTest, which would initialise wxWidgets, so the
    // test does it for itself.
    wxInitializer wx;
    for (const Case& c : cases) {
        SCOPED_TRACE(test::Narrow(c.file));
        ASSERT_TRUE(test::WriteFileBytes(dir_ + c.file, c.before));
        FillTheDisk();
        EXPECT_FALSE(c.loadGrowAndSave(dir_ + c.file));
        const std::string after = Bytes(c.file);
        // Compares everything but prints at most 80 bytes, as a wrongly saved file could hold 40
        // KB of digits.
        EXPECT_TRUE(after == c.before) << "now " << after.size() << " bytes: "
                                       << after.substr(0, 80) << "...";
        EXPECT_EQ(Bytes((std::wstring(c.file) + L".saving").c_str()), "<missing>");
        // Gives the space back, or the next case could not write its starting file.
        DeleteFileW((dir_ + L"filler").c_str());
    }
}

TEST_F(OnAFullDisk, AnUnscrambledCopyThatDoesNotFitIsReportedAndRemoved) {
    std::string plain = "[Addr]\r\n";
    while (plain.size() < 40 * 1024)
        plain += "UpdateVersionUrl=http://update.example/version.xml\r\n";
    ASSERT_TRUE(test::WriteFileBytes(dir_ + L"Do.ini", config_test::Scrambled(plain)));
    wxInitializer wx;
    // Comes after Do.ini is stored, so that the copy alone runs out of space.
    FillTheDisk();
    EXPECT_FALSE(UnscrambleConfigFile(dir_, L"Do.ini", config_test::kBuiltInKey, L"Do.ini.tmp"));
    EXPECT_EQ(Bytes(L"Do.ini.tmp"), "<missing>");
}

} // namespace
