// The three configuration stores and the first-start migrations that create two of their files.
#include "launcher/config/setting_config.h"
#include "launcher/config/settings_migration.h"
#include "launcher/config/setup_config.h"
#include "launcher/config/version_config.h"
#include "common/message_box.h"

#include "tests/launcher/config/config_fixture.h"

#include <wx/log.h>

#include <utility>
#include <vector>

namespace {

using Box = std::pair<std::wstring, std::wstring>; // caption, text

// Runs the three configuration stores and the two migrations on real ini files in a temporary
// directory. A test writes a file, loads or migrates it, and then looks at the store's fields, at
// single entries through Profile, or at the exact bytes through Read. The stores are process-wide
// singletons, so SetUp puts their fields back before each test. Save takes no path and works on
// the file an earlier Load named, so the order of the calls matters. Message boxes are recorded in
// boxes_, where a test can check what the player was told.
class ConfigStoresTest : public config_test::LauncherDirTest {
protected:
    void SetUp() override {
        SetMessageBoxObserver(
            [this](HWND, const std::wstring& text, const std::wstring& caption, UINT type) {
                EXPECT_EQ(type, static_cast<UINT>(MB_OK));
                // The observer gets the text before the caption, while Box holds the caption
                // first, the order in which the expectations spell it.
                boxes_.emplace_back(caption, text);
                return IDOK;
            });
        // The stores live for the process; each test starts them from their initial values.
        SetupConfig& setup = SetupConfig::Instance();
        // A string field added to SetupConfig has to be added to this list as well, or its value
        // carries over from one test to the next.
        for (wxString* member :
             {&setup.serverListUrl, &setup.updateVersionUrl, &setup.serverListUrl2,
              &setup.updateVersionUrl2, &setup.serverAddr, &setup.serverPort, &setup.chargeUrl,
              &setup.newUpdateVersionUrl1, &setup.newUpdateVersionUrl2, &setup.weiServer,
              &setup.weiServer2, &setup.serverSid, &setup.path})
            member->clear();
        VersionConfig::Instance().version.clear();
        VersionConfig::Instance().lVersion.clear();
        SettingConfig& setting = SettingConfig::Instance();
        setting.fullScreen = false;
        setting.resolution.clear();
        setting.voice = true;
        setting.downloadLimit = 0;
    }
    // The observer captures this fixture. Left installed, it would write to a destroyed object as
    // soon as a later test showed a box.
    void TearDown() override { SetMessageBoxObserver(nullptr); }

    // Reads one entry through the Windows profile API, independently of the stores' own code. The
    // default text tells a key that is absent ("<missing>") from one that is present but empty
    // (""). The path must be a full one, since Windows looks for a bare file name in its own
    // directory. Values of more than 255 characters are cut.
    std::wstring Profile(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
        wchar_t value[256] = {};
        GetPrivateProfileStringW(section, key, L"<missing>", value, 256, Path(file).c_str());
        return value;
    }

    std::vector<Box> boxes_;
};

TEST_F(ConfigStoresTest, FirstStartSplitsQdIniAndASecondStartChangesNothing) {
    Write(L"qd.ini", "[Setup]\r\nResolution=800*600\r\nFullScreen=1\r\nBackGroundMusic=on\r\n"
                     "Version=1.0.7\r\n");
    EXPECT_TRUE(MigrateResolutionIni(Dir()));
    EXPECT_TRUE(MigrateVersionIni(Dir()));

    // The migration copies the resolution as it was written; turning it into a mode number happens
    // in the store, as the check of setting.resolution below shows.
    EXPECT_EQ(Profile(L"resolution.ini", L"Setting", L"Resolution"), L"800*600");
    EXPECT_EQ(Profile(L"resolution.ini", L"Setting", L"FullScreen"), L"1");
    // qd.ini has no Voice entry, so 82 is the migration's own default, like the 0.0 of LVersion
    // below.
    EXPECT_EQ(Profile(L"resolution.ini", L"Setting", L"Voice"), L"82");
    EXPECT_EQ(Profile(L"resolution.ini", L"Setting", L"BackGroundMusic"), L"on");
    EXPECT_EQ(Profile(L"version.ini", L"Version", L"Version"), L"1.0.7");
    EXPECT_EQ(Profile(L"version.ini", L"Version", L"LVersion"), L"0.0");

    // No test line has called Load: the migrations themselves fill the stores from the files they
    // made.
    const SettingConfig& setting = SettingConfig::Instance();
    EXPECT_EQ(setting.resolution, L"0");
    EXPECT_TRUE(setting.fullScreen);
    EXPECT_TRUE(setting.voice); // 82 counts as on
    EXPECT_EQ(VersionConfig::Instance().version, L"1.0.7");
    EXPECT_EQ(VersionConfig::Instance().lVersion, L"0.0");

    const std::string resolutionIni = Read(L"resolution.ini");
    const std::string versionIni = Read(L"version.ini");
    // Every value here differs from the first qd.ini, so a second migration that wrote anything
    // would show in the byte comparison. Finding the files already there still counts as success.
    Write(L"qd.ini", "[Setup]\r\nResolution=1280*800\r\nVersion=9.9\r\nLVersion=9.9\r\n");
    EXPECT_TRUE(MigrateResolutionIni(Dir()));
    EXPECT_TRUE(MigrateVersionIni(Dir()));
    EXPECT_EQ(Read(L"resolution.ini"), resolutionIni);
    EXPECT_EQ(Read(L"version.ini"), versionIni);
    EXPECT_TRUE(boxes_.empty());
}

// A missing qd.ini is no failure: both migrations return true and write their defaults.
TEST_F(ConfigStoresTest, MigrationWithoutQdIniWritesTheDefaults) {
    EXPECT_TRUE(MigrateResolutionIni(Dir()));
    EXPECT_TRUE(MigrateVersionIni(Dir()));
    EXPECT_EQ(Profile(L"resolution.ini", L"Setting", L"Resolution"), L"1024*768");
    EXPECT_EQ(Profile(L"resolution.ini", L"Setting", L"FullScreen"), L"0");
    EXPECT_EQ(Profile(L"resolution.ini", L"Setting", L"Voice"), L"82");
    // Empty and not "<missing>": the key is written even when there is no value to carry over.
    EXPECT_EQ(Profile(L"resolution.ini", L"Setting", L"BackGroundMusic"), L"");
    EXPECT_EQ(Profile(L"version.ini", L"Version", L"Version"), L"0.0");
    EXPECT_EQ(Profile(L"version.ini", L"Version", L"LVersion"), L"0.0");
    // The default 1024*768 has already gone through the store's mapping and is held as mode 1.
    EXPECT_EQ(SettingConfig::Instance().resolution, L"1");
    EXPECT_FALSE(SettingConfig::Instance().fullScreen);
}

TEST_F(ConfigStoresTest, NewStyleAddressIsDerivedButNotWritten) {
    Write(L"qd.ini", "[Setup]\r\nUpdateVersionUrl=http://u.example/list/v.xml\r\n"
                     "UpdateVersionUrl2=http://u2.example/list/v2.xml\r\nServerAddr=1.2.3.4\r\n"
                     "ConfigScrambleKey=kept\r\n");
    SetupConfig& setup = SetupConfig::Instance();
    ASSERT_TRUE(setup.Load(Path(L"qd.ini")));
    EXPECT_EQ(setup.path, Path(L"qd.ini"));
    // The suffix goes in before the last dot. The host name has a dot too, so inserting at the
    // first one would break the address.
    EXPECT_EQ(setup.newUpdateVersionUrl1, L"http://u.example/list/v_newStyle.xml");
    EXPECT_EQ(setup.newUpdateVersionUrl2, L"http://u2.example/list/v2_newStyle.xml");
    // The derived addresses live in memory alone. Had the save written them, Profile would return
    // them here.
    EXPECT_EQ(Profile(L"qd.ini", L"Setup", L"NewUpdateVersionUrl1"), L"<missing>");
    EXPECT_EQ(Profile(L"qd.ini", L"Setup", L"NewUpdateVersionUrl2"), L"<missing>");
    // The save that followed the derivation wrote the selected server and kept the rest.
    EXPECT_EQ(Profile(L"qd.ini", L"Setup", L"ServerAddr"), L"1.2.3.4");
    // The file had no ServerSid. An empty value instead of "<missing>" proves that a save took
    // place.
    EXPECT_EQ(Profile(L"qd.ini", L"Setup", L"ServerSid"), L"");
    EXPECT_EQ(Profile(L"qd.ini", L"Setup", L"ConfigScrambleKey"), L"kept");
}

TEST_F(ConfigStoresTest, AddressWithoutDotDerivesNothingAndSavesNothing) {
    const std::string qdIni = "[Setup]\r\nUpdateVersionUrl=no-dot-here\r\n";
    Write(L"qd.ini", qdIni);
    SetupConfig& setup = SetupConfig::Instance();
    ASSERT_TRUE(setup.Load(Path(L"qd.ini")));
    EXPECT_EQ(setup.newUpdateVersionUrl1, L"");
    // Without a dot there is no place for the suffix. As nothing is derived, no save follows and
    // the file keeps its exact bytes; a save would have added the server entries.
    EXPECT_EQ(Read(L"qd.ini"), qdIni);
}

TEST_F(ConfigStoresTest, SetupStoreLoadsTwiceMixingAndSavesTheSelectedServer) {
    SetupConfig& setup = SetupConfig::Instance();
    // An empty path and a path with no file behind it are both refused.
    EXPECT_FALSE(setup.Load(L""));
    EXPECT_FALSE(setup.Load(Path(L"qd.ini")));

    Write(L"first.ini", "[Setup]\nServerListUrl=http://first/\nWeiServer=w1\nServerPort=7000\n");
    Write(L"qd.ini", "[Setup]\nServerListUrl=http://second/\n; operator note\n"
                     "NewUpdateVersionUrl1=http://n1/\n[Other]\nKey=value\n");
    ASSERT_TRUE(setup.Load(Path(L"first.ini")));
    // The second load lays its values over the first. ServerListUrl is replaced, while WeiServer
    // and ServerPort, which qd.ini lacks, stay from first.ini. It also makes qd.ini the target of
    // the saves below.
    ASSERT_TRUE(setup.Load(Path(L"qd.ini")));
    EXPECT_EQ(setup.serverListUrl, L"http://second/");
    EXPECT_EQ(setup.weiServer, L"w1");
    EXPECT_EQ(setup.serverPort, L"7000");
    EXPECT_EQ(setup.newUpdateVersionUrl1, L"http://n1/");

    setup.serverAddr = L"10.0.0.1";
    setup.chargeUrl = L"10.0.0.2";
    setup.serverSid = L"区1";
    EXPECT_TRUE(setup.Save());
    const std::string saved = Read(L"qd.ini");
    EXPECT_NE(saved.find("ServerAddr=10.0.0.1\r\n"), std::string::npos) << saved;
    // The port came from first.ini and reaches qd.ini through the store, since Save writes the
    // selected server whatever file it was read from.
    EXPECT_NE(saved.find("ServerPort=7000\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("ChargeUrl=10.0.0.2\r\n"), std::string::npos) << saved;
    // The character is stored as its three UTF-8 bytes. The literal is split before the 1 because
    // a hex escape takes every hex digit that follows and would swallow it.
    EXPECT_NE(saved.find("ServerSid=\xe5\x8c\xba"
                         "1\r\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("; operator note"), std::string::npos) << saved;
    // The file was written with bare \n; the save turns line ends into \r\n in sections it does
    // not otherwise touch as well.
    EXPECT_NE(saved.find("[Other]\r\nKey=value"), std::string::npos) << saved;
    // WeiServer was loaded but is not one of the four entries Save writes.
    EXPECT_EQ(saved.find("WeiServer"), std::string::npos) << saved;

    // A file nobody may write is reported, not taken for saved.
    HANDLE holder = CreateFileW(Path(L"qd.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    {
        // Silences the wxWidgets log for the expected failure, within this block only.
        wxLogNull quiet;
        EXPECT_FALSE(setup.Save());
    }
    // Has to come before the deletion: the handle does not share delete access, so DeleteFileW
    // would fail while it is open.
    CloseHandle(holder);

    // A deleted qd.ini comes back holding the selected server alone.
    DeleteFileW(Path(L"qd.ini").c_str());
    EXPECT_TRUE(setup.Save());
    // The operator note and the other section are gone, so Save takes foreign lines from the file
    // on disk at that moment and keeps no copy of its own.
    EXPECT_EQ(Read(L"qd.ini"), "[Setup]\r\nServerAddr=10.0.0.1\r\nServerPort=7000\r\n"
                               "ChargeUrl=10.0.0.2\r\nServerSid=\xe5\x8c\xba"
                               "1\r\n");
}

TEST_F(ConfigStoresTest, SettingStoreRoundTripKeepsOtherEntries) {
    Write(L"resolution.ini", "[Setting]\r\nResolution=1280*800\r\nFullScreen=0\r\nVoice=82\r\n"
                             "BackGroundMusic=on\r\n");
    SettingConfig& setting = SettingConfig::Instance();
    ASSERT_TRUE(setting.Load(Path(L"resolution.ini")));
    EXPECT_EQ(setting.resolution, L"1280*800");
    EXPECT_FALSE(setting.fullScreen);
    EXPECT_TRUE(setting.voice);
    EXPECT_EQ(setting.downloadLimit, 0); // a file from before the limit: none

    setting.fullScreen = true;
    setting.voice = false;
    setting.downloadLimit = 5;
    EXPECT_TRUE(setting.Save());
    // Entries the file has are changed where they stand, and DownloadLimit, which it lacked, is
    // added at the end of the section. BackGroundMusic is not a field used here and survives
    // unchanged.
    EXPECT_EQ(Read(L"resolution.ini"), "[Setting]\r\nResolution=1280*800\r\nFullScreen=1\r\n"
                                       "Voice=0\r\nBackGroundMusic=on\r\nDownloadLimit=5\r\n");
    EXPECT_EQ(setting.DownloadCapBytesPerSecond(), 5u * 1024 * 1024);

    // Read back, and changed in place where the file has it.
    setting.downloadLimit = 0;
    // The field was set to 0 just before, so the 5 must come from the file.
    ASSERT_TRUE(setting.Load(Path(L"resolution.ini")));
    EXPECT_EQ(setting.downloadLimit, 5);
    setting.downloadLimit = 10;
    EXPECT_TRUE(setting.Save());
    EXPECT_EQ(Read(L"resolution.ini"), "[Setting]\r\nResolution=1280*800\r\nFullScreen=1\r\n"
                                       "Voice=0\r\nBackGroundMusic=on\r\nDownloadLimit=10\r\n");
}

TEST_F(ConfigStoresTest, DownloadLimitReadsOnlyTheOfferedChoices) {
    // Only 0, 1, 2, 5 and 10 are taken, with blanks around them allowed. Other numbers such as 3
    // or 100 are not rounded to a neighbour, and "5 MB/s" is not read as 5; all of these mean no
    // limit.
    const struct {
        const char* line; // in [Setting]; empty: no such key
        int read;
    } cases[] = {{"DownloadLimit=0", 0},      {"DownloadLimit=1", 1},   {"DownloadLimit=2", 2},
                 {"DownloadLimit=5", 5},      {"DownloadLimit=10", 10}, {"DownloadLimit= 2 ", 2},
                 {"DownloadLimit=3", 0},      {"DownloadLimit=-1", 0},  {"DownloadLimit=100", 0},
                 {"DownloadLimit=5 MB/s", 0}, {"DownloadLimit=x", 0},   {"DownloadLimit=", 0},
                 {"", 0}};
    SettingConfig& setting = SettingConfig::Instance();
    for (const auto& c : cases) {
        // A value from an earlier file must not stay behind.
        setting.downloadLimit = 2;
        Write(L"resolution.ini", std::string("[Setting]\nResolution=1\n") + c.line + "\n");
        ASSERT_TRUE(setting.Load(Path(L"resolution.ini")));
        EXPECT_EQ(setting.downloadLimit, c.read) << c.line;
        // The limit counts units of 1024 * 1024 bytes, so 10 gives 10485760, and 0 stays 0.
        EXPECT_EQ(setting.DownloadCapBytesPerSecond(), uint64_t(c.read) * 1024 * 1024) << c.line;
    }
}

TEST_F(ConfigStoresTest, LegacyResolutionTextsReadAsModeNumbers) {
    // Just two old texts are translated, and only in this exact spelling: 1024x768 with an x
    // passes through as it is, like a text already holding a number.
    const struct {
        const char* stored;
        const wchar_t* read;
    } cases[] = {{"800*600", L"0"},
                 {"1024*768", L"1"},
                 {"1280*800", L"1280*800"},
                 {"1024x768", L"1024x768"},
                 {"2", L"2"}};
    SettingConfig& setting = SettingConfig::Instance();
    for (const auto& c : cases) {
        Write(L"resolution.ini", std::string("[Setting]\nResolution=") + c.stored + "\n");
        ASSERT_TRUE(setting.Load(Path(L"resolution.ini")));
        EXPECT_EQ(setting.resolution, c.read) << c.stored;
    }
    Write(L"resolution.ini", "[Setting]\nResolution=800*600\n");
    ASSERT_TRUE(setting.Load(Path(L"resolution.ini")));
    EXPECT_TRUE(setting.Save());
    // Loading leaves the old text in the file; the first save replaces 800*600 with the mode
    // number.
    EXPECT_EQ(Profile(L"resolution.ini", L"Setting", L"Resolution"), L"0");
}

TEST_F(ConfigStoresTest, VersionStoreLoadsSavesAndReportsMissingKeys) {
    VersionConfig& version = VersionConfig::Instance();
    Write(L"version.ini", "[Version]\nVersion=1.2\nLVersion=3.4\nExtra=x\n");
    ASSERT_TRUE(version.Load(Path(L"version.ini")));
    EXPECT_EQ(version.version, L"1.2");
    EXPECT_EQ(version.lVersion, L"3.4");

    version.lVersion = L"3.5";
    EXPECT_TRUE(version.Save());
    EXPECT_EQ(Read(L"version.ini"), "[Version]\r\nVersion=1.2\r\nLVersion=3.5\r\nExtra=x\r\n");

    Write(L"version.ini", "[Version]\nVersion=2.0\n");
    // A missing LVersion is allowed and clears the 3.5 held from before, so a stale value cannot
    // pass for the file's.
    EXPECT_TRUE(version.Load(Path(L"version.ini")));
    EXPECT_EQ(version.lVersion, L"");

    Write(L"version.ini", "[Version]\nLVersion=7\n");
    // A missing Version makes the load fail, and the store keeps the 2.0 it had. No box appears,
    // since the file itself is there.
    EXPECT_FALSE(version.Load(Path(L"version.ini")));
    EXPECT_EQ(version.version, L"2.0");
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ConfigStoresTest, MissingFilesAreToldToThePlayerAndNotRecreated) {
    EXPECT_FALSE(VersionConfig::Instance().Load(Path(L"version.ini")));
    EXPECT_FALSE(SettingConfig::Instance().Load(Path(L"resolution.ini")));
    // ASSERT, because the next lines index the vector and must not run on a shorter one.
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0], Box(L"错误", L"游戏无法启动，缺少 Version.ini 文件或重新安装游戏！"));
    EXPECT_EQ(boxes_[1], Box(L"错误", L"游戏无法启动，缺少 Resolution.ini 文件或重新安装游戏！"));

    // These two stores do not create a missing file, unlike the setup store, which brings qd.ini
    // back.
    EXPECT_FALSE(VersionConfig::Instance().Save());
    EXPECT_FALSE(SettingConfig::Instance().Save());
    EXPECT_FALSE(Exists(L"version.ini"));
    EXPECT_FALSE(Exists(L"resolution.ini"));

    // An empty path fails without a box, so the count stays at two.
    EXPECT_FALSE(VersionConfig::Instance().Load(L""));
    EXPECT_EQ(boxes_.size(), 2u);
}

} // namespace
