/*
 * Uploads a local file to a device as the body of one HTTP PUT. The request head goes out first
 * with the file's length, then the file follows in pieces through m_sendBuffer, and finally the
 * device's answer decides the result. For a Digest login the answer to the head is awaited before
 * any of the body is sent. The file and the connection are members, and both are closed on each
 * way out of the call.
 */
#include "services/config/CImportDeviceCfg.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "core/device/ResponseStatus.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "services/config/CExportDeviceCfg.h"

namespace gafren {

namespace {
// Redirects (3xx) count as failures as well as 4xx and 5xx.
enum : int32_t { HTTP_ERROR_STATUS_MIN = 300 };
}

CImportDeviceCfg::CImportDeviceCfg() : m_sendBuffer(CONFIG_IMPORT_BUFFER), m_recvBuffer() {}

CImportDeviceCfg::~CImportDeviceCfg() {
    CloseFile();
    m_client.Close();
}

void CImportDeviceCfg::CloseFile() {
    if (m_hFile != MOX_INVALID_FILE) {
        MOX_CloseFile(m_hFile);
        m_hFile = MOX_INVALID_FILE;
    }
}

int32_t CImportDeviceCfg::ImportDeviceCfg(const char* szUrl, const char* szCredential, const char* szFilePath) {
    if (!szUrl || !szFilePath) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Releases a file that may still be held, so that assigning m_hFile below cannot leak a
    // handle.
    CloseFile();
    m_hFile = MOX_OpenFile(szFilePath, MOX_FILE_READ, 0);
    if (m_hFile == MOX_INVALID_FILE) {
        WriteDebugLog("Open file failed! SysErr:%d, file Path=%s,\n", MOX_GetLastError(), szFilePath);
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    MOX_FILESTAT_T st;
    // The length is kept in 32 bits, so a file above UINT32_MAX bytes is refused rather than
    // announced with a truncated size.
    if (MOX_FileStat(m_hFile, &st) != MOX_OK || st.size > UINT32_MAX) {
        WriteDebugLog("ImportDeviceCfg---Get file length failed!\n");
        CloseFile();
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }
    m_uFileLength = static_cast<uint32_t>(st.size);
    const char* pDot = std::strrchr(szFilePath, '.');
    // The last dot in the path decides, without regard to case: "a.XML" is XML, while "a.xml.bak"
    // is sent as opaque data.
    m_bXml = pDot && strcasecmp(pDot, ".xml") == 0;

    if (m_client.Open(gafren::HTTP_METHOD_PUT, szUrl, szCredential, CONFIG_CONNECT_TIMEOUT_MS) != 0) {
        CloseFile();
        return -1;
    }
    // Set by hand because SendRequest below gets no body and so cannot know the length of what
    // Send delivers later.
    m_client.AddHeader("Content-Length", std::to_string(m_uFileLength).c_str());
    m_client.AddHeader("Connection", "keep-alive");
    m_client.AddHeader("Content-Type", m_bXml ? "application/xml" : "Opaque/data");
    if (m_client.SendRequest(nullptr, nullptr, 0, CONFIG_IO_TIMEOUT_MS) != 0) {
        m_client.Close();
        CloseFile();
        return -1;
    }
    auto fail = [this](uint32_t uError) {
        if (uError != GF_ERROR_NONE) SetSDKLastError(uError);
        m_client.Close();
        CloseFile();
        return -1;
    };
    // A Digest device challenges the head before the body: the challenge is
    // answered here, so that the body goes to the request that carries the
    // login instead of to one the device has already refused.
    bool bAnswered = false;  // an answer before the body: an empty file, or a refusal
    // If no head arrives within CONFIG_DIGEST_WAIT_MS, bAnswered stays false and the body is sent
    // as usual.
    if (m_client.GetAuthMode() == gafren::HTTP_AUTH_DIGEST &&
        m_client.RecvHead_Ex(CONFIG_DIGEST_WAIT_MS, nullptr, CONFIG_HEAD_POLL_MS) == 0)
        bAnswered = true;
    uint32_t uSent = 0;
    while (!bAnswered && uSent < m_uFileLength) {
        const uint32_t uLeft = m_uFileLength - uSent;
        const uint32_t uWant = uLeft < CONFIG_IMPORT_BUFFER ? uLeft : static_cast<uint32_t>(CONFIG_IMPORT_BUFFER);
        uint32_t uRead = 0;
        // A short read is an error because the head has already promised m_uFileLength bytes. A
        // file of 25000 bytes is read as 10240, 10240 and 4520.
        if (MOX_ReadFile(m_hFile, m_sendBuffer.data(), uWant, &uRead) != MOX_OK || uRead != uWant)
            return fail(GF_ERROR_FILE_READ_ERROR);
        uint32_t uDone = 0;
        bool bSendError = false;
        while (uDone < uWant) {
            const int32_t iSent = m_client.Send(m_sendBuffer.data() + uDone, uWant - uDone, CONFIG_IO_TIMEOUT_MS);
            // A result of 0 is a time-out and ends the call; a negative one leaves the loops so
            // that the answer can still be read.
            if (iSent == 0) return fail(GF_ERROR_NETWORK_SEND_TIMEOUT);
            if (iSent < 0) {
                // the device may have answered already: its answer is still read
                SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
                bSendError = true;
                break;
            }
            uDone += static_cast<uint32_t>(iSent);
        }
        if (bSendError) break;
        uSent += uWant;
    }
    // Skipped when the head was already received above, since the device sends no second one for
    // the same request.
    if (!bAnswered && m_client.RecvHead_Ex(CONFIG_IO_TIMEOUT_MS, nullptr, CONFIG_HEAD_POLL_MS) != 0)
        return fail(GF_ERROR_NONE);
    const int32_t iStatus = m_client.GetResponse().iStatusCode;
    int32_t iResult = 0;
    if (iStatus >= HTTP_ERROR_STATUS_MIN) {
        SetSDKLastError(static_cast<uint32_t>(gafren::ReadHttpErrorBody(m_client)));
        iResult = -1;
    } else {
        std::string strBody;
        m_client.ReadBodyText(CONFIG_IMPORT_BUFFER, &strBody);
        WriteDebugLog("ExportDeviceCfg---Content length:%d\n", static_cast<int>(strBody.size()));
        // The answer is replaced only on a success status; a refused import leaves m_recvBuffer as
        // it was.
        m_recvBuffer.assign(strBody.begin(), strBody.end());
    }
    m_client.Close();
    CloseFile();
    return iResult;
}

}  // namespace gafren
