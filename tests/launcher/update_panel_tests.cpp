// The update panel and the server list popup on the real launcher window, in a staged directory:
// placement in the three screen variants, the cached and the downloaded server list, the pick and
// its restore rules, the popup's rows and height, progress, the download line, and Enter Game with
// the pick.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/config/setup_config.h"
#include "launcher/config/version_config.h"
#include "launcher/launcher.h"
#include "launcher/panels/server_list_wnd.h"
#include "launcher/screen_variant.h"
#include "launcher/panels/update_wnd.h"
#include "tests/launcher/launcher_window_child.h"
#include "tests/launcher/update/update_test_support.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"

namespace {

using test::BoxRecorder;
using test::LauncherWindowChild;

// A server list in the launcher's format: one area per entry, one server per name. Server i of
// area a (both from 0) gets sid 100 (a + 1) + i + 1, address 10.0.a.(i + 1), chargeIp
// 10.1.a.(i + 1) and port 7000 + 100 a + i + 1.
std::string ListXml(const std::vector<std::vector<std::string>>& areas) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<quenda>\r\n";
    for (size_t a = 0; a < areas.size(); ++a) {
        xml += "  <area pid=\"" + std::to_string(a + 1) + "\" name=\"area" + std::to_string(a) +
               "\">\r\n";
        for (size_t i = 0; i < areas[a].size(); ++i) {
            const std::string n = std::to_string(i + 1);
            xml += "    <server sid=\"" + std::to_string(100 * (a + 1) + i + 1) + "\" name=\"" +
                   areas[a][i] + "\" address=\"10.0." + std::to_string(a) + "." + n +
                   "\" chargeIp=\"10.1." + std::to_string(a) + "." + n + "\" port=\"" +
                   std::to_string(7000 + 100 * a + i + 1) + "\" state=\"1\"/>\r\n";
        }
        xml += "  </area>\r\n";
    }
    return xml + "</quenda>\r\n";
}

const std::vector<std::vector<std::string>> kThreeAreas = {
    {"一区 龙腾", "二区"}, {"电信一区", "电信二区"}, {"网通一区", "网通二区"}};

std::vector<std::string> Numbered(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back(prefix + std::to_string(i));
    return names;
}

// Forces a screen variant (and its panel offsets) on the window before it is created.
std::function<void(LauncherFrameWnd&)> WithVariant(int variant) {
    return [variant](LauncherFrameWnd& w) {
        w.screenVariant = variant;
        const PanelOffsets offsets = PanelOffsetsForVariant(variant);
        w.newsOffset = {offsets.news.x, offsets.news.y};
        w.news2Offset = {offsets.news2.x, offsets.news2.y};
        w.topOffset = {offsets.top.x, offsets.top.y};
        w.updateOffset = {offsets.update.x, offsets.update.y};
        w.serverListOffset = {offsets.serverList.x, offsets.serverList.y};
    };
}

RECT WindowRect(HWND window) {
    RECT rc = {};
    GetWindowRect(window, &rc);
    return rc;
}

// Presses and releases the left button over the control of a panel window.
void ClickControl(HWND window, CControlUI* control) {
    const RECT& rc = control->GetPos();
    const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    PostMessageW(window, WM_MOUSEMOVE, 0, at);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window, WM_LBUTTONUP, 0, at);
}

std::vector<std::wstring> PopupRows(LauncherFrameWnd& w) {
    std::vector<std::wstring> rows;
    CListUI* list = w.serverListWnd->listCtrl;
    for (int i = 0; i < list->GetCount(); ++i)
        rows.push_back(list->GetItemAt(i)->GetText().str());
    return rows;
}

std::vector<std::wstring> Wide(const std::vector<std::string>& names) {
    std::vector<std::wstring> wide;
    for (const std::string& name : names)
        wide.push_back(test::Widen(name));
    return wide;
}

std::string StagedFile(const wchar_t* name) {
    std::string bytes;
    test::ReadFileBytes(test::ProgramDirectory() + name, &bytes);
    return bytes;
}

// The launcher window of a staged child, prepared, with its two server panels.
class PreparedLauncher {
public:
    explicit PreparedLauncher(const std::function<void(LauncherFrameWnd&)>& beforeCreate = {})
        : child(beforeCreate), w(child.window()) {
        prepared = child.PumpUntilPrepared() && w.updateWnd != nullptr &&
                   w.serverListWnd != nullptr && w.serverListWnd->listCtrl != nullptr;
    }

    // Opens the popup with the server button and waits until its rows are laid out.
    bool OpenPopup() {
        COptionUI* serverButton = w.updateWnd->serverBtn;
        if (!child.PumpUntil([&] { return !IsRectEmpty(&serverButton->GetPos()); }))
            return false;
        ClickControl(w.updateWnd->GetHWND(), serverButton);
        return child.PumpUntil([&] {
            CListUI* list = w.serverListWnd->listCtrl;
            return IsWindowVisible(w.serverListWnd->GetHWND()) &&
                   w.updateWnd->serverBtn->IsSelected() &&
                   (list->GetCount() == 0 || !IsRectEmpty(&list->GetItemAt(0)->GetPos()));
        });
    }
    void ClickRow(int index) {
        ClickControl(w.serverListWnd->GetHWND(), w.serverListWnd->listCtrl->GetItemAt(index));
    }
    void ClickAreaButton(const wchar_t* name) {
        CControlUI* button = w.updateWnd->paintManager.FindControl(name);
        ASSERT_NE(button, nullptr) << test::Narrow(name);
        child.PumpUntil([&] { return !IsRectEmpty(&button->GetPos()); });
        ClickControl(w.updateWnd->GetHWND(), button);
    }

    LauncherWindowChild child;
    LauncherFrameWnd& w;
    bool prepared = false;
};

// ---- Placement ----

class UpdatePanelPlacement : public ::testing::TestWithParam<int> {};

TEST_P(UpdatePanelPlacement, PanelsSitAtTheirOffsetsWithThePopupHidden) {
    const int variant = GetParam();
    if (test::RanStaged())
        return;
    LauncherWindowChild child(WithVariant(variant));
    LauncherFrameWnd& w = child.window();
    SetWindowPos(w.GetHWND(), nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(child.PumpUntilPrepared());
    ASSERT_NE(w.updateWnd, nullptr);
    ASSERT_NE(w.serverListWnd, nullptr);

    // The skin of the variant, with every control the panel works with.
    const SIZE skinSizes[] = {{588, 90}, {590, 90}, {530, 90}};
    const RECT update = WindowRect(w.updateWnd->GetHWND());
    EXPECT_EQ(update.left, 100 + w.updateOffset.x);
    EXPECT_EQ(update.top, 50 + w.updateOffset.y);
    EXPECT_EQ(update.right - update.left, skinSizes[variant].cx);
    EXPECT_EQ(update.bottom - update.top, skinSizes[variant].cy);
    if (variant == 0) {
        EXPECT_EQ(update.left, 206);
        EXPECT_EQ(update.top, 630);
    }
    UIUpdateWnd& panel = *w.updateWnd;
    for (CControlUI* control :
         {panel.curVersionTxt, panel.progressTxt, static_cast<CControlUI*>(panel.progressCtrl),
          static_cast<CControlUI*>(panel.serverBtn), panel.progressImg})
        EXPECT_NE(control, nullptr);
    for (const wchar_t* area : {L"FirstServer", L"DServer", L"WServer"})
        EXPECT_NE(panel.paintManager.FindControl(area), nullptr) << test::Narrow(area);
    EXPECT_TRUE(IsWindowVisible(panel.GetHWND()));
    EXPECT_FALSE(IsWindowVisible(w.serverListWnd->GetHWND()));
    EXPECT_NE(w.serverListWnd->listCtrl, nullptr);
    EXPECT_EQ(w.serverListWnd->anchorY, w.updateOffset.y);

    // Both follow the window; the popup keeps the offset its last layout gave it.
    SetWindowPos(w.GetHWND(), nullptr, 30, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_TRUE(child.PumpUntil([&] {
        const RECT moved = WindowRect(w.updateWnd->GetHWND());
        return moved.left == 30 + w.updateOffset.x && moved.top == 20 + w.updateOffset.y;
    }));
    const RECT popup = WindowRect(w.serverListWnd->GetHWND());
    EXPECT_EQ(popup.left, 30 + w.serverListOffset.x);
    EXPECT_EQ(popup.top, 20 + w.serverListOffset.y);
}

INSTANTIATE_TEST_SUITE_P(LauncherWindow, UpdatePanelPlacement, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "variant" + std::to_string(info.param);
                         });

// ---- The cached list and the pick ----

struct RestoreCase {
    const char* name;
    const char* qdIni;
    const wchar_t* pickedSid; // empty: no pick
    const char* buttonText;
    int markedRow; // the popup's row marked as the pick (area 0 is shown), -1: none
    std::vector<std::vector<std::string>> list = kThreeAreas;
};

class PickRestore : public ::testing::TestWithParam<RestoreCase> {};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(PickRestore, FollowsTheStoredServer) {
    const RestoreCase& c = GetParam();
    if (test::RanStaged([&](const test::TempDir& dir) {
            ASSERT_TRUE(test::WriteFileBytes(dir / L"qd.ini", c.qdIni));
            ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", ListXml(c.list)));
        }))
        return;
    PreparedLauncher launcher;
    ASSERT_TRUE(launcher.prepared);
    LauncherFrameWnd& w = launcher.w;
    // The cached list is there at the first paint: area 0 in the popup.
    EXPECT_EQ(PopupRows(w), Wide(c.list[0]));
    EXPECT_EQ(w.updateWnd->areas.size(), c.list.size());

    const ServerPick pick = CurrentServerPick();
    EXPECT_EQ(pick.sid.str(), c.pickedSid);
    EXPECT_EQ(w.updateWnd->serverBtn->GetText().str(), test::Widen(c.buttonText));
    const bool picked = *c.pickedSid != 0;
    EXPECT_EQ(IsServerPickComplete(), picked);
    EXPECT_EQ(w.enterGameBtn->IsEnabled(), picked);
    EXPECT_EQ(w.serverListWnd->listCtrl->GetCurSel(), c.markedRow);
    const std::string qdIni = StagedFile(L"qd.ini");
    if (picked) {
        // Saved in qd.ini at once.
        EXPECT_NE(qdIni.find("ServerSid=" + test::Narrow(c.pickedSid)), std::string::npos) << qdIni;
        EXPECT_NE(qdIni.find("ServerAddr=" + test::Narrow(pick.address.str())), std::string::npos)
            << qdIni;
        EXPECT_NE(qdIni.find("ChargeUrl=" + test::Narrow(pick.chargeIp.str())), std::string::npos)
            << qdIni;
    } else {
        // Nothing saved: the stored server stays.
        const std::string stored = c.qdIni;
        for (size_t at = 0, end; (end = stored.find("\r\n", at)) != std::string::npos; at = end + 2)
            EXPECT_NE(qdIni.find(stored.substr(at, end - at)), std::string::npos) << qdIni;
    }
}

INSTANTIATE_TEST_SUITE_P(
    LauncherWindow, PickRestore,
    ::testing::Values(
        // The sid decides, wherever the server is, whatever address is stored.
        RestoreCase{"bySid", "[Setup]\r\nServerSid=202\r\nServerAddr=10.0.0.1\r\n", L"202",
                    "电信二区", -1},
        RestoreCase{"bySidInTheShownArea", "[Setup]\r\nServerSid=102\r\n", L"102", "二区", 1},
        RestoreCase{"sidThatMatchesNoServer",
                    "[Setup]\r\nServerSid=999\r\nServerAddr=10.0.0.1\r\nServerPort=7001\r\n", L"",
                    "", -1},
        RestoreCase{"byAddressAndPort", "[Setup]\r\nServerAddr=10.0.2.1\r\nServerPort=7201\r\n",
                    L"301", "网通一区", -1},
        RestoreCase{"sameAddressOtherPort", "[Setup]\r\nServerAddr=10.0.2.1\r\nServerPort=7999\r\n",
                    L"", "", -1},
        // Nothing stored: the first server of area 0 that has a name.
        RestoreCase{"nothingStored",
                    "[Setup]\r\nServerListUrl=\r\n",
                    L"102",
                    "名字",
                    1,
                    {{"", "名字", "三"}, {"x"}}},
        // A server found again by its sid in an area no button shows is not picked.
        RestoreCase{"sidInAFourthArea",
                    "[Setup]\r\nServerSid=401\r\n",
                    L"",
                    "",
                    -1,
                    {{"a"}, {"b"}, {"c"}, {"d"}}}),
    [](const ::testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

TEST(LauncherWindow, ACachedListOfThreeBytesOrLessIsNotShown) {
    if (test::RanStaged([](const test::TempDir& dir) {
            ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", "<q>"));
        }))
        return;
    PreparedLauncher launcher;
    ASSERT_TRUE(launcher.prepared);
    EXPECT_TRUE(launcher.w.updateWnd->areas.empty());
    EXPECT_EQ(launcher.w.serverListWnd->listCtrl->GetCount(), 0);
    EXPECT_TRUE(launcher.w.serverListFile.IsEmpty());
}

// A later list that is not a usable server list leaves the panel's list and the popup's rows.
struct LaterListCase {
    const char* name;
    std::string bytes;
    bool loaded; // LoadServers' result
};

class LaterList : public ::testing::TestWithParam<LaterListCase> {};

void PrintTo(const LaterListCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(LaterList, ThatIsNoUsableListKeepsTheShownOne) {
    const LaterListCase& c = GetParam();
    if (test::RanStaged([&](const test::TempDir& dir) {
            ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", ListXml(kThreeAreas)));
            ASSERT_TRUE(test::WriteFileBytes(dir / L"Later.xml", c.bytes));
        }))
        return;
    PreparedLauncher launcher;
    ASSERT_TRUE(launcher.prepared);
    LauncherFrameWnd& w = launcher.w;
    ASSERT_EQ(PopupRows(w), Wide(kThreeAreas[0]));
    w.serverListFile = L"Later.xml";
    EXPECT_EQ(w.updateWnd->LoadServers(), c.loaded);
    EXPECT_EQ(w.updateWnd->areas.size(), 3u);
    EXPECT_EQ(PopupRows(w), Wide(kThreeAreas[0]));
}

INSTANTIATE_TEST_SUITE_P(
    LauncherWindow, LaterList,
    ::testing::Values(
        LaterListCase{"anotherRoot",
                      "<servers><area pid=\"1\"><server name=\"x\"/></area></servers>", true},
        LaterListCase{"truncated", ListXml(kThreeAreas).substr(0, 120), false},
        LaterListCase{"tooManyServers", ListXml({Numbered("s", 1001)}), false}),
    [](const ::testing::TestParamInfo<LaterListCase>& info) {
        return std::string(info.param.name);
    });

TEST(LauncherWindow, ClickingAServerRowPicksItSavesItAndEnablesEnterGame) {
    if (test::RanStaged([](const test::TempDir& dir) {
            ASSERT_TRUE(test::WriteFileBytes(dir / L"qd.ini", "[Setup]\r\nServerSid=999\r\n"));
            ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", ListXml(kThreeAreas)));
        }))
        return;
    PreparedLauncher launcher;
    ASSERT_TRUE(launcher.prepared);
    LauncherFrameWnd& w = launcher.w;
    ASSERT_FALSE(w.enterGameBtn->IsEnabled());
    ASSERT_TRUE(launcher.OpenPopup());

    launcher.ClickRow(1);
    ASSERT_TRUE(launcher.child.PumpUntil([&] { return IsServerPickComplete(); }));
    const ServerPick pick = CurrentServerPick();
    EXPECT_EQ(pick.sid.str(), L"102");
    EXPECT_EQ(pick.address.str(), L"10.0.0.2");
    EXPECT_EQ(pick.port.str(), L"7002");
    EXPECT_EQ(pick.chargeIp.str(), L"10.1.0.2");
    EXPECT_TRUE(launcher.child.PumpUntil([&] {
        return !IsWindowVisible(w.serverListWnd->GetHWND()) &&
               !w.updateWnd->serverBtn->IsSelected();
    }));
    EXPECT_EQ(w.updateWnd->serverBtn->GetText().str(), L"二区");
    EXPECT_TRUE(w.enterGameBtn->IsEnabled());
    const std::string qdIni = StagedFile(L"qd.ini");
    for (const char* saved :
         {"ServerAddr=10.0.0.2", "ServerPort=7002", "ChargeUrl=10.1.0.2", "ServerSid=102"})
        EXPECT_NE(qdIni.find(saved), std::string::npos) << saved << "\n" << qdIni;
}

// ---- Area buttons and the popup's height ----

TEST(LauncherWindow, AreaButtonsShowTheirAreaAndThePopupGrowsUpFromAFixedBottom) {
    // Area 0: 3 servers, area 1: 12 (five rows show), area 2: none.
    const std::vector<std::vector<std::string>> list = {Numbered("一", 3), Numbered("二", 12), {}};
    if (test::RanStaged([&](const test::TempDir& dir) {
            ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", ListXml(list)));
        }))
        return;
    PreparedLauncher launcher;
    ASSERT_TRUE(launcher.prepared);
    LauncherFrameWnd& w = launcher.w;
    const HWND popup = w.serverListWnd->GetHWND();

    struct Step {
        const wchar_t* button;
        std::vector<std::string> rows;
        int height;
    };
    const Step steps[] = {
        {L"DServer", list[1], 139}, {L"WServer", {}, 0}, {L"FirstServer", list[0], 85}};
    for (const Step& step : steps) {
        launcher.ClickAreaButton(step.button);
        EXPECT_TRUE(launcher.child.PumpUntil([&] { return PopupRows(w) == Wide(step.rows); }))
            << test::Narrow(step.button);
        EXPECT_TRUE(launcher.child.PumpUntil([&] {
            const RECT rc = WindowRect(popup);
            return rc.bottom - rc.top == step.height;
        })) << test::Narrow(step.button);
        const RECT update = WindowRect(w.updateWnd->GetHWND());
        const RECT rc = WindowRect(popup);
        EXPECT_EQ(rc.bottom - rc.top, step.height) << test::Narrow(step.button);
        EXPECT_EQ(rc.bottom, update.top + 46) << test::Narrow(step.button);
        EXPECT_EQ(rc.left - WindowRect(w.GetHWND()).left, w.serverListOffset.x);
    }
}

// A click anywhere in the update panel closes an open popup, except on the server button; so
// does the mouse activation of the panel when it is not the active window.
struct PanelClickCase {
    const char* name;
    const wchar_t* under; // the control under the mouse
    bool activation;      // the panel was inactive: WM_MOUSEACTIVATE comes first, no click
    bool staysOpen;
};

class PopupCollapse : public ::testing::TestWithParam<PanelClickCase> {};

void PrintTo(const PanelClickCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(PopupCollapse, FollowsWhereThePanelIsClicked) {
    const PanelClickCase& c = GetParam();
    if (test::RanStaged([](const test::TempDir& dir) {
            ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", ListXml(kThreeAreas)));
        }))
        return;
    PreparedLauncher launcher;
    ASSERT_TRUE(launcher.prepared);
    LauncherFrameWnd& w = launcher.w;
    ASSERT_TRUE(launcher.OpenPopup());
    CControlUI* under = w.updateWnd->paintManager.FindControl(c.under);
    ASSERT_NE(under, nullptr);
    if (c.activation) {
        const RECT& rc = under->GetPos();
        POINT at = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        ClientToScreen(w.updateWnd->GetHWND(), &at);
        SetCursorPos(at.x, at.y);
        SendMessageW(w.updateWnd->GetHWND(), WM_MOUSEACTIVATE,
                     reinterpret_cast<WPARAM>(w.GetHWND()), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    } else {
        const RECT& rc = under->GetPos();
        PostMessageW(w.updateWnd->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON,
                     MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2));
    }
    launcher.child.Pump(100);
    EXPECT_EQ(IsWindowVisible(w.serverListWnd->GetHWND()) != FALSE, c.staysOpen);
    EXPECT_EQ(w.updateWnd->serverBtn->IsSelected(), c.staysOpen);
}

INSTANTIATE_TEST_SUITE_P(
    LauncherWindow, PopupCollapse,
    ::testing::Values(PanelClickCase{"activatedOverTheProgressBar", L"ProgressCtrl", true, false},
                      PanelClickCase{"activatedOverTheVersion", L"CurVersionTxt", true, false},
                      PanelClickCase{"activatedOverTheServerButton", L"ServerBtn", true, true},
                      PanelClickCase{"pressOnTheProgressBar", L"ProgressCtrl", false, false},
                      PanelClickCase{"pressOnTheServerButton", L"ServerBtn", false, true}),
    [](const ::testing::TestParamInfo<PanelClickCase>& info) {
        return std::string(info.param.name);
    });

TEST(LauncherWindow, ClicksOnAnAreaButtonOrInTheLauncherWindowCloseThePopup) {
    if (test::RanStaged([](const test::TempDir& dir) {
            ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", ListXml(kThreeAreas)));
        }))
        return;
    PreparedLauncher launcher;
    ASSERT_TRUE(launcher.prepared);
    LauncherFrameWnd& w = launcher.w;
    const auto closed = [&] {
        return !IsWindowVisible(w.serverListWnd->GetHWND()) &&
               !w.updateWnd->serverBtn->IsSelected();
    };
    ASSERT_TRUE(launcher.OpenPopup());
    launcher.ClickAreaButton(L"DServer");
    EXPECT_TRUE(launcher.child.PumpUntil(closed));

    // The launcher window activated by a click, or pressed while it is active.
    ASSERT_TRUE(launcher.OpenPopup());
    SendMessageW(w.GetHWND(), WM_MOUSEACTIVATE, 0, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    EXPECT_TRUE(launcher.child.PumpUntil(closed));
    ASSERT_TRUE(launcher.OpenPopup());
    PostMessageW(w.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(400, 300));
    EXPECT_TRUE(launcher.child.PumpUntil(closed));

    // The server button itself opens and closes it.
    ASSERT_TRUE(launcher.OpenPopup());
    ClickControl(w.updateWnd->GetHWND(), w.updateWnd->serverBtn);
    EXPECT_TRUE(launcher.child.PumpUntil(closed));
}

// ---- Progress ----

struct ProgressCase {
    const char* name;
    float percentage;
    const wchar_t* text;
    int value;
    // Where the travelling image's left edge goes: the bar's left + width * fraction - 5.
    int imageFromBarLeft; // with the bar 420 pixels wide (the large skin)
};

class UpdateProgress : public ::testing::TestWithParam<ProgressCase> {};

void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(UpdateProgress, TextBarAndImageFollowFromAWorkerThread) {
    const ProgressCase& c = GetParam();
    if (test::RanStaged())
        return;
    PreparedLauncher launcher(WithVariant(0));
    ASSERT_TRUE(launcher.prepared);
    UIUpdateWnd& panel = *launcher.w.updateWnd;
    ASSERT_EQ(panel.progressCtrl->GetFixedWidth(), 420);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        panel.SetProgress(c.percentage);
        done = true;
    });
    EXPECT_TRUE(launcher.child.PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(panel.progressTxt->GetText().str(), c.text);
    EXPECT_EQ(panel.progressCtrl->GetValue(), c.value);
    EXPECT_EQ(panel.progressImg->GetPos().left - panel.progressCtrl->GetPos().left,
              c.imageFromBarLeft);
    // The image keeps its size and its height.
    EXPECT_EQ(panel.progressImg->GetWidth(), 14);
    EXPECT_EQ(panel.progressImg->GetPos().top, 13);
}

INSTANTIATE_TEST_SUITE_P(LauncherWindow, UpdateProgress,
                         ::testing::Values(ProgressCase{"full", 100.0f, L"100%", 100, 415},
                                           ProgressCase{"half", 50.0f, L"50%", 50, 205},
                                           ProgressCase{"unrounded", 37.9f, L"37%", 37, 154},
                                           ProgressCase{"none", 0.0f, L"0%", 0, -5}),
                         [](const ::testing::TestParamInfo<ProgressCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- The download line under the bar ----

// The update thread against a loopback update site with the real patch module, the player's
// download limit at 5 MB/s: the line shows what has arrived and the speed while the package
// downloads, follows it, and is blank once the update is through. The package comes without a
// length (the line then shows no total), and the server sends it at 20 MB/s: the download lasts
// about three seconds and arrives in several reports.
TEST(LauncherWindow, TheDownloadLineFollowsAPackageDownloadAndClearsAfterIt) {
    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    server.Serve("/v/manifest.xml", update_test::Manifest(update_test::GameStep("2", "p2.upd")));
    // The pattern does not deflate.
    server.Serve("/v/pkg/p2.upd",
                 test::ZipBytes({{"big.bin", update_test::Pattern(16 * 1024 * 1024, 7)}}),
                 /*withLength=*/false);
    // Faster than the limit, as a player's line would be, but not at loopback's speed, which
    // hands over the whole package before the limit can first hold it.
    server.Pace("/v/pkg/p2.upd", 20u << 20);
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                ASSERT_TRUE(CopyFileW(test::PatchModuleFile().c_str(),
                                      (dir / L"LiveUpdate.dll").c_str(), FALSE));
                ASSERT_TRUE(test::WriteFileBytes(
                    dir / L"Do.ini", "[Addr]\r\nUpdateVersionUrl1=" +
                                         test::Narrow(server.Url("/v/manifest.xml")) + "\r\n"));
                ASSERT_TRUE(test::WriteFileBytes(dir / L"version.ini",
                                                 "[Version]\r\nVersion=1\r\nLVersion=1\r\n"));
                ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.exe", "service"));
                ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.dll", "service library"));
                ASSERT_TRUE(test::WriteFileBytes(
                    dir / L"resolution.ini",
                    "[Setting]\r\nResolution=1\r\nFullScreen=0\r\nDownloadLimit=5\r\n"));
            },
            [&](const test::TempDir&) { EXPECT_EQ(server.RequestCount("/v/pkg/p2.upd"), 1); }))
        return;
    LauncherWindowChild child;
    LauncherFrameWnd& w = child.window();
    w.StartUpdateThread();
    ASSERT_TRUE(child.PumpUntilPrepared());
    ASSERT_NE(w.updateWnd, nullptr);
    CControlUI* line = w.updateWnd->transferTxt;
    ASSERT_NE(line, nullptr);

    // "received KB|MB · speed KB/s|MB/s": the total is not known.
    const std::wregex form(LR"((\d+\.\d) (KB|MB) · \d+\.\d [KM]B/s)");
    std::vector<std::wstring> seen;
    const auto ended = [&] {
        const std::wstring text = line->GetText().str();
        if (!text.empty() && (seen.empty() || seen.back() != text))
            seen.push_back(text);
        return VersionConfig::Instance().version == "2" || !w.UpdateThreadRunning();
    };
    ASSERT_TRUE(child.PumpUntil([&] { return ended() || seen.size() >= 3; }, 60000));
    // Seen while the package was still on its way: nothing of it has been installed.
    EXPECT_EQ(VersionConfig::Instance().version, "1");
    std::string shown;
    for (const std::wstring& text : seen)
        shown += "\n" + test::Narrow(text);
    ASSERT_GE(seen.size(), 3u) << shown;
    double lastReceived = -1.0;
    for (const std::wstring& text : seen) {
        std::wsmatch match;
        ASSERT_TRUE(std::regex_match(text, match, form)) << test::Narrow(text);
        const double received = std::stod(match[1].str()) * (match[2] == L"MB" ? 1024.0 : 1.0);
        EXPECT_GE(received, lastReceived) << test::Narrow(text);
        lastReceived = received;
    }

    // Installed and through: the line is blank.
    EXPECT_TRUE(child.PumpUntil([&] { return ended(); }, 60000));
    EXPECT_TRUE(child.PumpUntil([&] { return !w.UpdateThreadRunning(); }, 60000));
    EXPECT_EQ(VersionConfig::Instance().version, "2");
    EXPECT_TRUE(child.PumpUntil([&] { return line->GetText().str().empty(); }));
}

// ---- Enter Game with the pick ----

// HKEY_CURRENT_USER of this process redirected to a fresh private key while it lives: the game
// start's compatibility entries stay out of the prefix's own key.
class PrivateUserKey {
public:
    PrivateUserKey() {
        RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key_, nullptr);
        if (key_ != nullptr)
            RegOverridePredefKey(HKEY_CURRENT_USER, key_);
    }
    ~PrivateUserKey() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (key_ != nullptr)
            RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    PrivateUserKey(const PrivateUserKey&) = delete;
    PrivateUserKey& operator=(const PrivateUserKey&) = delete;

private:
    std::wstring path_ =
        L"Software\\QuendaLauncherTests\\UpdatePanel" + std::to_wstring(GetCurrentProcessId());
    HKEY key_ = nullptr;
};

TEST(LauncherWindow, EnterGameStartsTheGameWithThePickedServer) {
    const std::string storedIni =
        "[Setup]\r\nServerSid=999\r\nServerAddr=9.9.9.9\r\nServerPort=1\r\n";
    if (test::RanStaged([&](const test::TempDir& dir) {
            ASSERT_TRUE(test::WriteFileBytes(dir / L"qd.ini", storedIni));
            ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", ListXml(kThreeAreas)));
            test::StageStandInGame(dir);
        }))
        return;
    BoxRecorder boxes;
    PrivateUserKey userKey;
    PreparedLauncher launcher;
    ASSERT_TRUE(launcher.prepared);
    LauncherFrameWnd& w = launcher.w;
    launcher.ClickAreaButton(L"WServer");
    ASSERT_TRUE(launcher.child.PumpUntil([&] { return PopupRows(w) == Wide(kThreeAreas[2]); }));
    ASSERT_TRUE(launcher.OpenPopup());
    launcher.ClickRow(0);
    ASSERT_TRUE(launcher.child.PumpUntil([&] { return w.enterGameBtn->IsEnabled(); }));

    launcher.child.Click(w.enterGameBtn);
    EXPECT_TRUE(launcher.child.RunLoopUntilQuit(10000));
    const std::wstring startLog = test::ProgramDirectory() + L"qd_start.log";
    ASSERT_TRUE(test::FileAppearsWithin(startLog, 10000));
    std::string started;
    ASSERT_TRUE(launcher.child.PumpUntil([&] {
        return test::ReadFileBytes(startLog, &started) && started.find('\n') != std::string::npos;
    }));
    EXPECT_NE(started.find("ws"), std::string::npos) << started;
    const std::string qdIni = StagedFile(L"qd.ini");
    for (const char* saved :
         {"ServerAddr=10.0.2.1", "ServerPort=7201", "ChargeUrl=10.1.2.1", "ServerSid=301"})
        EXPECT_NE(qdIni.find(saved), std::string::npos) << saved << "\n" << qdIni;
    EXPECT_TRUE(boxes.shown.empty());
    // The stand-in game stays open until it is told otherwise.
    const DWORD gameId = std::stoul(started);
    if (HANDLE game = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, gameId)) {
        TerminateProcess(game, 0);
        WaitForSingleObject(game, 10000);
        CloseHandle(game);
    }
}

// ---- The server-list thread ----

// The list of the last run shows at once; the thread's download decides what follows.
struct DownloadCase {
    const char* name;
    void (*arrange)(test::HttpServer& server);
    bool fresh;         // the downloaded list replaces the cached one
    const char* logged; // null: nothing in particular
    const char* notLogged;
};

const std::vector<std::vector<std::string>> kCachedList = {{"旧服一", "旧服二"}};
const std::vector<std::vector<std::string>> kFreshList = {{"新服一", "新服二", "新服三"}};

class ServerListThread : public ::testing::TestWithParam<DownloadCase> {};

void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(ServerListThread, ShowsAUsableFreshListAndKeepsTheCachedOneOtherwise) {
    const DownloadCase& c = GetParam();
    if (test::RanStaged(
            [](const test::TempDir& dir) {
                ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", ListXml(kCachedList)));
            },
            [&](const test::TempDir& dir) {
                // The run log, complete once the child has ended.
                std::string log;
                ASSERT_TRUE(test::ReadFileBytes(dir / L"run.log", &log));
                if (c.logged != nullptr) {
                    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
                }
                EXPECT_EQ(log.find(c.notLogged), std::string::npos) << log;
            }))
        return;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    c.arrange(server);
    ASSERT_TRUE(test::WriteFileBytes(
        test::ProgramDirectory() + L"qd.ini",
        "[Setup]\r\nServerListUrl=" + test::Narrow(server.Url("/list.xml")) + "\r\n"));
    {
        PreparedLauncher launcher;
        ASSERT_TRUE(launcher.prepared);
        LauncherFrameWnd& w = launcher.w;
        // (A fresh list from loopback may already be in.)
        if (!c.fresh) {
            EXPECT_EQ(PopupRows(w), Wide(kCachedList[0]));
        }
        ASSERT_TRUE(launcher.child.PumpUntil([&] { return !w.serverListRequested; }, 40000));
        EXPECT_EQ(PopupRows(w), Wide(c.fresh ? kFreshList[0] : kCachedList[0]));
        EXPECT_EQ(StagedFile(L"ServerList.xml"), ListXml(c.fresh ? kFreshList : kCachedList));
        EXPECT_FALSE(test::FileExists(test::ProgramDirectory() + L"ServerListTemp.xml"));
    }
    curl_global_cleanup();
}

INSTANTIATE_TEST_SUITE_P(
    LauncherWindow, ServerListThread,
    ::testing::Values(
        DownloadCase{"fresh",
                     [](test::HttpServer& s) { s.Serve("/list.xml", ListXml(kFreshList)); }, true,
                     nullptr, "DownLoadServerListFile faiure!"},
        // Ten passes of 404 answers.
        DownloadCase{"notFound", [](test::HttpServer&) {}, false, "DownLoadServerListFile faiure!",
                     "Connect to the server list of errors!"},
        DownloadCase{
            "hostile",
            [](test::HttpServer& s) { s.Serve("/list.xml", ListXml({Numbered("s", 1001)})); },
            false, "an area of more than 1000 servers", "Connect to the server list"}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) {
        return std::string(info.param.name);
    });

// ---- Closing while the download runs ----

TEST(LauncherProcess, ClosingWhileTheServerListDownloadHangsEndsCleanlyAndAtOnce) {
    test::TempDir dir;
    ASSERT_TRUE(test::StageLauncher(dir.path()));
    test::HttpServer server;
    ASSERT_TRUE(server.Start());
    server.Serve("/list.xml", ListXml(kFreshList) + std::string(64 * 1024, ' '));
    server.Fail("/list.xml", test::HttpFault::Stall);
    ASSERT_TRUE(test::WriteFileBytes(
        dir / L"qd.ini",
        "[Setup]\r\nServerListUrl=" + test::Narrow(server.Url("/list.xml")) + "\r\n"));
    ASSERT_TRUE(test::WriteFileBytes(dir / L"ServerList.xml", ListXml(kCachedList)));
    test::ChildProcess launcher;
    ASSERT_TRUE(launcher.Start(dir / L"launcher.exe", L"", dir.path()));
    const HWND window = test::WaitForProcessWindow(launcher.id(), L"UIMainFrame", 30000);
    ASSERT_NE(window, nullptr);
    // The transfer has begun and hangs.
    for (const DWORD start = GetTickCount();
         server.RequestCount("/list.xml") == 0 && GetTickCount() - start < 20000;)
        Sleep(20);
    ASSERT_EQ(server.RequestCount("/list.xml"), 1);
    Sleep(300);
    const DWORD closedAt = GetTickCount();
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD exitCode = 0xFFFFFFFF;
    ASSERT_TRUE(launcher.Wait(30000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_LT(GetTickCount() - closedAt, 10000u);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir / L"*.dmp").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a crash dump was written";
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    // The cached list is left as it was, and nothing half-downloaded stays behind.
    std::string list;
    ASSERT_TRUE(test::ReadFileBytes(dir / L"ServerList.xml", &list));
    EXPECT_EQ(list, ListXml(kCachedList));
    EXPECT_FALSE(test::FileExists(dir / L"ServerListTemp.xml"));
}

} // namespace
