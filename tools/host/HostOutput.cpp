#include "tools/host/HostOutput.h"

#include <iostream>
#include <mutex>

namespace host {

namespace {
// Never destroyed: the library's threads may still print while the process exits.
std::mutex& OutputLock() {
    static std::mutex* s_pLock = new std::mutex();
    return *s_pLock;
}
}  // namespace

CHostLine::~CHostLine() {
    std::lock_guard<std::mutex> guard(OutputLock());
    std::cout << m_text.str() << std::endl;
}

}  // namespace host
