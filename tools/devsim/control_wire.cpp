#include "tools/devsim/control_wire.h"

namespace devsim {
namespace control {

namespace {
// An empty word still needs a mark on the line; a lone '%' is never an escape.
const char kEmptyWord[] = "%";
const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

std::string EscapeWord(const std::string& strWord) {
    if (strWord.empty()) return kEmptyWord;
    std::string out;
    out.reserve(strWord.size());
    for (char c : strWord) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 0x7F || c == '%') {
            out += '%';
            out += kHexDigits[u >> 4];
            out += kHexDigits[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

bool UnescapeWord(const std::string& strWord, std::string* pOut) {
    pOut->clear();
    if (strWord == kEmptyWord) return true;
    for (size_t i = 0; i < strWord.size(); ++i) {
        if (strWord[i] != '%') {
            *pOut += strWord[i];
            continue;
        }
        if (i + 2 >= strWord.size()) return false;
        const int hi = HexValue(strWord[i + 1]);
        const int lo = HexValue(strWord[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *pOut += static_cast<char>((hi << 4) | lo);
        i += 2;
    }
    return true;
}

std::string JoinWords(const std::vector<std::string>& words) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line += ' ';
        line += EscapeWord(words[i]);
    }
    return line;
}

bool SplitWords(const std::string& strLine, std::vector<std::string>* pWords) {
    pWords->clear();
    size_t start = 0;
    while (start <= strLine.size()) {
        size_t end = strLine.find(' ', start);
        if (end == std::string::npos) end = strLine.size();
        std::string word;
        if (!UnescapeWord(strLine.substr(start, end - start), &word)) return false;
        pWords->push_back(word);
        start = end + 1;
    }
    return true;
}

std::vector<std::string> RequestWords(const RecordedRequest& req) {
    std::vector<std::string> words{req.strMethod,    req.strPath,
                                   req.strBody,      req.bAuthenticated ? "1" : "0",
                                   req.strLoginMode, std::to_string(req.headers.size())};
    for (const auto& h : req.headers) {
        words.push_back(h.first);
        words.push_back(h.second);
    }
    return words;
}

bool RequestFromWords(const std::vector<std::string>& words, size_t uFirst, RecordedRequest* pReq) {
    enum : size_t { FIXED_WORDS = 6 };
    if (words.size() < uFirst + FIXED_WORDS) return false;
    uint64_t headers = 0;
    if (!ParseNumber(words[uFirst + 5], words.size(), &headers) || words.size() != uFirst + FIXED_WORDS + 2 * headers) {
        return false;
    }
    pReq->strMethod = words[uFirst];
    pReq->strPath = words[uFirst + 1];
    pReq->strBody = words[uFirst + 2];
    pReq->bAuthenticated = words[uFirst + 3] == "1";
    pReq->strLoginMode = words[uFirst + 4];
    pReq->headers.clear();
    for (size_t i = uFirst + FIXED_WORDS; i < words.size(); i += 2) {
        pReq->headers.emplace(words[i], words[i + 1]);
    }
    return true;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0F];
    }
    return out;
}

bool BytesOfHex(const std::string& strHex, std::vector<uint8_t>* pBytes) {
    if (strHex.size() % 2 != 0) return false;
    pBytes->clear();
    for (size_t i = 0; i < strHex.size(); i += 2) {
        const int hi = HexValue(strHex[i]);
        const int lo = HexValue(strHex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        pBytes->push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return true;
}

bool ParseNumber(const std::string& strText, uint64_t uMax, uint64_t* pValue) {
    if (strText.empty() || strText.size() > 20) return false;
    uint64_t v = 0;
    for (char c : strText) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (uMax - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *pValue = v;
    return true;
}

}  // namespace control
}  // namespace devsim

namespace devsim {
namespace control {

namespace {
enum : uint32_t { STOP_LOOK_MS = 100 };
}

CLineChannel::~CLineChannel() {
    if (m_socket != MOX_INVALID_SOCKET) MOX_SocketClose(m_socket);
}

std::unique_ptr<CLineChannel> CLineChannel::Connect(const std::string& strHostPort, uint32_t uTimeoutMs) {
    const size_t colon = strHostPort.rfind(':');
    uint64_t port = 0;
    if (colon == std::string::npos || !ParseNumber(strHostPort.substr(colon + 1), UINT16_MAX, &port)) {
        return nullptr;
    }
    std::string host = strHostPort.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const int32_t family = host.find(':') != std::string::npos ? MOX_AF_INET6 : MOX_AF_INET;
    MOX_ADDR_T addr;
    if (MOX_MakeAddrByString(family, host.c_str(), static_cast<uint16_t>(port), &addr) != MOX_OK) return nullptr;
    MOX_SOCKET s = MOX_SocketCreate(family, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s == MOX_INVALID_SOCKET) return nullptr;
    if (MOX_ConnectWithTimeOut(s, &addr, uTimeoutMs) != MOX_OK) {
        MOX_SocketClose(s);
        return nullptr;
    }
    MOX_SetNoDelay(s);
    return std::unique_ptr<CLineChannel>(new CLineChannel(s));
}

bool CLineChannel::ReadLine(std::string* pLine, uint32_t uTimeoutMs, const std::atomic<bool>* pStop) {
    const uint64_t deadline = MOX_GetTickMs() + uTimeoutMs;
    char buf[65536];
    for (;;) {
        const size_t end = m_strPending.find('\n');
        if (end != std::string::npos) {
            pLine->assign(m_strPending, 0, end);
            if (!pLine->empty() && pLine->back() == '\r') pLine->pop_back();
            m_strPending.erase(0, end + 1);
            return true;
        }
        if (m_strPending.size() > MAX_LINE) return false;
        if (pStop != nullptr && pStop->load()) return false;
        const uint64_t now = MOX_GetTickMs();
        if (uTimeoutMs != MOX_INFINITE && now >= deadline) return false;
        uint32_t wait = STOP_LOOK_MS;
        if (uTimeoutMs != MOX_INFINITE && deadline - now < wait) wait = static_cast<uint32_t>(deadline - now);
        const int32_t n = MOX_RecvWithTimeOut(m_socket, buf, sizeof(buf), wait);
        if (n > 0) {
            m_strPending.append(buf, static_cast<size_t>(n));
        } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
            return false;
        }
    }
}

bool CLineChannel::WriteLine(const std::string& strLine, uint32_t uTimeoutMs) {
    const std::string line = strLine + "\n";
    if (line.size() > MAX_LINE) return false;
    return MOX_Sendn(m_socket, line.data(), static_cast<int32_t>(line.size()), uTimeoutMs) ==
           static_cast<int32_t>(line.size());
}

void CLineChannel::Shutdown() { MOX_SocketShutdown(m_socket); }

}  // namespace control
}  // namespace devsim
