// The update key setting: the publisher's public key that the patch module checks the update
// site's signatures with.
#pragma once

#include <wx/string.h>

// qd.ini [Setup] "UpdatePublicKey": 64 hexadecimal digits, as `publish key` prints them. Read
// with the profile functions from launcherDir + "qd.ini" (beside ConfigScrambleKey); blanks
// around the value are dropped. Empty when the key is not set: updates are then not signed.
wxString ReadUpdatePublicKey(const wxString& launcherDir);
