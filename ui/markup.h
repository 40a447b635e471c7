// CMarkup/CMarkupNode: a read-only XML document (skin files, the server list) parsed with expat.
#pragma once

#include <windows.h>

#include <memory>

// Encodings of LoadFromMem/LoadFromFile.
enum {
    XMLFILE_ENCODING_UTF8 = 0,
    XMLFILE_ENCODING_UNICODE = 1, // UTF-16LE
    XMLFILE_ENCODING_ASNI = 2,    // the system's ANSI code page
};

class CMarkup;

// One element of a loaded document. A node is a light handle: it stays usable while its document
// is loaded; strings it returns live as long as the document. Names compare case-sensitively.
class CMarkupNode {
public:
    CMarkupNode() = default;

    bool IsValid() const;
    CMarkupNode GetParent() const;
    CMarkupNode GetSibling() const;
    CMarkupNode GetChild() const;
    // The first child element of that name.
    CMarkupNode GetChild(LPCTSTR pstrName) const;
    bool HasSiblings() const;
    bool HasChildren() const;
    // The element's name; "" for an invalid node.
    LPCTSTR GetName() const;
    // The element's character data (whitespace trimmed at both ends).
    LPCTSTR GetValue() const;

    bool HasAttributes() const;
    bool HasAttribute(LPCTSTR pstrName) const;
    // Attributes in document order. An attribute written twice in one element is listed twice;
    // looking it up by name gives the last one.
    int GetAttributeCount() const;
    LPCTSTR GetAttributeName(int iIndex) const;
    LPCTSTR GetAttributeValue(int iIndex) const;
    // The attribute's value, "" when the element does not have it.
    LPCTSTR GetAttributeValue(LPCTSTR pstrName) const;
    bool GetAttributeValue(int iIndex, LPTSTR pstrValue, SIZE_T cchMax) const;
    bool GetAttributeValue(LPCTSTR pstrName, LPTSTR pstrValue, SIZE_T cchMax) const;

private:
    friend class CMarkup;
    CMarkupNode(const CMarkup* owner, int element) : owner_(owner), element_(element) {}

    const CMarkup* owner_ = nullptr;
    int element_ = -1;
};

class CMarkup {
public:
    // Parses xml at once when given.
    explicit CMarkup(LPCTSTR pstrXML = nullptr);
    ~CMarkup();
    CMarkup(const CMarkup&) = delete;
    CMarkup& operator=(const CMarkup&) = delete;

    // Each Load replaces the document; false (and an invalid document) on malformed input.
    bool Load(LPCTSTR pstrXML);
    bool LoadFromMem(const BYTE* pByte, DWORD dwSize, int encoding = XMLFILE_ENCODING_UTF8);
    // Reads a file from disk: a full path, or a name relative to pstrDirectory (with its trailing
    // backslash), or relative to the launcher directory when no directory is given.
    bool LoadFromFile(LPCTSTR pstrFilename, int encoding = XMLFILE_ENCODING_UTF8,
                      LPCTSTR pstrDirectory = nullptr);
    void Release();
    bool IsValid() const;

    // Keeps character data exactly as written instead of trimming it.
    void SetPreserveWhitespace(bool bPreserve = true);
    // The last parse error ("" when none) and its line and column.
    void GetLastErrorMessage(LPTSTR pstrMessage, SIZE_T cchMax) const;
    void GetLastErrorLocation(LPTSTR pstrSource, SIZE_T cchMax) const;

    // The root element; invalid when nothing is loaded.
    CMarkupNode GetRoot() const;

    // The parsed form (internal to the layer).
    struct Document;
    const Document* GetDocument() const { return document_.get(); }

private:
    std::unique_ptr<Document> document_;
    bool preserveWhitespace_ = false;
};
