// The main window's title, read from "web.ini" before the window exists.
#include "launcher/config/startup_title.h"

const wchar_t kDefaultWindowTitle[] = L"Quenda游戏";

StartupTitleReader::StartupTitleReader(const wxString& launcherDir)
    : file_(launcherDir, ScrambledFileReader::WindowTitle), title_(kDefaultWindowTitle) {
    file_.Read(L"Setting", L"AppTitle", title_);
}
