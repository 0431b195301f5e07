// The bytes of a file as the file reader takes them: the UTF-8 mark, UTF-16
// in either byte order with or without its mark, single-byte texts; then the
// UTF-8 guess on the same bytes, and the reader with the UTF-16 guess off.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/xml/XMLNode.h"

using namespace gafren;

namespace {

bool isUtf8(const char* p) {
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
    while (*q) {
        int n = *q < 0x80 ? 1 : (*q & 0xE0) == 0xC0 ? 2 : (*q & 0xF0) == 0xE0 ? 3 : (*q & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0) return false;
        for (int k = 1; k < n; ++k) {
            if ((q[k] & 0xC0) != 0x80) return false;
        }
        q += n;
    }
    return true;
}

// Every name and text of a tree converted from UTF-16 is UTF-8.
void checkUtf8(const XMLNode& node, int nDepth) {
    if (nDepth > XML_MAX_DEPTH + 2) __builtin_trap();
    if (node.getName() && !isUtf8(node.getName())) __builtin_trap();
    for (int i = 0; i < node.textCount(); ++i) {
        if (!isUtf8(node.getText(i))) __builtin_trap();
    }
    for (int i = 0; i < node.attributeCount(); ++i) {
        const XMLNodeAttr& a = node.getAttributeAt(i);
        if (!isUtf8(a.lpszName) || (a.lpszValue && !isUtf8(a.lpszValue))) __builtin_trap();
    }
    for (int i = 0; i < node.childCount(); ++i)
        checkUtf8(node.getChild(i), nDepth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    XMLParseResults r{};
    XMLNode doc = XMLNode::parseFileData(pData, nSize, nullptr, &r);
    if ((r.error >= XML_ERR_NO_XML_DATA) != doc.isEmpty()) __builtin_trap();
    if (nSize == 0 && r.error != XML_ERR_NO_XML_DATA) __builtin_trap();
    const bool bMarked =
        nSize >= 2 && ((pData[0] == 0xFF && pData[1] == 0xFE) || (pData[0] == 0xFE && pData[1] == 0xFF));
    if (bMarked && !doc.isEmpty()) checkUtf8(doc, 0);

    const bool bUtf8 = XMLNode::guessUtf8(pData, nSize);
    if (bMarked && bUtf8) __builtin_trap();  // a UTF-16 text is never UTF-8

    XMLNode::setOptions(XML_CHARS_SINGLE_BYTE, false);
    XMLNode plain = XMLNode::parseFileData(pData, nSize, "ResponseStatus", &r);
    XMLNode::setOptions(XML_CHARS_UTF8, true);
    if (r.error == XML_ERR_CHAR_CONVERSION) __builtin_trap();  // nothing was converted
    if ((r.error >= XML_ERR_NO_XML_DATA) != plain.isEmpty()) __builtin_trap();
    return 0;
}
