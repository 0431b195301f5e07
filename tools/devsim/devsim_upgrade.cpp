/*
 * Plays the device's HTTP side of a firmware upgrade over plain sockets. The listener runs Serve
 * on a separate thread for each connection, and Serve handles one request: a GET returns the
 * status document built from SetStatus, and any other method counts as an upload and takes the
 * next scripted answer. Uploads received whole are stored with their paths for the caller to
 * inspect. m_lock guards the script, the status and the stored uploads, while the two counters are
 * atomic.
 */
#include "tools/devsim/devsim_upgrade.h"

#include <cctype>
#include <cstdlib>
#include <chrono>

namespace devsim {

namespace {
enum : uint32_t { ACCEPT_POLL_MS = 50, READ_POLL_MS = 100, HEAD_MAX = 65536, SOCKET_TIMEOUT_ERR = 10060 };

std::string Lower(std::string s) {
    // The cast matters for bytes above 127: tolower is undefined for negative values other than
    // EOF.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Reason(int iStatus) {
    switch (iStatus) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

std::string Answer(int iStatus, const std::string& strBody) {
    return "HTTP/1.1 " + std::to_string(iStatus) + " " + Reason(iStatus) +
           "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(strBody.size()) +
           "\r\nConnection: close\r\n\r\n" + strBody;
}
}  // namespace

// Status code 1 gives the string "OK", any other gives "Device Error"; an iErrCode of 0 leaves the
// MErrCode element out.
std::string UpgradeResponseStatus(int iStatusCode, const std::string& strSubStatus, int iErrCode) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ResponseStatus version=\"2.0\">\n"
                    "<requestURL>/ZEDRA/System/updateFirmware</requestURL>\n<statusCode>" +
                    std::to_string(iStatusCode) + "</statusCode>\n<statusString>" +
                    (iStatusCode == 1 ? "OK" : "Device Error") + "</statusString>\n<subStatusCode>" + strSubStatus +
                    "</subStatusCode>\n";
    if (iErrCode != 0) s += "<MErrCode>" + std::to_string(iErrCode) + "</MErrCode>\n";
    return s + "</ResponseStatus>\n";
}

// Joins the connection threads while the members they use still exist.
CUpgradeDevice::~CUpgradeDevice() { Stop(); }

uint32_t CUpgradeDevice::StatusPolls() const { return m_uPolls.load(); }
uint32_t CUpgradeDevice::UploadsStarted() const { return m_uUploads.load(); }

bool CUpgradeDevice::Start() {
    CConnListener::Options options;
    options.uAcceptPollMs = ACCEPT_POLL_MS;
    const auto serve = [this](MOX_SOCKET s) { Serve(s); };
    // Port 0 lets the system choose, so Port and Url are meaningful only after Start has returned
    // true.
    return m_listener.Start("127.0.0.1", 0, options, CConnListener::ServeEach(serve, CConnListener::After::Close),
                            &m_uPort);
}

void CUpgradeDevice::Stop() { m_listener.Stop(); }

std::string CUpgradeDevice::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

void CUpgradeDevice::SetAnswers(const std::vector<UpgradeAnswer>& answers) {
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty script becomes one default answer (200, no body), because Serve falls back to the
    // last entry and needs at least one.
    m_answers = answers.empty() ? std::vector<UpgradeAnswer>{UpgradeAnswer()} : answers;
}

void CUpgradeDevice::SetStatus(bool bUpgrading, int iPercent, int iHttpStatus) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bUpgrading = bUpgrading;
    m_iPercent = iPercent;
    m_iStatusHttp = iHttpStatus;
}

std::vector<std::string> CUpgradeDevice::Uploads() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uploads;
}

std::vector<std::string> CUpgradeDevice::UploadPaths() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paths;
}

void CUpgradeDevice::Serve(MOX_SOCKET s) {
    std::string data;
    char buf[65536];
    // Waits in 100 ms steps so that m_bStop is noticed. True means data has grown; false means
    // stop, a closed peer or a socket error.
    auto readMore = [&]() {
        while (!m_bStop) {
            const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), READ_POLL_MS);
            if (n > 0) {
                data.append(buf, static_cast<size_t>(n));
                return true;
            }
            if (n == 0 || MOX_GetLastSocketError() != SOCKET_TIMEOUT_ERR) return false;
        }
        return false;
    };
    auto finish = [&]() { MOX_SocketShutdown(s); };  // the listener closes it
    // one request per connection: the client opens one for each upload or poll
    size_t nHeadEnd;
    // The terminator may be split across reads, so the whole buffer is searched after each one.
    while ((nHeadEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > HEAD_MAX || !readMore()) {
            finish();
            return;
        }
    }
    const std::string strHead = data.substr(0, nHeadEnd);
    // What remains is the part of the body that came in with the head, if any.
    data.erase(0, nHeadEnd + 4);
    const std::string strMethod = strHead.substr(0, strHead.find(' '));
    const size_t nPathAt = strMethod.size() + 1;
    // For "PUT /a HTTP/1.1" the method has 3 characters, the path starts at 4, the next space is
    // at 6, and the result is "/a".
    const std::string strPath = strHead.substr(nPathAt, strHead.find(' ', nPathAt) - nPathAt);
    size_t nLength = 0;
    const std::string strLower = Lower(strHead);
    // Lowercasing keeps offsets, so nLenAt also fits strHead; the 17 added below is the length of
    // this search text.
    const size_t nLenAt = strLower.find("\r\ncontent-length:");
    // A malformed length reads as none (strtoul never throws, unlike stoul).
    if (nLenAt != std::string::npos) nLength = std::strtoul(strHead.c_str() + nLenAt + 17, nullptr, 10);

    if (strMethod == "GET") {
        ++m_uPolls;
        std::string strAnswer;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const std::string strDoc = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<upgradeStatus>\n") +
                                       "<upgrading>" + (m_bUpgrading ? "true" : "false") + "</upgrading>\n<percent>" +
                                       std::to_string(m_iPercent) + "</percent>\n</upgradeStatus>\n";
            strAnswer = m_iStatusHttp == 200 ? Answer(200, strDoc)
                                             : Answer(m_iStatusHttp, UpgradeResponseStatus(4, "deviceError"));
        }
        MOX_Sendn(s, strAnswer.data(), static_cast<int32_t>(strAnswer.size()), 2000);
        finish();
        return;
    }
    // Numbered before the body is complete, so concurrent uploads get different indexes and a
    // broken-off one uses up its answer too.
    const uint32_t uIndex = m_uUploads.fetch_add(1);
    UpgradeAnswer answer;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // With two answers, uploads 0, 1, 2 and 3 get answers 0, 1, 1 and 1.
        answer = m_answers[uIndex < m_answers.size() ? uIndex : m_answers.size() - 1];
    }
    const std::string strAnswer = Answer(answer.iStatus, answer.strBody);
    if (answer.bEarly) {
        MOX_Sendn(s, strAnswer.data(), static_cast<int32_t>(strAnswer.size()), 2000);
        // take what the client still sends so that it sees the answer, not a reset
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (data.size() < nLength && std::chrono::steady_clock::now() < deadline && readMore()) {
        }
        // An upload answered early is not stored, even if its whole body arrived.
        finish();
        return;
    }
    // A body cut short gets no answer and is not stored, though UploadsStarted has counted it.
    while (data.size() < nLength) {
        if (!readMore()) {
            finish();
            return;
        }
    }
    {
        // Pushing both under one lock keeps Uploads and UploadPaths matched by index. Entries
        // follow the order in which bodies were completed, and bytes past nLength are dropped.
        std::lock_guard<std::mutex> lock(m_lock);
        m_uploads.push_back(data.substr(0, nLength));
        m_paths.push_back(strPath);
    }
    // The upload can already be seen through Uploads during this wait. Sleeping in 5 ms steps lets
    // Stop cut a long delay short.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer.uDelayMs);
    while (!m_bStop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MOX_Sendn(s, strAnswer.data(), static_cast<int32_t>(strAnswer.size()), 2000);
    finish();
}

}  // namespace devsim
