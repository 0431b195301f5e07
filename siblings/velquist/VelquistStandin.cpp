// System-stream transform stand-in: each converter repackages the blocks it
// is fed on its own thread. With a target file, the file gets the source's
// media header and then one record per block (u32 type tag = target type,
// u32 length, the bytes); every record is also reported to the output
// callback. A manual switch closes the file after every block fed before it
// and starts the next file with the header. No callback runs after
// VELQ_Stop returns.
// Without a target file the owner builds the file from the callback alone:
// a head block (the header; for target type 14 followed by the reserved
// index of the create record's extra value, zeroed) and then the records.
// Type 14 ends with two index blocks meant for the start of the file: the
// header, then the index (u32 record count, u32 file offset of each record
// as far as they fit, zeros).
// A handle created with the extra value VELQ_DEMUX_EXTRA splits the stream
// into frames and reports each through the detail callback instead; a handle
// fed with frames and their information blocks writes a mixed target file
// (VelquistParts.h). Besides "<Entry>", "<Entry>/<target type>" makes only
// the entries of handles of that target type fail.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "siblings/abi/VelquistApi.h"
#include "siblings/common/StandinFrame.h"
#include "siblings/velquist/VelquistParts.h"

namespace {

using namespace velqstandin;

const char* const kLib = "Velquist";

enum : uint32_t {
    VELQ_PACK_MAGIC = 1000,  // the first word of a valid pack-information record
    // Input waits while this much is queued, as a library with a bounded buffer would.
    VELQ_QUEUE_LIMIT = 8u << 20,
};

struct SItem {
    bool bSwitch = false;
    bool bRecord = false;  // a mixed target file's record, written as it is
    std::vector<uint8_t> data;
    std::string strFile;
};

// What a handle has been fed: nothing yet, stream blocks, or frames.
enum class EFeed { None, Stream, Frames };

class CConverter {
public:
    explicit CConverter(const VELQ_CREATE_PARAM& param) : m_uTarget(param.nTargetType), m_uExtra(param.nExtra) {
        std::memcpy(m_abHeader, param.pMediaInfo, VELQ_HEADER_LEN);
        if (param.nExtra == VELQ_DEMUX_EXTRA) m_pDemux.reset(new CDemux(m_abHeader));
        m_mux.SetHeader(m_abHeader);
    }
    ~CConverter() { Stop(); }
    uint32_t Target() const { return m_uTarget; }

    int32_t PackInfo(const uint8_t* pRecord) {
        uint32_t uMagic = 0;
        std::memcpy(&uMagic, pRecord, sizeof(uMagic));
        std::lock_guard<std::mutex> guard(m_lock);
        if (uMagic != VELQ_PACK_MAGIC) return VELQ_BAD_PARAM;
        m_bPackInfo = true;
        return VELQ_OK;
    }
    int32_t Config(const uint8_t* pRecord) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_uTarget != VELQ_TARGET_MPEG4_RESERVE || m_bStarted) return VELQ_ORDER;
        std::memcpy(&m_uConfig, pRecord, sizeof(m_uConfig));
        return VELQ_OK;
    }
    int32_t Start(const char* pszFile) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bStarted || m_bStopping) return VELQ_ORDER;
        if (pszFile) {
            m_bToFile = true;
            if (!OpenFile(pszFile)) return VELQ_FILE_ERROR;
        }
        m_bStarted = true;
        m_worker = std::thread([this] { Run(); });
        return VELQ_OK;
    }
    int32_t Register(VelqOutputCB pfn, void* pUser) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pfnOutput = pfn;
        m_pUser = pUser;
        return VELQ_OK;
    }
    int32_t RegisterDetail(VelqDetailCB pfn, void* pUser) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pfnDetail = pfn;
        m_pDetailUser = pUser;
        return VELQ_OK;
    }
    void SetKey() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bKey = true;
    }
    int32_t Input(int32_t nType, const uint8_t* pData, uint32_t uLen) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_bStarted || m_bStopping) return VELQ_ORDER;
        const EFeed eFeed = nType == VELQ_DATA_STREAM ? EFeed::Stream : EFeed::Frames;
        if (m_eFeed != EFeed::None && m_eFeed != eFeed) return VELQ_ORDER;
        SItem item;
        if (eFeed == EFeed::Frames) {
            if (m_pDemux) return VELQ_ORDER;
            const int32_t nCode = m_mux.Take(nType, pData, uLen, &item.data);
            if (nCode != VELQ_OK) return nCode;
            m_eFeed = eFeed;
            if (item.data.empty()) return VELQ_OK;  // an information block waits for its frame
            item.bRecord = true;
        } else {
            if (!pData || !uLen) return VELQ_BAD_PARAM;
            if (!m_pDemux && !m_bPackInfo) return VELQ_ORDER;
            if (m_pDemux && m_pDemux->Encrypted() && !m_bKey) return static_cast<int32_t>(VELQ_ERR_NEED_KEY);
            m_eFeed = eFeed;
            item.data.assign(pData, pData + uLen);
        }
        m_cv.wait(lock, [&] { return m_uQueued < VELQ_QUEUE_LIMIT || m_bStopping; });
        if (m_bStopping) return VELQ_ORDER;
        m_uQueued += item.data.size();
        m_queue.push_back(std::move(item));
        m_cv.notify_all();
        return VELQ_OK;
    }
    int32_t Switch(const char* pszFile) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_bStarted || m_bStopping || !m_bToFile) return VELQ_ORDER;
        SItem item;
        item.bSwitch = true;
        item.strFile = pszFile;
        m_queue.push_back(std::move(item));
        const uint64_t uTicket = ++m_uSwitchAsked;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_uSwitchDone >= uTicket; });
        return m_iSwitchResult;
    }
    // Feeds out every block fed so far, then ends the thread and the file.
    int32_t Stop() {
        std::thread worker;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_bStarted) return VELQ_ORDER;
            m_bStopping = true;
            m_cv.notify_all();
            worker.swap(m_worker);
        }
        if (worker.joinable()) worker.join();
        std::lock_guard<std::mutex> guard(m_lock);
        m_file.close();
        m_bStarted = false;
        return VELQ_OK;
    }
    void SetValue(const std::string& strName, uint32_t uValue) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_values[strName] = uValue;
    }

private:
    // With m_lock held.
    bool OpenFile(const std::string& strFile) {
        m_file.close();
        m_file.clear();
        m_file.open(strFile, std::ios::binary | std::ios::trunc);
        m_file.write(reinterpret_cast<const char*>(m_abHeader), VELQ_HEADER_LEN);
        m_uIndex = 0;
        return static_cast<bool>(m_file);
    }
    uint32_t Reserve() const { return m_uTarget == VELQ_TARGET_MPEG4_RESERVE ? m_uExtra : 0; }
    // With m_lock held; the callback runs without it.
    void Emit(std::unique_lock<std::mutex>& lock, uint32_t uKind, const std::vector<uint8_t>& bytes) {
        VELQ_OUTPUT_INFO info = {uKind, m_uIndex++, static_cast<uint32_t>(bytes.size()), 0, bytes.data()};
        VelqOutputCB pfn = m_pfnOutput;
        void* pUser = m_pUser;
        lock.unlock();
        if (pfn) pfn(&info, pUser);
        lock.lock();
    }
    void EmitIndex(std::unique_lock<std::mutex>& lock) {
        std::vector<uint8_t> header(m_abHeader, m_abHeader + VELQ_HEADER_LEN);
        Emit(lock, VELQ_OUTPUT_HEAD, header);
        std::vector<uint8_t> index(Reserve(), 0);
        const uint32_t uCount = static_cast<uint32_t>(m_offsets.size());
        size_t uAt = 0;
        for (size_t i = 0; i <= m_offsets.size() && uAt + sizeof(uint32_t) <= index.size(); ++i) {
            const uint32_t uValue = i == 0 ? uCount : m_offsets[i - 1];
            std::memcpy(index.data() + uAt, &uValue, sizeof(uValue));
            uAt += sizeof(uValue);
        }
        Emit(lock, VELQ_OUTPUT_HEAD, index);
    }
    void Run() {
        std::unique_lock<std::mutex> lock(m_lock);
        uint64_t uPosition = VELQ_HEADER_LEN;
        for (;;) {
            m_cv.wait(lock, [&] { return !m_queue.empty() || m_bStopping; });
            // The head goes out with the first output: the owner registers
            // its callback only after the start.
            if (!m_bToFile && !m_bHeadDone) {
                m_bHeadDone = true;
                std::vector<uint8_t> head(m_abHeader, m_abHeader + VELQ_HEADER_LEN);
                head.resize(VELQ_HEADER_LEN + Reserve(), 0);
                uPosition = head.size();
                Emit(lock, VELQ_OUTPUT_HEAD, head);
            }
            if (m_queue.empty()) {
                if (!m_bToFile && m_uTarget == VELQ_TARGET_MPEG4_RESERVE) EmitIndex(lock);
                return;
            }
            SItem item = std::move(m_queue.front());
            m_queue.pop_front();
            m_uQueued -= item.data.size();
            m_cv.notify_all();
            if (item.bRecord) {
                if (m_bToFile) {
                    m_file.write(reinterpret_cast<const char*>(item.data.data()),
                                 static_cast<std::streamsize>(item.data.size()));
                    m_file.flush();
                }
                continue;
            }
            if (item.bSwitch) {
                m_iSwitchResult = OpenFile(item.strFile) ? VELQ_OK : VELQ_FILE_ERROR;
                m_offsets.clear();
                uPosition = VELQ_HEADER_LEN;
                ++m_uSwitchDone;
                m_cv.notify_all();
                continue;
            }
            if (m_pDemux) {
                Details(item, lock);
                continue;
            }
            const uint32_t uLen = static_cast<uint32_t>(item.data.size());
            std::vector<uint8_t> record(VELQ_RECORD_HEAD + uLen);
            const uint32_t head[2] = {m_uTarget, uLen};
            std::memcpy(record.data(), head, sizeof(head));
            std::memcpy(record.data() + VELQ_RECORD_HEAD, item.data.data(), uLen);
            if (m_bToFile) {
                // Only this thread writes the file (a switch reopens it here
                // too): the feeding side is not held up by the disk.
                lock.unlock();
                m_file.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
                m_file.flush();
                lock.lock();
            }
            m_offsets.push_back(static_cast<uint32_t>(uPosition));
            uPosition += record.size();
            Emit(lock, VELQ_OUTPUT_DATA, record);
        }
    }

    // Splits a block into frames and reports them, without the lock.
    void Details(const SItem& item, std::unique_lock<std::mutex>& lock) {
        std::vector<SDemuxFrame> frames;
        m_pDemux->Feed(item.data.data(), item.data.size(), &frames);
        VelqDetailCB pfn = m_pfnDetail;
        void* pUser = m_pDetailUser;
        lock.unlock();
        for (SDemuxFrame& frame : frames) {
            frame.info.pData = frame.data.empty() ? nullptr : frame.data.data();
            if (pfn) pfn(&frame.info, pUser);
        }
        lock.lock();
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<SItem> m_queue;
    std::thread m_worker;
    std::ofstream m_file;
    uint8_t m_abHeader[VELQ_HEADER_LEN];
    const uint32_t m_uTarget;
    const uint32_t m_uExtra;
    std::vector<uint32_t> m_offsets;  // file offsets of the records
    uint32_t m_uConfig = 0;
    uint32_t m_uIndex = 0;
    bool m_bPackInfo = false;
    bool m_bToFile = false;
    bool m_bHeadDone = false;
    bool m_bStarted = false;
    bool m_bStopping = false;
    uint64_t m_uSwitchAsked = 0;
    uint64_t m_uSwitchDone = 0;
    int32_t m_iSwitchResult = VELQ_OK;
    VelqOutputCB m_pfnOutput = nullptr;
    void* m_pUser = nullptr;
    VelqDetailCB m_pfnDetail = nullptr;
    void* m_pDetailUser = nullptr;
    std::unique_ptr<CDemux> m_pDemux;
    CMux m_mux;
    EFeed m_eFeed = EFeed::None;
    bool m_bKey = false;
    size_t m_uQueued = 0;
    std::map<std::string, uint32_t> m_values;
};

typedef std::shared_ptr<CConverter> ConverterPtr;

std::mutex g_lock;
std::map<void*, ConverterPtr> g_converters;

// Injection for the entries of one target type only ("<Entry>/<type>").
bool TargetFails(const char* pszEntry, uint32_t uTarget, int32_t* pCode) {
    const std::string strName = std::string(pszEntry) + "/" + std::to_string(uTarget);
    return standin::ShouldFail(strName.c_str(), VELQ_INJECTED, pCode);
}

// Finds the converter and applies the injection by target type; the call
// has been logged.
int32_t Find(const char* pszEntry, void* hHandle, ConverterPtr* pConv) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_converters.find(hHandle);
        if (it == g_converters.end()) return VELQ_BAD_HANDLE;
        *pConv = it->second;
    }
    int32_t nCode = VELQ_INJECTED;
    if (TargetFails(pszEntry, (*pConv)->Target(), &nCode)) return nCode;
    return VELQ_OK;
}

// Logs the call, applies injection and finds the converter.
int32_t Enter(const char* pszEntry, void* hHandle, ConverterPtr* pConv) {
    int32_t nCode = VELQ_INJECTED;
    if (standin::CallFails(kLib, pszEntry, VELQ_INJECTED, &nCode, "%p", hHandle)) return nCode;
    return Find(pszEntry, hHandle, pConv);
}

}  // namespace

STANDIN_EXPORT int32_t VELQ_Create(void** phHandle, const VELQ_CREATE_PARAM* pParam) {
    int32_t nCode = VELQ_INJECTED;
    if (standin::CallFails(kLib, "VELQ_Create", VELQ_INJECTED, &nCode, "%u,%u,%u", pParam ? pParam->nHeaderLen : 0,
                           pParam ? pParam->nTargetType : 0, pParam ? pParam->nExtra : 0))
        return nCode;
    if (!phHandle || !pParam || !pParam->pMediaInfo || pParam->nHeaderLen != VELQ_HEADER_LEN) return VELQ_BAD_PARAM;
    if (TargetFails("VELQ_Create", pParam->nTargetType, &nCode)) return nCode;
    ConverterPtr pConv = std::make_shared<CConverter>(*pParam);
    std::lock_guard<std::mutex> guard(g_lock);
    g_converters[pConv.get()] = pConv;
    *phHandle = pConv.get();
    return VELQ_OK;
}
STANDIN_EXPORT int32_t VELQ_Config(void* hHandle, const void* pConfig) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_Config", hHandle, &pConv);
    if (nCode) return nCode;
    return pConfig ? pConv->Config(static_cast<const uint8_t*>(pConfig)) : VELQ_BAD_PARAM;
}
STANDIN_EXPORT int32_t VELQ_Start(void* hHandle, void* /*pReserved*/, const char* pszFile) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_Start", hHandle, &pConv);
    return nCode ? nCode : pConv->Start(pszFile);
}
STANDIN_EXPORT int32_t VELQ_InputData(void* hHandle, int32_t nType, const uint8_t* pData, uint32_t nLen) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_InputData", hHandle, &pConv);
    if (nCode) return nCode;
    return pConv->Input(nType, pData, nLen);
}
STANDIN_EXPORT int32_t VELQ_Release(void* hHandle) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_Release", hHandle, &pConv);
    if (nCode) return nCode;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_converters.erase(hHandle);
    }
    pConv->Stop();
    return VELQ_OK;
}
STANDIN_EXPORT int32_t VELQ_Stop(void* hHandle) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_Stop", hHandle, &pConv);
    return nCode ? nCode : pConv->Stop();
}
STANDIN_EXPORT int32_t VELQ_RegisterOutputDataCallBack(void* hHandle, VelqOutputCB pfn, void* pUser) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_RegisterOutputDataCallBack", hHandle, &pConv);
    return nCode ? nCode : pConv->Register(pfn, pUser);
}
STANDIN_EXPORT int32_t VELQ_AutoSwitch(void* hHandle, uint32_t nMode, uint32_t nValue) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_AutoSwitch", hHandle, &pConv);
    if (nCode) return nCode;
    pConv->SetValue("AutoSwitch", nMode);
    pConv->SetValue("AutoSwitchValue", nValue);
    return VELQ_OK;
}
STANDIN_EXPORT int32_t VELQ_ManualSwitch(void* hHandle, const char* pszFile) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_ManualSwitch", hHandle, &pConv);
    if (nCode) return nCode;
    return pszFile ? pConv->Switch(pszFile) : VELQ_BAD_PARAM;
}
STANDIN_EXPORT int32_t VELQ_ResetPackInfo(void* hHandle, const void* pPackInfo) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_ResetPackInfo", hHandle, &pConv);
    if (nCode) return nCode;
    return pPackInfo ? pConv->PackInfo(static_cast<const uint8_t*>(pPackInfo)) : VELQ_BAD_PARAM;
}
STANDIN_EXPORT int32_t VELQ_RegisterDetailDataCallBack(void* hHandle, VelqDetailCB pfn, void* pUser) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_RegisterDetailDataCallBack", hHandle, &pConv);
    return nCode ? nCode : pConv->RegisterDetail(pfn, pUser);
}
STANDIN_EXPORT int32_t VELQ_EnableCapacity(void* hHandle, const VELQ_CAPACITY* pCapacity) {
    ConverterPtr pConv;
    const int32_t nCode = Enter("VELQ_EnableCapacity", hHandle, &pConv);
    if (nCode) return nCode;
    if (!pCapacity) return VELQ_BAD_PARAM;
    pConv->SetValue("Capacity", pCapacity->nCapacity);
    return VELQ_OK;
}
// The log shows the key type and size, never the key.
STANDIN_EXPORT int32_t VELQ_SetEncryptKey(void* hHandle, uint32_t nType, const uint8_t* pKey, uint32_t nKeyBits) {
    int32_t nCode = VELQ_INJECTED;
    if (standin::CallFails(kLib, "VELQ_SetEncryptKey", VELQ_INJECTED, &nCode, "%p,%u,%u", hHandle, nType, nKeyBits))
        return nCode;
    ConverterPtr pConv;
    nCode = Find("VELQ_SetEncryptKey", hHandle, &pConv);
    if (nCode) return nCode;
    if (!pKey || nKeyBits != VELQ_KEY_BITS) return VELQ_BAD_PARAM;
    pConv->SetValue("KeyType", nType);
    pConv->SetKey();
    return VELQ_OK;
}

#define VELQ_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
VELQ_API_LIST(VELQ_CHECK)
#undef VELQ_CHECK

STANDIN_LIBRARY("Velquist")
