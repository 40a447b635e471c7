// CMarkup/CMarkupNode on expat: the document is parsed once into a flat table of elements.
#include "ui/markup.h"

#include <expat.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "ui/paint_manager.h"
#include "ui/resource_package.h"
#include "ui/text_encoding.h"

namespace {

// Expat rejects an element that repeats an attribute. Skin and server-list files written by hand
// do that now and then, and the rule for them is "the last one wins", so such a document is
// parsed again with the repeated attribute renamed by this prefix; the element handler strips it
// and keeps both, in document order.
const char kRepeatPrefix[] = "ui-markup-repeat.";
const size_t kRepeatPrefixLength = sizeof(kRepeatPrefix) - 1;
// A document needing more repairs than this is taken as malformed.
const int kMaxRepairs = 4096;

} // namespace

struct CMarkup::Document {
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
    std::vector<int> open; // elements whose end tag has not been seen yet
    std::wstring error;
    long errorLine = 0;
    long errorColumn = 0;
    bool valid = false;
};

namespace {

void XMLCALL OnStartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    auto* doc = static_cast<CMarkup::Document*>(userData);
    CMarkup::Document::Element element;
    element.name = ui::Utf8ToWide(name);
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        const char* attributeName = attributes[i];
        while (strncmp(attributeName, kRepeatPrefix, kRepeatPrefixLength) == 0)
            attributeName += kRepeatPrefixLength;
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
    if (!doc->open.empty())
        doc->open.pop_back();
}

void XMLCALL OnCharacterData(void* userData, const XML_Char* text, int length) {
    auto* doc = static_cast<CMarkup::Document*>(userData);
    if (doc->open.empty() || length <= 0)
        return;
    doc->elements[static_cast<size_t>(doc->open.back())].value +=
        ui::Utf8ToWide(std::string(text, static_cast<size_t>(length)));
}

std::wstring Trim(const std::wstring& text) {
    size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos)
        return std::wstring();
    size_t last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One expat pass over utf8; true when the document is well-formed.
bool ParseOnce(const std::string& utf8, CMarkup::Document* doc, XML_Error* error,
               XML_Size* errorIndex) {
    doc->elements.clear();
    doc->open.clear();
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        *error = XML_ERROR_NO_MEMORY;
        *errorIndex = 0;
        return false;
    }
    XML_SetUserData(parser, doc);
    XML_SetElementHandler(parser, OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser, OnCharacterData);
    bool ok =
        XML_Parse(parser, utf8.data(), static_cast<int>(utf8.size()), XML_TRUE) == XML_STATUS_OK;
    if (!ok) {
        *error = XML_GetErrorCode(parser);
        *errorIndex = static_cast<XML_Size>(XML_GetCurrentByteIndex(parser));
        doc->error = ui::Utf8ToWide(XML_ErrorString(*error));
        doc->errorLine = static_cast<long>(XML_GetCurrentLineNumber(parser));
        doc->errorColumn = static_cast<long>(XML_GetCurrentColumnNumber(parser));
    }
    XML_ParserFree(parser);
    return ok;
}

bool IsNameStart(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || ch == ':' ||
           (static_cast<unsigned char>(ch) >= 0x80);
}

} // namespace

CMarkup::CMarkup(LPCTSTR pstrXML) {
    if (pstrXML != nullptr)
        Load(pstrXML);
}

CMarkup::~CMarkup() = default;

void CMarkup::Release() {
    document_.reset();
}

bool CMarkup::IsValid() const {
    return document_ && document_->valid;
}

void CMarkup::SetPreserveWhitespace(bool bPreserve) {
    preserveWhitespace_ = bPreserve;
}

bool CMarkup::Load(LPCTSTR pstrXML) {
    std::string utf8 = ui::WideToUtf8(pstrXML ? pstrXML : L"");
    return LoadFromMem(reinterpret_cast<const BYTE*>(utf8.data()), static_cast<DWORD>(utf8.size()),
                       XMLFILE_ENCODING_UTF8);
}

bool CMarkup::LoadFromMem(const BYTE* pByte, DWORD dwSize, int encoding) {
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

    XML_Error error = XML_ERROR_NONE;
    XML_Size errorIndex = 0;
    for (int repairs = 0;; ++repairs) {
        if (ParseOnce(utf8, document_.get(), &error, &errorIndex))
            break;
        // expat reports a repeated attribute at the start of its (second) name.
        bool repairable = error == XML_ERROR_DUPLICATE_ATTRIBUTE && repairs < kMaxRepairs &&
                          errorIndex < utf8.size() && IsNameStart(utf8[errorIndex]);
        if (!repairable) {
            document_->elements.clear();
            document_->valid = false;
            return false;
        }
        utf8.insert(errorIndex, kRepeatPrefix);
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

bool CMarkup::LoadFromFile(LPCTSTR pstrFilename, int encoding, LPCTSTR pstrDirectory) {
    document_ = std::make_unique<Document>();
    std::wstring name = pstrFilename ? pstrFilename : L"";
    bool absolute = (name.size() > 1 && name[1] == L':') || (name.rfind(L"\\\\", 0) == 0);
    std::wstring path;
    if (absolute)
        path = name;
    else if (pstrDirectory != nullptr && *pstrDirectory != 0)
        path = std::wstring(pstrDirectory) + name;
    else
        path = CPaintManagerUI::GetInstancePath().str() + name;

    std::string bytes;
    if (!ui::ReadDiskFile(path, &bytes)) {
        document_->error = L"cannot read " + path;
        return false;
    }
    return LoadFromMem(reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()), encoding);
}

void CMarkup::GetLastErrorMessage(LPTSTR pstrMessage, SIZE_T cchMax) const {
    if (pstrMessage == nullptr || cchMax == 0)
        return;
    std::wstring message = document_ ? document_->error : L"";
    wcsncpy(pstrMessage, message.c_str(), cchMax - 1);
    pstrMessage[cchMax - 1] = 0;
}

void CMarkup::GetLastErrorLocation(LPTSTR pstrSource, SIZE_T cchMax) const {
    if (pstrSource == nullptr || cchMax == 0)
        return;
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
    return CMarkupNode(this, 0);
}

// ---- CMarkupNode ----

namespace {

const CMarkup::Document::Element* ElementOf(const CMarkup* owner, int index) {
    const CMarkup::Document* doc = owner ? owner->GetDocument() : nullptr;
    if (doc == nullptr || !doc->valid || index < 0 ||
        static_cast<size_t>(index) >= doc->elements.size())
        return nullptr;
    return &doc->elements[static_cast<size_t>(index)];
}

} // namespace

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

CMarkupNode CMarkupNode::GetChild(LPCTSTR pstrName) const {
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

LPCTSTR CMarkupNode::GetName() const {
    auto* element = NODE_ELEMENT();
    return element ? element->name.c_str() : L"";
}

LPCTSTR CMarkupNode::GetValue() const {
    auto* element = NODE_ELEMENT();
    return element ? element->value.c_str() : L"";
}

bool CMarkupNode::HasAttributes() const {
    auto* element = NODE_ELEMENT();
    return element != nullptr && !element->attributes.empty();
}

bool CMarkupNode::HasAttribute(LPCTSTR pstrName) const {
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

LPCTSTR CMarkupNode::GetAttributeName(int iIndex) const {
    auto* element = NODE_ELEMENT();
    if (element == nullptr || iIndex < 0 || iIndex >= static_cast<int>(element->attributes.size()))
        return L"";
    return element->attributes[static_cast<size_t>(iIndex)].first.c_str();
}

LPCTSTR CMarkupNode::GetAttributeValue(int iIndex) const {
    auto* element = NODE_ELEMENT();
    if (element == nullptr || iIndex < 0 || iIndex >= static_cast<int>(element->attributes.size()))
        return L"";
    return element->attributes[static_cast<size_t>(iIndex)].second.c_str();
}

LPCTSTR CMarkupNode::GetAttributeValue(LPCTSTR pstrName) const {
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

bool CMarkupNode::GetAttributeValue(int iIndex, LPTSTR pstrValue, SIZE_T cchMax) const {
    if (pstrValue == nullptr || cchMax == 0 || iIndex < 0 || iIndex >= GetAttributeCount())
        return false;
    wcsncpy(pstrValue, GetAttributeValue(iIndex), cchMax - 1);
    pstrValue[cchMax - 1] = 0;
    return true;
}

bool CMarkupNode::GetAttributeValue(LPCTSTR pstrName, LPTSTR pstrValue, SIZE_T cchMax) const {
    if (pstrValue == nullptr || cchMax == 0 || !HasAttribute(pstrName))
        return false;
    wcsncpy(pstrValue, GetAttributeValue(pstrName), cchMax - 1);
    pstrValue[cchMax - 1] = 0;
    return true;
}
