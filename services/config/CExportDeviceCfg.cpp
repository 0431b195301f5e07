/*
 * Fetches one file from a device over HTTP and stores it on disk. Both public exports meet in Run,
 * which takes the key and IV out of the URL, sends the request, checks the status, and then opens
 * the output file. The body is gathered in m_recvBuffer up to its announced length, passed through
 * DecryptPayload when decryption applies, and written out afterwards, so the whole payload is in
 * memory before the first byte reaches the file. The file handle, the client and the buffer are
 * members shared by these steps, so one object serves one call at a time.
 */
#include "services/config/CExportDeviceCfg.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/codec/Base64.h"
#include "core/device/ResponseStatus.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/tls/SslAes.h"
#include "core/util/FileCheck.h"
#include "core/util/SecurityParams.h"

namespace gafren {

using gafren::CHttpClient;
using gafren::HTTP_METHOD_GET;
using gafren::HTTP_METHOD_POST;

namespace {

// Key material does not outlive the call.
void Wipe(void* p, size_t n) {
    // The volatile pointer keeps the compiler from dropping these stores as dead writes to memory
    // that is about to go out of use.
    volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
    while (n--)
        *q++ = 0;
}

// Lowers the text but not szPart, so szPart must be given in lower case. "Application/XML;
// charset=utf-8" then matches "application/xml". A header that is absent (null) matches nothing.
bool ContainsNoCase(const char* szText, const char* szPart) {
    if (!szText) return false;
    std::string strText(szText);
    for (char& c : strText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strText.find(szPart) != std::string::npos;
}

// A non-negative decimal header value; -1 when absent or not a number.
int64_t DecimalHeader(const char* szValue) {
    if (!szValue) return -1;
    while (*szValue == ' ' || *szValue == '\t')
        ++szValue;
    if (!std::isdigit(static_cast<unsigned char>(*szValue))) return -1;
    // The value saturates at INT32_MAX: n is at most that before each multiplication, so the
    // 64-bit product cannot overflow. A saturated length is above CONFIG_EXPORT_MAX_BYTES and is
    // therefore refused by Run. "12 " gives 12, while "12a" gives -1.
    int64_t n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*szValue)); ++szValue) {
        n = n * 10 + (*szValue - '0');
        if (n > INT32_MAX) return INT32_MAX;
    }
    while (*szValue == ' ' || *szValue == '\t')
        ++szValue;
    return *szValue ? -1 : n;
}

// Succeeds without any write when nLen is 0. A write that reports success but moves no bytes
// counts as a failure, otherwise the loop would not end.
bool WriteAll(MOX_HANDLE hFile, const uint8_t* pData, size_t nLen) {
    size_t nDone = 0;
    while (nDone < nLen) {
        uint32_t uWritten = 0;
        // Chunks of at most 1 MiB keep the size_t remainder within the 32-bit count that the write
        // call takes.
        const size_t nChunk = nLen - nDone > (1u << 20) ? (1u << 20) : nLen - nDone;
        if (MOX_WriteFile(hFile, pData + nDone, static_cast<uint32_t>(nChunk), &uWritten) != 0 || uWritten == 0)
            return false;
        nDone += uWritten;
    }
    return true;
}

}  // namespace

// Run puts m_hFile back to MOX_INVALID_FILE on each path after opening it, so the handle is not
// closed a second time here.
CExportDeviceCfg::~CExportDeviceCfg() {
    if (m_hFile != MOX_INVALID_FILE) MOX_CloseFile(m_hFile);
    m_client.Close();
}

bool CExportDeviceCfg::DecryptPayload(const uint8_t* pData, size_t nLen, const uint8_t (&abKey)[16],
                                      const uint8_t (&abIv)[16], std::vector<uint8_t>* pOut) {
    pOut->clear();
    // a remainder that is not a whole block is not read
    const size_t nBlocks = nLen / AES_BLOCK_BYTES * AES_BLOCK_BYTES;
    // The extra zero byte gives plain real storage even when there is no whole block. An input of
    // 40 bytes gives nBlocks = 32 and a buffer of 33.
    std::vector<uint8_t> plain(nBlocks + 1, 0);
    // AES works on a copy of the IV, so the caller's abIv stays as it was whatever the call does
    // with its chaining block.
    uint8_t abChain[AES_BLOCK_BYTES];
    std::memcpy(abChain, abIv, sizeof(abChain));
    // With less than one block there is nothing to decrypt: the text stays empty, and the result
    // is true with an empty *pOut.
    if (nBlocks > 0 && Aes128CbcDecrypt(abKey, abChain, pData, plain.data(), nBlocks) != 0) {
        Wipe(abChain, sizeof(abChain));
        return false;
    }
    Wipe(abChain, sizeof(abChain));
    size_t nText = strnlen(reinterpret_cast<const char*>(plain.data()), nBlocks);
    // block padding: n bytes of value n (a whole block of 0x10 after a text
    // that filled its last block)
    if (nText > 0) {
        const uint8_t bPad = plain[nText - 1];
        // The last byte is taken as padding only if that many final bytes all have its value. A
        // 20-character text fills 32 bytes with twelve of 0x0C, and nText drops from 32 to 20. A
        // text ending in CR LF also ends in a small value, 10, but its last ten bytes are not all
        // 10, so it is kept whole.
        if (bPad >= 1 && bPad <= AES_BLOCK_BYTES && bPad <= nText) {
            bool bAll = true;
            for (size_t i = nText - bPad; i < nText; ++i)
                bAll = bAll && plain[i] == bPad;
            if (bAll) nText -= bPad;
        }
    }
    if (nText > 0) {
        // Sized for the largest possible result first, then cut to the count really decoded. A
        // count of zero or below leaves *pOut empty, and the function still returns true.
        pOut->resize(Base64DecodedMaxSize(nText) + 1);
        const int iBytes = Base64DecodeCrlf(reinterpret_cast<const char*>(plain.data()), pOut->data(),
                                            static_cast<int>(nText), pOut->size());
        pOut->resize(iBytes > 0 ? static_cast<size_t>(iBytes) : 0);
    }
    Wipe(plain.data(), plain.size());
    return true;
}

int32_t CExportDeviceCfg::ExportCfgFile(const char* szUrl, const char* szCredential, const char* szFilePath) {
    return Run(HTTP_METHOD_GET, szUrl, szCredential, szFilePath, nullptr, true, false);
}

int32_t CExportDeviceCfg::ExportFile(const char* szUrl, const char* szCredential, const char* szFilePath,
                                     const char* szBody, int32_t iType, int32_t iDecrypt) {
    // The type is checked for its range of -1 to 8 here and is not passed on; the URL and the body
    // alone describe the request.
    if (!szUrl || !szFilePath || iType < EXPORT_FILE_TYPE_MIN || iType > EXPORT_FILE_TYPE_MAX) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    return Run(HTTP_METHOD_POST, szUrl, szCredential, szFilePath, szBody, iDecrypt == EXPORT_FILE_DECRYPT, true);
}

// bDecryptAllowed has an effect on a POST only. bNameInLog decides whether a failed open writes
// the file path to the debug log.
int32_t CExportDeviceCfg::Run(int32_t iMethod, const char* szUrl, const char* szCredential, const char* szFilePath,
                              const char* szBody, bool bDecryptAllowed, bool bNameInLog) {
    if (!szUrl || !szFilePath) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iSecurity = 0;
    uint8_t abKey[SECURITY_KEY_BYTES] = {};
    uint8_t abIv[SECURITY_IV_BYTES] = {};
    std::string strUrl;
    // A URL that cannot be split is used unchanged, and iSecurity is reset so that no decryption
    // follows.
    if (!SplitSecurityParams(szUrl, iSecurity, abKey, abIv, strUrl)) {
        iSecurity = 0;
        strUrl = szUrl;
    }
    // Wipes the key and IV on every return below, so a new early return needs no cleanup of its
    // own for them.
    struct KeyGuard {
        uint8_t* pKey;
        uint8_t* pIv;
        ~KeyGuard() {
            Wipe(pKey, SECURITY_KEY_BYTES);
            Wipe(pIv, SECURITY_IV_BYTES);
        }
    } keyGuard{abKey, abIv};
    bool bDecrypt = iSecurity == SECURITY_MODE_AES;
    // For a POST the mode in the URL is not enough: the caller must also ask for decryption, and
    // the key must not begin with a zero byte. Otherwise the payload is saved as received. A GET
    // goes by the mode alone.
    if (iMethod == HTTP_METHOD_POST) bDecrypt = bDecrypt && bDecryptAllowed && abKey[0] != 0;

    if (m_client.Open(iMethod, strUrl.c_str(), szCredential, CONFIG_CONNECT_TIMEOUT_MS) != 0) return -1;
    m_client.AddHeader("Connection", "keep-alive");
    const int32_t iSend = szBody
                              ? m_client.SendRequest("application/xml", szBody,
                                                     static_cast<uint32_t>(std::strlen(szBody)), CONFIG_IO_TIMEOUT_MS)
                              : m_client.SendRequest(nullptr, nullptr, 0, CONFIG_IO_TIMEOUT_MS);
    if (iSend != 0) {
        m_client.Close();
        return -1;
    }
    if (m_client.RecvHead_Ex(CONFIG_IO_TIMEOUT_MS, nullptr, CONFIG_HEAD_POLL_MS) != 0) {
        m_client.Close();
        return -1;
    }
    // The error body is read before Close because it comes over the same connection. The output
    // file is not open yet, so a refused request leaves an existing local file untouched.
    if (m_client.GetResponse().iStatusCode >= 300) {
        SetSDKLastError(static_cast<uint32_t>(gafren::ReadHttpErrorBody(m_client)));
        m_client.Close();
        return -1;
    }

    std::string strFile = szFilePath;
    const char* szType = m_client.GetResponseHeader("Content-Type");
    // The saved name can differ from szFilePath: "cfg" becomes "cfg.xml" for an XML answer. Later
    // steps must use strFile, or they would delete or check the wrong file.
    if (ContainsNoCase(szType, "application/xml") || ContainsNoCase(szType, "text/xml")) strFile += ".xml";
    m_hFile = MOX_OpenFile(strFile.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
    if (m_hFile == MOX_INVALID_FILE) {
        if (bNameInLog)
            WriteDebugLog("Open file failed! SysErr:%d, file:%s\n", MOX_GetLastError(), strFile.c_str());
        else
            WriteDebugLog("Open file failed! SysErr:%d\n", MOX_GetLastError());
        m_client.Close();
        return -1;
    }

    // From here on the file exists: every failure closes it and removes it,
    // so that no partial or empty file stands for an export that failed.
    auto fail = [&](uint32_t uError) {
        MOX_CloseFile(m_hFile);
        m_hFile = MOX_INVALID_FILE;
        MOX_DeleteFile(strFile.c_str());
        m_client.Close();
        m_recvBuffer.clear();
        // GF_ERROR_NONE leaves the stored last error as it is, so a number set by a lower layer is
        // not overwritten.
        if (uError != GF_ERROR_NONE) SetSDKLastError(uError);
        return -1;
    };
    const int64_t iLength = DecimalHeader(m_client.GetResponseHeader("Content-Length"));
    WriteDebugLog("ExportDeviceCfg---Content length:%d\n", static_cast<int>(iLength));
    // The receive loop needs an exact count, so an answer with a missing, malformed or zero
    // Content-Length is not saved.
    if (iLength <= 0) return fail(GF_ERROR_NONE);
    if (iLength > static_cast<int64_t>(CONFIG_EXPORT_MAX_BYTES)) return fail(GF_ERROR_BUFFER_SMALL_ERROR);
    const uint32_t uLength = static_cast<uint32_t>(iLength);
    m_recvBuffer.assign(uLength, 0);
    uint32_t uGot = 0;
    // One receive may bring less than was asked for. Asking for uLength - uGot each time keeps the
    // writes inside the buffer.
    while (uGot < uLength) {
        const int32_t iRead = m_client.RecvContent(m_recvBuffer.data() + uGot, uLength - uGot, CONFIG_IO_TIMEOUT_MS);
        if (iRead <= 0)  // error, time-out, or the device closed before the end
            return fail(GF_ERROR_NETWORK_RECV_ERROR);
        uGot += static_cast<uint32_t>(iRead);
    }

    std::vector<uint8_t> decoded;
    // pOut points into m_recvBuffer or decoded without owning anything; neither vector may change
    // before WriteAll returns.
    const uint8_t* pOut = m_recvBuffer.data();
    size_t nOut = uLength;
    if (bDecrypt) {
        if (!DecryptPayload(m_recvBuffer.data(), uLength, abKey, abIv, &decoded))
            return fail(GF_ERROR_NONE);  // the AES layer stored its number
        pOut = decoded.data();
        nOut = decoded.size();
    }
    if (!WriteAll(m_hFile, pOut, nOut)) return fail(GF_ERROR_FILE_WRITE_ERROR);
    Wipe(decoded.data(), decoded.size());
    MOX_CloseFile(m_hFile);
    m_hFile = MOX_INVALID_FILE;
    m_client.Close();
    m_recvBuffer.clear();
    // The check goes by path, so it comes after the handle is closed. A true result means that the
    // file did not pass.
    if (CheckDownloadedFile(strFile.c_str(), false)) {
        SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
        return -1;
    }
    return 0;
}

}  // namespace gafren
