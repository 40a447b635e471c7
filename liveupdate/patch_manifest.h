// What the patch module reads from the version manifest and the package lists it downloads: the
// versions the manifest announces, its steps and which are due, the full package of a fresh
// installation, the launcher step, and the items of a package list. Only wxWidgets' XML document,
// no Windows headers: the reading also builds natively for fuzzing. live_patch_imp.cpp downloads
// the documents and the items and installs them.
//
//   <quenda>
//     <base><files url="lists/base-1.1.xml"/></base>          the first element: fresh installs
//     <patch><version value="1.1"/><files url="lists/1.1.xml"/></patch>
//     <Launcherpatch><version value="7"/><filedetails name="launcher-7.upd" url="..."
//                    hash="MD5" size="123"/></Launcherpatch>
//   </quenda>
//
//   a package list:  <list><item name="1.1.upd" url="packages/1.1.upd" hash="MD5" size="9"
//                              local="temp"/></list>
#pragma once

#include <wx/string.h>
#include <wx/xml/xml.h>

#include <cstdint>
#include <string>

namespace patch_manifest {

// An element (not text, a comment or another node) with exactly that name / ignoring case.
bool NameIs(const wxXmlNode* node, const char* name);
bool NameIsNoCase(const wxXmlNode* node, const char* name);
// The first child element of parent that has the name (exactly, or ignoring case), or null.
const wxXmlNode* FirstChildNamed(const wxXmlNode* parent, const char* name, bool ignoreCase);
// The attribute's value; empty when node is null or has no such attribute.
wxString AttributeOf(const wxXmlNode* node, const char* name);
// Versions in the module's order: plain string comparison ("1.10" comes before "1.9").
bool IsVersionLess(const wxString& left, const wxString& right);

// The versions the manifest announces: the last "patch" step's "version" value, and the last
// "Launcherpatch" step's; empty when it announces none.
struct AnnouncedVersions {
    wxString version;
    wxString lversion;
};
AnnouncedVersions ReadAnnouncedVersions(const wxXmlNode& root);

// What the manifest pins of a package list: the size and SHA-256 digest on the "files" element
// that names it (see update_signature::kListSizeAttribute).
struct ListPin {
    bool present = false; // "size" or "sha256" is there
    bool valid = false;   // both are there and both parse
    uint64_t size = 0;
    std::string sha256;
};
// The pin on files, a "files" element or null.
ListPin ReadListPin(const wxXmlNode* files);

// One step of the manifest (any element below the root): its package list address, its version
// (a launcher step's counts as launcherVersion), and an item of its own instead of a list.
struct Step {
    bool isLauncher = false; // "Launcherpatch", in any case
    wxString url;            // "files" url
    ListPin pin;             // and its pin
    wxString stepVersion;
    wxString launcherVersion;
    const wxXmlNode* details = nullptr; // "filedetails"
};
// False for a node that is no element.
bool ReadStep(const wxXmlNode* node, Step* step);

// Whether an update from localVersion (and the launcher's lversion) takes the step: a launcher step
// while lversion is below the announced serverLVersion (then *lversionStep), any step whose version
// is above localVersion.
bool IsStepDue(const Step& step, const wxString& localVersion, const wxString& lversion,
               const wxString& serverLVersion, bool* lversionStep);

// A fresh installation's package: the manifest's first node when it is a "base" element.
struct BaseContent {
    enum class Kind {
        None,    // no base: nothing to install
        Broken,  // a base without content, or with content of another kind
        Files,   // a package list at url
        Details, // one item: details
    };
    Kind kind = Kind::None;
    wxString url;
    ListPin pin;
    const wxXmlNode* details = nullptr;
};
BaseContent ReadBaseContent(const wxXmlNode& root);

// A launcher step as the module installs it: its version, its package list, its own item.
struct LauncherStep {
    wxString version;
    wxString url;
    ListPin pin;
    const wxXmlNode* details = nullptr;
};
// The first "Launcherpatch" step whose version is the non-empty serverLVersion; false when none is.
bool FindLauncherStep(const wxXmlNode& root, const wxString& serverLVersion, LauncherStep* step);
// The first "Launcherpatch" step, whatever its version (it restores the protection service's
// files); false when there is none.
bool FindServiceStep(const wxXmlNode& root, LauncherStep* step);

// The child nodes of a package list that are items; every other node is a broken entry.
bool IsPackageItem(const wxXmlNode* node);

// One item to download: name and url are required; name and local are paths below the module
// directory.
struct Item {
    wxString hash;
    wxString sha256; // the "sha256" attribute (update_signature::kSha256Attribute)
    wxString local;
    wxString name;
    wxString url;
    bool hasSize = false;
    int size = 0; // the leading decimal of "size", for the progress bar
    // "size" as a whole byte count (update_signature::ParseDecimal64): the transfer's bound.
    bool sizeValid = false;
    uint64_t bytes = 0;
};
// False when the name or the url is missing, or the name or local could leave the folders they are
// meant for (patch_rules::IsConfinedRelativePath).
bool ReadItem(const wxXmlNode& node, Item* item);

} // namespace patch_manifest
