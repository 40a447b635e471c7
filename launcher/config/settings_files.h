// The readers of the address file "Do.ini" and the web-page file "web.ini", either of which may
// be delivered scrambled.
#pragma once

#include <wx/string.h>

// The server-list, version-check and CDN addresses the launcher window holds. Before LoadDoIni
// they hold the values of "qd.ini" (the CDN address starts empty).
struct DoIniAddresses {
    wxString serverListUrl1;
    wxString serverListUrl2;
    wxString updateVersionUrl1;
    wxString updateVersionUrl2;
    wxString cdnUpdateVersionUrl;
};

// The web-page addresses the launcher window holds. Before LoadWebIni they hold the built-in
// addresses.
struct WebPageAddresses {
    wxString websiteUrl;
    wxString rechargeUrl;
    wxString registerUrl;
    wxString bbsUrl;
    wxString web404Url;
    wxString topUrl;
    wxString top600Url;
    wxString rightUrl;
    wxString right600Url;
    wxString leftUrl;
    wxString left600Url;
};

// Reads "Do.ini" [Addr] into addresses, key by key: a key the file lacks (or a missing file)
// leaves its field as it was; every value is cut to 254 characters. launcherDir ends with a
// backslash.
void LoadDoIni(const wxString& launcherDir, DoIniAddresses& addresses);

// Reads "web.ini" [Web] into pages in the same way.
void LoadWebIni(const wxString& launcherDir, WebPageAddresses& pages);

// True for an address with the scheme "http" or "https" (in any case) and something after it:
// the only addresses the launcher hands to the shell to open. The shell would run a program or
// open a local file just as readily, and web.ini comes from outside the launcher.
[[nodiscard]] bool IsWebPageAddress(const wxString& address);
