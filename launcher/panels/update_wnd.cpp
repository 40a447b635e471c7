// UIUpdateWnd: the update panel: installed version, update progress, and the server pick.
#include "launcher/panels/update_wnd.h"

#include <windowsx.h>

#include <mutex>

#include "launcher/config/setting_config.h"
#include "launcher/config/setup_config.h"
#include "launcher/config/version_config.h"
#include "launcher/panels/server_list_wnd.h"
#include "launcher/run_log.h"
#include "launcher/window_chrome.h"

namespace {

// The pick restore looks at the areas the area buttons can show.
constexpr size_t kAreaButtons = 3;
// The position of a name is the index of the area its button shows: Notify passes it to
// ShowServerArea, and LoadServers selects entry 0 along with area 0.
const wchar_t* const kAreaButtonNames[kAreaButtons] = {L"FirstServer", L"DServer", L"WServer"};

// The host of the panel whose rows the server list popup shows: the rows' handler is a plain
// function. UI thread.
UpdatePanelHost* g_rowsHost = nullptr;

// Guards g_pick: the UI thread writes it; IsServerPickComplete may be asked from any thread.
std::mutex g_pickLock;
ServerPick g_pick;

// All four fields change under one lock, so a reader on another thread cannot get the address of
// one server with the port of another.
void SetPick(const ServerEntry& server) {
    std::lock_guard<std::mutex> hold(g_pickLock);
    g_pick.address = server.address;
    g_pick.port = server.port;
    g_pick.chargeIp = server.chargeIp;
    g_pick.sid = server.sid;
}

void ClearPick() {
    std::lock_guard<std::mutex> hold(g_pickLock);
    g_pick = ServerPick();
}

// Takes no lock itself: IsServerPickComplete calls it while holding g_pickLock, and a std::mutex
// must not be locked twice by the same thread.
bool IsComplete(const ServerPick& pick) {
    return !pick.address.IsEmpty() && !pick.port.IsEmpty() && !pick.chargeIp.IsEmpty() &&
           !pick.sid.IsEmpty();
}

// Writes the pick into qd.ini's selected server and saves it.
void SavePick(const ServerPick& pick) {
    // The fields of the shared SetupConfig are set before saving, so they hold the new pick even
    // when Save fails; the failure is only logged.
    SetupConfig& setup = SetupConfig::Instance();
    setup.serverAddr = pick.address.GetData();
    setup.serverSid = pick.sid.GetData();
    setup.serverPort = pick.port.GetData();
    setup.chargeUrl = pick.chargeIp.GetData();
    if (!setup.Save())
        RUNLOG_ERROR(" the chosen server could not be saved in %s", setup.path);
}

const wchar_t* SkinFileForVariant(int variant) {
    switch (variant) {
    case 1:
        return L"server_720.xml";
    case 2:
        return L"server_600.xml";
    default:
        return L"server.xml";
    }
}

// Kept within [0, limit]: callers compute the value (a division by a zero total gives NaN).
float Clamp(float value, float limit) {
    if (!(value >= 0.0f))
        return 0.0f;
    return value > limit ? limit : value;
}

} // namespace

// Returns a copy, so the caller can use the strings after the lock is released.
ServerPick CurrentServerPick() {
    std::lock_guard<std::mutex> hold(g_pickLock);
    return g_pick;
}

bool IsServerPickComplete() {
    std::lock_guard<std::mutex> hold(g_pickLock);
    return IsComplete(g_pick);
}

UIUpdateWnd::UIUpdateWnd() = default;

// Reaches the popup through owner, so the host must still be valid here, and its ServerListPopup
// must give a live popup or null.
UIUpdateWnd::~UIUpdateWnd() {
    // The popup's rows point into areas, which go with this object.
    if (CListUI* list = PopupList())
        list->RemoveAll();
}

LPCTSTR UIUpdateWnd::GetWindowClassName() const {
    return L"UIUpdateFrame";
}

UINT UIUpdateWnd::GetClassStyle() const {
    return CS_DBLCLKS;
}

void UIUpdateWnd::OnFinalMessage(HWND) {
    // The host drops its pointer before the object is deleted, and g_rowsHost is cleared so that
    // the static row handler cannot call a host whose panel is gone.
    if (owner != nullptr)
        owner->ForgetUpdatePanel(this);
    if (g_rowsHost == owner)
        g_rowsHost = nullptr;
    delete this;
}

// ---- Progress (any thread; carried out on the UI thread) ----

void UIUpdateWnd::SetProgress(float percentage) {
    const float p = Clamp(percentage, 100.0f);
    // With 37.5 and a bar maximum of 200, the text reads "37%", the bar is set to 75 and the image
    // goes to fraction 0.375. The nested SetProgressImage call hands over again, this time from
    // the UI thread itself.
    paintManager.RunOnUiThread([&] {
        if (progressTxt != nullptr) {
            CStdString text;
            text.Format(L"%d%%", static_cast<int>(p));
            progressTxt->SetText(text);
        }
        if (progressCtrl != nullptr)
            progressCtrl->SetValue(
                static_cast<int>(static_cast<float>(progressCtrl->GetMaxValue()) * p / 100.0f));
        SetProgressImage(p / 100.0f);
    });
}

void UIUpdateWnd::SetProgressImage(float fraction) {
    const float f = Clamp(fraction, 1.0f);
    // Positions are read and the image moved in one go on the UI thread, so a layout cannot come
    // in between.
    paintManager.RunOnUiThread([&] {
        if (progressImg == nullptr || progressCtrl == nullptr)
            return;
        const SIZE bar = progressCtrl->GetFixedXY();
        const SIZE image = progressImg->GetFixedXY();
        const int width = progressImg->GetFixedWidth();
        const int height = progressImg->GetFixedHeight();
        // At 1.0 the image stands 5 pixels left of the bar's end.
        const int left =
            static_cast<int>(static_cast<float>(bar.cx) +
                             static_cast<float>(progressCtrl->GetFixedWidth()) * f - 5.0f);
        // The fixed positions are relative to the parent while SetPos gets a place that includes
        // the parent's origin. A bar at x 20 with width 400 and f 0.5 gives left = 20 + 200 - 5 =
        // 215, to which origin.left is added. Only the horizontal place depends on f.
        RECT origin = {0, 0, 0, 0};
        if (CControlUI* parent = progressImg->GetParent())
            origin = parent->GetPos();
        const RECT place = {origin.left + left, origin.top + image.cy, origin.left + left + width,
                            origin.top + image.cy + height};
        progressImg->SetPos(place);
    });
}

void UIUpdateWnd::SetProgressValue(int value) {
    paintManager.RunOnUiThread([&] {
        if (progressCtrl != nullptr)
            progressCtrl->SetValue(value);
    });
}

void UIUpdateWnd::SetTransferText(const std::wstring& text) {
    // There is no hand-over here, unlike in the other setters, so the caller must already be on
    // the UI thread.
    if (transferTxt != nullptr)
        transferTxt->SetText(text.c_str());
}

void UIUpdateWnd::SetVersionText(const CStdString& text) {
    paintManager.RunOnUiThread([&] {
        if (curVersionTxt != nullptr)
            curVersionTxt->SetText(text);
    });
}

// ---- The server list and the pick (UI thread) ----

bool UIUpdateWnd::LoadServers() {
    if (!paintManager.IsUiThread()) {
        bool loaded = false;
        // The lambda writes to a local by reference and the result is read right after, so this
        // depends on RunOnUiThread returning only once the call has run. The inner LoadServers
        // then passes the thread check and does the work.
        paintManager.RunOnUiThread([&] { loaded = LoadServers(); });
        return loaded;
    }
    ServerListFile list;
    if (owner != nullptr && !owner->ServerListFileName().IsEmpty())
        list = ReadServerListFile(owner->GameDirectory(), owner->ServerListFileName().GetData());
    return LoadServers(std::move(list));
}

bool UIUpdateWnd::LoadServers(ServerListFile list) {
    // The version is shown first, so it appears even when the list turns out to be unusable.
    ShowInstalledVersion();
    if (!AdoptServerList(std::move(list)))
        return false;
    // A list with another root leaves areas and shownArea as they were; without this reset,
    // ShowServerArea(0) could return early and not refill the rows.
    shownArea = -1;
    // Without a popup list the area step is skipped, but the pick is still restored from areas.
    if (PopupList() != nullptr) {
        if (!ShowServerArea(0))
            return false;
        // The area buttons tell which area the popup shows.
        if (CControlUI* first = paintManager.FindControl(kAreaButtonNames[0])) {
            if (auto* option = static_cast<COptionUI*>(first->GetInterface(L"Option")))
                option->Selected(true);
        }
        RelayoutPopup();
    }
    // Comes after the rows are in, because RestorePick ends by marking the picked row in the
    // popup.
    RestorePick();
    return true;
}

bool UIUpdateWnd::ParseServerList() {
    if (owner == nullptr || owner->ServerListFileName().IsEmpty())
        return false;
    // Only the data is replaced: after a successful read the popup is empty and shownArea is -1
    // until ShowServerArea is called.
    return AdoptServerList(
        ReadServerListFile(owner->GameDirectory(), owner->ServerListFileName().GetData()));
}

bool UIUpdateWnd::AdoptServerList(ServerListFile list) {
    // The two failures leave areas and the popup untouched. OtherRoot leaves them untouched too
    // but counts as success, so LoadServers goes on with the areas it already had.
    switch (list.outcome) {
    case ServerListOutcome::NotLoaded:
    case ServerListOutcome::Refused:
        return false;
    case ServerListOutcome::OtherRoot:
        return true;
    case ServerListOutcome::Read:
        break;
    }
    // No row may outlive the servers it points to.
    if (CListUI* popupList = PopupList())
        popupList->RemoveAll();
    areas = std::move(list.areas);
    // The same index may name another area now.
    shownArea = -1;
    return true;
}

bool UIUpdateWnd::ShowServerArea(int index) {
    // Skips the refill when the area is unchanged. This holds only because AdoptServerList resets
    // shownArea whenever it replaces areas.
    if (index == shownArea)
        return true;
    shownArea = index;
    if (owner == nullptr || owner->ServerListPopup() == nullptr)
        return false;
    CListUI* list = PopupList();
    if (list == nullptr)
        return false;
    // The old rows go before the index is checked, so an unknown or empty area leaves an empty
    // list and not the rows of the previous area.
    list->RemoveAll();
    if (index < 0 || static_cast<size_t>(index) >= areas.size()) {
        RUNLOG_ERROR(" the server list has no area %d (%lu areas)", index,
                     static_cast<unsigned long>(areas.size()));
        return false;
    }
    // A reference, not a copy: the row tags below take the addresses of these elements. Adding or
    // removing servers while the rows exist would leave the tags dangling.
    std::vector<ServerEntry>& servers = areas[static_cast<size_t>(index)].servers;
    if (servers.empty())
        return false;
    // OnServerItemEvent is static and gets no panel, so the host it must tell about a pick is
    // recorded here.
    g_rowsHost = owner;
    for (ServerEntry& server : servers) {
        auto* row = new CListLabelElementUI();
        // A row the list did not accept still belongs to this function and is freed; the remaining
        // servers are still added.
        if (!list->Add(row)) {
            delete row;
            continue;
        }
        row->SetText(server.name.c_str());
        row->SetTag(reinterpret_cast<UINT_PTR>(&server));
        row->OnEvent += MakeDelegate(&UIUpdateWnd::OnServerItemEvent);
    }
    // New rows carry no selection, so the picked server is marked again if it belongs to this
    // area.
    MarkPickedRow();
    return true;
}

bool UIUpdateWnd::OnServerItemEvent(void* event) {
    const auto* record = static_cast<const TEventUI*>(event);
    // Acts on the press and not on the click. The button's text and the closing of the popup
    // follow separately, when UIServerListWnd::Notify gets "itemclick".
    if (record == nullptr || record->Type != UIEVENT_BUTTONDOWN || record->pSender == nullptr)
        return true;
    const auto* server = reinterpret_cast<const ServerEntry*>(record->pSender->GetTag());
    if (server == nullptr)
        return true;
    SetPick(*server);
    // Saves from a copy, so g_pickLock is not held while the file is written.
    SavePick(CurrentServerPick());
    if (g_rowsHost != nullptr)
        g_rowsHost->SetEnterGameEnabled(true);
    return true;
}

// The pointer refers into areas and is valid only until the next list is adopted.
const ServerEntry* UIUpdateWnd::FirstServer() const {
    if (areas.empty() || areas.front().servers.empty())
        return nullptr;
    return &areas.front().servers.front();
}

// Chooses the lookup by what is stored: the sid if there is one, else address and port, else the
// first named server of the first area. A stored sid that matches nothing does not fall back to
// the address. The result is then either saved back or, when incomplete, shown as no choice.
void UIUpdateWnd::RestorePick() {
    const SetupConfig& setup = SetupConfig::Instance();
    const std::wstring storedSid = setup.serverSid.ToStdWstring();
    const std::wstring storedAddress = setup.serverAddr.ToStdWstring();
    const std::wstring storedPort = setup.serverPort.ToStdWstring();
    // With five areas only the first three are searched; with two, both are.
    const size_t searched = areas.size() < kAreaButtons ? areas.size() : kAreaButtons;

    const auto pick = [this](const ServerEntry& server) {
        if (serverBtn != nullptr)
            serverBtn->SetText(server.name.c_str());
        SetPick(server);
    };
    // In each area the first match counts; a match in a later area overrides.
    const auto pickMatching = [&](const auto& matches) {
        // Clearing first means that a stored server which is no longer listed leaves an empty
        // pick, not the one made from an earlier list.
        ClearPick();
        for (size_t a = 0; a < searched; ++a) {
            for (const ServerEntry& server : areas[a].servers) {
                if (matches(server)) {
                    pick(server);
                    // Leaves only the loop over this area's servers. If areas 0 and 2 both hold
                    // the stored sid, the pick is first taken from area 0 and then replaced by the
                    // one from area 2, button text included.
                    break;
                }
            }
        }
    };
    if (!storedSid.empty()) {
        pickMatching([&](const ServerEntry& server) { return server.sid == storedSid; });
    } else if (!storedAddress.empty()) {
        // The port is compared as well, because servers may share an address and differ only in
        // port.
        pickMatching([&](const ServerEntry& server) {
            return server.address == storedAddress && server.port == storedPort;
        });
    } else if (!areas.empty()) {
        // Entries without a name are passed over, since the name is what the button displays.
        for (const ServerEntry& server : areas.front().servers) {
            if (!server.name.empty()) {
                pick(server);
                break;
            }
        }
    }

    const ServerPick current = CurrentServerPick();
    // A matched server can still lack one of the four values, for example its chargeIp. It then
    // counts as no pick: the button text is emptied, Enter Game is disabled and the stored server
    // is not overwritten.
    if (!IsComplete(current)) {
        if (serverBtn != nullptr)
            serverBtn->SetText(L"");
        if (owner != nullptr)
            owner->SetEnterGameEnabled(false);
        MarkPickedRow();
        return;
    }
    // Writing back also refreshes the stored values: a server found by its sid may have a new
    // address or port in the current list.
    SavePick(current);
    MarkPickedRow();
}

void UIUpdateWnd::MarkPickedRow() {
    CListUI* list = PopupList();
    if (list == nullptr)
        return;
    const ServerPick pick = CurrentServerPick();
    for (int i = 0; i < list->GetCount(); ++i) {
        const auto* server = reinterpret_cast<const ServerEntry*>(list->GetItemAt(i)->GetTag());
        // The sid alone does not decide: address and port must match too, so of several rows with
        // one sid the right one is marked. The empty-sid test keeps a cleared pick from matching a
        // row whose values are empty.
        if (server != nullptr && !pick.sid.IsEmpty() && server->sid == pick.sid.str() &&
            server->address == pick.address.str() && server->port == pick.port.str()) {
            list->SelectItem(i);
            return;
        }
    }
    // Reached when the picked server is in another area or nothing is picked; -1 removes the
    // selection.
    list->SelectItem(-1);
}

void UIUpdateWnd::ShowInstalledVersion() {
    // The update thread may be recording a step meanwhile.
    const InstalledVersions versions = VersionConfig::Instance().Snapshot();
    // By code units, as the stores compare: "2.0" is greater than "10.0".
    const std::wstring version = versions.version.ToStdWstring();
    const std::wstring lVersion = versions.lVersion.ToStdWstring();
    // When both are equal, lVersion is shown, which is the same text.
    SetVersionText(version.compare(lVersion) > 0 ? version : lVersion);
}

CListUI* UIUpdateWnd::PopupList() const {
    // The result is null without an owner, without a popup, or when the popup has no list control
    // yet, so callers test this one pointer.
    if (owner == nullptr || owner->ServerListPopup() == nullptr)
        return nullptr;
    return owner->ServerListPopup()->listCtrl;
}

void UIUpdateWnd::RelayoutPopup() {
    UIServerListWnd* popup = owner != nullptr ? owner->ServerListPopup() : nullptr;
    if (popup != nullptr)
        popup->Relayout();
}

// ---- Notifications and messages (UI thread) ----

void UIUpdateWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == L"windowinit") {
        // The image is placed from the bar's current value once the window is initialised. The
        // test for a maximum of 0 avoids the division by zero.
        if (progressCtrl != nullptr && progressCtrl->GetMaxValue() != 0)
            SetProgressImage(static_cast<float>(progressCtrl->GetValue()) /
                             static_cast<float>(progressCtrl->GetMaxValue()));
        return;
    }
    if (msg.sType != L"click" || msg.pSender == nullptr)
        return;
    CControlUI* sender = msg.pSender;
    UIServerListWnd* popup = owner != nullptr ? owner->ServerListPopup() : nullptr;
    // A click on an area button therefore closes an open popup first and refills it while hidden.
    // The server button is left out because its own branch below opens or closes the popup.
    if (sender != serverBtn && popup != nullptr)
        popup->Collapse();

    const CStdString name = sender->GetName();
    if (name == L"FullScreenOption") {
        SettingConfig& settings = SettingConfig::Instance();
        // Changes only the setting in memory; nothing is saved here.
        settings.fullScreen = !settings.fullScreen;
        return;
    }
    if (sender == serverBtn) {
        if (popup == nullptr)
            return;
        // The button changes its selection after this notification. The popup opens without
        // taking the activation: the launcher and its panels stay active behind it.
        popup->Relayout();
        // An unselected button is about to become selected, so the popup is shown; a selected one
        // hides it. This keeps "selected" equal to "open", which Collapse relies on.
        popup->ShowWindow(!serverBtn->IsSelected(), false);
        return;
    }
    for (size_t index = 0; index < kAreaButtons; ++index) {
        if (name == kAreaButtonNames[index]) {
            // A failure to show the area is not reported: the list is then empty, and Relayout
            // gives the popup a height of 0.
            if (PopupList() != nullptr) {
                (void)ShowServerArea(static_cast<int>(index));
                RelayoutPopup();
            }
            return;
        }
    }
}

LRESULT UIUpdateWnd::OnCreate() {
    DropSystemCaption(m_hWnd);
    paintManager.Init(m_hWnd);
    CDialogBuilder builder;
    const int variant = owner != nullptr ? owner->ScreenVariant() : 0;
    CControlUI* root =
        builder.Create(SkinFileForVariant(variant), nullptr, nullptr, &paintManager, nullptr);
    if (root != nullptr)
        paintManager.AttachDialog(root);
    paintManager.AddNotifier(this);

    // Controls the skin lacks stay null, which is why the setters test each pointer before use.
    // The lookups need the skin attached above.
    curVersionTxt = paintManager.FindControl(L"CurVersionTxt");
    progressTxt = paintManager.FindControl(L"ProgressTxt");
    CControlUI* progress = paintManager.FindControl(L"ProgressCtrl");
    // GetInterface is asked for the control's kind before the cast, so a control of that name but
    // another class should not be used as a progress bar.
    progressCtrl = progress != nullptr
                       ? static_cast<CProgressUI*>(progress->GetInterface(L"Progress"))
                       : nullptr;
    CControlUI* server = paintManager.FindControl(L"ServerBtn");
    serverBtn =
        server != nullptr ? static_cast<COptionUI*>(server->GetInterface(L"Option")) : nullptr;
    progressImg = paintManager.FindControl(L"ProgressImg");
    transferTxt = paintManager.FindControl(L"TransferTxt");
    return 0;
}

LRESULT UIUpdateWnd::OnSysCommand(WPARAM wParam, LPARAM lParam) {
    // Windows uses the low four bits of wParam internally, so they are masked off before the
    // comparison. Closing the panel ends the message loop instead of destroying just this window.
    if (static_cast<UINT>(wParam & 0xFFF0) == SC_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    // The base handler carries out the maximise or restore, so the state is read before and after
    // it. The two buttons are swapped only when it really changed; a move or a minimise from the
    // normal state leaves them alone.
    const bool wasZoomed = IsZoomed(m_hWnd) != FALSE;
    const LRESULT result = CWindowWnd::HandleMessage(WM_SYSCOMMAND, wParam, lParam);
    const bool zoomed = IsZoomed(m_hWnd) != FALSE;
    if (zoomed != wasZoomed) {
        if (CControlUI* maxButton = paintManager.FindControl(L"maxbtn"))
            maxButton->SetVisible(!zoomed);
        if (CControlUI* restoreButton = paintManager.FindControl(L"restorebtn"))
            restoreButton->SetVisible(zoomed);
    }
    return result;
}

LRESULT UIUpdateWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_CREATE:
        return OnCreate();
    // The loss of this window ends the message loop too; the break still lets the paint manager
    // and the base class see the message.
    case WM_DESTROY:
        PostQuitMessage(0);
        break;
    case WM_SIZE:
        SetRoundedRegion(m_hWnd, paintManager);
        break;
    case WM_MOUSEACTIVATE: {
        const LRESULT result = CWindowWnd::HandleMessage(uMsg, wParam, lParam);
        // WM_MOUSEACTIVATE carries a hit-test code and a message number but no position, so the
        // cursor is asked for and converted to client coordinates.
        POINT cursor;
        GetCursorPos(&cursor);
        ScreenToClient(m_hWnd, &cursor);
        // A press on the server button must not collapse the popup: that would unselect the
        // button, and the click that follows would see it unselected and open the popup again.
        if (paintManager.FindControl(cursor) != serverBtn && owner != nullptr)
            owner->CollapseServerList();
        return result;
    }
    case WM_LBUTTONDOWN: {
        // The panel may be active already (the popup never is): a click anywhere but on the
        // server button closes the popup all the same.
        const POINT at = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (paintManager.FindControl(at) != serverBtn && owner != nullptr)
            owner->CollapseServerList();
        break;
    }
    case WM_GETMINMAXINFO: {
        MONITORINFO monitor = {};
        // GetMonitorInfoW needs cbSize set before the call to know which structure it fills.
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // The maximised position is given relative to the monitor's corner, hence the subtraction.
        // On a 1920x1080 monitor with a 40 pixel taskbar at the top, the position is (0, 40) and
        // the size 1920x1040, so the taskbar stays uncovered.
        info->ptMaxPosition = {monitor.rcWork.left - monitor.rcMonitor.left,
                               monitor.rcWork.top - monitor.rcMonitor.top};
        info->ptMaxSize = {monitor.rcWork.right - monitor.rcWork.left,
                           monitor.rcWork.bottom - monitor.rcWork.top};
        break;
    }
    case WM_NCHITTEST:
        return CaptionHitTest(m_hWnd, paintManager, lParam, {L"ButtonUI", L"OptionUI", L"TextUI"});
    case WM_NCACTIVATE:
        // A minimised window takes the default path. Otherwise the message is answered here, so
        // that the default handler does not draw a standard title bar over the skin; 1 lets a
        // deactivation proceed.
        if (IsIconic(m_hWnd))
            break;
        return wParam == 0 ? 1 : 0;
    // Answering 0 to WM_NCCALCSIZE leaves the whole window as client area, and WM_NCPAINT then has
    // no frame to draw.
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
        return 0;
    case WM_SYSCOMMAND:
        return OnSysCommand(wParam, lParam);
    default:
        break;
    }
    // Messages that broke out of the switch go to the paint manager first; the base class gets
    // only those it did not handle.
    LRESULT result = 0;
    if (paintManager.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}
