// The device side of a firmware upgrade: PUT uploads of packages (one per
// sub-package) answered as scripted, early refusals before the body, and
// the status document the library polls. Plain sockets and its own parsing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/mox.h"
#include "tools/devsim/devsim_listen.h"

namespace devsim {

struct UpgradeAnswer {
    int iStatus = 200;
    std::string strBody;    // sent as application/xml
    bool bEarly = false;    // answer after the head, before reading the body
    uint32_t uDelayMs = 0;  // wait after the body before answering
};

// A ResponseStatus document with the given fields; a non-zero iErrCode goes
// into the device's own error field (MErrCode).
std::string UpgradeResponseStatus(int iStatusCode, const std::string& strSubStatus, int iErrCode = 0);

class CUpgradeDevice {
public:
    CUpgradeDevice() = default;
    ~CUpgradeDevice();
    CUpgradeDevice(const CUpgradeDevice&) = delete;
    CUpgradeDevice& operator=(const CUpgradeDevice&) = delete;

    bool Start();
    void Stop();
    uint16_t Port() const { return m_uPort; }
    std::string Url(const std::string& strPath) const;

    // Answer n goes to the n-th upload (the last one again for later ones).
    void SetAnswers(const std::vector<UpgradeAnswer>& answers);
    // The status document: "upgrading" and "percent"; iHttpStatus other than
    // 200 answers the poll with that status instead.
    void SetStatus(bool bUpgrading, int iPercent, int iHttpStatus = 200);

    std::vector<std::string> Uploads() const;      // bodies received whole
    std::vector<std::string> UploadPaths() const;  // request paths of the uploads
    // Out of line: the Windows test build's remote form asks its device.
    uint32_t StatusPolls() const;
    uint32_t UploadsStarted() const;

private:
    void Serve(MOX_SOCKET s);

    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_lock;
    std::vector<UpgradeAnswer> m_answers{UpgradeAnswer()};
    bool m_bUpgrading = false;
    int m_iPercent = 0;
    int m_iStatusHttp = 200;
    std::vector<std::string> m_uploads;
    std::vector<std::string> m_paths;
    std::atomic<uint32_t> m_uPolls{0};
    std::atomic<uint32_t> m_uUploads{0};
    CConnListener m_listener{m_bStop};
};

}  // namespace devsim
