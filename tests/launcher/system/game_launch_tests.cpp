// Game launch with the real qd.ini store, registry, shell start of the stand-in game and the
// launcher's message queue. HKEY_CURRENT_USER of this process is redirected to a private key so
// the compatibility entries of other tests and of the prefix stay untouched.
#include <gtest/gtest.h>

#include "launcher/config/setup_config.h"
#include "launcher/system/game_launch.h"
#include "common/message_box.h"
#include "tests/support/test_support.h"

#include <string>
#include <vector>

namespace {

// Relative to HKEY_CURRENT_USER, so it leads into the private key while the redirection is active.
constexpr wchar_t kLayers[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// One record for each message box reported to the observer, so tests can check its owner and texts
// and how many were shown.
struct ShownBox {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
};

// Gives each test a launcher directory with qd.ini, a different working directory, an owner window
// and a private registry root. The game itself and the Layers key are left to the tests, as their
// absence is part of what is tested.
class GameLaunch : public testing::Test {
protected:
    // If an ASSERT fails here the test body is skipped but TearDown still runs, so TearDown has to
    // cope with handles that were never set.
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's keys.
        const std::wstring privateKey =
            L"Software\\QuendaLauncherTests\\GameLaunch" + std::to_wstring(GetCurrentProcessId());
        privateKeyPath_ = privateKey;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, privateKey.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &userRoot_, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, userRoot_), ERROR_SUCCESS);

        window_ = CreateWindowExW(0, L"STATIC", L"launcher", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // The observer holds a pointer to this fixture, so TearDown must remove it before the
        // fixture is destroyed.
        SetMessageBoxObserver(
            [this](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
                boxes_.push_back({owner, text, caption, type});
                return IDOK;
            });

        ASSERT_TRUE(test::WriteFileBytes(launcher_ / L"qd.ini",
                                         "[Setup]\nServerListUrl=http://list.example/\n"
                                         "ServerAddr=10.0.0.9\n"));
        // SetupConfig is one instance for the whole process, so each test loads it again from its
        // own qd.ini.
        ASSERT_TRUE(SetupConfig::Instance().Load(launcher_ / L"qd.ini"));
        // Differs from the launcher directory, so the game's start record shows which of the two
        // it was started in.
        SetCurrentDirectoryW(workDir_.path().c_str());
    }

    void TearDown() override {
        SetMessageBoxObserver(nullptr);
        // Set only once WaitForGameStart has read a full record; zero means there is no known game
        // to end.
        if (gameProcessId_ != 0) {
            HANDLE game = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, gameProcessId_);
            if (game != nullptr) {
                TerminateProcess(game, 0);
                // TerminateProcess returns before the process is gone, and a running qd.exe could
                // not be deleted with its directory.
                WaitForSingleObject(game, 10000);
                CloseHandle(game);
            }
        }
        if (window_ != nullptr)
            DestroyWindow(window_);
        // Must come before the deletions below, whose paths are relative to the real
        // HKEY_CURRENT_USER.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (userRoot_ != nullptr)
            RegCloseKey(userRoot_);
        RegDeleteTreeW(HKEY_CURRENT_USER, privateKeyPath_.c_str());
        // Succeeds only when the key has no subkeys, so the parent stays while another test
        // process still has its key there.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QuendaLauncherTests");
        // Windows does not remove a directory that is a process's current one, so the process
        // leaves workDir_ before the members are destroyed.
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        SetCurrentDirectoryW(temp);
    }

    void StageGame() {
        ASSERT_TRUE(CopyFileW(test::BuildFile(L"tools\\outside\\qd.exe").c_str(),
                              (launcher_ / L"qd.exe").c_str(), FALSE));
    }

    void CreateLayersKey() {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kLayers, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // An earlier entry of the user's, which the launch overwrites.
        const wchar_t old[] = L"WINXPSP3";
        // The size includes the terminating null: nine characters, which LayerValue shows as
        // "WINXPSP3|9" while the entry is untouched.
        RegSetValueExW(key, (launcher_ / L"launcher.exe").c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(old), sizeof old);
        RegCloseKey(key);
    }

    bool LayersKeyExists() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kLayers, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    // The REG_SZ data of the value, with its stored size in characters; "<none>" when missing.
    std::wstring LayerValue(const std::wstring& name) {
        // Zero-filled and offered one character short, so the text ends properly even if the
        // stored data has no null.
        wchar_t data[64] = {};
        DWORD bytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        // Accepts every type, so that an entry of the wrong type is reported as such and not as
        // missing.
        if (RegGetValueW(HKEY_CURRENT_USER, kLayers, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                         data, &bytes) != ERROR_SUCCESS)
            return L"<none>";
        return (type == REG_SZ ? L"" : L"<not REG_SZ>") + std::wstring(data) + L"|" +
               std::to_wstring(bytes / sizeof(wchar_t));
    }

    // Empties this thread's message queue up to the quit message and is true only for exit code 0.
    // The quit message is removed as well, so a second call returns false.
    bool QuitPosted() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return msg.wParam == 0;
        }
        return false;
    }

    // Reads the file itself, not SetupConfig, so it shows what was really saved. The default text
    // tells an absent key from an empty value.
    std::wstring SavedSetup(const wchar_t* key) {
        wchar_t value[256];
        GetPrivateProfileStringW(L"Setup", key, L"<missing>", value, 256,
                                 (launcher_ / L"qd.ini").c_str());
        return value;
    }

    // The start record of the stand-in game: pid, current directory, command line.
    std::vector<std::wstring> WaitForGameStart() {
        // Waits up to 20 seconds (400 times 50 ms). The closing newline shows that the record is
        // complete and not half written.
        std::string log;
        for (int i = 0; i < 400; ++i) {
            if (test::ReadFileBytes(launcher_ / L"qd_start.log", &log) && !log.empty() &&
                log.back() == '\n')
                break;
            Sleep(50);
        }
        std::vector<std::wstring> fields;
        std::wstring line = test::Widen(log.substr(0, log.find('\n')));
        size_t start = 0;
        // Splits the line at tabs; the last field has no tab after it and is added after the loop.
        // Without a record the result is one empty field, so callers check for three before
        // indexing.
        for (size_t tab; (tab = line.find(L'\t', start)) != std::wstring::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        if (fields.size() == 3)
            gameProcessId_ = static_cast<DWORD>(std::stoul(fields[0]));
        return fields;
    }

    test::TempDir launcher_;
    test::TempDir workDir_;
    HWND window_ = nullptr;
    std::vector<ShownBox> boxes_;

private:
    std::wstring privateKeyPath_;
    HKEY userRoot_ = nullptr;
    DWORD gameProcessId_ = 0;
};

TEST_F(GameLaunch, SavesServerMarksBothProgramsStartsGameWithWsAndQuits) {
    StageGame();
    CreateLayersKey();
    SetupConfig& setup = SetupConfig::Instance();
    // These values exist only in memory until LaunchGame saves them, so finding them in qd.ini
    // proves the save.
    setup.serverAddr = L"192.0.2.7";
    setup.serverPort = L"7000";
    setup.chargeUrl = L"";
    setup.serverSid = L"";

    EXPECT_TRUE(LaunchGame(window_, launcher_.path()));

    EXPECT_TRUE(QuitPosted());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(SavedSetup(L"ServerAddr"), L"192.0.2.7");
    EXPECT_EQ(SavedSetup(L"ServerPort"), L"7000");
    EXPECT_EQ(SavedSetup(L"ChargeUrl"), L""); // written even when empty
    EXPECT_EQ(SavedSetup(L"ServerSid"), L"");
    EXPECT_EQ(SavedSetup(L"ServerListUrl"), L"http://list.example/");
    // "~ " and its null make three characters; the launcher's earlier entry has been replaced.
    EXPECT_EQ(LayerValue(launcher_ / L"launcher.exe"), L"~ |3");
    EXPECT_EQ(LayerValue(launcher_ / L"qd.exe"), L"~ |3");

    const std::vector<std::wstring> start = WaitForGameStart();
    ASSERT_EQ(start.size(), 3u);
    std::wstring workDir = workDir_.path();
    // The TempDir path ends in a separator, which the recorded directory does not have.
    workDir.pop_back();
    EXPECT_EQ(start[1], workDir);
    EXPECT_EQ(start[2], L"\"" + launcher_ / L"qd.exe" + L"\" ws");
}

// The launch must not create the Layers key just to add its entries.
TEST_F(GameLaunch, WithoutLayersKeyWritesNoEntryAndStillStartsTheGame) {
    StageGame();

    LaunchGame(window_, launcher_.path());

    EXPECT_TRUE(QuitPosted());
    EXPECT_FALSE(LayersKeyExists());
    const std::vector<std::wstring> start = WaitForGameStart();
    ASSERT_EQ(start.size(), 3u);
    EXPECT_NE(start[2].find(L" ws"), std::wstring::npos);
}

// The server is saved even though the game is missing, but neither program's compatibility entry
// is touched.
TEST_F(GameLaunch, MissingGameShowsErrorAndQuitsWithoutMarking) {
    CreateLayersKey();
    SetupConfig::Instance().serverAddr = L"192.0.2.8";

    EXPECT_FALSE(LaunchGame(window_, launcher_.path()));

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].owner, window_);
    EXPECT_EQ(boxes_[0].text, L"游戏无法启动，缺少 qd.exe 文件或重新安装游戏！");
    EXPECT_EQ(boxes_[0].caption, L"错误");
    EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_OK));
    EXPECT_TRUE(QuitPosted());
    EXPECT_EQ(LayerValue(launcher_ / L"qd.exe"), L"<none>");
    EXPECT_EQ(LayerValue(launcher_ / L"launcher.exe"), L"WINXPSP3|9");
    EXPECT_EQ(SavedSetup(L"ServerAddr"), L"192.0.2.8");
}

// When the game cannot be started, or the chosen server cannot be saved for it, the player is
// told and the launcher stays open: quitting would leave the player with neither.
TEST_F(GameLaunch, AGameThatCannotBeStartedIsToldAndTheLauncherStaysOpen) {
    // The file exists, so this passes the check for a missing game and fails at the start itself,
    // with a different message and no quit.
    ASSERT_TRUE(test::WriteFileBytes(launcher_ / L"qd.exe", "not a program"));

    EXPECT_FALSE(LaunchGame(window_, launcher_.path()));

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].owner, window_);
    EXPECT_EQ(boxes_[0].text, L"游戏启动失败，请重试或重新安装游戏！");
    EXPECT_EQ(boxes_[0].caption, L"错误");
    EXPECT_FALSE(QuitPosted());
}

TEST_F(GameLaunch, AServerThatCannotBeSavedIsToldAndNothingStarts) {
    StageGame();
    const std::wstring settings = launcher_ / L"qd.ini";
    ASSERT_TRUE(SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_READONLY));
    SetupConfig::Instance().serverAddr = L"192.0.2.9";

    EXPECT_FALSE(LaunchGame(window_, launcher_.path()));
    // Made writable again before the first ASSERT, since an early return would leave a read-only
    // file that cannot be deleted with its directory.
    SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_NORMAL);

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, L"错误");
    EXPECT_NE(boxes_[0].text.find(L"qd.ini"), std::wstring::npos);
    EXPECT_FALSE(QuitPosted());
    EXPECT_EQ(SavedSetup(L"ServerAddr"), L"10.0.0.9"); // the file as it was
    // A game started anyway writes its start record within moments (and is ended by the
    // teardown once its record is read).
    const bool started = test::FileAppearsWithin(launcher_ / L"qd_start.log", 2000);
    // EXPECT and not ASSERT, so that the clean-up below still runs after a failure.
    EXPECT_FALSE(started);
    if (started)
        WaitForGameStart();
}

} // namespace
