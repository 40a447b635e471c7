// XML as the patch module sees it: a tree of elements, text, comments and other nodes, read with
// expat the way the module's document reader builds it (text that is only white space is left
// out, everything else is kept), and a small writer for the documents the tool makes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace publish {

struct XmlNode {
    enum class Kind { Element, Text, Comment, Other };

    Kind kind = Kind::Element;
    std::string name;                                            // elements only
    std::vector<std::pair<std::string, std::string>> attributes; // in document order
    std::string text;                                            // text and comments
    std::vector<XmlNode> children;
    unsigned long line = 0;

    bool IsElement() const { return kind == Kind::Element; }
    // The attribute's value, or null when the element has none of that name.
    const std::string* Attribute(const std::string& attributeName) const;
    // The attribute's value, or empty (as the module reads attributes it requires).
    std::string AttributeOrEmpty(const std::string& attributeName) const;
    // Sets the attribute's value, adding it last when the element has none of that name.
    void SetAttribute(const std::string& attributeName, const std::string& value);
    // A short description for messages: "<patch> (line 4)", "a comment (line 2)".
    std::string Describe() const;
};

// Parses bytes into root (the document element). False with a message such as
// "line 3: mismatched tag" when the document is not well-formed.
[[nodiscard]] bool ParseXml(const std::string& bytes, XmlNode* root, std::string* error);

// Element names as the module compares them.
bool NameIs(const XmlNode& node, const char* name);       // an element with exactly that name
bool NameIsNoCase(const XmlNode& node, const char* name); // ignoring ASCII case
// The first child element with the name (exactly, or ignoring case), or null.
const XmlNode* FirstChildNamed(const XmlNode& parent, const char* name, bool ignoreCase);

// Writes UTF-8 XML documents with two-space indentation.
class XmlWriter {
public:
    XmlWriter();
    // Opens an element; attributes are written in the order given.
    void Open(const std::string& name,
              const std::vector<std::pair<std::string, std::string>>& attributes = {});
    void Close();
    // An element without children.
    void Empty(const std::string& name,
               const std::vector<std::pair<std::string, std::string>>& attributes = {});
    // A whole node read by ParseXml (elements with their attributes and children, text and
    // comments).
    void Node(const XmlNode& node);
    const std::string& text() const { return text_; }

private:
    void Start(const std::string& name,
               const std::vector<std::pair<std::string, std::string>>& attributes);

    std::string text_;
    std::vector<std::string> open_;
};

} // namespace publish
