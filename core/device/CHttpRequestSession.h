// One page request to a device, answered as one buffer: the three status
// digits followed by the response body. Synchronous requests run on the
// caller's thread; asynchronous ones on a worker whose result goes to the
// HTTP request callback. Held by CHttpRequestMgr (g_HttpRequestMgr).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/CEngineSession.h"
#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    HTTP_REQUEST_URL_MAX = 511,         // characters
    HTTP_REQUEST_CREDENTIAL_MAX = 255,  // characters
    HTTP_REQUEST_BODY_MAX = 262144,     // request body bytes
    HTTP_REQUEST_CONTENT_MAX = 262140,  // response body bytes
    HTTP_REQUEST_BUFFER_EXTRA = 16388,  // result buffer = body limit + this
    HTTP_REQUEST_RECV_BUFFER = 16384,   // one body read
    HTTP_REQUEST_STATUS_DIGITS = 3,
    HTTP_REQUEST_DEFAULT_TIMEOUT_MS = 1000,
    HTTP_REQUEST_POLL_MS = 100,          // a stop is seen within one poll
    HTTP_REQUEST_BODY_WAIT_FACTOR = 10,  // the body phase takes at most this many time-outs
};

class CHttpRequestSession : public CEngineSession, public std::enable_shared_from_this<CHttpRequestSession> {
public:
    explicit CHttpRequestSession(int32_t iIndex);
    ~CHttpRequestSession() override;

    // Asynchronous start: 0, or -1 (URL null, empty or too long, credential or
    // body too long; error 7 when the worker cannot start).
    int32_t SubmitRequest(int32_t iMethod, const char* szUrl, const char* szCredential, const char* szBody,
                          int32_t iTimeoutMs);
    // Synchronous request: 0 with the result buffer (release with
    // GF_Data_Free) in *ppResult, or -1 with *ppResult null and the last
    // error set (5 bad argument, 7 body too long or no memory, the client's
    // connect errors, 18 for an unusable or missing answer).
    int32_t SendSynRequest(int32_t iMethod, const char* szUrl, const char* szCredential, const char* szBody,
                           int32_t iTimeoutMs, char** ppResult);

    // Quit flag and the connection shut down, so that a blocked read or
    // write returns at once (any thread, never blocks).
    void WakeForStop() override;
    // Quit flag, then the worker is joined (handed to the reaper when called
    // on the worker itself, e.g. from the result callback). Always 0.
    int32_t StopSession() override;
    int32_t Stop() { return StopSession(); }
    bool OnSessionThread() const override;

    // The result of a finished asynchronous request (the session owns it).
    const char* GetResult() const { return m_pHttpData; }
    int32_t GetResultBytes() const { return m_iResultBytes; }

private:
    static uint32_t WorkerRoutine(void* pArgument);
    int32_t StoreRequest(int32_t iMethod, const char* szUrl, const char* szCredential, const char* szBody,
                         int32_t iTimeoutMs, bool bAsync);
    int32_t DoRequest();
    int32_t ReadBody(bool bChunked, bool bHasLength);
    bool Append(const char* pData, size_t nLength);
    void ResultNotice();
    void FailureNotice();
    void FreeResult();

    bool m_bAsync = false;
    int32_t m_iMethod = gafren::HTTP_METHOD_GET;
    std::string m_strUrl;
    std::string m_strCredential;
    std::vector<char> m_vecBody;  // empty: no body
    uint32_t m_uTimeoutMs = HTTP_REQUEST_DEFAULT_TIMEOUT_MS;
    char* m_pHttpData = nullptr;
    int32_t m_iContentLength = 0;
    int32_t m_iResultBytes = 0;
    gafren::CHttpClient m_client;
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uWorkerTid{0};
    std::atomic<bool> m_bQuit{false};
    bool m_bHasLength = false;
};

}  // namespace gafren
