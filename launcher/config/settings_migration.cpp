// The one-time split of the old combined "qd.ini" into "resolution.ini" and "version.ini", and
// the loading of the settings and version stores from them.
#include "launcher/config/settings_migration.h"

#include "launcher/config/profile_file.h"
#include "launcher/config/setting_config.h"
#include "launcher/config/version_config.h"

#include <wx/filefn.h>

#include <initializer_list>

namespace {

struct LegacyKey {
    const wchar_t* name;
    const wchar_t* defaultValue;
};

// Creates target and copies the keys from qd.ini [Setup] into target [section] unless target
// exists already.
void SplitFromQdIni(const wxString& launcherDir, const wxString& target, const wchar_t* section,
                    std::initializer_list<LegacyKey> keys) {
    if (wxFileExists(target))
        return;
    CreateFileIfMissing(target);
    const wxString qdIni = launcherDir + L"qd.ini";
    for (const LegacyKey& key : keys)
        WriteProfileText(target, section, key.name,
                         ReadProfileText(qdIni, L"Setup", key.name, key.defaultValue));
}

} // namespace

bool MigrateResolutionIni(const wxString& launcherDir) {
    const wxString resolutionIni = launcherDir + L"resolution.ini";
    SplitFromQdIni(launcherDir, resolutionIni, L"Setting",
                   {{L"Resolution", L"1024*768"},
                    {L"FullScreen", L"0"},
                    {L"Voice", L"82"},
                    {L"BackGroundMusic", L""}});
    return SettingConfig::Instance().Load(resolutionIni);
}

bool MigrateVersionIni(const wxString& launcherDir) {
    const wxString versionIni = launcherDir + L"version.ini";
    SplitFromQdIni(launcherDir, versionIni, L"Version",
                   {{L"Version", L"0.0"}, {L"LVersion", L"0.0"}});
    return VersionConfig::Instance().Load(versionIni);
}
