/*
 * Runs one HTTP request to a device and collects the answer in one heap buffer, the status digits
 * first and the body behind them. StoreRequest copies the arguments, then DoRequest connects,
 * sends, reads the head and lets ReadBody fill the buffer, either on the caller's thread or on a
 * worker started by SubmitRequest. A synchronous caller takes the buffer over; an asynchronous
 * result is reported through the callback and stays with the session. Stopping works through
 * m_bQuit, which the worker checks between steps, and the worker's own reference keeps the session
 * alive until it ends.
 */
#include "core/device/CHttpRequestSession.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/engine/CSessionReaper.h"
#include "core/http/CHttpChunkedDecoder.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "core/state/CPageText.h"
#include "gafren.h"

namespace gafren {

namespace {

enum : int32_t {
    // A 404 is answered from the head buffer without reading further body bytes.
    HTTP_STATUS_NOT_FOUND = 404,
    // From 300 up the body is also kept as the last HTTP error text, yet the request still counts
    // as answered.
    HTTP_STATUS_FIRST_FAILURE = 300,
};

// Lets a failure reach the callback with a valid pointer and a length of 0.
char g_szEmptyResult[1] = {0};

}  // namespace

CHttpRequestSession::CHttpRequestSession(int32_t iIndex) : CEngineSession(iIndex) {}

CHttpRequestSession::~CHttpRequestSession() {
    // The worker uses the client and the buffer, so the flag is set and the thread dealt with
    // before either is released.
    m_bQuit.store(true);
    // The last reference may go on the worker itself: the reaper joins it.
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    m_client.Close();
    FreeResult();
}

void CHttpRequestSession::FreeResult() {
    std::free(m_pHttpData);
    // Nulling the pointer makes a second call harmless, as the destructor may follow a FreeResult
    // from DoRequest.
    m_pHttpData = nullptr;
}

// Checks and copies the arguments, so the caller's strings may go away while a worker runs. Only a
// synchronous call gets the last error set here; an asynchronous one just gets -1.
int32_t CHttpRequestSession::StoreRequest(int32_t iMethod, const char* szUrl, const char* szCredential,
                                          const char* szBody, int32_t iTimeoutMs, bool bAsync) {
    m_bAsync = bAsync;
    if (szUrl == nullptr || szUrl[0] == '\0' || std::strlen(szUrl) > HTTP_REQUEST_URL_MAX ||
        (szCredential != nullptr && std::strlen(szCredential) > HTTP_REQUEST_CREDENTIAL_MAX)) {
        if (!bAsync) {
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        }
        return -1;
    }
    // A null body counts as length 0, and the assign below then copies an empty range.
    const size_t nBody = szBody == nullptr ? 0 : std::strlen(szBody);
    if (nBody > HTTP_REQUEST_BODY_MAX) {
        if (!bAsync) {
            SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        }
        return -1;
    }
    try {
        m_strUrl.assign(szUrl);
        m_strCredential.assign(szCredential == nullptr ? "" : szCredential);
        m_vecBody.assign(szBody, szBody + nBody);
    } catch (const std::bad_alloc&) {
        if (!bAsync) {
            SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        }
        return -1;
    }
    m_iMethod = iMethod;
    // A time-out of 0 or below would end every wait at once.
    m_uTimeoutMs = iTimeoutMs > 0 ? static_cast<uint32_t>(iTimeoutMs) : HTTP_REQUEST_DEFAULT_TIMEOUT_MS;
    return 0;
}

int32_t CHttpRequestSession::SubmitRequest(int32_t iMethod, const char* szUrl, const char* szCredential,
                                           const char* szBody, int32_t iTimeoutMs) {
    if (StoreRequest(iMethod, szUrl, szCredential, szBody, iTimeoutMs, true) != 0) {
        return -1;
    }
    // The thread takes a plain pointer, so a heap-held shared_ptr carries the reference across.
    // Once the thread is created, WorkerRoutine owns and deletes it; until then this method must.
    std::shared_ptr<CHttpRequestSession>* pSelf = nullptr;
    try {
        pSelf = new std::shared_ptr<CHttpRequestSession>(shared_from_this());
    } catch (...) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // Held until the handle is stored: a stop on the worker reads it.
    if (MOX_Thread_CreateRef(m_hThread, WorkerRoutine, pSelf, MOX_STACK_WORKER, 1) != MOX_OK) {
        delete pSelf;
        // StopSession and the destructor pass m_hThread to the reaper, so a failed start must not
        // leave a value in it.
        m_hThread = nullptr;
        m_client.Close();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    MOX_Thread_ResumeRef(m_hThread);
    return 0;
}

uint32_t CHttpRequestSession::WorkerRoutine(void* pArgument) {
    // The worker keeps the session alive until it ends, whoever stops it.
    std::unique_ptr<std::shared_ptr<CHttpRequestSession>> pSelf(
        static_cast<std::shared_ptr<CHttpRequestSession>*>(pArgument));
    CHttpRequestSession& session = **pSelf;
    // Stored before the request runs, so that a stop made from inside the result callback is
    // recognised as coming from the worker and does not make it wait for itself.
    session.m_uWorkerTid.store(MOX_Thread_GetSelfId());
    session.DoRequest();
    return 0;
}

// Runs the whole request on the calling thread. *ppResult is nulled before anything can fail, so
// after -1 the caller has nothing to release.
int32_t CHttpRequestSession::SendSynRequest(int32_t iMethod, const char* szUrl, const char* szCredential,
                                            const char* szBody, int32_t iTimeoutMs, char** ppResult) {
    if (ppResult == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    *ppResult = nullptr;
    if (StoreRequest(iMethod, szUrl, szCredential, szBody, iTimeoutMs, false) != 0) {
        return -1;
    }
    if (DoRequest() != 0) {
        return -1;
    }
    *ppResult = m_pHttpData;  // the caller owns it now
    // Giving up the pointer keeps the destructor from freeing what the caller now holds.
    m_pHttpData = nullptr;
    return 0;
}

// The flag must be set before the shutdown: ReadBody tests it right after a read returns, and
// would otherwise take the broken connection for the end of the body or an error.
void CHttpRequestSession::WakeForStop() {
    m_bQuit.store(true);
    m_client.Shutdown();
}

// Sets the flag but leaves the connection open, so during the body phase the worker notices at its
// next poll, at most 100 ms later. WakeForStop is the call that interrupts a blocked read.
int32_t CHttpRequestSession::StopSession() {
    m_bQuit.store(true);
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    return 0;
}

bool CHttpRequestSession::OnSessionThread() const {
    const uint32_t uWorker = m_uWorkerTid.load();
    // The id is 0 until a worker has started, and stays 0 for a synchronous request.
    return uWorker != 0 && uWorker == MOX_Thread_GetSelfId();
}

// Adds all of the bytes or none. The limit includes the three digits that m_iResultBytes already
// counts: with a content length of 10 the buffer takes up to 13.
bool CHttpRequestSession::Append(const char* pData, size_t nLength) {
    const size_t nLimit = static_cast<size_t>(m_iContentLength) + HTTP_REQUEST_STATUS_DIGITS;
    if (static_cast<size_t>(m_iResultBytes) + nLength > nLimit) {
        return false;
    }
    std::memcpy(m_pHttpData + m_iResultBytes, pData, nLength);
    m_iResultBytes += static_cast<int32_t>(nLength);
    return true;
}

// Reads until the announced length, the last chunk or the close of the connection, whichever the
// response uses. Returns 0 with the body in m_pHttpData, or -1; the caller then frees the buffer
// and sends the notice.
int32_t CHttpRequestSession::ReadBody(bool bChunked, bool bHasLength) {
    const int32_t iFull = m_iContentLength + HTTP_REQUEST_STATUS_DIGITS;
    // A body that keeps coming is read until it ends or, asynchronously,
    // until the stop; only a silence of the whole time-out ends it early.
    // Nobody can stop a synchronous request, so its body phase is bounded.
    const bool bBounded = !m_bAsync;
    // With the default time-out of 1000 ms a synchronous body may take 10 seconds in all, however
    // steadily its bytes arrive.
    const uint64_t uDeadline = MOX_GetTickMs() + static_cast<uint64_t>(m_uTimeoutMs) * HTTP_REQUEST_BODY_WAIT_FACTOR;
    std::vector<char> vecReceive(HTTP_REQUEST_RECV_BUFFER);
    gafren::CHttpChunkedDecoder decoder;
    std::string strDecoded;
    uint32_t uEmptyMs = 0;
    for (;;) {
        // Tested before the first read, so a Content-Length of 0 returns without waiting for data
        // that will not come.
        if (bHasLength && m_iResultBytes >= iFull) {
            return 0;
        }
        if (m_bQuit.load()) {
            WriteDebugLog("CHttpRequestSession::DoRequest---force quit!");
            return -1;
        }
        if (bBounded && MOX_GetTickMs() >= uDeadline) {
            WriteDebugLog("CHttpRequestSession::DoRequest---body time-out");
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            return -1;
        }
        // The last wait is cut to what is left: a time-out of 250 ms gives waits of 100, 100 and
        // 50. The subtraction cannot wrap, since the loop is left as soon as uEmptyMs reaches the
        // time-out.
        const uint32_t uWait = std::min<uint32_t>(HTTP_REQUEST_POLL_MS, m_uTimeoutMs - uEmptyMs);
        const int32_t n = m_client.RecvContent(vecReceive.data(), HTTP_REQUEST_RECV_BUFFER, uWait);
        // A stop shuts the connection down: what the read saw is no end of the body.
        if (m_bQuit.load()) {
            WriteDebugLog("CHttpRequestSession::DoRequest---force quit!");
            return -1;
        }
        if (n == gafren::HTTP_IO_TIMEOUT) {
            uEmptyMs += uWait;
            if (uEmptyMs >= m_uTimeoutMs) {
                WriteDebugLog("CHttpRequestSession::DoRequest---no data within %u ms", m_uTimeoutMs);
                SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
                return -1;
            }
            continue;
        }
        // Data restarts the count, so the time-out measures one unbroken silence and not the whole
        // transfer.
        uEmptyMs = 0;
        // Only a body with neither a length nor chunks may end this way; for the others a close
        // comes before the promised end.
        if (n == gafren::HTTP_IO_CLOSED && !bHasLength && !bChunked) {
            return 0;  // the body ends with the connection
        }
        if (n < 0) {
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            return -1;
        }
        if (bChunked) {
            // The string holds this read's decoded bytes only, while the decoder lives outside the
            // loop because a chunk may span several reads.
            strDecoded.clear();
            const gafren::HttpChunkedStatus eStatus =
                decoder.Feed(vecReceive.data(), static_cast<size_t>(n), strDecoded);
            // Decoded bytes are appended before the end is tested, since the last read can carry
            // both data and the closing chunk. A chunked body over the limit fails the request.
            if (eStatus == gafren::HTTP_CHUNKED_ERROR || !Append(strDecoded.data(), strDecoded.size())) {
                WriteDebugLog("CHttpRequestSession::DoRequest---bad or oversized chunked body");
                SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
                return -1;
            }
            if (eStatus == gafren::HTTP_CHUNKED_DONE) {
                return 0;
            }
            continue;
        }
        // Bytes beyond the announced length (or the limit) are dropped.
        const size_t nRoom = static_cast<size_t>(iFull - m_iResultBytes);
        Append(vecReceive.data(), std::min(static_cast<size_t>(n), nRoom));
        // Also ends a body without a length once it reaches the limit of 262140 bytes; it is cut
        // there and still counts as a success.
        if (m_iResultBytes >= iFull) {
            return 0;
        }
    }
}

// Carries out the stored request from connect to notice. Each way out closes the client or follows
// a failed Open, and gives exactly one notice, which only asynchronous requests pass on. A return
// of 0 means that an answer was received, even one with an error status.
int32_t CHttpRequestSession::DoRequest() {
    const char* szCredential = m_strCredential.empty() ? nullptr : m_strCredential.c_str();
    if (m_client.Open(m_iMethod, m_strUrl.c_str(), szCredential, m_uTimeoutMs) != 0) {
        m_vecBody.clear();
        FailureNotice();
        return -1;
    }
    // A stop during the connect could not shut down what was not there yet.
    if (m_bQuit.load()) {
        WriteDebugLog("CHttpRequestSession::DoRequest---force quit!");
        m_vecBody.clear();
        m_client.Close();
        FailureNotice();
        return -1;
    }
    m_client.AddHeader("Connection", "keep-alive");
    int32_t iSend = 0;
    if (!m_vecBody.empty()) {
        iSend = m_client.SendRequest("application/xml", m_vecBody.data(), static_cast<uint32_t>(m_vecBody.size()),
                                     m_uTimeoutMs);
    } else {
        m_client.AddHeader("Content-Length", "0");
        iSend = m_client.SendRequest(nullptr, nullptr, 0, m_uTimeoutMs);
    }
    // Swapping with an empty vector gives the memory back before the wait for the answer; clear()
    // would keep up to 262144 bytes allocated.
    std::vector<char>().swap(m_vecBody);
    if (iSend != 0) {
        m_client.Close();
        FailureNotice();
        return -1;
    }
    if (m_client.RecvHead_Ex(m_uTimeoutMs, &m_bQuit, HTTP_REQUEST_POLL_MS) != 0) {
        // A stop is no network error, so it leaves the last error as it was.
        if (!m_bQuit.load()) {
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        }
        m_client.Close();
        FailureNotice();
        return -1;
    }
    const int32_t iStatus = m_client.GetResponse().iStatusCode;
    // Without a readable status line there are no three digits to hand back.
    if (iStatus < gafren::HTTP_STATUS_INFORMATIONAL_FIRST || iStatus > gafren::HTTP_STATUS_CODE_MAX) {
        WriteDebugLog("CHttpRequestSession::DoRequest---no status line");
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        m_client.Close();
        FailureNotice();
        return -1;
    }
    const bool bChunked = m_client.Message().IsChunkedResponse();
    const char* szLength = m_client.GetResponseHeader("Content-Length");
    const bool bNoBody = gafren::HttpResponseHasNoBody(m_iMethod, iStatus);
    m_bHasLength = false;
    // Stands in as the limit when the length is unknown, that is for chunked bodies and those that
    // end with the connection.
    m_iContentLength = HTTP_REQUEST_CONTENT_MAX;
    // The method and status decide first: a response that has no body gets length 0 whatever its
    // headers say. After that chunked coding wins over a Content-Length.
    if (bNoBody) {
        m_bHasLength = true;
        m_iContentLength = 0;
    } else if (!bChunked && szLength != nullptr) {
        uint64_t uLength = 0;
        if (!gafren::ParseHttpContentLength(szLength, &uLength) ||
            uLength > static_cast<uint64_t>(HTTP_REQUEST_CONTENT_MAX)) {
            WriteDebugLog("CHttpRequestSession::DoRequest---unusable Content-Length");
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            m_client.Close();
            FailureNotice();
            return -1;
        }
        m_bHasLength = true;
        m_iContentLength = static_cast<int32_t>(uLength);
        WriteDebugLog("Download---Content length:%d\n", m_iContentLength);
    }
    // The extra bytes hold the status digits and the head text of a 404 even when the content
    // length is 0. The zero fill terminates the body, which matters to synchronous callers, who
    // are given no length.
    m_pHttpData = static_cast<char*>(std::calloc(static_cast<size_t>(m_iContentLength) + HTTP_REQUEST_BUFFER_EXTRA, 1));
    if (m_pHttpData == nullptr) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        m_client.Close();
        FailureNotice();
        return -1;
    }
    char szStatus[16] = {};
    std::snprintf(szStatus, sizeof(szStatus), "%d", iStatus);
    std::memcpy(m_pHttpData, szStatus, HTTP_REQUEST_STATUS_DIGITS);
    // The count starts at 3, so a 200 with the body "OK" ends at 5.
    m_iResultBytes = HTTP_REQUEST_STATUS_DIGITS;

    if (iStatus == HTTP_STATUS_NOT_FOUND) {
        // The page reads the head text behind the digits; the count stays 3.
        const char* szHead = m_client.GetHeadBuffer();
        const size_t nHead = strnlen(szHead, gafren::HTTP_HEAD_BUFFER_SIZE - 1);
        std::memcpy(m_pHttpData + HTTP_REQUEST_STATUS_DIGITS, szHead, nHead);
        // The error text gets the body bytes that came with the head.
        const size_t nBodyStart = std::min<size_t>(m_client.GetHeadLen(), nHead);
        // With a head of 200 bytes in a buffer text of 260, the last 60 are body; a Content-Length
        // of 50 cuts them to 50.
        size_t nBody = nHead - nBodyStart;
        if (m_bHasLength) {
            nBody = std::min(nBody, static_cast<size_t>(m_iContentLength));
        }
        g_HTTPLastError.Set(szHead + nBodyStart, nBody);
        m_client.Close();
        ResultNotice();
        return 0;
    }
    if (!bNoBody && ReadBody(bChunked, m_bHasLength) != 0) {
        m_client.Close();
        // Freed before the notice, so a callback that asks GetResult sees null and not half a
        // body.
        FreeResult();
        FailureNotice();
        return -1;
    }
    m_client.Close();
    if (iStatus >= HTTP_STATUS_FIRST_FAILURE) {
        // The error text starts behind the digits, so it holds the body alone.
        g_HTTPLastError.Set(m_pHttpData + HTTP_REQUEST_STATUS_DIGITS,
                            static_cast<size_t>(m_iResultBytes - HTTP_REQUEST_STATUS_DIGITS));
    }
    ResultNotice();
    return 0;
}

// Hands the callback the session's own buffer, on the worker's thread. The session goes on owning
// it and frees it on destruction.
void CHttpRequestSession::ResultNotice() {
    if (!m_bAsync) {
        return;
    }
    if (!NotifyHttpRequestResult(GetIndex(), m_pHttpData, m_iResultBytes, 0)) {
        WriteDebugLog("HttpRequest %d: result of %d bytes, no callback set", GetIndex(), m_iResultBytes);
    }
}

// Reports a length of 0, which sets a failure apart from a result, as that has at least the three
// digits.
void CHttpRequestSession::FailureNotice() {
    if (!m_bAsync) {
        return;
    }
    if (!NotifyHttpRequestResult(GetIndex(), g_szEmptyResult, 0, 0)) {
        WriteDebugLog("HttpRequest %d: failed, no callback set", GetIndex());
    }
}

}  // namespace gafren
