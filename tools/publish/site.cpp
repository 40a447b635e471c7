// An update site as static files below one directory, served from one address.
#include "tools/publish/site.h"

#include "common/hex_digit.h"
#include "common/update_signature.h"
#include "rules/patch_rules.h"
#include "tools/publish/signing.h"
#include "tools/publish/text.h"

#include <system_error>

namespace publish {
namespace {

// Decodes %XX escapes, as the web server does before it looks for the file.
bool PercentDecode(const std::string& text, std::string* out) {
    // Both failures, a '%' without two hexadecimal digits after it and a '%' too near the end,
    // give false and leave out holding the part decoded so far, so a caller must not use out after
    // false. "%2e" decodes to 2 * 16 + 14 = 46, a '.', which is why Resolve makes its checks on
    // the decoded text: "%2e%2e/x" has to be judged as "../x".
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
        // Skips the two digits; the loop's own step then passes the '%' itself.
        i += 2;
    }
    return true;
}

} // namespace

std::string SiteAddresses::ItemAddress(const std::string& itemUrl) const {
    // With url empty the manifest's address is the bare name "version.xml", and the base is worked
    // out from that.
    const std::wstring base = patch_rules::BaseUrlFor(Wide(ManifestAddress()), L"");
    return EncodeUtf8(patch_rules::ItemAddress(Wide(itemUrl), base));
}

bool SiteAddresses::Resolve(const std::string& address, fs::path* file,
                            std::string* problem) const {
    // The part of the address after the site's own, still percent-encoded. When the address equals
    // url it is empty and the path ends up as dir itself, which the regular file test below turns
    // down.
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
    // Tested before decoding, while '?' and '#' still separate parts of an address. An escaped
    // "%3F" passes here and becomes a character of the file name.
    if (rest.find_first_of("?#") != std::string::npos) {
        *problem = "the address " + Quoted(address) + " carries a query or fragment";
        return false;
    }
    std::string decoded;
    std::wstring wide;
    // The backslash and the leading '/' are refused here because PathSegments would hide them: it
    // splits at both slashes and drops empty segments, so "/a.xml" would quietly turn into
    // dir/a.xml.
    if (!PercentDecode(rest, &decoded) || !DecodeUtf8(decoded, &wide) ||
        decoded.find('\\') != std::string::npos || StartsWith(decoded, "/") ||
        !patch_rules::IsConfinedRelativePath(wide)) {
        *problem = "the address " + Quoted(address) + " names no file inside the site";
        return false;
    }
    fs::path path = dir;
    for (const std::string& segment : PathSegments(decoded))
        path /= segment;
    // The overload with an error code makes a path that cannot be examined count as no file
    // instead of throwing. The caller's file is set only after this test, so it keeps its old
    // value on every false.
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

// An empty address stays empty and does not become "/", since SiteAddresses takes an empty url to
// mean that the address is not known.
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

// Looks at exactly two levels below the root, as PinLists does. Only the "url" attribute changes
// here; the size and digest attributes are left to PinLists. Files are renamed along the way, so
// after a false return earlier lists may already carry their new names, both on disk and in the
// manifest in memory.
bool NameEditedListsByDigest(XmlNode* manifest, const SiteAddresses& site, std::string* error) {
    for (XmlNode& step : manifest->children) {
        for (XmlNode& part : step.children) {
            const std::string url = part.AttributeOrEmpty("url");
            fs::path file;
            std::string problem;
            std::string bytes;
            // A list that cannot be read is PinLists' to report.
            if (!NameIsNoCase(part, "files") || url.empty() ||
                !site.Resolve(url, &file, &problem) || !ReadWholeFile(file, &bytes, &problem))
                continue;
            const std::string name = file.filename().string();
            const std::string sha256 = PinSha256(bytes);
            DigestNameParts parts;
            // Two kinds of name are left alone: one without digest digits, and one whose digits
            // still match the bytes. A second run over an unchanged site therefore renames
            // nothing.
            if (!SplitDigestName(name, &parts) || NameCarriesDigest(name, sha256))
                continue;
            // Only the digits differ: the stem and extension come from the old name, so
            // "a-0123456789abcdef.xml" becomes "a-", the first 16 digits of the new digest, and
            // ".xml" in the same folder.
            const fs::path target =
                file.parent_path() / DigestName(parts.stem, parts.extension, sha256);
            const fs::path signature = SignatureFileOf(file);
            const fs::path targetSignature = SignatureFileOf(target);
            std::error_code code;
            std::string existing;
            if (fs::exists(target, code)) {
                // Edited back to bytes the site already serves under their name.
                if (!ReadWholeFile(target, &existing, &problem) || existing != bytes) {
                    *error = PathText(target) + " does not hold the bytes its name's digest "
                                                "stands for";
                    return false;
                }
                // The old signature file moves over only when the target has none, so one that
                // already lies beside the target is not overwritten.
                if (!fs::exists(targetSignature, code) && fs::exists(signature, code))
                    fs::rename(signature, targetSignature, code);
                fs::remove(file, code);
                fs::remove(signature, code);
            } else {
                // The signature first: the list never lies under its new name without it.
                if (fs::exists(signature, code))
                    fs::rename(signature, targetSignature, code);
                // The code is still clear when there was no signature to move, because exists
                // reports a missing file without an error. After a failed signature rename the
                // list keeps its old name.
                if (!code)
                    fs::rename(file, target, code);
                if (code) {
                    *error = "cannot rename " + PathText(file) + " to " + PathText(target) + ": " +
                             code.message();
                    return false;
                }
            }
            // Keeps the address up to and including its last '/', so a relative address stays
            // relative and an absolute one absolute. Without any '/', rfind gives npos, npos + 1
            // wraps to 0 and the new name stands alone.
            part.SetAttribute("url",
                              url.substr(0, url.rfind('/') + 1) + target.filename().string());
        }
    }
    return true;
}

std::string DigestName(const std::string& stem, const std::string& extension,
                       const std::string& sha256Hex) {
    // The digits are lower-cased because SplitDigestName accepts no upper-case ones; a name
    // written otherwise would later be taken for one without a digest.
    return stem + "-" + AsciiLower(sha256Hex.substr(0, kNameDigestDigits)) + extension;
}

std::string ExtensionOf(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

// The first try takes the text from the last '.' as the extension, the second takes none. For
// "1.1-index-0123456789abcdef" the first try leaves only "1", which is too short; the second finds
// the stem "1.1-index". On false, parts is left untouched.
bool SplitDigestName(const std::string& fileName, DigestNameParts* parts) {
    // With an extension, or (a name whose stem holds a '.') without one.
    for (const std::string& extension : {ExtensionOf(fileName), std::string()}) {
        const std::string base = fileName.substr(0, fileName.size() - extension.size());
        // The shortest base that fits has 18 characters: one of the stem, the '-' and 16 digits.
        // The length is tested first, since the index of the '-' would wrap below zero on a
        // shorter base.
        if (base.size() < kNameDigestDigits + 2 || base[base.size() - kNameDigestDigits - 1] != '-')
            continue;
        const std::string digits = base.substr(base.size() - kNameDigestDigits);
        bool hex = true;
        for (char c : digits)
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!hex)
            continue;
        parts->stem = base.substr(0, base.size() - kNameDigestDigits - 1);
        parts->digits = digits;
        parts->extension = extension;
        return true;
    }
    return false;
}

// "1.1-index-0123456789abcdef.tre" gives "1.1-index", and "notes.xml" gives "notes". Passing the
// result to DigestName replaces an old digest and does not add a second one behind it.
std::string PlainStem(const std::string& fileName) {
    DigestNameParts parts;
    if (SplitDigestName(fileName, &parts))
        return parts.stem;
    return fileName.substr(0, fileName.size() - ExtensionOf(fileName).size());
}

// False also stands for a name without any digest; a caller that must tell the two apart asks
// SplitDigestName first, as NameEditedListsByDigest does.
bool NameCarriesDigest(const std::string& fileName, const std::string& sha256Hex) {
    DigestNameParts parts;
    return SplitDigestName(fileName, &parts) &&
           parts.digits == AsciiLower(sha256Hex.substr(0, kNameDigestDigits));
}

std::string KeyFolderName(const std::string& publicKeyHex) {
    return AsciiLower(publicKeyHex.substr(0, 16));
}

std::string CacheSnippet(const std::string& url) {
    // The path the site is served at, for the example.
    std::string path = "/";
    const size_t scheme = url.find("://");
    const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash != std::string::npos)
        path = url.substr(slash);
    // Escapes '.' only, which would otherwise match any character in the pattern; a name with
    // other special characters would need more than this.
    const auto escaped = [](const std::string& name) {
        std::string pattern;
        for (char c : name)
            pattern += c == '.' ? std::string("\\.") : std::string(1, c);
        return pattern;
    };
    // One pattern covers lists, their signature files and both kinds of package. The digit count
    // comes from kNameDigestDigits and the digits are lower case, so it has to stay in step with
    // DigestName.
    const std::string digestName =
        "[^/]+-[0-9a-f]{" + std::to_string(kNameDigestDigits) + "}\\.(?:xml|xml\\.sig|upd|tre)";

    std::string text;
    text += "# Cache headers for the update site served at " + url + " (publish release).\n";
    text += "# Include this file in the nginx location that serves the site's directory:\n";
    text += "#\n";
    text += "#     location " + path + " {\n";
    text += "#         alias /srv/update-site/;\n";
    text += "#         include /srv/update-site/" + std::string(kCacheSnippetName) + ";\n";
    text += "#     }\n";
    text += "#\n";
    text += "# The manifest and its signature change in place at every release and signing, and\n";
    text += "# so does a server list served from here: caches ask again at every use. So do\n";
    text += "# names without a digest (steps published before digest names).\n";
    // This is the default for the whole location; "always" makes nginx send it with error answers
    // too.
    text += "add_header Cache-Control \"no-cache\" always;\n";
    text += "\n";
    text += "# Package lists, their signatures and packages carry the digest of their bytes in\n";
    text += "# their names, which never get other bytes: caches may keep them for good. Errors\n";
    text += "# are not marked so: a name asked for before its file arrived stays missing only\n";
    text += "# as long as a cache keeps errors.\n";
    // The repeated folder part admits subfolders, such as one named by KeyFolderName. The pattern
    // is written in double quotes because nginx would otherwise read the braces of "{16}" as a
    // block.
    text += "location ~ \"/(?:" + std::string(kListsFolder) + "|" + kPackagesFolder +
            ")/(?:[^/]+/)*" + digestName + "$\" {\n";
    // An add_header inside a location replaces the inherited ones, so these names do not get
    // "no-cache" as well. Without "always" nginx leaves the header off error answers such as 404.
    text += "    add_header Cache-Control \"public, max-age=31536000, immutable\";\n";
    text += "}\n";
    text += "\n";
    text += "# The publisher's notes and this file are not for players.\n";
    text += "location ~ \"/(?:" + std::string(kLayoutsFolder) + "/[^/]*|" +
            escaped(kCacheSnippetName) + ")$\" {\n";
    text += "    return 404;\n";
    text += "}\n";
    return text;
}

// Stops at the first list that fails. Elements before it have their new pins by then, so the
// manifest must not be written out after a false return.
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
            // Size and digest come from the same read, so they describe the same bytes.
            // SetAttribute overwrites existing values in place, and pinning again adds no second
            // attribute.
            part.SetAttribute(update_signature::kListSizeAttribute, PinSize(bytes));
            part.SetAttribute(update_signature::kSha256Attribute, PinSha256(bytes));
        }
    }
    return true;
}

} // namespace publish
