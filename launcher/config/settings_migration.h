// The one-time split of the old combined "qd.ini" into "resolution.ini" and "version.ini", and
// the loading of the settings and version stores from them.
#pragma once

#include <wx/string.h>

// Creates "resolution.ini" from "qd.ini" [Setup] when it is missing (Resolution "1024*768",
// FullScreen "0", Voice "82" and BackGroundMusic "" when qd.ini lacks them), then loads
// SettingConfig from it. An existing resolution.ini is never touched. Returns the load result.
bool MigrateResolutionIni(const wxString& launcherDir);

// The same for "version.ini" [Version] (Version and LVersion, "0.0" when qd.ini lacks them) and
// VersionConfig.
bool MigrateVersionIni(const wxString& launcherDir);
