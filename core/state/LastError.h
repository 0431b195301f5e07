// The process-wide last error number read by GF_GetLastError. Every store
// logs "SetSDKLastError: %d" first. Any thread may store; the number is
// the last one stored by any thread (atomic, so the read is never torn).
#pragma once

#include <cstdint>

#include "gafren.h"

namespace gafren {

enum : uint32_t { GF_SDK_VERSION = 0x01000204u };

void SetSDKLastError(uint32_t uError);
uint32_t GetSDKLastError();
uint32_t GetSDKVersion();

// Puts the last error back as it was when the scope began: for clean-up steps
// whose own failures must not replace the error that made them run.
class CKeepLastError {
public:
    CKeepLastError() : m_uError(GetSDKLastError()) {}
    ~CKeepLastError() { SetSDKLastError(m_uError); }
    CKeepLastError(const CKeepLastError&) = delete;
    CKeepLastError& operator=(const CKeepLastError&) = delete;

private:
    uint32_t m_uError;
};

}  // namespace gafren
