// Register.dll: the account sign-up window that the launcher opens. Its one export,
// CreateRegisterWindow, shows a small modal window and returns when the player closes it.
#include <windows.h>

#include <vector>

namespace {

HINSTANCE moduleInstance = nullptr;

enum ControlId : int {
    kAccountEdit = 101,
    kPasswordEdit = 102,
    kStatusText = 103,
};

// The dialog template: an empty modal dialog whose controls are created in WM_INITDIALOG.
// Layout of a DLGTEMPLATE in memory: the header, then menu, class and title as WORD sequences,
// then (with DS_SETFONT) the point size and the font name.
std::vector<WORD> DialogTemplate() {
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
    header->style = DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    header->cdit = 0;
    header->cx = 200;
    header->cy = 110;
    words.push_back(0); // no menu
    words.push_back(0); // standard dialog class
    for (const wchar_t* c = L"账号注册"; *c != 0; ++c)
        words.push_back(static_cast<WORD>(*c));
    words.push_back(0);
    words.push_back(9); // point size
    for (const wchar_t* c = L"Tahoma"; *c != 0; ++c)
        words.push_back(static_cast<WORD>(*c));
    words.push_back(0);
    return words;
}

HWND AddControl(HWND dialog, const wchar_t* className, const wchar_t* text, DWORD style, int id,
                int x, int y, int width, int height) {
    RECT rc = {x, y, x + width, y + height};
    MapDialogRect(dialog, &rc);
    HWND control = CreateWindowExW(
        style & ES_AUTOHSCROLL ? WS_EX_CLIENTEDGE : 0, className, text,
        WS_CHILD | WS_VISIBLE | style, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
        dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), moduleInstance, nullptr);
    SendMessageW(control, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
    return control;
}

int TextLength(HWND dialog, int id) {
    return GetWindowTextLengthW(GetDlgItem(dialog, id));
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        AddControl(dialog, L"STATIC", L"账号：", SS_RIGHT, -1, 8, 12, 40, 10);
        AddControl(dialog, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kAccountEdit, 52, 10, 136,
                   13);
        AddControl(dialog, L"STATIC", L"密码：", SS_RIGHT, -1, 8, 32, 40, 10);
        AddControl(dialog, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, kPasswordEdit,
                   52, 30, 136, 13);
        AddControl(dialog, L"STATIC", L"", 0, kStatusText, 8, 52, 184, 20);
        AddControl(dialog, L"BUTTON", L"注册", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 52, 86, 60, 16);
        AddControl(dialog, L"BUTTON", L"取消", WS_TABSTOP, IDCANCEL, 128, 86, 60, 16);
        SetFocus(GetDlgItem(dialog, kAccountEdit));
        return FALSE; // focus set here
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            if (TextLength(dialog, kAccountEdit) == 0 || TextLength(dialog, kPasswordEdit) == 0) {
                SetDlgItemTextW(dialog, kStatusText, L"请输入账号和密码。");
                return TRUE;
            }
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH)
        moduleInstance = instance;
    return TRUE;
}

// owner: the window that owns the sign-up window, or null. Returns IDOK when the player signed
// up, IDCANCEL when the window was closed otherwise, -1 when it could not be shown; only after
// the window is gone, so the caller may unload the module right away.
extern "C" __declspec(dllexport) INT_PTR __cdecl CreateRegisterWindow(void* owner) {
    const std::vector<WORD> dialogTemplate = DialogTemplate();
    return DialogBoxIndirectParamW(moduleInstance,
                                   reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()),
                                   static_cast<HWND>(owner), DialogProc, 0);
}
