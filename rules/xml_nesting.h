// How deeply the elements of an XML document from outside nest, measured over its bytes before
// any parser builds a tree of it. Standard C++ only, so every reader (the launcher's markup
// reader, the patch module's wxWidgets documents, the publisher's tool) and the fuzz targets apply
// the same limit.
#pragma once

#include <cstddef>
#include <string_view>

namespace xml_nesting {

// The deepest element any document we read may hold, the root being at depth 1. Our documents
// (manifests, package lists, server lists, skin windows) are a few levels deep, skins the deepest
// at about a dozen; the skin's control tree, built, laid out and painted recursively, has taken
// up to this many levels all along. A tree built from a document nested thousands deep is torn
// down recursively (wxXmlDocument's nodes, the publisher's tree) and overflows the stack, and
// parsing one takes minutes: such a document is refused before it is parsed.
inline constexpr size_t kMaxDepth = 256;

// True when no element of xml lies deeper than maxDepth. One linear pass that counts start tags
// against end tags, skipping comments, CDATA sections, processing instructions, the document type
// declaration (with its internal subset) and quoted attribute values, which may hold '>'. A
// self-closing element counts at its depth but opens nothing. UTF-16 (with a byte order mark, or
// starting "<" in either byte order, as expat detects it) is measured by code units; everything
// else as the ASCII-compatible bytes expat reads. Text that is not well-formed may be measured too
// deep, never too shallow where the parser would accept it. Elements that only the expansion of
// an entity declared in the document would bring are not counted: a reader that expands internal
// entities also counts depth as it parses.
[[nodiscard]] bool DepthWithin(std::string_view xml, size_t maxDepth = kMaxDepth);

} // namespace xml_nesting
