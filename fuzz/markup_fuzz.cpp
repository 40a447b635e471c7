// libFuzzer target for the markup reader (ui/markup.cpp, our own layer over expat, with its repair
// of repeated attributes): any bytes as a UTF-8 or ANSI document. A loaded document is one
// consistent tree; an attribute looked up by name gives its last occurrence; the repair's renamed
// attributes never show through; an invalid document has no root.
#include "fuzz/support/check.h"
#include "rules/xml_nesting.h"
#include "ui/markup.h"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Walks the tree below node; returns the number of elements in it.
size_t CheckTree(const CMarkupNode& node, const CMarkupNode& parent, bool inputHasMarker,
                 int depth) {
    FUZZ_CHECK(node.IsValid());
    // The reader refuses what nests deeper, entities expanded or not.
    FUZZ_CHECK(depth < static_cast<int>(xml_nesting::kMaxDepth));
    const CMarkupNode up = node.GetParent();
    FUZZ_CHECK(up.IsValid() == parent.IsValid());
    if (parent.IsValid())
        FUZZ_CHECK(wcscmp(up.GetName(), parent.GetName()) == 0);

    const int count = node.GetAttributeCount();
    FUZZ_CHECK(node.HasAttributes() == (count > 0));
    for (int i = 0; i < count; ++i) {
        const wchar_t* name = node.GetAttributeName(i);
        FUZZ_CHECK(inputHasMarker || wcsstr(name, L"ui-markup-repeat") == nullptr);
        FUZZ_CHECK(node.HasAttribute(name));
        // The last occurrence of the name wins.
        int last = i;
        for (int k = i + 1; k < count; ++k) {
            if (wcscmp(node.GetAttributeName(k), name) == 0)
                last = k;
        }
        FUZZ_CHECK(wcscmp(node.GetAttributeValue(name), node.GetAttributeValue(last)) == 0);
        wchar_t buffer[8];
        FUZZ_CHECK(node.GetAttributeValue(name, buffer, 8));
        FUZZ_CHECK(wcsncmp(buffer, node.GetAttributeValue(last), 7) == 0);
    }
    FUZZ_CHECK(!node.HasAttribute(nullptr) && *node.GetAttributeName(count) == L'\0');

    size_t elements = 1;
    bool first = true;
    for (CMarkupNode child = node.GetChild(); child.IsValid(); child = child.GetSibling()) {
        if (first)
            FUZZ_CHECK(node.HasChildren());
        first = false;
        FUZZ_CHECK(node.GetChild(child.GetName()).IsValid());
        elements += CheckTree(child, node, inputHasMarker, depth + 1);
    }
    FUZZ_CHECK(!first || !node.HasChildren());
    return elements;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the encoding and whether white space is kept.
    const int encoding = (data[0] & 1) ? XMLFILE_ENCODING_ASNI : XMLFILE_ENCODING_UTF8;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    CMarkup markup;
    markup.SetPreserveWhitespace((data[0] & 2) != 0);
    const bool loaded = markup.LoadFromMem(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<unsigned long>(text.size()), encoding);
    FUZZ_CHECK(loaded == markup.IsValid());
    wchar_t message[64];
    wchar_t where[64];
    markup.GetLastErrorMessage(message, 64);
    markup.GetLastErrorLocation(where, 64);
    if (!loaded) {
        FUZZ_CHECK(!markup.GetRoot().IsValid());
        return 0;
    }
    FUZZ_CHECK(message[0] == L'\0' && where[0] == L'\0');
    CheckTree(markup.GetRoot(), CMarkupNode(), text.find("ui-markup-repeat") != std::string::npos,
              0);
    FUZZ_CHECK(!markup.GetRoot().HasSiblings());
    return 0;
}
