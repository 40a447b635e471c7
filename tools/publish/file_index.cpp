// The file index of a release: its names, text and reader.
#include "tools/publish/file_index.h"

#include "common/update_signature.h"
#include "tools/publish/text.h"
#include "tools/publish/xml_document.h"

namespace publish {
namespace {

bool ReadNumber(const XmlNode& node, const char* name, uint64_t* value, std::string* error) {
    // A missing attribute gives a null pointer. It and a value that is no decimal number end in
    // the same message, which names the element and the attribute.
    const std::string* text = node.Attribute(name);
    if (text != nullptr && update_signature::ParseDecimal64(*text, value))
        return true;
    *error = node.Describe() + " has no number \"" + name + "\"";
    return false;
}

bool ReadDigest(const XmlNode& node, std::string* value, std::string* error) {
    const std::string* text = node.Attribute(update_signature::kSha256Attribute);
    if (text != nullptr && update_signature::IsSha256Hex(*text)) {
        *value = AsciiLower(*text);
        // Folded to lowercase, so digests can be compared as plain strings however the index
        // spelled them.
        return true;
    }
    *error = node.Describe() + " has no SHA-256 digest";
    return false;
}

} // namespace

bool IsLeftOutOfFileIndex(const std::string& relativePath) {
    const std::string key = FileKey(relativePath);
    const std::vector<std::string> segments = PathSegments(relativePath);
    // A path without segments names no file, and front() below needs at least one.
    if (segments.empty())
        return false;
    const std::string top = FileKey(segments.front());
    for (const char* name : {"qd.ini", "version.ini", "resolution.ini", "do.ini", "web.ini",
                             "run.log", "serverlist.xml", "serverlisttemp.xml", "update.commit",
                             "update.commit.new", "update.handover", "update.handover.new"}) {
        // The key is of the whole path, so these names match only at the top of the game
        // directory: "qd.ini" is left out, "data/qd.ini" is not.
        if (key == name)
            return true;
    }
    for (const char* folder : {"temp", "update.stage", "update.launcher"}) {
        // Matches what lies inside these folders: "temp/a.dat" has the top "temp" and a longer
        // key. A plain file called "temp" has a key equal to its top and stays in the index.
        if (top == folder && key != top)
            return true;
    }
    return false;
}

std::string FileIndexText(const std::string& version, const std::vector<IndexedFile>& files) {
    XmlWriter writer;
    writer.Open(kFileIndexElement, {{update_signature::kListVersionAttribute, version}});
    for (const IndexedFile& file : files) {
        // ParseFileIndex looks these attributes up by the same names, so a name changed here must
        // change there too. The numbers are written in decimal, as ReadNumber expects them.
        const std::vector<std::pair<std::string, std::string>> attributes = {
            {"path", file.path},
            {"size", std::to_string(file.size)},
            {update_signature::kSha256Attribute, file.sha256},
            {"package", file.package},
            {"url", file.url},
            {"entry", file.entry},
            {"localHeader", std::to_string(file.location.localHeader)},
            {"dataOffset", std::to_string(file.location.data)},
            {"compressedSize", std::to_string(file.location.compressedSize)},
            {"method", std::to_string(file.location.method)}};
        // A file without blocks becomes an element with no children; reading it back gives an
        // empty block list again.
        if (file.blocks.empty()) {
            writer.Empty("file", attributes);
            continue;
        }
        writer.Open("file", attributes);
        for (const DeflateBlock& block : file.blocks)
            writer.Empty("block", {{"compressedOffset", std::to_string(block.compressedOffset)},
                                   {"compressedLength", std::to_string(block.compressedLength)},
                                   {"offset", std::to_string(block.offset)},
                                   {"length", std::to_string(block.length)},
                                   {update_signature::kSha256Attribute, block.sha256}});
        // Closes this file's element, opened above only for files with blocks; the root is closed
        // after the loop.
        writer.Close();
    }
    writer.Close();
    return writer.text();
}

// The results are filled while reading, so after a false return version and files may hold part of
// an index and must not be used.
bool ParseFileIndex(const std::string& text, std::string* version, std::vector<IndexedFile>* files,
                    std::string* error) {
    XmlNode root;
    if (!ParseXml(text, &root, error))
        return false;
    if (!NameIs(root, kFileIndexElement)) {
        *error = "its root is " + root.Describe() + ", not <" + kFileIndexElement + ">";
        return false;
    }
    *version = root.AttributeOrEmpty(update_signature::kListVersionAttribute);
    files->clear();
    for (const XmlNode& node : root.children) {
        // Skips nodes that are not elements; they carry nothing of the index.
        if (!node.IsElement())
            continue;
        // An unknown element makes the whole index invalid instead of being passed over, so adding
        // a new kind of element means teaching this reader first.
        if (!NameIs(node, "file")) {
            *error = "it holds " + node.Describe();
            return false;
        }
        IndexedFile file;
        file.path = node.AttributeOrEmpty("path");
        file.package = node.AttributeOrEmpty("package");
        file.url = node.AttributeOrEmpty("url");
        file.entry = node.AttributeOrEmpty("entry");
        // ReadNumber fills a 64-bit value, while the location holds the method in 16 bits, so it
        // is read here and converted afterwards.
        uint64_t method = 0;
        // These three must not be empty. The package name is not among them, so an index without
        // it is still accepted.
        if (file.path.empty() || file.url.empty() || file.entry.empty()) {
            *error = node.Describe() + " lacks \"path\", \"url\" or \"entry\"";
            return false;
        }
        // The chain stops at the first value that fails, so error describes that one and is not
        // overwritten by a later check.
        if (!ReadNumber(node, "size", &file.size, error) || !ReadDigest(node, &file.sha256, error) ||
            !ReadNumber(node, "localHeader", &file.location.localHeader, error) ||
            !ReadNumber(node, "dataOffset", &file.location.data, error) ||
            !ReadNumber(node, "compressedSize", &file.location.compressedSize, error) ||
            !ReadNumber(node, "method", &method, error))
            return false;
        file.location.method = static_cast<uint16_t>(method);
        for (const XmlNode& part : node.children) {
            if (!part.IsElement())
                continue;
            DeflateBlock block;
            if (!NameIs(part, "block")) {
                *error = node.Describe() + " holds " + part.Describe();
                return false;
            }
            if (!ReadNumber(part, "compressedOffset", &block.compressedOffset, error) ||
                !ReadNumber(part, "compressedLength", &block.compressedLength, error) ||
                !ReadNumber(part, "offset", &block.offset, error) ||
                !ReadNumber(part, "length", &block.length, error) ||
                !ReadDigest(part, &block.sha256, error))
                return false;
            // Blocks are kept in the order of the text, the same order in which FileIndexText
            // wrote them. Neither their order nor their offsets are checked here.
            file.blocks.push_back(std::move(block));
        }
        files->push_back(std::move(file));
    }
    return true;
}

} // namespace publish
