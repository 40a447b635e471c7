// The main window's title, read from "web.ini" before the window exists.
#pragma once

#include "launcher/config/scrambled_file.h"

#include <wx/string.h>

// The title when "web.ini" names none.
extern const wchar_t kDefaultWindowTitle[];

// Reads "web.ini" [Setting] "AppTitle" (255-character buffer, the default title as default).
// When web.ini is scrambled, its unscrambled copy is kept until RemoveCopy, which start-up calls
// once the window has been created; the destructor removes it too if that did not happen.
//
//   StartupTitleReader titleReader(launcherDir);
//   window.Create(nullptr, titleReader.Title(), ...);
//   titleReader.RemoveCopy();
class StartupTitleReader {
public:
    explicit StartupTitleReader(const wxString& launcherDir);

    const wxString& Title() const { return title_; }
    // Deletes the copy of web.ini when web.ini was read; later calls do nothing.
    void RemoveCopy() { file_.Finish(); }

private:
    ScrambledProfileFile file_;
    wxString title_;
};
