// One converter of a device stream into another system format through the
// system-stream transform library: created from the stream's media header
// and a target type, it writes the converted stream to a file the library
// opens, or hands it to its owner's output callback, on the library's own
// thread. The library is loaded once per user (LoadConvertLib) and unloaded
// by each user when it stops.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "siblings/abi/VelquistApi.h"

namespace gafren {

enum : uint32_t {
    CONVERT_PACK_WORD_0 = 1000,
    CONVERT_PACK_WORD_1 = 1,
    CONVERT_PACK_WORD_7 = 1,
    CONVERT_PACK_AT_1 = 4,
    CONVERT_PACK_AT_7 = 28,
    CONVERT_MPEG4_RESERVE_SIZE = 2048,
};

enum : int32_t { CONVERT_NOT_REGISTERED = -1 };

// The owner's output callback: the library's output record and the owner's value.
typedef void (*StreamConvertOutputCB)(const VELQ_OUTPUT_INFO* pInfo, void* pUser);

class CStreamConvert {
public:
    CStreamConvert() = default;
    ~CStreamConvert();
    CStreamConvert(const CStreamConvert&) = delete;
    CStreamConvert& operator=(const CStreamConvert&) = delete;

    // 1 loaded, 0 not loadable (the caller stores its error).
    static int32_t LoadConvertLib();
    static bool UnloadConvertLib();
    static int32_t GetInitCount();
    static bool HasManualSwitch();
    // Positions of the callback registry (for tests).
    static size_t RegistrySize();

    // Set before GreateHead; cleared by the owner before Close. Returns once
    // no call of the previous callback is in flight, so after clearing it the
    // owner's callback neither runs nor is called again, even when the
    // library would not stop the handle (never call it from that callback).
    void SetOutput(StreamConvertOutputCB pfn, void* pUser);
    int32_t GreateHead(const char* pszFile, const void* pMediaInfo, uint32_t uTargetType, int32_t iToFile,
                       uint32_t uExtra);
    int32_t Convert(const uint8_t* pData, uint32_t uLen);
    // The library's result of a manual switch to a new file (-1 when the
    // entry or the handle is missing).
    int32_t ManualSwitch(const char* pszFile);
    int32_t Close();

    bool HasHandle() const { return m_hHandle != nullptr; }
    int32_t GetRegistryIndex() const { return m_iIndex.load(); }

private:
    static void Trampoline(const VELQ_OUTPUT_INFO* pInfo, void* pUser);
    void Register();
    void Unregister();
    void ReleaseHandle();

    // With the registry lock held: returns once no trampoline call uses
    // this converter.
    void WaitCallsInFlight(std::unique_lock<std::mutex>& lock);

    void* m_hHandle = nullptr;
    // The output pair, and the trampoline's calls in flight: under the
    // registry lock.
    StreamConvertOutputCB m_pfnOutput = nullptr;
    void* m_pUser = nullptr;
    uint32_t m_uCallsInFlight = 0;
    std::atomic<int32_t> m_iIndex{CONVERT_NOT_REGISTERED};
};

}  // namespace gafren
