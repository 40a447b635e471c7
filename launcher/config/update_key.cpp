// The update key setting: qd.ini [Setup] "UpdatePublicKey".
#include "launcher/config/update_key.h"

#include "launcher/config/profile_file.h"

wxString ReadUpdatePublicKey(const wxString& launcherDir) {
    wxString key = ReadProfileText(launcherDir + L"qd.ini", L"Setup", L"UpdatePublicKey", L"");
    key.Trim(true).Trim(false);
    return key;
}
