// CMarkup/CMarkupNode: a read-only XML document (skin files, the server list) parsed with expat.
// The header and the parser (markup.cpp) need no Windows headers, so the parser also builds
// natively for fuzzing; reading a file from disk is markup_file.cpp's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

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
    CMarkupNode GetChild(const wchar_t* pstrName) const;
    bool HasSiblings() const;
    bool HasChildren() const;
    // The element's name; "" for an invalid node.
    const wchar_t* GetName() const;
    // The element's character data (whitespace trimmed at both ends).
    const wchar_t* GetValue() const;

    bool HasAttributes() const;
    bool HasAttribute(const wchar_t* pstrName) const;
    // Attributes in document order. An attribute written twice in one element is listed twice;
    // looking it up by name gives the last one.
    int GetAttributeCount() const;
    const wchar_t* GetAttributeName(int iIndex) const;
    const wchar_t* GetAttributeValue(int iIndex) const;
    // The attribute's value, "" when the element does not have it.
    const wchar_t* GetAttributeValue(const wchar_t* pstrName) const;
    bool GetAttributeValue(int iIndex, wchar_t* pstrValue, size_t cchMax) const;
    bool GetAttributeValue(const wchar_t* pstrName, wchar_t* pstrValue, size_t cchMax) const;

private:
    friend class CMarkup;
    CMarkupNode(const CMarkup* owner, int element) : owner_(owner), element_(element) {}

    const CMarkup* owner_ = nullptr;
    int element_ = -1;
};

class CMarkup {
public:
    // Parses xml at once when given.
    explicit CMarkup(const wchar_t* pstrXML = nullptr);
    ~CMarkup();
    CMarkup(const CMarkup&) = delete;
    CMarkup& operator=(const CMarkup&) = delete;

    // Each Load replaces the document; false (and an invalid document) on malformed input.
    bool Load(const wchar_t* pstrXML);
    bool LoadFromMem(const unsigned char* pByte, unsigned long dwSize,
                     int encoding = XMLFILE_ENCODING_UTF8);
    // Reads a file from disk: a full path, or a name relative to pstrDirectory (with its trailing
    // backslash), or relative to the launcher directory when no directory is given.
    bool LoadFromFile(const wchar_t* pstrFilename, int encoding = XMLFILE_ENCODING_UTF8,
                      const wchar_t* pstrDirectory = nullptr);
    void Release();
    bool IsValid() const;

    // Keeps character data exactly as written instead of trimming it.
    void SetPreserveWhitespace(bool bPreserve = true);
    // The last parse error ("" when none) and its line and column.
    void GetLastErrorMessage(wchar_t* pstrMessage, size_t cchMax) const;
    void GetLastErrorLocation(wchar_t* pstrSource, size_t cchMax) const;

    // The root element; invalid when nothing is loaded.
    CMarkupNode GetRoot() const;

    // The parsed form (internal to the layer).
    struct Document;
    const Document* GetDocument() const { return document_.get(); }

private:
    // Replaces the document with an invalid one whose error is message.
    void SetReadError(const std::wstring& message);

    std::unique_ptr<Document> document_;
    bool preserveWhitespace_ = false;
};
