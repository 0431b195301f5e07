// Process-wide options of the XML texts: the character table and the UTF-16
// guess of the file reader. Read by parses on any thread, hence atomics.
#include <atomic>

#include "core/xml/XMLNode.h"
#include "core/xml/XMLRecord.h"

namespace gafren {

namespace {
std::atomic<int> g_nCharTable{XML_CHARS_UTF8};
std::atomic<bool> g_bGuessUtf16{true};
}  // namespace

void XMLNode::setOptions(XMLCharTable eTable, bool bGuessUtf16) {
    g_nCharTable.store(eTable == XML_CHARS_SINGLE_BYTE ? XML_CHARS_SINGLE_BYTE : XML_CHARS_UTF8,
                       std::memory_order_relaxed);
    g_bGuessUtf16.store(bGuessUtf16, std::memory_order_relaxed);
}

XMLCharTable XMLNode::charTable() { return xmlrec::currentCharTable(); }

bool XMLNode::guessesUtf16() { return g_bGuessUtf16.load(std::memory_order_relaxed); }

XMLCharTable xmlrec::currentCharTable() {
    return static_cast<XMLCharTable>(g_nCharTable.load(std::memory_order_relaxed));
}

}  // namespace gafren
