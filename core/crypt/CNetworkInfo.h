// This computer's first IPv4 and IPv6 addresses with their adapters'
// hardware addresses, kept between calls: the page reads them as a small XML
// document, and the tokens are bound to the IPv4 entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace gafren {

enum : size_t {
    NET_INFO_ENTRIES = 16,
    NET_INFO_HW_ADDR_SIZE = 8,
    NET_INFO_IPV4_TEXT_SIZE = 16,
    NET_INFO_IPV6_SIZE = 16,
    NET_INFO_MAC_TEXT_SIZE = 18,   // six "%.2x" groups with ':' and the NUL
    NET_INFO_IPV6_TEXT_SIZE = 42,  // "[" eight groups of four "]" and the NUL
};

struct NET_INFO_V4 {
    uint8_t abHwAddr[NET_INFO_HW_ADDR_SIZE];
    bool bValid;
    uint32_t uAddr;  // host order
    char szAddr[NET_INFO_IPV4_TEXT_SIZE];
};

struct NET_INFO_V6 {
    uint8_t abHwAddr[NET_INFO_HW_ADDR_SIZE];
    bool bValid;
    uint8_t abAddr[NET_INFO_IPV6_SIZE];
};

// The IPv4 address text and hardware address text of entry 0, as the tokens use them.
struct NET_INFO_BINDING {
    char szAddr[NET_INFO_IPV4_TEXT_SIZE];
    char szMac[NET_INFO_MAC_TEXT_SIZE];
};

class CNetworkInfo {
public:
    static CNetworkInfo& GetInstance();

    // Clears both tables and fills them from the adapter list (loopback and
    // unspecified addresses skipped), then writes the NetInfo document into
    // strXml. -1 when the list cannot be read or holds no address at all.
    int32_t Refresh(std::string& strXml);
    // Entry 0 of the IPv4 table (empty text and zero bytes before any Refresh).
    NET_INFO_BINDING Binding() const;

    // "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x" of the first six bytes.
    static void FormatMac(const uint8_t* pHwAddr, char* pszOut);
    // "[xxxx:...:xxxx]", eight groups of four lower-case digits.
    static void FormatIpv6(const uint8_t* pAddr, char* pszOut);

private:
    CNetworkInfo() = default;
    void Clear();
    std::string BuildDocument() const;

    // The host calls from one thread; the lock only keeps a stray second
    // caller from reading a half-filled table.
    mutable std::mutex m_lock;
    NET_INFO_V4 m_v4[NET_INFO_ENTRIES] = {};
    NET_INFO_V6 m_v6[NET_INFO_ENTRIES] = {};
};

}  // namespace gafren
