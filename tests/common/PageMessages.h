// The page's messages as a test sees them: counted by session index and
// code, with an optional hook run on the thread that raised each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "gafren.h"

namespace gftest {

class CPageMessages {
public:
    // The message handler; the record's user value is the CPageMessages.
    static void Handler(int32_t iIndex, int32_t iCode, void* pRecord) {
        CPageMessages* pThis = static_cast<CPageMessages*>(static_cast<GF_MESSAGE_RECORD*>(pRecord)->pUser);
        std::function<void(int32_t, int32_t)> fnHook;
        {
            std::lock_guard<std::mutex> guard(pThis->m_lock);
            ++pThis->m_counts[{iIndex, iCode}];
            fnHook = pThis->m_fnHook;
        }
        if (fnHook) fnHook(iIndex, iCode);
    }
    size_t Count(int32_t iIndex, int32_t iCode) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_counts.find({iIndex, iCode});
        return it == m_counts.end() ? 0 : it->second;
    }
    // Runs on the thread that raised the message.
    void SetHook(std::function<void(int32_t, int32_t)> fnHook) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fnHook = std::move(fnHook);
    }

private:
    std::mutex m_lock;
    std::map<std::pair<int32_t, int32_t>, size_t> m_counts;
    std::function<void(int32_t, int32_t)> m_fnHook;
};

}  // namespace gftest
