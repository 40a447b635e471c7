// libFuzzer target for the patch module's reading of the version manifest and of the package lists
// (liveupdate/patch_manifest over wxWidgets' XML document, as LiveUpdate.dll loads them): the
// bytes as both kinds of document. Every step, the fresh installation's package, the launcher
// steps and every item are read as the module reads them; an item it accepts has a name and an
// address, and its name and folder stay below the module directory.
#include "fuzz/support/check.h"
#include "fuzz/support/windows_path.h"
#include "liveupdate/patch_manifest.h"
#include "rules/patch_rules.h"
#include "rules/xml_nesting.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void CheckItem(const wxXmlNode* node) {
    if (node == nullptr)
        return;
    patch_manifest::Item item;
    if (!patch_manifest::ReadItem(*node, &item))
        return;
    FUZZ_CHECK(!item.name.empty() && !item.url.empty());
    FUZZ_CHECK(fuzz::StaysInside(item.name.ToStdWstring()));
    FUZZ_CHECK(fuzz::StaysInside(item.local.ToStdWstring()));
    const std::wstring address = patch_rules::ItemAddress(item.url.ToStdWstring(), L"http://x/");
    FUZZ_CHECK(!address.empty());
}

void CheckManifest(const wxXmlNode& root) {
    const patch_manifest::AnnouncedVersions announced = patch_manifest::ReadAnnouncedVersions(root);
    for (const wxXmlNode* node = root.GetChildren(); node != nullptr; node = node->GetNext()) {
        patch_manifest::Step step;
        if (!patch_manifest::ReadStep(node, &step)) {
            FUZZ_CHECK(node->GetType() != wxXML_ELEMENT_NODE);
            continue;
        }
        for (const wxString& local : {wxString("0.0"), wxString("1.0"), wxString()}) {
            bool lversionStep = false;
            const bool due =
                patch_manifest::IsStepDue(step, local, local, announced.lversion, &lversionStep);
            FUZZ_CHECK(!lversionStep || (due && step.isLauncher));
            if (due && !lversionStep)
                FUZZ_CHECK(patch_rules::IsVersionLess(local.ToStdWstring(),
                                                      step.stepVersion.ToStdWstring()));
        }
        CheckItem(step.details);
        // A step's own item list, read as a package list would be.
        for (const wxXmlNode* child = node->GetChildren(); child != nullptr;
             child = child->GetNext()) {
            if (patch_manifest::IsPackageItem(child))
                CheckItem(child);
        }
    }
    const patch_manifest::BaseContent base = patch_manifest::ReadBaseContent(root);
    FUZZ_CHECK((base.kind == patch_manifest::BaseContent::Kind::Details) ==
               (base.details != nullptr));
    CheckItem(base.details);
    patch_manifest::LauncherStep launcher;
    if (patch_manifest::FindLauncherStep(root, announced.lversion, &launcher)) {
        FUZZ_CHECK(!launcher.version.empty() && launcher.version == announced.lversion);
        CheckItem(launcher.details);
    }
    patch_manifest::LauncherStep service;
    if (patch_manifest::FindServiceStep(root, &service))
        CheckItem(service.details);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static wxInitializer initializer;
    wxLogNull quiet; // a malformed document is a result, as in the module
    // The module measures a document before wxWidgets reads it: deeper ones are never parsed.
    if (!xml_nesting::DepthWithin(std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    wxMemoryInputStream stream(data, size);
    wxXmlDocument document;
    if (!document.Load(stream, "UTF-8") || document.GetRoot() == nullptr)
        return 0;
    const wxXmlNode& root = *document.GetRoot();
    CheckManifest(root);
    // The same document as a package list.
    for (const wxXmlNode* child = root.GetChildren(); child != nullptr; child = child->GetNext()) {
        if (patch_manifest::IsPackageItem(child))
            CheckItem(child);
    }
    return 0;
}
