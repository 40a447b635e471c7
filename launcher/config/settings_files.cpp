// The readers of the address file "Do.ini" and the web-page file "web.ini", either of which may
// be delivered scrambled.
#include "launcher/config/settings_files.h"

#include "launcher/config/scrambled_file.h"

// Each loader opens its file through a ScrambledProfileFile and passes the struct's fields to Read
// one at a time. The caller fills the struct with defaults first, as LauncherFrameWnd::Init does
// through SetAddressDefaults; run afterwards, the defaults would overwrite what was loaded.
// Addresses are stored as read, and OpenPage applies IsWebPageAddress only when a page is about to
// be opened.
void LoadDoIni(const wxString& launcherDir, DoIniAddresses& addresses) {
    ScrambledProfileFile file(launcherDir, ScrambledFileReader::AddressFile);
    if (!file.CanRead())
        return;
    const wchar_t section[] = L"Addr";
    file.Read(section, L"ServerListUrl1", addresses.serverListUrl1);
    file.Read(section, L"ServerListUrl2", addresses.serverListUrl2);
    file.Read(section, L"UpdateVersionUrl1", addresses.updateVersionUrl1);
    file.Read(section, L"UpdateVersionUrl2", addresses.updateVersionUrl2);
    file.Read(section, L"CDNUpdateVersionUrl", addresses.cdnUpdateVersionUrl);
}

void LoadWebIni(const wxString& launcherDir, WebPageAddresses& pages) {
    ScrambledProfileFile file(launcherDir, ScrambledFileReader::WebPageFile);
    // Returning here leaves the built-in page addresses in force.
    if (!file.CanRead())
        return;
    const wchar_t section[] = L"Web";
    file.Read(section, L"WebsiteUrl", pages.websiteUrl);
    file.Read(section, L"RechargeUrl", pages.rechargeUrl);
    file.Read(section, L"RegisterUrl", pages.registerUrl);
    file.Read(section, L"BBSUrl", pages.bbsUrl);
    file.Read(section, L"Web404Url", pages.web404Url);
    file.Read(section, L"TopUrl", pages.topUrl);
    file.Read(section, L"Top600Url", pages.top600Url);
    file.Read(section, L"RightUrl", pages.rightUrl);
    file.Read(section, L"Right600Url", pages.right600Url);
    file.Read(section, L"LeftUrl", pages.leftUrl);
    file.Read(section, L"Left600Url", pages.left600Url);
}

bool IsWebPageAddress(const wxString& address) {
    for (const wxString scheme : {L"http://", L"https://"}) {
        if (address.length() > scheme.length() && address.Left(scheme.length()).IsSameAs(scheme, false))
            return true;
    }
    return false;
}
