// An update site as static files below one directory, served from one address.
#include "tools/publish/site.h"

#include "common/hex_digit.h"
#include "common/update_signature.h"
#include "rules/patch_rules.h"
#include "tools/publish/text.h"

#include <system_error>

namespace publish {
namespace {

// Decodes %XX escapes, as the web server does before it looks for the file.
bool PercentDecode(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || HexDigitValue(text[i + 1]) < 0 ||
            HexDigitValue(text[i + 2]) < 0)
            return false;
        *out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
        i += 2;
    }
    return true;
}

} // namespace

std::string SiteAddresses::ItemAddress(const std::string& itemUrl) const {
    const std::wstring base = patch_rules::BaseUrlFor(Wide(ManifestAddress()), L"");
    return EncodeUtf8(patch_rules::ItemAddress(Wide(itemUrl), base));
}

bool SiteAddresses::Resolve(const std::string& address, fs::path* file,
                            std::string* problem) const {
    std::string rest;
    if (!url.empty() && StartsWith(address, url)) {
        rest = address.substr(url.size());
    } else if (!IsAbsoluteAddress(address) && url.empty()) {
        rest = address; // without the site's address, relative ones are taken from its folder
    } else if (url.empty()) {
        *problem = "the address " + Quoted(address) +
                   " cannot be placed without the site's address (give --url)";
        return false;
    } else {
        *problem = "the address " + Quoted(address) + " does not lie in the site " + Quoted(url);
        return false;
    }
    if (rest.find_first_of("?#") != std::string::npos) {
        *problem = "the address " + Quoted(address) + " carries a query or fragment";
        return false;
    }
    std::string decoded;
    std::wstring wide;
    if (!PercentDecode(rest, &decoded) || !DecodeUtf8(decoded, &wide) ||
        decoded.find('\\') != std::string::npos || StartsWith(decoded, "/") ||
        !patch_rules::IsConfinedRelativePath(wide)) {
        *problem = "the address " + Quoted(address) + " names no file inside the site";
        return false;
    }
    fs::path path = dir;
    for (const std::string& segment : PathSegments(decoded))
        path /= segment;
    std::error_code code;
    if (!fs::is_regular_file(path, code)) {
        *problem = "the address " + Quoted(address) + " names " + PathText(path) +
                   ", which does not exist";
        return false;
    }
    *file = path;
    return true;
}

bool IsVersionLess(const std::string& left, const std::string& right) {
    return patch_rules::IsVersionLess(Wide(left), Wide(right));
}

AnnouncedVersions ReadAnnouncedVersions(const XmlNode& manifest) {
    AnnouncedVersions announced;
    for (const XmlNode& child : manifest.children) {
        if (NameIsNoCase(child, "patch")) {
            const XmlNode* value = FirstChildNamed(child, "version", false);
            if (value != nullptr && value->Attribute("value") != nullptr)
                announced.version = *value->Attribute("value");
        } else if (NameIsNoCase(child, "Launcherpatch")) {
            const XmlNode* value = FirstChildNamed(child, "version", true);
            if (value != nullptr && value->Attribute("value") != nullptr)
                announced.lversion = *value->Attribute("value");
        }
    }
    return announced;
}

std::string FolderAddress(std::string url) {
    if (!url.empty() && url.back() != '/')
        url += '/';
    return url;
}

bool IsAbsoluteAddress(const std::string& address) {
    const size_t colon = address.find("://");
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = address[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
              c == '.' || (i > 0 && c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

std::string PinSize(const std::string& bytes) {
    return std::to_string(bytes.size());
}

std::string PinSha256(const std::string& bytes) {
    update_signature::Sha256 digest;
    digest.Add(bytes.data(), bytes.size());
    return digest.FinishHex();
}

namespace {

void SetAttribute(XmlNode* element, const std::string& name, const std::string& value) {
    for (auto& [key, text] : element->attributes) {
        if (key == name) {
            text = value;
            return;
        }
    }
    element->attributes.emplace_back(name, value);
}

} // namespace

bool PinLists(XmlNode* manifest, const SiteAddresses& site, std::string* error) {
    for (XmlNode& step : manifest->children) {
        for (XmlNode& part : step.children) {
            if (!NameIsNoCase(part, "files"))
                continue;
            const std::string url = part.AttributeOrEmpty("url");
            if (url.empty())
                continue;
            fs::path file;
            std::string problem;
            std::string bytes;
            if (!site.Resolve(url, &file, &problem) || !ReadWholeFile(file, &bytes, &problem)) {
                *error = "the package list " + Quoted(url) + " cannot be pinned: " + problem;
                return false;
            }
            SetAttribute(&part, update_signature::kListSizeAttribute, PinSize(bytes));
            SetAttribute(&part, update_signature::kSha256Attribute, PinSha256(bytes));
        }
    }
    return true;
}

} // namespace publish
