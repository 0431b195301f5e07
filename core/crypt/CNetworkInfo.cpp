/*
 * Collects this computer's IPv4 and IPv6 addresses with their adapters' hardware addresses into
 * two fixed tables and hands out entry 0 of each. Refresh empties the tables, fills them from two
 * runtime adapter lists and turns the first entries into XML text. Binding later copies the first
 * IPv4 entry out as text, so it reflects the last Refresh and not the adapters' present state.
 * Both take the same lock, and the tables live in one process-wide instance.
 */
#include "core/crypt/CNetworkInfo.h"

#include <cstdio>
#include <cstring>

#include "core/xml/XMLNode.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

const char kLoopbackV4[] = "127.0.0.1";
const char kAnyV4[] = "0.0.0.0";
const uint8_t kLoopbackV6[NET_INFO_IPV6_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Copies at most eight bytes. A shorter address leaves the rest of pOut as it was, which is zero
// here because Refresh clears the tables first.
void CopyHwAddr(const MOX_ADAPTER_T* pAdapter, uint8_t* pOut) {
    const size_t nMax = NET_INFO_HW_ADDR_SIZE;
    const size_t uLength = pAdapter->hwAddrLength < nMax ? pAdapter->hwAddrLength : nMax;
    std::memcpy(pOut, pAdapter->hwAddr, uLength);
}

// Adapter list releaser for every way out.
struct SAdapterList {
    MOX_ADAPTER_T* pList = nullptr;
    ~SAdapterList() {
        if (pList) MOX_FreeAdapterList(pList);
    }
};

}  // namespace

CNetworkInfo& CNetworkInfo::GetInstance() {
    static CNetworkInfo s_info;
    return s_info;
}

void CNetworkInfo::FormatMac(const uint8_t* p, char* pszOut) {
    // Six groups of two digits and five colons make 17 characters, so with the NUL the 18-byte
    // buffer is exactly full.
    std::snprintf(pszOut, NET_INFO_MAC_TEXT_SIZE, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", p[0], p[1], p[2], p[3], p[4], p[5]);
}

void CNetworkInfo::FormatIpv6(const uint8_t* p, char* pszOut) {
    // Zero groups are written out in full, so the text is 41 characters for every address: 32
    // digits, seven colons and two brackets.
    std::snprintf(pszOut, NET_INFO_IPV6_TEXT_SIZE,
                  "[%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x]", p[0], p[1], p[2], p[3],
                  p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
}

void CNetworkInfo::Clear() {
    std::memset(m_v4, 0, sizeof(m_v4));
    std::memset(m_v6, 0, sizeof(m_v6));
}

int32_t CNetworkInfo::Refresh(std::string& strXml) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Clearing comes before the lists are read, so a Refresh that fails there leaves empty tables
    // and Binding then gives an empty address, not an old one.
    Clear();
    // IPv4 texts come from the plain list; the IPv6 bytes from the runtime's
    // IPv6 form, which also serves a machine without any IPv4 address (there
    // the plain list carries bytes where texts would be).
    SAdapterList v4List, v6List;
    if (MOX_GetAdapterList(&v4List.pList) != MOX_OK || MOX_GetAdapterListV6(&v6List.pList) != MOX_OK) return -1;

    size_t nV4 = 0;
    for (const MOX_ADAPTER_T* a = v4List.pList; a && nV4 < NET_INFO_ENTRIES; a = a->next) {
        for (const MOX_ADAPTER_ADDR_T* p = a->ipv4List; p && nV4 < NET_INFO_ENTRIES; p = p->next) {
            char szText[NET_INFO_IPV4_TEXT_SIZE] = {};
            // Copies 15 bytes and leaves the sixteenth zero, so the text is terminated whatever
            // the list holds.
            std::memcpy(szText, p->u.v4.ip, sizeof(szText) - 1);
            uint8_t abAddr[4];
            // Entries that do not parse as an IPv4 text are passed over without using up a table
            // slot.
            if (MOX_Ipv4AddrByString(szText, abAddr) != MOX_OK) continue;
            if (std::strcmp(szText, kLoopbackV4) == 0 || std::strcmp(szText, kAnyV4) == 0) continue;
            NET_INFO_V4& e = m_v4[nV4++];
            CopyHwAddr(a, e.abHwAddr);
            e.bValid = true;
            // The first byte goes on top: 1, 2, 3, 4 become 0x01020304.
            e.uAddr =
                (uint32_t(abAddr[0]) << 24) | (uint32_t(abAddr[1]) << 16) | (uint32_t(abAddr[2]) << 8) | abAddr[3];
            std::memcpy(e.szAddr, szText, sizeof(e.szAddr));
        }
    }
    size_t nV6 = 0;
    for (const MOX_ADAPTER_T* a = v6List.pList; a && nV6 < NET_INFO_ENTRIES; a = a->next) {
        // In the list from the IPv6 call the addresses hang on the same ipv4List member, but each
        // holds 16 raw bytes in u.v6.
        for (const MOX_ADAPTER_ADDR_T* p = a->ipv4List; p && nV6 < NET_INFO_ENTRIES; p = p->next) {
            if (std::memcmp(p->u.v6, kLoopbackV6, sizeof(kLoopbackV6)) == 0) continue;
            NET_INFO_V6& e = m_v6[nV6++];
            CopyHwAddr(a, e.abHwAddr);
            e.bValid = true;
            std::memcpy(e.abAddr, p->u.v6, sizeof(e.abAddr));
        }
    }
    // One address of either family is enough; the other family's entry 0 then stays zero and is
    // still written to the document.
    if (nV4 == 0 && nV6 == 0) return -1;
    strXml = BuildDocument();
    return strXml.empty() ? -1 : 0;
}

// Runs with m_lock already held by Refresh. The mutex is not recursive, so this must not lock it
// or call Binding.
std::string CNetworkInfo::BuildDocument() const {
    char szMac[NET_INFO_MAC_TEXT_SIZE];
    char szIpv6[NET_INFO_IPV6_TEXT_SIZE];
    XMLNode doc = XMLNode::createDeclarationNode();
    doc.appendAttribute("version", "1.0");
    doc.appendAttribute("encoding", "utf-8");
    XMLNode info = doc.appendChild("NetInfo");

    XMLNode v4 = info.appendChild("IPv4");
    v4.appendChild("IP").appendText(m_v4[0].szAddr);
    FormatMac(m_v4[0].abHwAddr, szMac);
    v4.appendChild("MAC").appendText(szMac);

    XMLNode v6 = info.appendChild("IPv6");
    FormatIpv6(m_v6[0].abAddr, szIpv6);
    v6.appendChild("IP").appendText(szIpv6);
    FormatMac(m_v6[0].abHwAddr, szMac);
    v6.appendChild("MAC").appendText(szMac);
    return doc.buildXMLString();
}

// Returns a copy, so the caller can use the texts after the lock is released, even while another
// Refresh runs.
NET_INFO_BINDING CNetworkInfo::Binding() const {
    std::lock_guard<std::mutex> guard(m_lock);
    NET_INFO_BINDING binding{};
    std::memcpy(binding.szAddr, m_v4[0].szAddr, sizeof(binding.szAddr));
    FormatMac(m_v4[0].abHwAddr, binding.szMac);
    return binding;
}

}  // namespace gafren
