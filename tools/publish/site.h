// An update site as static files below one directory, served from one address: the version
// manifest "version.xml" at the top, package lists in "lists/", packages in "packages/". This
// file holds the layout's names and how an address the patch module fetches maps to a file of
// the site.
//
// Only the manifest and its signature change in place. Every list and package is served under a
// name that carries the digest of its bytes, so a name never gets other bytes: a player in the
// middle of an update never meets a later release's bytes under the name his manifest gave, and
// caches may keep everything but the manifest for good (see CacheSnippet).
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
// The nginx configuration that gives each kind of site file its cache headers, written beside the
// manifest for the operator to include; never fetched by players.
constexpr char kCacheSnippetName[] = "nginx-cache.conf";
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
// Gives each package list the manifest names under a digest name that its bytes no longer match
// (a list edited by hand) the name of its new digest, in the same folder and with its signature
// file, and points the manifest's "files" element at it. A name without a digest (a step from
// before digest names) stays: publish release names those. False with the reason when a list
// cannot be renamed.
[[nodiscard]] bool NameEditedListsByDigest(XmlNode* manifest, const SiteAddresses& site,
                                           std::string* error);
// The pin a "files" element should carry for bytes: the values of its size and sha256
// attributes.
std::string PinSize(const std::string& bytes);
std::string PinSha256(const std::string& bytes);
// A served name that carries its bytes' digest: "STEM-DIGITS.EXT", DIGITS the first
// kNameDigestDigits hexadecimal digits (lower case) of the bytes' SHA-256 ("1.1-index-
// 0123456789abcdef.tre"). The extension stays last, where the launcher tells ".upd" from ".tre"
// packages. The digits only keep names apart, 64 bits being plenty among one site's files; what
// binds the bytes is the full digest beside the name (the list's pin, the item's "sha256"). A
// package keeps the plain "STEM.EXT" as its item name, the file it is downloaded to: the
// launcher unpacks it into "temp/STEM", and longer folders there would bring deep game paths
// nearer to Windows' path limit.
constexpr size_t kNameDigestDigits = 16;
std::string DigestName(const std::string& stem, const std::string& extension,
                       const std::string& sha256Hex);
// The parts of a file name of that form; false for a name without them (sites written before
// digest names).
struct DigestNameParts {
    std::string stem;
    std::string digits;
    std::string extension; // from the last '.', or empty
};
[[nodiscard]] bool SplitDigestName(const std::string& fileName, DigestNameParts* parts);
// The file name without its extension and without its digest, when it has one: the stem a new
// name for other bytes of the same file starts from.
std::string PlainStem(const std::string& fileName);
// The extension of a file name, from its last '.' ("" when it has none).
std::string ExtensionOf(const std::string& fileName);
// Whether the file name carries the digest of the bytes whose SHA-256 is sha256Hex.
bool NameCarriesDigest(const std::string& fileName, const std::string& sha256Hex);

// The folder below lists/ of the lists signed with a key (its first 16 hexadecimal digits): a
// list's signature file then never gets other bytes either, since a new key means new names.
std::string KeyFolderName(const std::string& publicKeyHex);

// The nginx configuration of kCacheSnippetName for a site served at url: "no-cache" for the
// manifest, its signature and every name without a digest; a year and "immutable" for the lists,
// their signatures and the packages whose names carry their digests; the publisher's own files
// not served.
std::string CacheSnippet(const std::string& url);

// True for an address with a scheme ("http://...").
bool IsAbsoluteAddress(const std::string& address);

} // namespace publish
