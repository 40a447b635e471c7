// XML as the patch module sees it, read with expat; and the writer of the tool's documents.
#include "tools/publish/xml_document.h"

#include "rules/xml_nesting.h"
#include "tools/publish/text.h"

#include <expat.h>

#include <memory>

namespace publish {
namespace {

// Handed to every expat callback as user data. It lives on ParseXml's stack, which is enough
// because the callbacks run only inside XML_Parse.
struct ParseState {
    XML_Parser parser = nullptr;
    // These point into the children vectors of the tree. They stay valid because only the
    // innermost open element gains children: its vector may move closed nodes, while the vectors
    // that hold the open elements do not grow.
    std::vector<XmlNode*> open; // the elements being read, innermost last
    // Owned by the caller of ParseXml; the first element fills it in place.
    XmlNode* root = nullptr;
    bool rootSeen = false;
    bool tooDeep = false; // an entity's expansion nested elements past the limit
};

std::string TooDeepMessage() {
    return "elements nest deeper than " + std::to_string(xml_nesting::kMaxDepth) +
           " levels (the module refuses such a document)";
}

// True for empty text as well. Only the four white space characters of XML count, so a no-break
// space is kept as text.
bool IsWhiteOnly(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

// Ends a run of character data: kept unless it is only white space.
void EndText(ParseState* state) {
    if (state->open.empty())
        return;
    auto& children = state->open.back()->children;
    // Judged only when the run is over, since expat may deliver the indentation first and the
    // words after it in another piece. Dropping the first piece at once would lose the white space
    // in front of the words.
    if (!children.empty() && children.back().kind == XmlNode::Kind::Text &&
        IsWhiteOnly(children.back().text))
        children.pop_back();
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<ParseState*>(data);
    // The bytes were measured before the parse; expat also expands the document's own entities,
    // whose elements only show here.
    if (state->open.size() >= xml_nesting::kMaxDepth) {
        state->tooDeep = true;
        // XML_FALSE stops the parse for good, and XML_Parse then returns an error. The flag set
        // before it lets ParseXml report the depth and not a bare abort.
        XML_StopParser(state->parser, XML_FALSE);
        return;
    }
    // Has to run before the new child is added: EndText looks only at the last child, and the
    // indentation in front of this element would otherwise stay in the tree.
    EndText(state);
    XmlNode* node = nullptr;
    // Nothing is open only at the document element, as expat reports a second one as an error.
    if (state->open.empty()) {
        node = state->root;
        state->rootSeen = true;
    } else {
        state->open.back()->children.emplace_back();
        node = &state->open.back()->children.back();
    }
    node->kind = XmlNode::Kind::Element;
    node->name = name;
    node->line = XML_GetCurrentLineNumber(state->parser);
    // Expat passes names and values in turn, ended by a null pointer. They are copied because the
    // strings belong to the parser.
    for (size_t i = 0; attributes[i] != nullptr; i += 2)
        node->attributes.emplace_back(attributes[i], attributes[i + 1]);
    state->open.push_back(node);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
    auto* state = static_cast<ParseState*>(data);
    // OnStart returned before pushing that element, so a pop here would take its parent off the
    // stack.
    if (state->tooDeep)
        return; // the end of an empty element whose start was not taken
    EndText(state);
    state->open.pop_back();
}

// No CDATA handler is set, so the contents of CDATA sections arrive here like other text and join
// the run around them.
void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    auto* state = static_cast<ParseState*>(data);
    if (state->open.empty())
        return;
    auto& children = state->open.back()->children;
    // Expat hands text over in pieces; one run of text is one node.
    if (children.empty() || children.back().kind != XmlNode::Kind::Text) {
        children.emplace_back();
        children.back().kind = XmlNode::Kind::Text;
        // A run of several pieces keeps the line of its first piece.
        children.back().line = XML_GetCurrentLineNumber(state->parser);
    }
    // The length is needed because expat does not end this text with a null.
    children.back().text.append(text, static_cast<size_t>(length));
}

// A comment ends the run of text before it: "a<!--x-->b" becomes text, comment, text. Comments
// outside the document element are not kept.
void XMLCALL OnComment(void* data, const XML_Char* text) {
    auto* state = static_cast<ParseState*>(data);
    if (state->open.empty())
        return;
    EndText(state);
    XmlNode node;
    node.kind = XmlNode::Kind::Comment;
    node.text = text;
    node.line = XML_GetCurrentLineNumber(state->parser);
    state->open.back()->children.push_back(std::move(node));
}

// Only the target is kept, as the node's name. That is enough for Describe, and XmlWriter::Node
// writes nothing for this kind.
void XMLCALL OnInstruction(void* data, const XML_Char* target, const XML_Char*) {
    auto* state = static_cast<ParseState*>(data);
    if (state->open.empty())
        return;
    EndText(state);
    XmlNode node;
    node.kind = XmlNode::Kind::Other;
    node.name = target;
    node.line = XML_GetCurrentLineNumber(state->parser);
    state->open.back()->children.push_back(std::move(node));
}

// Serves attribute values and text alike. Tab, line feed and carriage return become character
// references because a parser turns them into spaces when they stand literally in an attribute
// value; "a", line feed, "b" is written as "a&#10;b" and reads back unchanged. An apostrophe needs
// no escape, since Start puts values in double quotes.
void EscapeInto(const std::string& text, std::string* out) {
    for (char c : text) {
        switch (c) {
        case '&':
            *out += "&amp;";
            break;
        case '<':
            *out += "&lt;";
            break;
        case '>':
            *out += "&gt;";
            break;
        case '"':
            *out += "&quot;";
            break;
        case '\t':
            *out += "&#9;";
            break;
        case '\n':
            *out += "&#10;";
            break;
        case '\r':
            *out += "&#13;";
            break;
        default:
            *out += c;
        }
    }
}

} // namespace

// Names compare exactly, case included. Null means the attribute is missing, as opposed to empty;
// the pointer holds only until the attributes change.
const std::string* XmlNode::Attribute(const std::string& attributeName) const {
    for (const auto& attribute : attributes) {
        if (attribute.first == attributeName)
            return &attribute.second;
    }
    return nullptr;
}

// For callers to whom a missing attribute and an empty one mean the same, such as PinLists with
// "url".
std::string XmlNode::AttributeOrEmpty(const std::string& attributeName) const {
    const std::string* value = Attribute(attributeName);
    return value != nullptr ? *value : std::string();
}

// A known attribute keeps its place and a new one goes to the end, so writing the node again does
// not reorder the others.
void XmlNode::SetAttribute(const std::string& attributeName, const std::string& value) {
    for (auto& [key, text] : attributes) {
        if (key == attributeName) {
            text = value;
            return;
        }
    }
    attributes.emplace_back(attributeName, value);
}

std::string XmlNode::Describe() const {
    std::string what;
    switch (kind) {
    case Kind::Element:
        what = "<" + name + ">";
        break;
    case Kind::Text:
        // Long text is cut for the message: 25 bytes show as the first 20 and "...", while 20 or
        // fewer show whole.
        what = "the text " + Quoted(text.size() > 20 ? text.substr(0, 20) + "..." : text);
        break;
    case Kind::Comment:
        what = "a comment";
        break;
    case Kind::Other:
        what = "a processing instruction";
        break;
    }
    return what + " (line " + std::to_string(line) + ")";
}

// Whatever root held is thrown away first. After a false return it may hold the part read before
// the error, so it is usable only after true.
bool ParseXml(const std::string& bytes, XmlNode* root, std::string* error) {
    *root = XmlNode();
    // The tree is built and torn down recursively: a document nested too deep is refused first,
    // as the module refuses it.
    if (!xml_nesting::DepthWithin(bytes)) {
        *error = TooDeepMessage();
        return false;
    }
    // The unique_ptr frees the parser on every return below. The null encoding leaves the choice
    // to the document's own declaration.
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                   XML_ParserFree);
    if (!parser) {
        *error = "out of memory";
        return false;
    }
    ParseState state;
    state.parser = parser.get();
    state.root = root;
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetCommentHandler(parser.get(), OnComment);
    XML_SetProcessingInstructionHandler(parser.get(), OnInstruction);
    // The document goes in as one final piece, so an element still open at its end is an error
    // here.
    if (XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) !=
        XML_STATUS_OK) {
        // Asked first, because expat's own message would only say that parsing was aborted.
        if (state.tooDeep) {
            *error = "line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                     TooDeepMessage();
            return false;
        }
        *error = "line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                 XML_ErrorString(XML_GetErrorCode(parser.get()));
        return false;
    }
    if (!state.rootSeen) {
        *error = "no document element";
        return false;
    }
    return true;
}

// The kind is tested too, since a processing instruction also keeps its target in name and must
// not pass for an element.
bool NameIs(const XmlNode& node, const char* name) {
    return node.IsElement() && node.name == name;
}

bool NameIsNoCase(const XmlNode& node, const char* name) {
    return node.IsElement() && EqualsIgnoringAsciiCase(node.name, name);
}

// The result points into parent's children and must not be used after that vector changes.
const XmlNode* FirstChildNamed(const XmlNode& parent, const char* name, bool ignoreCase) {
    for (const XmlNode& child : parent.children) {
        if (ignoreCase ? NameIsNoCase(child, name) : NameIs(child, name))
            return &child;
    }
    return nullptr;
}

XmlWriter::XmlWriter() : text_("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {}

// Leaves the tag unfinished: Open adds ">" and Empty adds "/>". Values are escaped but names are
// written as given. The indent is two spaces for each open element, so four inside two of them.
void XmlWriter::Start(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& attributes) {
    text_.append(open_.size() * 2, ' ');
    text_ += "<" + name;
    for (const auto& attribute : attributes) {
        text_ += " " + attribute.first + "=\"";
        EscapeInto(attribute.second, &text_);
        text_ += "\"";
    }
}

void XmlWriter::Open(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& attributes) {
    Start(name, attributes);
    text_ += ">\n";
    // Pushed after Start, so the element's own tag stands at its parent's depth and only its
    // children move in.
    open_.push_back(name);
}

// Needs an element opened by Open and not yet closed, as back() on an empty vector is undefined.
// The name is taken off before the indent is computed, which lines the end tag up with its start
// tag.
void XmlWriter::Close() {
    const std::string name = open_.back();
    open_.pop_back();
    text_.append(open_.size() * 2, ' ');
    text_ += "</" + name + ">\n";
}

void XmlWriter::Empty(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& attributes) {
    Start(name, attributes);
    text_ += "/>\n";
}

// Writes a node and everything below it, one recursion per level; trees from ParseXml have a
// bounded depth. An element that held only white space has no children after parsing and comes out
// as an empty tag.
void XmlWriter::Node(const XmlNode& node) {
    switch (node.kind) {
    case XmlNode::Kind::Element:
        if (node.children.empty()) {
            Empty(node.name, node.attributes);
        } else {
            Open(node.name, node.attributes);
            for (const XmlNode& child : node.children)
                Node(child);
            Close();
        }
        break;
    case XmlNode::Kind::Text:
        // Text gets a line of its own, so the indent and line end become part of it when the
        // document is read again.
        text_.append(open_.size() * 2, ' ');
        EscapeInto(node.text, &text_);
        text_ += "\n";
        break;
    case XmlNode::Kind::Comment:
        text_.append(open_.size() * 2, ' ');
        // Written without escaping, because a parser does not resolve references inside comments
        // and "&amp;" would stay as it is.
        text_ += "<!--" + node.text + "-->\n";
        break;
    case XmlNode::Kind::Other:
        break;
    }
}

} // namespace publish
