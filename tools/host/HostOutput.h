// One line of the host's output. The page's messages arrive on the library's
// threads while the script prints, so every line is written whole, under one
// lock, and flushed at once.
#pragma once

#include <sstream>
#include <string>

namespace host {

class CHostLine {
public:
    CHostLine() = default;
    CHostLine(const CHostLine&) = delete;
    CHostLine& operator=(const CHostLine&) = delete;
    ~CHostLine();

    template <typename T>
    CHostLine& operator<<(const T& value) {
        m_text << value;
        return *this;
    }

private:
    std::ostringstream m_text;
};

}  // namespace host
