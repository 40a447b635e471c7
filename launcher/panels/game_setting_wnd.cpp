// UIGameSettingWnd: the modal dialog of display size, full-screen mode and download speed limit.
#include "launcher/panels/game_setting_wnd.h"

#include "launcher/config/setting_config.h"
#include "launcher/launcher.h"
#include "common/message_box.h"
#include "launcher/window_chrome.h"

namespace {

// The resolution options and the text each stores in "Setting/Resolution".
struct ResolutionOption {
    // The control's name in the skin; InitControls finds the control by it and Notify recognises
    // its click by it.
    const wchar_t* name;
    // A pointer to member lets one loop bind and select the four options without naming each
    // field.
    COptionUI* UIGameSettingWnd::*member;
    const wchar_t* text;
};

const ResolutionOption kResolutions[] = {
    {L"pel800_600", &UIGameSettingWnd::pel800_600, L"0"},
    {L"pel1024_768", &UIGameSettingWnd::pel1024_768, L"1"},
    {L"pel1280_800", &UIGameSettingWnd::pel1280_800, L"2"},
    {L"pel1280_768", &UIGameSettingWnd::pel1280_768, L"3"},
};

// The option of a download limit: "DownloadLimit" followed by the limit in MB/s.
wxString DownloadLimitOptionName(int limit) { return wxString::Format(L"DownloadLimit%d", limit); }

// Gives null when the skin has no control of that name, so callers test the result before they use
// it.
COptionUI* FindOption(CPaintManagerUI& paintManager, const wchar_t* name) {
    CControlUI* control = paintManager.FindControl(name);
    return control != nullptr ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr;
}

} // namespace

UIGameSettingWnd::UIGameSettingWnd(CWindowWnd* owner) : ownerWnd(owner) {}

LPCTSTR UIGameSettingWnd::GetWindowClassName() const { return L"UIGameSettingFrame"; }

UINT UIGameSettingWnd::GetClassStyle() const {
    return CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS;
}

void UIGameSettingWnd::OnFinalMessage(HWND) {
    // The filter is removed first, or the paint manager's filter list would keep a pointer to a
    // deleted object. Because of the delete below, the dialog must be created with new.
    paintManager.RemovePreMessageFilter(this);
    delete this;
}

// The filter takes no message: bHandled is left as it came.
LRESULT UIGameSettingWnd::MessageHandler(UINT, WPARAM, LPARAM, bool&) { return 0; }

LRESULT UIGameSettingWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_CREATE) {
        DropSystemCaption(m_hWnd);
        paintManager.Init(m_hWnd);
        paintManager.AddPreMessageFilter(this);
        CDialogBuilder builder;
        CControlUI* root = builder.Create(L"setting.xml", nullptr, nullptr, &paintManager, nullptr);
        if (root != nullptr)
            paintManager.AttachDialog(root);
        paintManager.AddNotifier(this);
        // Looks the controls up by name, so it has to follow the attaching of the skin's root.
        InitControls();
        return 0;
    }
    // Answered before the paint manager sees the message: the system caption was dropped at
    // creation, so the dialog works out its own caption area.
    if (uMsg == WM_NCHITTEST)
        return CaptionHitTest(m_hWnd, paintManager, lParam, {L"ButtonUI"});
    LRESULT result = 0;
    // The paint manager has the first say; what it does not handle goes to the base window.
    if (paintManager.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void UIGameSettingWnd::InitControls() {
    FullScreenOption = FindOption(paintManager, L"FullScreenOption");
    OptionVoice = FindOption(paintManager, L"OptionVoice");
    for (const ResolutionOption& option : kResolutions)
        this->*option.member = FindOption(paintManager, option.name);

    const SettingConfig& settings = SettingConfig::Instance();
    // The option reads "run windowed": selected when full screen is off.
    if (FullScreenOption != nullptr)
        FullScreenOption->Selected(!settings.fullScreen);
    for (const ResolutionOption& option : kResolutions) {
        COptionUI* control = this->*option.member;
        if (control == nullptr)
            continue;
        // The first bound option settles the value: an earlier pending choice, else the stored
        // setting, else "0". Later rounds find it in pendingResolution. A stored "2" thus selects
        // pel1280_800, while a text that matches no option selects nothing but stays pending, and
        // OK writes it back.
        const wxString value = !pendingResolution.empty()      ? pendingResolution
                               : !settings.resolution.empty() ? settings.resolution
                                                              : wxString("0");
        if (value == option.text)
            control->Selected(true);
        pendingResolution = value;
    }
    // Kept even when no option shows it: a limit of 5 looks for "DownloadLimit5", and without such
    // a control nothing is selected.
    pendingDownloadLimit = settings.downloadLimit;
    if (COptionUI* shown = FindOption(paintManager,
                                      DownloadLimitOptionName(pendingDownloadLimit).wc_str()))
        shown->Selected(true);
}

void UIGameSettingWnd::Notify(TNotifyUI& msg) {
    if (msg.pSender == nullptr)
        return;
    SettingConfig& settings = SettingConfig::Instance();
    if (msg.sType == L"itemselect") {
        if (msg.pSender->GetName() == L"ResolutionCombo") {
            auto* combo = static_cast<CComboUI*>(msg.pSender->GetInterface(L"Combo"));
            CControlUI* item = combo != nullptr ? combo->GetItemAt(combo->GetCurSel()) : nullptr;
            // Without a selected item the earlier choice stays.
            if (item != nullptr)
                pendingResolution = item->GetText().GetData();
        }
        return;
    }
    if (msg.sType != L"click")
        return;
    const CStdString name = msg.pSender->GetName();
    if (name == L"FullScreenOption") {
        settings.fullScreen = !settings.fullScreen;
        return;
    }
    // A click only records the option's stored text, so "pel1280_768" makes "3" pending; the
    // shared settings get it when OK is clicked.
    for (const ResolutionOption& option : kResolutions) {
        if (name == option.name) {
            pendingResolution = option.text;
            return;
        }
    }
    // The names are built just as InitControls builds them, so a click maps back to its limit
    // without a second table.
    for (const int limit : kDownloadLimitChoices) {
        if (name == DownloadLimitOptionName(limit).wc_str()) {
            pendingDownloadLimit = limit;
            return;
        }
    }
    if (name == L"OkBtn") {
        // Both pending values go into the shared settings before Save, and they stay there for
        // this run even if the file cannot be written.
        settings.resolution = pendingResolution;
        // Transfers under way take the new limit at their next block.
        settings.downloadLimit = pendingDownloadLimit;
        // The dialog closes either way; a player whose choice was not kept is told so.
        if (!settings.Save())
            ShowMessageBox(m_hWnd, L"游戏设置保存失败，请检查 resolution.ini 是否可写！", L"错误",
                           MB_OK);
        CloseWithBackdrop();
    } else if (name == L"CancelBtn") {
        CloseWithBackdrop();
    }
}

void UIGameSettingWnd::CloseWithBackdrop() {
    // Undoes the disabling done by the backdrop before it opened the dialog. Both OK and Cancel
    // come through here.
    if (g_launcherWnd != nullptr && g_launcherWnd->gameSetBtn != nullptr)
        g_launcherWnd->gameSetBtn->SetEnabled(true);
    // The dialog is closed before the backdrop, which is the window it was created on. Closing the
    // backdrop as well keeps it from staying behind empty.
    Close();
    if (ownerWnd != nullptr)
        ownerWnd->Close();
}
