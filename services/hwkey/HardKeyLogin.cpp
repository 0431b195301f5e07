/*
 * Carries out a login with a hardware key and hands the page an XML answer. Both entry functions
 * put a CKeyLogin on the stack, whose Open goes from the library path to an open session and the
 * exported certificate. The certificate login then calls Sign, which signs a fresh random value
 * joined with the caller's text; the other answers with the certificate alone. The login object
 * ends before the answer is built, so the key is released by then. PutAnswer copies the text only
 * if it fits the buffer whole.
 */
#include "services/hwkey/HardKeyLogin.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/codec/Base64.h"
#include "core/libs/LibraryPathTable.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/xml/XMLNode.h"
#include "gafren.h"
#include "runtime/mox_dsoname.h"
#include "services/hwkey/CTUVRELUnitMgr.h"

namespace gafren {

namespace {

// The SM2 signature standard's default user identifier.
const char kDefaultUserId[] = "1234567812345678";
// DEFAULT_USER_ID_LENGTH counts the characters of kDefaultUserId without its terminator.
// SIGN_MESSAGE_MAX is in bytes.
enum : uint32_t {
    DEFAULT_USER_ID_LENGTH = 16,
    SIGN_MESSAGE_MAX = 1023,
};
const char kPathSeparator = '/';
// Each key's library and plug-in, in the key's own folder beside the table's
// row, by the platform's file names.
const char kRedLibrary[] = "/tuvrelRed/" MOX_DSO_FILE("tuvrel");
const char kRedPlugin[] = "/tuvrelRed/" MOX_DSO_FILE("tuvrel_skf_red");
const char kBlueLibrary[] = "/tuvrelBlue/" MOX_DSO_FILE("tuvrel");
const char kBluePlugin[] = "/tuvrelBlue/" MOX_DSO_FILE("tuvrel-skf");

using Text = std::unique_ptr<char, decltype(&std::free)>;
// The encoder takes the length first, the reverse of this helper's order. Its buffer is released
// with free, and callers test the result for null before they use it.
Text Base64Of(const uint8_t* pData, uint32_t nLength) { return Text(Base64Encode(nLength, pData), &std::free); }

// To be used only after KeyFiles has returned true.
struct KEY_FILES {
    std::string strLibrary;
    std::string strPlugin;
};

// The key type's library and plug-in beside the path table's key row.
bool KeyFiles(int32_t iKeyType, KEY_FILES* pFiles) {
    const std::string strRow = GetLibraryPathLogged(LIB_ROW_TUVREL);
    // Only the folder of the row counts. A row "/opt/app/lib/key.so" gives "/opt/app/lib", to
    // which the key's own folder and file name are added. A row without a slash has no folder and
    // ends the login.
    const size_t nSlash = strRow.rfind(kPathSeparator);
    if (nSlash == std::string::npos) {
        WriteDebugLog("GetTUVRELLibPath error path:%s.", strRow.c_str());
        return false;
    }
    const std::string strFolder = strRow.substr(0, nSlash);
    // Any type but red means blue, as in GetTUVRELMgr. The two must agree, or one key's unit would
    // load the other key's library.
    if (iKeyType == TUVREL_KEY_RED) {
        pFiles->strLibrary = strFolder + kRedLibrary;
        pFiles->strPlugin = strFolder + kRedPlugin;
    } else {
        pFiles->strLibrary = strFolder + kBlueLibrary;
        pFiles->strPlugin = strFolder + kBluePlugin;
    }
    // Equal is already too long: a path of LIB_PATH_SIZE characters would leave no room for the
    // terminator.
    if (pFiles->strLibrary.size() >= LIB_PATH_SIZE || pFiles->strPlugin.size() >= LIB_PATH_SIZE) {
        WriteDebugLog("GetTUVRELLibPath error path:%s.", strRow.c_str());
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);  // never cut
        return false;
    }
    WriteDebugLog("TUVRELLibPath:%s.", pFiles->strLibrary.c_str());
    return true;
}

// One login's handle and session: destroyed and the library finalised on
// every way out once the handle exists.
class CKeyLogin {
public:
    // Only picks the unit. Nothing is acquired before Open, so an unused object has nothing to
    // release.
    explicit CKeyLogin(int32_t iKeyType) : m_pMgr(GetTUVRELMgr(iKeyType)), m_iKeyType(iKeyType) {}
    // Releases in the reverse order of Open, since the session hangs on the handle and the handle
    // on the initialised library. The library itself stays loaded.
    ~CKeyLogin() {
        if (m_bSession) m_pMgr->CloseSession(m_hHandle);
        if (m_hHandle) {
            m_pMgr->DestroyHandle(m_hHandle);
            m_pMgr->Finalize();
        }
    }
    // A copy would close the same session and destroy the same handle a second time.
    CKeyLogin(const CKeyLogin&) = delete;
    CKeyLogin& operator=(const CKeyLogin&) = delete;

    // Steps up to the open session; pszWho names the caller in the lines.
    bool Open(const char* pszPin, const char* pszWho) {
        KEY_FILES files;
        if (!KeyFiles(m_iKeyType, &files)) return false;
        if (!m_pMgr->LoadTUVRELLib(files.strLibrary.c_str())) {
            WriteDebugLog("get_dn_info_from_ukey,LoadTUVRELLib failed.");
            return false;
        }
        // The result is only logged. Whether the login goes on is decided by CreateHandle.
        m_pMgr->Initialize();
        if (m_pMgr->CreateHandle(&m_hHandle, files.strPlugin.c_str()) != TUVREL_OK || !m_hHandle) {
            // A failed call may have left something in the handle. Null keeps the destructor from
            // destroying it.
            m_hHandle = nullptr;
            WriteDebugLog("CreateHandle failed");
            return false;
        }
        char szModules[TUVREL_MODULE_LIST_SIZE] = {};
        uint32_t nModules = sizeof(szModules) - 1;  // the list always ends inside the buffer
        if (m_pMgr->EnumCryptoModules(m_hHandle, szModules, &nModules) != TUVREL_OK) return false;
        // The call can succeed and still list nothing. That means no key is plugged in, and it
        // gets an error of its own.
        if (szModules[0] == '\0') {
            SetSDKLastError(GF_ERROR_HARDKEY_NODEVICE);
            WriteDebugLog("pTUVREL_EnumeCryptoMoudles no device");
            return false;
        }
        // Null stands for an empty PIN, and strlen below needs a real string.
        if (!pszPin) pszPin = "";
        if (m_pMgr->OpenSession(m_hHandle, szModules, pszPin, static_cast<uint32_t>(std::strlen(pszPin))) !=
            TUVREL_OK) {
            WriteDebugLog("OpenSession failed");
            return false;
        }
        // Set only now, so that the destructor does not close a session that failed to open.
        m_bSession = true;
        uint8_t cert[TUVREL_CERT_SIZE] = {};
        // Goes in as the size of the buffer and comes back as the length of the certificate.
        uint32_t nCert = sizeof(cert);
        const int32_t iExport = m_pMgr->ExportCertificate(m_hHandle, cert, &nCert);
        // The reported length is bounded by the buffer the key wrote into.
        if (iExport != TUVREL_OK || nCert == 0 || nCert > sizeof(cert)) {
            WriteDebugLog("%s,export certificate failed,pCert=", pszWho);
            return false;
        }
        Text pCertText = Base64Of(cert, nCert);
        if (!pCertText) return false;
        m_strCert = pCertText.get();
        WriteDebugLog("GetTUVRELMgr()->ExportCertificate:pCert=%s,iCertLen=%d\n", m_strCert.c_str(),
                      static_cast<int32_t>(nCert));
        return true;
    }

    // RA, its Base64 text and the 128 signature bytes of RA||RB.
    bool Sign(const char* pszRB, std::string* pstrRA, std::string* pstrToken) {
        uint8_t ra[TUVREL_RANDOM_SIZE] = {};
        // Needs the handle and session of a successful Open. The value is new for each login, so
        // two logins with the same pszRB sign different messages.
        if (m_pMgr->GenRandom(m_hHandle, sizeof(ra), ra) != TUVREL_OK) return false;
        Text pRA = Base64Of(ra, sizeof(ra));
        if (!pRA) return false;
        *pstrRA = pRA.get();
        // The signed text uses the Base64 form of the random bytes, not the bytes themselves:
        // "QUJD" and "42" give "QUJD||42". A verifier has to join the same texts.
        std::string strMsg = *pstrRA + "||" + pszRB;
        // Cuts from the end, where pszRB stands: a message of 1100 bytes loses its last 77.
        if (strMsg.size() > SIGN_MESSAGE_MAX) strMsg.resize(SIGN_MESSAGE_MAX);
        WriteDebugLog("pMsg=%s\n", strMsg.c_str());

        uint8_t publicKey[TUVREL_PUBLIC_KEY_SIZE] = {};
        uint8_t hash[TUVREL_HASH_SIZE] = {};
        uint32_t nHash = sizeof(hash);
        m_pMgr->ExportPublicKey(m_hHandle, publicKey);
        // An SM2 digest covers the signer's user identifier and public key ahead of the message,
        // so both go in before the first data. A verifier must use the same identifier.
        m_pMgr->HashInit(m_hHandle, publicKey, kDefaultUserId, DEFAULT_USER_ID_LENGTH);
        m_pMgr->HashUpdate(m_hHandle, reinterpret_cast<const uint8_t*>(strMsg.data()),
                           static_cast<uint32_t>(strMsg.size()));
        // nHash is the read length for the two calls below, so it must lie between 1 and the size
        // of the buffer.
        if (m_pMgr->HashFinal(m_hHandle, hash, &nHash) != TUVREL_OK || nHash == 0 || nHash > sizeof(hash)) return false;
        Text pHashText = Base64Of(hash, nHash);
        // Needed for the log only, so a failed encoding prints as empty text and does not stop the
        // login.
        WriteDebugLog("pMsgResult=%s\n", pHashText ? pHashText.get() : "");

        uint8_t signature[TUVREL_SIGNATURE_SIZE] = {};
        if (m_pMgr->InternalSign(m_hHandle, hash, nHash, signature) != TUVREL_OK) return false;
        // The key fills a larger structure. Only the part from TUVREL_SIGNATURE_OFFSET on becomes
        // the token.
        Text pToken = Base64Of(signature + TUVREL_SIGNATURE_OFFSET, TUVREL_SIGNATURE_BYTES);
        if (!pToken) return false;
        *pstrToken = pToken.get();
        return true;
    }

    const std::string& Cert() const { return m_strCert; }

private:
    // Points to one of the process-wide units and is not owned here.
    CTUVRELUnitMgr* const m_pMgr;
    const int32_t m_iKeyType;
    // Null until CreateHandle succeeds. The destructor takes it as the sign that there is
    // something to finalise.
    void* m_hHandle = nullptr;
    bool m_bSession = false;
    // Base64 text, filled as the last step of Open.
    std::string m_strCert;
};

// The serialised answer, terminated, into the page's buffer.
int32_t PutAnswer(const XMLNode& doc, char* pOut, uint32_t nOutSize) {
    const std::string strXml = doc.buildXMLString();
    if (strXml.empty()) return -1;
    // The terminator counts too: 500 characters fit a buffer of 501 bytes but not one of 500. When
    // the text does not fit, the buffer is left untouched.
    if (strXml.size() + 1 > nOutSize) {
        WriteDebugLog("LoginAuthInfo needs %zu bytes, the buffer holds %u", strXml.size() + 1, nOutSize);
        SetSDKLastError(GF_ERROR_BUFFER_SMALL_ERROR);
        return -1;
    }
    std::memcpy(pOut, strXml.c_str(), strXml.size() + 1);
    return 0;
}

// Holds only the XML declaration. Each caller adds its own LoginAuthInfo element.
XMLNode AnswerDocument() {
    XMLNode doc = XMLNode::createDeclarationNode();
    doc.appendAttribute("version", "1.0");
    doc.appendAttribute("encoding", "utf-8");
    return doc;
}

}  // namespace

// Returns 0 with the answer in pOut, or -1. A null PIN is accepted and treated as empty, but pOut
// and pszRB are required.
int32_t get_cert_info_from_ukey(char* pOut, uint32_t nOutSize, const char* pszPin, const char* pszRB,
                                int32_t iKeyType) {
    WriteDebugLog("get_cert_info_from_ukey pRB=%s,keyType=%d", pszRB ? pszRB : "", iKeyType);
    if (!pOut || !pszRB) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::string strRA, strToken, strCert;
    {
        // The inner block bounds the key's use: at its end the session is closed and the handle
        // destroyed, which is why the certificate is copied out first.
        CKeyLogin login(iKeyType);
        // Sign runs only when Open has succeeded, as || stops at the first true operand.
        if (!login.Open(pszPin, "get_cert_info_from_ukey") || !login.Sign(pszRB, &strRA, &strToken)) return -1;
        strCert = login.Cert();
    }
    XMLNode doc = AnswerDocument();
    XMLNode info = doc.appendChild("LoginAuthInfo");
    info.appendChild("RA").appendText(strRA.c_str());
    // Goes back exactly as received, so the receiver can rebuild the signed text from RA and RB.
    info.appendChild("RB").appendText(pszRB);
    info.appendChild("Cert").appendText(strCert.c_str());
    info.appendChild("Token").appendText(strToken.c_str());
    return PutAnswer(doc, pOut, nOutSize);
}

// Does not parse the certificate: the answer carries it whole as Base64 text, and reading names
// out of it is left to the receiver. No signature is made, so there is no RA, RB or Token.
int32_t get_dn_info_from_ukey(char* pOut, uint32_t nOutSize, const char* pszPin, int32_t iKeyType) {
    if (!pOut) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::string strCert;
    {
        CKeyLogin login(iKeyType);
        if (!login.Open(pszPin, "get_dn_info_from_ukey")) return -1;
        strCert = login.Cert();
    }
    XMLNode doc = AnswerDocument();
    doc.appendChild("LoginAuthInfo").appendChild("Cert").appendText(strCert.c_str());
    // This text serves the log line only. PutAnswer serialises the document again for the caller's
    // buffer.
    const std::string strXml = doc.buildXMLString();
    WriteDebugLog("pXMLString=%s\n", strXml.c_str());
    return PutAnswer(doc, pOut, nOutSize);
}

}  // namespace gafren
