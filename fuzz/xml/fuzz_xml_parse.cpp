// Arbitrary bytes into the parser, with and without an expected top tag, then
// every lookup the library's callers make on the result.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/xml/XMLNode.h"

using namespace gafren;

namespace {
// Recurses depth first; it also runs on the empty node a failed parse leaves, so the counts and
// getName must work there too.
void walk(const XMLNode& node, int nDepth) {
    // The depth check comes before the recursion, so it also bounds this function's own stack use.
    if (nDepth > XML_MAX_DEPTH + 2) __builtin_trap();
    (void)node.getName();
    for (int i = 0; i < node.textCount(); ++i) {
        if (!node.getText(i)) __builtin_trap();
    }
    for (int i = 0; i < node.attributeCount(); ++i)
        (void)std::strlen(node.getAttributeAt(i).lpszName);
    for (int i = 0; i < node.itemCount(); ++i) {
        // Starts at -1 so that a getItem which never sets the index trips the check below.
        int nIndex = -1;
        if (node.getItem(i, &nIndex) == XML_ITEM_NONE || nIndex < 0) __builtin_trap();
    }
    for (int i = 0; i < node.childCount(); ++i)
        walk(node.getChild(i), nDepth + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const char* p = reinterpret_cast<const char*>(pData);
    XMLParseResults r{};
    XMLNode doc = XMLNode::parseBuffer(p, nSize, nullptr, &r);
    // Codes from XML_ERR_NO_XML_DATA upward must come with an empty tree, lower ones with a usable
    // tree, so the order of the enum matters here.
    if (r.error >= XML_ERR_NO_XML_DATA && !doc.isEmpty()) __builtin_trap();
    if (r.error < XML_ERR_NO_XML_DATA && doc.isEmpty()) __builtin_trap();
    walk(doc, 0);
    (void)doc.getChildByName("ResponseStatus").getChildByName("subStatusCode").getText();
    (void)doc.getChildByNameAt("downloadRequest", 1);

    XMLNode byTag = XMLNode::parseBuffer(p, nSize, "ResponseStatus", &r);
    walk(byTag, 0);

    std::string strOut;
    (void)XMLNode::decodeEntities(p, nSize, strOut);
    // Decoding may only shrink the text: the four bytes of an lt entity, for example, become one.
    if (strOut.size() > nSize) __builtin_trap();
    return 0;
}
