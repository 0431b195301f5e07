// CUpgradeDevice for test builds whose platform cannot run the simulator
// itself (Windows under wine): the same interface, served by an upgrade
// device that the Linux-side control server (devsim --control) runs for this
// object. Answers and status set before Start are kept here and reach the
// device when it starts; stopped, it keeps what it received until this
// object goes, as the local one does.
#include "tools/devsim/control_wire.h"
#include "tools/devsim/devsim_upgrade.h"
#include "tools/devsim/remote/RemoteLink.h"

namespace devsim {

namespace {
using remote::Command;

std::string SignedWord(int v) { return std::to_string(static_cast<uint32_t>(v)); }

bool SendAnswers(const CUpgradeDevice* pDevice, std::mutex& lock, const std::vector<UpgradeAnswer>& answers) {
    std::vector<std::string> words{"UPG_ANSWERS", std::to_string(answers.size())};
    for (const UpgradeAnswer& a : answers)
        control::AppendUpgradeAnswerWords(a, &words);
    return Command(pDevice, lock, words);
}

bool SendStatus(const CUpgradeDevice* pDevice, std::mutex& lock, bool bUpgrading, int iPercent, int iHttp) {
    return Command(pDevice, lock, {"UPG_STATUS", bUpgrading ? "1" : "0", SignedWord(iPercent), SignedWord(iHttp)});
}

std::vector<std::string> Texts(const CUpgradeDevice* pDevice, std::mutex& lock, const char* pszCommand) {
    std::vector<std::string> words, out;
    uint64_t count = 0;
    if (!remote::Linked(pDevice) || !Command(pDevice, lock, {pszCommand}, &words) || words.empty() ||
        !control::ParseNumber(words[0], words.size() - 1, &count) || count != words.size() - 1) {
        return out;
    }
    for (size_t i = 1; i < words.size(); ++i) {
        std::string t;
        if (!control::TextOfHex(words[i], &t)) return std::vector<std::string>();
        out.push_back(std::move(t));
    }
    return out;
}

// The device's status polls and uploads started; zeros when it cannot be asked.
std::vector<uint64_t> Counts(const CUpgradeDevice* pDevice, std::mutex& lock) {
    std::vector<std::string> words;
    std::vector<uint64_t> counts(2, 0);
    if (!remote::Linked(pDevice) || !Command(pDevice, lock, {"UPG_COUNTS"}, &words) || words.size() != 2) {
        return counts;
    }
    for (size_t i = 0; i < 2; ++i)
        control::ParseNumber(words[i], UINT32_MAX, &counts[i]);
    return counts;
}
}  // namespace

// Made by the simulator itself, on a control connection of its own.
std::string UpgradeResponseStatus(int iStatusCode, const std::string& strSubStatus, int iErrCode) {
    std::mutex lock;
    std::vector<std::string> answer;
    std::string doc;
    if (!remote::Link(&lock)) return doc;
    if (!Command(&lock, lock, {"UPG_DOC", SignedWord(iStatusCode), strSubStatus, SignedWord(iErrCode)}, &answer) ||
        answer.size() != 1 || !control::TextOfHex(answer[0], &doc)) {
        doc.clear();
    }
    remote::Unlink(&lock);
    return doc;
}

CUpgradeDevice::~CUpgradeDevice() {
    Stop();
    remote::Unlink(this);
}

bool CUpgradeDevice::Start() {
    if (!remote::Link(this)) return false;
    std::vector<UpgradeAnswer> answers;
    bool bUpgrading = false;
    int iPercent = 0, iHttp = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        answers = m_answers;
        bUpgrading = m_bUpgrading;
        iPercent = m_iPercent;
        iHttp = m_iStatusHttp;
    }
    std::vector<std::string> answer;
    uint64_t port = 0;
    if (!SendAnswers(this, m_lock, answers) || !SendStatus(this, m_lock, bUpgrading, iPercent, iHttp) ||
        !Command(this, m_lock, {"UPG_START"}, &answer) || answer.size() != 1 ||
        !control::ParseNumber(answer[0], UINT16_MAX, &port)) {
        return false;
    }
    m_uPort = static_cast<uint16_t>(port);
    m_bStop = false;
    return true;
}

void CUpgradeDevice::Stop() {
    if (m_bStop || !remote::Linked(this)) return;
    m_bStop = true;
    Command(this, m_lock, {"UPG_STOP"});
}

std::string CUpgradeDevice::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

void CUpgradeDevice::SetAnswers(const std::vector<UpgradeAnswer>& answers) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers = answers.empty() ? std::vector<UpgradeAnswer>{UpgradeAnswer()} : answers;
    }
    if (remote::Linked(this)) SendAnswers(this, m_lock, answers);
}

void CUpgradeDevice::SetStatus(bool bUpgrading, int iPercent, int iHttpStatus) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bUpgrading = bUpgrading;
        m_iPercent = iPercent;
        m_iStatusHttp = iHttpStatus;
    }
    if (remote::Linked(this)) SendStatus(this, m_lock, bUpgrading, iPercent, iHttpStatus);
}

std::vector<std::string> CUpgradeDevice::Uploads() const { return Texts(this, m_lock, "UPG_UPLOADS"); }
std::vector<std::string> CUpgradeDevice::UploadPaths() const { return Texts(this, m_lock, "UPG_PATHS"); }
uint32_t CUpgradeDevice::StatusPolls() const { return static_cast<uint32_t>(Counts(this, m_lock)[0]); }
uint32_t CUpgradeDevice::UploadsStarted() const { return static_cast<uint32_t>(Counts(this, m_lock)[1]); }

}  // namespace devsim
