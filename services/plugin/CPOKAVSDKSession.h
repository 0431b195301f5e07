// One run of the key-service plug-in over local files, on a worker thread.
// The page follows it through the progress; a failed run sends message 16.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/engine/CEngineSession.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    POKAV_DESC_SIZE = 3152,
    POKAV_PATHS_SIZE = 2048,
    POKAV_PATH_FIELD = 1024,
    POKAV_PAGE_PATH_SIZE = 256,  // the page's buffers for the output paths
};

class CPOKAVSDKSession : public CEngineSession {
public:
    explicit CPOKAVSDKSession(int32_t iIndex);
    ~CPOKAVSDKSession() override;

    // 0, or -1 (error 7 when the worker cannot start; error 5 for a path
    // that is not terminated in its field or too long to hand back).
    int32_t PluginRun(const void* pDescription, const void* pOutputPaths);
    // 0..100, or -1. At 100 the output paths are copied, terminated, into
    // the page's two buffers of POKAV_PAGE_PATH_SIZE bytes.
    int32_t GetProgress(char* pPath1, char* pPath2);

    int32_t StopSession() override;
    bool OnSessionThread() const override;

private:
    static uint32_t POKAVThread(void* pArg);
    void RunWorker();
    // Joins the worker and releases the plug-in (never on the worker itself).
    void SafeStop();

    // Made on the worker, read by the progress on the page's thread.
    std::atomic<void*> m_hPlugin{nullptr};
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uThreadId{0};
    uint8_t m_abDescription[POKAV_DESC_SIZE] = {};
    uint8_t m_abOutputPaths[POKAV_PATHS_SIZE] = {};
    std::atomic<bool> m_bResultsWritten{false};
    bool m_bLoaded = false;
};

}  // namespace gafren
