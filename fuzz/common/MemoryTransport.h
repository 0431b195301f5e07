// An in-memory peer under CHttpClient for the fuzz targets: each new
// connection takes the next answer of the current input (answers are
// separated by FUZZ_CONN_SPLIT) and hands it out in reads of a chosen size;
// an exhausted answer reads as the peer closing. What the client sends is
// counted and dropped. Connect fails once the answers run out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/http/CHttpTransport.h"

using namespace gafren;

namespace fuzzmem {

#define FUZZ_CONN_SPLIT "<<next>>"

class CScript {
public:
    static CScript& Get() {
        static CScript s_script;
        return s_script;
    }
    // Splits the input into answers; uReadSize 0 hands out all it has,
    // uTimeoutEvery > 0 answers every n-th read with a time-out first.
    void Load(const uint8_t* pData, size_t nSize, uint32_t uReadSize, uint32_t uTimeoutEvery) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers.clear();
        m_uNext = 0;
        m_uReadSize = uReadSize;
        m_uTimeoutEvery = uTimeoutEvery;
        const std::string input =
            pData == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(pData), nSize);
        const std::string split = FUZZ_CONN_SPLIT;
        size_t at = 0;
        for (;;) {
            const size_t end = input.find(split, at);
            m_answers.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + split.size();
        }
    }
    bool Take(std::string* pAnswer, uint32_t* pReadSize, uint32_t* pTimeoutEvery) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_uNext >= m_answers.size()) return false;
        *pAnswer = m_answers[m_uNext++];
        *pReadSize = m_uReadSize;
        *pTimeoutEvery = m_uTimeoutEvery;
        return true;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_answers;
    size_t m_uNext = 0;
    uint32_t m_uReadSize = 0;
    uint32_t m_uTimeoutEvery = 0;
};

class CMemoryTransport : public gafren::CHttpTransport {
public:
    int32_t Connect(int32_t, const char* host, uint16_t, uint32_t) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (host == nullptr || !CScript::Get().Take(&m_strAnswer, &m_uReadSize, &m_uTimeoutEvery)) {
            return 16;  // GF_ERROR_NETWORK_CONNECT_ERROR: nobody answers
        }
        m_bOpen = true;
        return 0;
    }
    int32_t SendAll(const void* data, uint32_t length, uint32_t) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bOpen || (data == nullptr && length != 0)) return -1;
        m_uSent += length;
        return 0;
    }
    int32_t Send(const void* data, uint32_t length, uint32_t) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bOpen || data == nullptr) return gafren::HTTP_IO_ERROR;
        m_uSent += length;
        return static_cast<int32_t>(length);
    }
    int32_t Recv(void* buffer, uint32_t size, uint32_t) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bOpen || buffer == nullptr || size == 0) return gafren::HTTP_IO_ERROR;
        if (m_uTimeoutEvery != 0 && ++m_uReads % m_uTimeoutEvery == 0) return gafren::HTTP_IO_TIMEOUT;
        if (m_uPos >= m_strAnswer.size()) return gafren::HTTP_IO_CLOSED;
        size_t n = m_strAnswer.size() - m_uPos;
        if (m_uReadSize != 0 && n > m_uReadSize) n = m_uReadSize;
        if (n > size) n = size;
        std::memcpy(buffer, m_strAnswer.data() + m_uPos, n);
        m_uPos += n;
        return static_cast<int32_t>(n);
    }
    uint32_t Pending() const override {
        std::lock_guard<std::mutex> lock(m_lock);
        return 0;
    }
    void Close() override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bOpen = false;
    }
    bool IsOpen() const override {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bOpen;
    }
    MOX_SOCKET Socket() const override { return MOX_INVALID_SOCKET; }

    static std::unique_ptr<gafren::CHttpTransport> Make(bool) {
        return std::unique_ptr<gafren::CHttpTransport>(new CMemoryTransport());
    }

private:
    mutable std::mutex m_lock;
    std::string m_strAnswer;
    size_t m_uPos = 0;
    uint32_t m_uReadSize = 0;
    uint32_t m_uTimeoutEvery = 0;
    uint32_t m_uReads = 0;
    uint64_t m_uSent = 0;
    bool m_bOpen = false;
};

// Reads configuration bytes off the front of the input.
class CInput {
public:
    CInput(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}
    uint8_t Byte() {
        if (m_nSize == 0) return 0;
        --m_nSize;
        return *m_pData++;
    }
    const uint8_t* Rest() const { return m_pData; }
    size_t RestSize() const { return m_nSize; }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
};

}  // namespace fuzzmem
