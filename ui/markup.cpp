// CMarkup/CMarkupNode on expat: the document is parsed once into a flat table of elements. Reading
// from disk (LoadFromFile) is in markup_file.cpp.
#include "ui/markup.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rules/xml_nesting.h"
#include "ui/text_encoding.h"

namespace {

// Expat rejects an element that repeats an attribute. Skin and server-list files written by hand
// do that now and then, and the rule for them is "the last one wins". Such a document is scanned
// once: inside every start tag, the second and later occurrences of a name are renamed to the
// repeat marker, a count and a dot ("ui-markup-repeat-.1.name"), and the result is parsed again.
// The element handler turns those names back, so every occurrence stays, in document order. The
// marker is made longer where needed so that the document holds it nowhere: none of the
// document's own names can be taken for a renamed one.
const char kRepeatMarkerStem[] = "ui-markup-repeat";

} // namespace

struct CMarkup::Document {
    // Links are indices into elements, with -1 for none, because pointers would dangle when the
    // vector grows. Children form a singly linked list from firstChild through next; lastChild
    // lets a new child be appended without walking that list.
    struct Element {
        std::wstring name;
        std::wstring value;
        std::vector<std::pair<std::wstring, std::wstring>> attributes;
        int parent = -1;
        int firstChild = -1;
        int lastChild = -1;
        int next = -1;
    };

    std::vector<Element> elements;
    std::vector<int> open;    // elements whose end tag has not been seen yet
    std::string repeatMarker; // set while a document with renamed repeats is parsed
    XML_Parser parser = nullptr; // the parser of the pass under way, stopped when too deep
    bool tooDeep = false;        // an entity's expansion nested elements past the limit
    std::wstring error;
    long errorLine = 0;
    long errorColumn = 0;
    bool valid = false;
};

namespace {

void XMLCALL OnStartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    auto* doc = static_cast<CMarkup::Document*>(userData);
    // The bytes were measured before the parse; expat also expands the document's own entities,
    // whose elements only show here.
    if (doc->open.size() >= xml_nesting::kMaxDepth) {
        doc->tooDeep = true;
        XML_StopParser(doc->parser, XML_FALSE);
        return;
    }
    CMarkup::Document::Element element;
    element.name = ui::Utf8ToWide(name);
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        const char* attributeName = attributes[i];
        const std::string& marker = doc->repeatMarker;
        if (!marker.empty() && strncmp(attributeName, marker.c_str(), marker.size()) == 0) {
            attributeName += marker.size();
            while (*attributeName >= '0' && *attributeName <= '9')
                ++attributeName;
            if (*attributeName == '.')
                ++attributeName;
        }
        element.attributes.emplace_back(ui::Utf8ToWide(attributeName),
                                        ui::Utf8ToWide(attributes[i + 1]));
    }
    int index = static_cast<int>(doc->elements.size());
    if (!doc->open.empty()) {
        int parent = doc->open.back();
        element.parent = parent;
        auto& parentElement = doc->elements[static_cast<size_t>(parent)];
        if (parentElement.lastChild >= 0)
            doc->elements[static_cast<size_t>(parentElement.lastChild)].next = index;
        else
            parentElement.firstChild = index;
        parentElement.lastChild = index;
    }
    doc->elements.push_back(std::move(element));
    doc->open.push_back(index);
}

void XMLCALL OnEndElement(void* userData, const XML_Char*) {
    auto* doc = static_cast<CMarkup::Document*>(userData);
    // After a stop, the end of an empty element whose start was not taken may still come.
    if (!doc->open.empty() && !doc->tooDeep)
        doc->open.pop_back();
}

void XMLCALL OnCharacterData(void* userData, const XML_Char* text, int length) {
    auto* doc = static_cast<CMarkup::Document*>(userData);
    if (doc->open.empty() || length <= 0)
        return;
    // Expat may deliver one run of text in several calls, and the text is not null-terminated, so
    // pieces are cut by length and appended. Text around a child is joined too: <a>x<b/>y</a>
    // gives a the value "xy".
    doc->elements[static_cast<size_t>(doc->open.back())].value +=
        ui::Utf8ToWide(std::string(text, static_cast<size_t>(length)));
}

std::wstring Trim(const std::wstring& text) {
    size_t first = text.find_first_not_of(L" \t\r\n");
    // Text of nothing but blanks becomes empty here; otherwise last is certain to be found and is
    // not before first. For "  ab " first is 2 and last is 3, which gives a length of 2.
    if (first == std::wstring::npos)
        return std::wstring();
    size_t last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::wstring TooDeepMessage() {
    return L"elements nest deeper than " + std::to_wstring(xml_nesting::kMaxDepth) + L" levels";
}

// One expat pass over utf8; true when the document is well-formed.
bool ParseOnce(const std::string& utf8, CMarkup::Document* doc, XML_Error* error) {
    doc->elements.clear();
    doc->open.clear();
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        *error = XML_ERROR_NO_MEMORY;
        return false;
    }
    doc->parser = parser;
    XML_SetUserData(parser, doc);
    XML_SetElementHandler(parser, OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser, OnCharacterData);
    bool ok =
        XML_Parse(parser, utf8.data(), static_cast<int>(utf8.size()), XML_TRUE) == XML_STATUS_OK;
    if (!ok) {
        *error = XML_GetErrorCode(parser);
        doc->error = doc->tooDeep ? TooDeepMessage() : ui::Utf8ToWide(XML_ErrorString(*error));
        doc->errorLine = static_cast<long>(XML_GetCurrentLineNumber(parser));
        doc->errorColumn = static_cast<long>(XML_GetCurrentColumnNumber(parser));
    }
    doc->parser = nullptr;
    XML_ParserFree(parser);
    return ok;
}

bool IsXmlSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// The position must not be past the end of text, where compare throws; at the end itself, or with
// too few characters left, the result is simply false.
bool StartsWithAt(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, strlen(prefix), prefix) == 0;
}

// The position just past the first terminator at or after from; npos when there is none.
size_t SkipPast(const std::string& text, size_t from, const char* terminator) {
    size_t found = text.find(terminator, from);
    // The npos is handed on unchanged, since adding the terminator's length to it would wrap round
    // to a small, valid-looking position.
    return found == std::string::npos ? found : found + strlen(terminator);
}

// The position just past a markup declaration ("<!DOCTYPE ...>") whose body starts at from: an
// internal subset in brackets may hold '>' in declarations, quoted strings, comments and
// processing instructions.
size_t SkipDeclaration(const std::string& text, size_t from) {
    // Bracket depth tells the closing '>' from those inside the subset. In <!DOCTYPE a [<!ENTITY b
    // "x>y">]> the quoted '>' is jumped over, the next one is met at depth 1 and passed, and the
    // last one, at depth 0, ends the declaration.
    int depth = 0;
    size_t at = from;
    while (at < text.size()) {
        char ch = text[at];
        // Quotes are tested before brackets and '>' so that those characters count for nothing
        // inside a string. Comments and processing instructions are skipped whole below, so an
        // apostrophe in them does not open a string.
        if (ch == '"' || ch == '\'') {
            size_t close = text.find(ch, at + 1);
            if (close == std::string::npos)
                return close;
            at = close + 1;
        } else if (StartsWithAt(text, at, "<!--")) {
            at = SkipPast(text, at + 4, "-->");
        } else if (StartsWithAt(text, at, "<?")) {
            at = SkipPast(text, at + 2, "?>");
        } else {
            if (ch == '[')
                ++depth;
            else if (ch == ']')
                --depth;
            else if (ch == '>' && depth <= 0)
                return at + 1;
            ++at;
        }
        if (at == std::string::npos)
            return at;
    }
    return std::string::npos;
}

// A marker that starts no text of utf8: the stem, one dash more than the longest run of dashes
// after the stem anywhere in utf8, and a dot.
std::string ChooseRepeatMarker(const std::string& utf8) {
    // The size of the array less its terminating zero.
    const size_t stemLength = sizeof(kRepeatMarkerStem) - 1;
    size_t longestRun = 0;
    for (size_t at = utf8.find(kRepeatMarkerStem); at != std::string::npos;
         at = utf8.find(kRepeatMarkerStem, at + stemLength)) {
        size_t run = 0;
        while (at + stemLength + run < utf8.size() && utf8[at + stemLength + run] == '-')
            ++run;
        longestRun = std::max(longestRun, run);
    }
    // If the document holds the stem followed by two dashes at most, the marker gets three, a run
    // found nowhere in it. With no stem in the text the run is 0 and the marker gets one dash.
    return std::string(kRepeatMarkerStem) + std::string(longestRun + 1, '-') + ".";
}

// Copies utf8 into repaired with the repeats of attributes renamed (see kRepeatMarkerStem), in
// one pass. False when the text does not scan as markup; expat's verdict on the original stands
// then.
bool RenameRepeatedAttributes(const std::string& utf8, const std::string& marker,
                              std::string* repaired) {
    // On false, repaired may hold part of the text and must not be used. Unchanged text is copied
    // in stretches: copied moves up only when a marker is inserted, and the rest is appended at
    // the end.
    const size_t size = utf8.size();
    repaired->clear();
    repaired->reserve(size + size / 4);
    std::vector<std::pair<size_t, size_t>> names; // [begin, end) of each name in one tag
    std::unordered_map<std::string, int> occurrences;
    size_t copied = 0; // utf8 before this is in repaired
    size_t at = 0;
    while ((at = utf8.find('<', at)) != std::string::npos) {
        // The longer openings must be tested before "<!", which would match comments and CDATA
        // sections as well and look for the wrong end. Tags written inside these sections are
        // skipped and stay as they are.
        if (StartsWithAt(utf8, at, "<!--")) {
            at = SkipPast(utf8, at + 4, "-->");
        } else if (StartsWithAt(utf8, at, "<![CDATA[")) {
            at = SkipPast(utf8, at + 9, "]]>");
        } else if (StartsWithAt(utf8, at, "<?")) {
            at = SkipPast(utf8, at + 2, "?>");
        } else if (StartsWithAt(utf8, at, "<!")) {
            at = SkipDeclaration(utf8, at + 2);
        } else if (StartsWithAt(utf8, at, "</")) {
            at = SkipPast(utf8, at + 2, ">");
        } else {
            // A start tag: the element name, then name="value" pairs up to '>' or "/>".
            ++at;
            while (at < size && !IsXmlSpace(utf8[at]) && utf8[at] != '>' && utf8[at] != '/')
                ++at;
            names.clear();
            for (;;) {
                while (at < size && IsXmlSpace(utf8[at]))
                    ++at;
                if (at >= size)
                    return false;
                // Leaves at just past the tag, so the outer search for '<' goes on with the
                // content after it.
                if (utf8[at] == '>' || StartsWithAt(utf8, at, "/>")) {
                    at += utf8[at] == '>' ? 1 : 2;
                    break;
                }
                const size_t nameBegin = at;
                while (at < size && !IsXmlSpace(utf8[at]) && utf8[at] != '=' && utf8[at] != '>' &&
                       utf8[at] != '/')
                    ++at;
                // No progress means a stray '=' or '/' where a name should begin. Giving up here
                // keeps empty names out of the list.
                if (at == nameBegin)
                    return false;
                names.emplace_back(nameBegin, at);
                while (at < size && IsXmlSpace(utf8[at]))
                    ++at;
                if (at >= size || utf8[at] != '=')
                    return false;
                ++at;
                while (at < size && IsXmlSpace(utf8[at]))
                    ++at;
                if (at >= size || (utf8[at] != '"' && utf8[at] != '\''))
                    return false;
                // Looks for the same quote character that opened the value, so a '>' or the other
                // kind of quote within the value does not end it.
                at = utf8.find(utf8[at], at + 1);
                if (at == std::string::npos)
                    return false;
                ++at;
            }
            // One attribute cannot repeat, so most of the bookkeeping is spared for such tags. The
            // position is known to be valid here, because the loop above returns when it runs off
            // the text.
            if (names.size() < 2)
                continue;
            occurrences.clear();
            for (const auto& name : names) {
                // The count of earlier occurrences in this tag, created as 0. For x="1" x="2"
                // x="3" the first x stays, the second gets the marker and "1.", the third the
                // marker and "2.", so all three names differ for expat.
                int& seen = occurrences[utf8.substr(name.first, name.second - name.first)];
                if (seen > 0) {
                    repaired->append(utf8, copied, name.first - copied);
                    *repaired += marker;
                    *repaired += std::to_string(seen);
                    *repaired += '.';
                    // The original name itself has not been copied yet; it follows the inserted
                    // marker with the next stretch.
                    copied = name.first;
                }
                ++seen;
            }
        }
        if (at == std::string::npos)
            return false;
    }
    repaired->append(utf8, copied, std::string::npos);
    return true;
}

} // namespace

// The result of Load is dropped here, so callers find out through IsValid. Without text no
// document exists at all.
CMarkup::CMarkup(const wchar_t* pstrXML) {
    if (pstrXML != nullptr)
        Load(pstrXML);
}

// Defined here and not in the header because unique_ptr can delete Document only where that type
// is complete.
CMarkup::~CMarkup() = default;

// Nodes taken from this object turn invalid while nothing is loaded, and strings they returned
// dangle. The object itself must outlive its nodes, which hold a plain pointer to it.
void CMarkup::Release() {
    document_.reset();
}

bool CMarkup::IsValid() const {
    return document_ && document_->valid;
}

// Takes effect with the next load, as trimming is done once at the end of LoadFromMem.
void CMarkup::SetPreserveWhitespace(bool bPreserve) {
    preserveWhitespace_ = bPreserve;
}

// A null pointer is parsed as empty text, which fails because a document needs a root element.
bool CMarkup::Load(const wchar_t* pstrXML) {
    std::string utf8 = ui::WideToUtf8(pstrXML ? pstrXML : L"");
    return LoadFromMem(reinterpret_cast<const unsigned char*>(utf8.data()),
                       static_cast<unsigned long>(utf8.size()), XMLFILE_ENCODING_UTF8);
}

bool CMarkup::LoadFromMem(const unsigned char* pByte, unsigned long dwSize, int encoding) {
    document_ = std::make_unique<Document>();
    std::string utf8;
    const char* bytes = reinterpret_cast<const char*>(pByte);
    if (pByte == nullptr)
        dwSize = 0;
    if (encoding == XMLFILE_ENCODING_UNICODE) {
        size_t offset = 0;
        if (dwSize >= 2 && pByte[0] == 0xFF && pByte[1] == 0xFE)
            offset = 2;
        std::wstring wide(reinterpret_cast<const wchar_t*>(bytes + offset),
                          (dwSize - offset) / sizeof(wchar_t));
        utf8 = ui::WideToUtf8(wide);
    } else if (encoding == XMLFILE_ENCODING_ASNI) {
        utf8 = ui::WideToUtf8(ui::AnsiToWide(std::string(bytes, dwSize)));
    } else {
        utf8.assign(bytes, dwSize);
    }

    // A document nested too deep is refused before expat reads it: parsing one thousands of
    // levels deep takes long, and the skin's control tree is built recursively from it.
    if (!xml_nesting::DepthWithin(utf8)) {
        document_->error = TooDeepMessage();
        return false;
    }
    XML_Error error = XML_ERROR_NONE;
    bool parsed = ParseOnce(utf8, document_.get(), &error);
    if (!parsed && error == XML_ERROR_DUPLICATE_ATTRIBUTE) {
        std::string repaired;
        std::string marker = ChooseRepeatMarker(utf8);
        if (RenameRepeatedAttributes(utf8, marker, &repaired)) {
            document_->repeatMarker = std::move(marker);
            parsed = ParseOnce(repaired, document_.get(), &error);
            document_->repeatMarker.clear();
        }
    }
    if (!parsed) {
        document_->elements.clear();
        document_->valid = false;
        return false;
    }
    if (document_->elements.empty()) {
        document_->valid = false;
        return false;
    }
    if (!preserveWhitespace_) {
        for (auto& element : document_->elements)
            element.value = Trim(element.value);
    }
    document_->error.clear();
    document_->valid = true;
    return true;
}

void CMarkup::SetReadError(const std::wstring& message) {
    document_ = std::make_unique<Document>();
    document_->error = message;
}

// Copies at most cchMax - 1 characters. The zero is written explicitly because wcsncpy adds none
// when it cuts the text short.
void CMarkup::GetLastErrorMessage(wchar_t* pstrMessage, size_t cchMax) const {
    if (pstrMessage == nullptr || cchMax == 0)
        return;
    std::wstring message = document_ ? document_->error : L"";
    wcsncpy(pstrMessage, message.c_str(), cchMax - 1);
    pstrMessage[cchMax - 1] = 0;
}

void CMarkup::GetLastErrorLocation(wchar_t* pstrSource, size_t cchMax) const {
    if (pstrSource == nullptr || cchMax == 0)
        return;
    // Both numbers take at most 20 characters each even with a 64-bit long, so with the 14 of
    // fixed text the line fits in 64.
    wchar_t location[64] = L"";
    if (document_ && !document_->error.empty())
        swprintf(location, 64, L"line %ld, column %ld", document_->errorLine,
                 document_->errorColumn);
    wcsncpy(pstrSource, location, cchMax - 1);
    pstrSource[cchMax - 1] = 0;
}

CMarkupNode CMarkup::GetRoot() const {
    if (!IsValid())
        return CMarkupNode();
    // The root's start tag is the first one expat reports, so the root is element 0.
    return CMarkupNode(this, 0);
}

// ---- CMarkupNode ----

namespace {

// The single gate between a node and the table: a missing owner, an unloaded or failed document
// and an index out of range all give null, so the methods below need just one check. The pointer
// is good until the document is replaced or released.
const CMarkup::Document::Element* ElementOf(const CMarkup* owner, int index) {
    const CMarkup::Document* doc = owner ? owner->GetDocument() : nullptr;
    if (doc == nullptr || !doc->valid || index < 0 ||
        static_cast<size_t>(index) >= doc->elements.size())
        return nullptr;
    return &doc->elements[static_cast<size_t>(index)];
}

} // namespace

// Uses owner_ and element_ of the node at hand, so it works only inside CMarkupNode's methods.
#define NODE_ELEMENT() ElementOf(owner_, element_)

bool CMarkupNode::IsValid() const {
    return NODE_ELEMENT() != nullptr;
}

CMarkupNode CMarkupNode::GetParent() const {
    auto* element = NODE_ELEMENT();
    if (element == nullptr || element->parent < 0)
        return CMarkupNode();
    return CMarkupNode(owner_, element->parent);
}

CMarkupNode CMarkupNode::GetSibling() const {
    auto* element = NODE_ELEMENT();
    if (element == nullptr || element->next < 0)
        return CMarkupNode();
    return CMarkupNode(owner_, element->next);
}

CMarkupNode CMarkupNode::GetChild() const {
    auto* element = NODE_ELEMENT();
    if (element == nullptr || element->firstChild < 0)
        return CMarkupNode();
    return CMarkupNode(owner_, element->firstChild);
}

// Walks the direct children in document order, not deeper descendants. A null name is compared as
// "", which no parsed element has, so the result is an invalid node.
CMarkupNode CMarkupNode::GetChild(const wchar_t* pstrName) const {
    for (CMarkupNode child = GetChild(); child.IsValid(); child = child.GetSibling()) {
        if (wcscmp(child.GetName(), pstrName ? pstrName : L"") == 0)
            return child;
    }
    return CMarkupNode();
}

bool CMarkupNode::HasSiblings() const {
    auto* element = NODE_ELEMENT();
    return element != nullptr && element->next >= 0;
}

bool CMarkupNode::HasChildren() const {
    auto* element = NODE_ELEMENT();
    return element != nullptr && element->firstChild >= 0;
}

const wchar_t* CMarkupNode::GetName() const {
    auto* element = NODE_ELEMENT();
    return element ? element->name.c_str() : L"";
}

const wchar_t* CMarkupNode::GetValue() const {
    auto* element = NODE_ELEMENT();
    return element ? element->value.c_str() : L"";
}

bool CMarkupNode::HasAttributes() const {
    auto* element = NODE_ELEMENT();
    return element != nullptr && !element->attributes.empty();
}

bool CMarkupNode::HasAttribute(const wchar_t* pstrName) const {
    auto* element = NODE_ELEMENT();
    if (element == nullptr || pstrName == nullptr)
        return false;
    for (const auto& attribute : element->attributes) {
        if (attribute.first == pstrName)
            return true;
    }
    return false;
}

int CMarkupNode::GetAttributeCount() const {
    auto* element = NODE_ELEMENT();
    return element ? static_cast<int>(element->attributes.size()) : 0;
}

const wchar_t* CMarkupNode::GetAttributeName(int iIndex) const {
    auto* element = NODE_ELEMENT();
    if (element == nullptr || iIndex < 0 || iIndex >= static_cast<int>(element->attributes.size()))
        return L"";
    return element->attributes[static_cast<size_t>(iIndex)].first.c_str();
}

// Gives the value at that very position, so a repeated attribute shows each of its values here,
// unlike the lookup by name.
const wchar_t* CMarkupNode::GetAttributeValue(int iIndex) const {
    auto* element = NODE_ELEMENT();
    if (element == nullptr || iIndex < 0 || iIndex >= static_cast<int>(element->attributes.size()))
        return L"";
    return element->attributes[static_cast<size_t>(iIndex)].second.c_str();
}

// A missing attribute and one written as x="" both give ""; HasAttribute tells them apart.
const wchar_t* CMarkupNode::GetAttributeValue(const wchar_t* pstrName) const {
    auto* element = NODE_ELEMENT();
    if (element == nullptr || pstrName == nullptr)
        return L"";
    // The last occurrence wins.
    for (auto it = element->attributes.rbegin(); it != element->attributes.rend(); ++it) {
        if (it->first == pstrName)
            return it->second.c_str();
    }
    return L"";
}

// On false the buffer is left untouched; an invalid node ends there too, as its count is 0. A
// value that is too long is cut to cchMax - 1 characters and still returns true.
bool CMarkupNode::GetAttributeValue(int iIndex, wchar_t* pstrValue, size_t cchMax) const {
    if (pstrValue == nullptr || cchMax == 0 || iIndex < 0 || iIndex >= GetAttributeCount())
        return false;
    wcsncpy(pstrValue, GetAttributeValue(iIndex), cchMax - 1);
    pstrValue[cchMax - 1] = 0;
    return true;
}

// HasAttribute decides the result, so an attribute that is present but empty returns true with an
// empty string.
bool CMarkupNode::GetAttributeValue(const wchar_t* pstrName, wchar_t* pstrValue,
                                    size_t cchMax) const {
    if (pstrValue == nullptr || cchMax == 0 || !HasAttribute(pstrName))
        return false;
    wcsncpy(pstrValue, GetAttributeValue(pstrName), cchMax - 1);
    pstrValue[cchMax - 1] = 0;
    return true;
}
