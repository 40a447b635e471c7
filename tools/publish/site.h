// An update site as static files below one directory, served from one address: the version
// manifest "version.xml" at the top, package lists in "lists/", packages in "packages/". This
// file holds the layout's names and how an address the patch module fetches maps to a file of
// the site.
#pragma once

#include "tools/publish/file_access.h"
#include "tools/publish/xml_document.h"

#include <string>

namespace publish {

constexpr char kManifestName[] = "version.xml";
constexpr char kListsFolder[] = "lists";
constexpr char kPackagesFolder[] = "packages";
// The publisher's own notes beside the served files (never fetched by players): per Version,
// "VERSION.shared" names the records of each index pair that may share bytes on players' machines.
constexpr char kLayoutsFolder[] = "layouts";
// The folder below the game directory that packages are downloaded into: the launcher removes it
// after each installed ".upd" package and at every start.
constexpr char kDownloadFolder[] = "temp";
// The manifest's root attribute that records the site's address (the module reads no attribute
// of the root).
constexpr char kSiteAttribute[] = "site";

struct SiteAddresses {
    fs::path dir;    // the site's directory
    std::string url; // the address of that directory, ending with '/'; empty when not known

    // The address the launcher's settings name for the manifest.
    std::string ManifestAddress() const { return url + kManifestName; }
    // The address the module fetches an item with "url" attribute itemUrl from, when the
    // manifest was fetched from ManifestAddress() and no CDN address is set.
    std::string ItemAddress(const std::string& itemUrl) const;
    // The site file behind an address; false with the reason when it lies outside the site or
    // names no file.
    [[nodiscard]] bool Resolve(const std::string& address, fs::path* file,
                               std::string* problem) const;
};

// Whether version left comes before version right in the launcher's order (the module's
// comparison, on the versions as text).
bool IsVersionLess(const std::string& left, const std::string& right);

// The versions the module announces after fetching a manifest: the value of the <version> of the
// last <patch>, and of the last <Launcherpatch> (its <version> named ignoring case); empty where
// there is none.
struct AnnouncedVersions {
    std::string version;
    std::string lversion;
};
AnnouncedVersions ReadAnnouncedVersions(const XmlNode& manifest);

// An address ends with '/': "http://host/update" -> "http://host/update/".
std::string FolderAddress(std::string url);

// Pins every package list the manifest names: each "files" element below manifest's root gets the
// size and SHA-256 digest of the list file its address names on site (replacing any it had), so
// the signed manifest vouches for exactly those bytes. False with the reason when a list cannot
// be found or read.
[[nodiscard]] bool PinLists(XmlNode* manifest, const SiteAddresses& site, std::string* error);
// The pin a "files" element should carry for bytes: the values of its size and sha256
// attributes.
std::string PinSize(const std::string& bytes);
std::string PinSha256(const std::string& bytes);
// True for an address with a scheme ("http://...").
bool IsAbsoluteAddress(const std::string& address);

} // namespace publish
