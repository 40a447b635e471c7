// What the patch module reads from the version manifest and the package lists.
#include "liveupdate/patch_manifest.h"

#include "rules/patch_rules.h"
#include "common/update_signature.h"

namespace patch_manifest {
namespace {

// The null test lets callers hand over the result of GetChildren() or FirstChildNamed() directly;
// both name tests below go through it, so null simply fails to match.
bool IsElement(const wxXmlNode* node) {
    return node != nullptr && node->GetType() == wxXML_ELEMENT_NODE;
}

bool IsConfinedRelativePath(const wxString& path) {
    return patch_rules::IsConfinedRelativePath(path.ToStdWstring());
}

} // namespace

// A missing attribute and one written as an empty string give the same result, so callers that
// must tell them apart use the two-argument GetAttribute instead.
wxString AttributeOf(const wxXmlNode* node, const char* name) {
    return node != nullptr ? node->GetAttribute(name) : wxString();
}

bool IsVersionLess(const wxString& left, const wxString& right) {
    return patch_rules::IsVersionLess(left.ToStdWstring(), right.ToStdWstring());
}

bool NameIs(const wxXmlNode* node, const char* name) {
    return IsElement(node) && node->GetName() == name;
}

bool NameIsNoCase(const wxXmlNode* node, const char* name) {
    return IsElement(node) && node->GetName().IsSameAs(name, false);
}

// Looks at direct children only, in document order. parent is dereferenced unchecked, so it must
// not be null; the returned node still belongs to the document.
const wxXmlNode* FirstChildNamed(const wxXmlNode* parent, const char* name, bool ignoreCase) {
    for (const wxXmlNode* child = parent->GetChildren(); child != nullptr;
         child = child->GetNext()) {
        if (ignoreCase ? NameIsNoCase(child, name) : NameIs(child, name))
            return child;
    }
    return nullptr;
}

// The last step in document order wins, not the highest version: steps 1.2 then 1.1 announce 1.1.
// The two-argument GetAttribute writes only when the attribute exists, so a later step without a
// value keeps the earlier one.
AnnouncedVersions ReadAnnouncedVersions(const wxXmlNode& root) {
    AnnouncedVersions announced;
    for (const wxXmlNode* child = root.GetChildren(); child != nullptr; child = child->GetNext()) {
        if (NameIsNoCase(child, "patch")) {
            const wxXmlNode* version = FirstChildNamed(child, "version", false);
            if (version != nullptr)
                version->GetAttribute("value", &announced.version);
        } else if (NameIsNoCase(child, "Launcherpatch")) {
            const wxXmlNode* version = FirstChildNamed(child, "version", true);
            if (version != nullptr)
                version->GetAttribute("value", &announced.lversion);
        }
    }
    return announced;
}

ListPin ReadListPin(const wxXmlNode* files) {
    ListPin pin;
    if (files == nullptr)
        return pin;
    wxString size;
    wxString sha256;
    const bool hasSize = files->GetAttribute(update_signature::kListSizeAttribute, &size);
    const bool hasSha256 = files->GetAttribute(update_signature::kSha256Attribute, &sha256);
    // One attribute is enough for present, so a half-written pin stays distinguishable from no pin
    // at all: it comes back present but not valid.
    pin.present = hasSize || hasSha256;
    // ToAscii substitutes characters outside ASCII, so such text is turned away before the
    // conversion could alter it.
    if (!hasSize || !hasSha256 || !size.IsAscii() || !sha256.IsAscii())
        return pin;
    pin.sha256 = std::string(sha256.ToAscii());
    // size and sha256 may hold something even when a check fails; they mean a pin only while valid
    // is true.
    pin.valid = update_signature::ParseDecimal64(std::string(size.ToAscii()), &pin.size) &&
                update_signature::IsSha256Hex(pin.sha256);
    return pin;
}

bool ReadStep(const wxXmlNode* node, Step* step) {
    if (!IsElement(node))
        return false;
    *step = Step();
    // Must be settled before the loop, which uses it to choose the field that receives the
    // version.
    step->isLauncher = node->GetName().IsSameAs("Launcherpatch", false);
    for (const wxXmlNode* child = node->GetChildren(); child != nullptr; child = child->GetNext()) {
        if (NameIsNoCase(child, "files")) {
            step->url = child->GetAttribute("url");
            // Replaced together with url, so if "files" occurs twice the last one supplies both
            // and a pin never ends up with another list's address.
            step->pin = ReadListPin(child);
        }
        else if (NameIsNoCase(child, "version"))
            (step->isLauncher ? step->launcherVersion : step->stepVersion) =
                child->GetAttribute("value");
        else if (NameIsNoCase(child, "filedetails"))
            step->details = child;
    }
    return true;
}

// A launcher step's own version plays no part: with lversion 5 and serverLVersion 7, launcher
// steps 6 and 7 are both due. ReadStep leaves their stepVersion empty, so the second test can only
// select other steps; from localVersion 1.1 it takes 1.2 but not 1.1.
bool IsStepDue(const Step& step, const wxString& localVersion, const wxString& lversion,
               const wxString& serverLVersion, bool* lversionStep) {
    *lversionStep = step.isLauncher && IsVersionLess(lversion, serverLVersion);
    return *lversionStep ||
           (!step.stepVersion.empty() && IsVersionLess(localVersion, step.stepVersion));
}

BaseContent ReadBaseContent(const wxXmlNode& root) {
    BaseContent base;
    const wxXmlNode* first = root.GetChildren();
    if (!NameIs(first, "base"))
        return base;
    // Assumed until a known content element is recognised, so the early return and an unknown
    // first child both report Broken rather than None.
    base.kind = BaseContent::Kind::Broken;
    const wxXmlNode* content = first->GetChildren();
    if (content == nullptr)
        return base;
    if (NameIs(content, "files")) {
        base.kind = BaseContent::Kind::Files;
        base.url = content->GetAttribute("url");
        base.pin = ReadListPin(content);
    } else if (NameIsNoCase(content, "filedetails")) {
        base.kind = BaseContent::Kind::Details;
        base.details = content;
    }
    return base;
}

bool FindLauncherStep(const wxXmlNode& root, const wxString& serverLVersion, LauncherStep* step) {
    for (const wxXmlNode* node = root.GetChildren(); node != nullptr; node = node->GetNext()) {
        if (!NameIsNoCase(node, "Launcherpatch"))
            continue;
        const wxString version = AttributeOf(FirstChildNamed(node, "version", false), "value");
        // Without the empty test, a step lacking a version would match an empty serverLVersion.
        // The match is equality, not order, and step stays untouched until it succeeds.
        if (version.empty() || version != serverLVersion)
            continue;
        step->version = version;
        step->details = FirstChildNamed(node, "filedetails", true);
        step->url = AttributeOf(FirstChildNamed(node, "files", false), "url");
        step->pin = ReadListPin(FirstChildNamed(node, "files", false));
        return true;
    }
    return false;
}

bool FindServiceStep(const wxXmlNode& root, LauncherStep* step) {
    const wxXmlNode* node = FirstChildNamed(&root, "Launcherpatch", true);
    if (node == nullptr)
        return false;
    // Absent children yield an empty url, a pin that is not present, or null details, and the
    // result is still true; callers have to check what they use.
    step->url = AttributeOf(FirstChildNamed(node, "files", false), "url");
    step->pin = ReadListPin(FirstChildNamed(node, "files", false));
    step->version = AttributeOf(FirstChildNamed(node, "version", false), "value");
    step->details = FirstChildNamed(node, "filedetails", true);
    return true;
}

bool IsPackageItem(const wxXmlNode* node) {
    return NameIs(node, "item");
}

// On false, item may already be partly filled and must not be used. A missing hash, sha256 or size
// does not reject the item.
bool ReadItem(const wxXmlNode& node, Item* item) {
    *item = Item();
    item->hash = node.GetAttribute("hash");
    item->sha256 = node.GetAttribute(update_signature::kSha256Attribute);
    item->local = node.GetAttribute("local");
    item->name = node.GetAttribute("name");
    item->url = node.GetAttribute("url");
    if (item->name.empty() || item->url.empty())
        return false;
    // The manifest comes from the network: its file names may not leave the folders they are
    // meant for.
    if (!IsConfinedRelativePath(item->name) || !IsConfinedRelativePath(item->local))
        return false;
    wxString size;
    if (node.GetAttribute("size", &size)) {
        item->hasSize = true;
        item->size = patch_rules::LeadingDecimal(size.ToStdWstring());
        // An unparsable size leaves sizeValid false while hasSize stays true, so bytes counts only
        // after checking sizeValid.
        item->sizeValid = size.IsAscii() &&
                          update_signature::ParseDecimal64(std::string(size.ToAscii()), &item->bytes);
    }
    return true;
}

} // namespace patch_manifest
