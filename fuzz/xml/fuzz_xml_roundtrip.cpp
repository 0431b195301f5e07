// Parse, write, parse again: the second tree must write the same text, in the
// compact and the laid-out form, and a short buffer must get a terminated
// prefix of that text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/xml/XMLNode.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    XMLParseResults r{};
    XMLNode doc = XMLNode::parseBuffer(reinterpret_cast<const char*>(pData), nSize, nullptr, &r);
    if (doc.isEmpty()) return 0;

    std::string strFirst = doc.buildXMLString(false);
    if (doc.writeXMLText(nullptr, 0) != strFirst.size()) __builtin_trap();
    XMLNode again = XMLNode::parseString(strFirst.c_str(), nullptr, &r);
    if (r.error >= XML_ERR_NO_XML_DATA) __builtin_trap();
    if (again.buildXMLString(false) != strFirst) __builtin_trap();

    std::string strLaidOut = doc.buildXMLString(true);
    XMLNode fromLayout = XMLNode::parseString(strLaidOut.c_str(), nullptr, &r);
    if (r.error >= XML_ERR_NO_XML_DATA) __builtin_trap();
    if (fromLayout.buildXMLString(false) != strFirst) __builtin_trap();

    size_t nRoom = strFirst.size() / 2 + 1;
    std::vector<char> buf(nRoom + 8, 'Z');
    size_t nLen = doc.writeXMLText(buf.data(), nRoom, XML_FORMAT_COMPACT);
    if (nLen != strFirst.size()) __builtin_trap();
    if (buf[nRoom - 1] != '\0' || buf[nRoom] != 'Z') __builtin_trap();
    if (std::memcmp(buf.data(), strFirst.data(), nRoom - 1) != 0) __builtin_trap();
    return 0;
}
