// The machine's network adapters from the interface enumeration, one item
// per non-loopback interface, in the order the platform lists them. DHCP
// state comes from the lease files of the DHCP clients that keep them.
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/mox.h"
#include "runtime/mox_testhook.h"
#include "runtime/src/mox_adaptercommon.h"

namespace {

constexpr size_t kMaxLeaseFile = 64 * 1024;  // a lease file is a few hundred bytes

// Where the DHCP clients keep their leases: systemd-networkd (one file per
// interface index, KEY=value lines), and dhclient-style folders (dhclient,
// NetworkManager: "lease { ... }" blocks, or KEY=value files named after the
// interface).
const char kNetworkdLeases[] = "/run/systemd/netif/leases";
const char* const kClientLeaseFolders[] = {"/var/lib/dhcp", "/var/lib/dhclient", "/var/lib/NetworkManager"};

// Guards the three override values below. Lookups copy the folder names under it and read the
// files after releasing it.
std::mutex g_leaseLock;
std::string g_strNetworkdOverride;
std::string g_strClientOverride;
bool g_bLeaseOverride = false;

struct SLease {
    std::string m_strAddress;
    std::string m_strServer;
};

// Replaces the contents of out. On false it may hold part of a file and must not be used.
bool read_small_file(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char buf[4096];
    out->clear();
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        out->append(buf, n);
        // Tested after each block of up to 4096 bytes, so a file of 65536 bytes is accepted and
        // one of 65537 is refused.
        if (out->size() > kMaxLeaseFile) {
            std::fclose(f);
            return false;
        }
    }
    std::fclose(f);
    return true;
}

bool is_dotted(const std::string& text) {
    uint8_t b[4];
    return MOX_Ipv4AddrByString(text.c_str(), b) == MOX_OK;
}

// KEY=value lines (systemd-networkd and NetworkManager's internal client).
bool parse_keyvalue_lease(const std::string& text, SLease* out) {
    size_t pos = 0;
    SLease lease;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        // The whole key is compared, so SERVER_ADDRESS does not pass for ADDRESS. When a key is
        // repeated, the last value stays.
        if (key == "ADDRESS") lease.m_strAddress = value;
        if (key == "SERVER_ADDRESS") lease.m_strServer = value;
    }
    // A lease without a usable address is no lease, but a bad or missing server only leaves the
    // server empty. out is written only on success.
    if (!is_dotted(lease.m_strAddress)) return false;
    if (!is_dotted(lease.m_strServer)) lease.m_strServer.clear();
    *out = lease;
    return true;
}

// The value after `word` up to ';' inside one lease block, trimmed.
std::string block_value(const std::string& block, const char* word) {
    const size_t at = block.find(word);
    if (at == std::string::npos) return std::string();
    size_t begin = at + std::strlen(word);
    const size_t end = block.find(';', begin);
    if (end == std::string::npos) return std::string();
    // Strips the quotes as well as the blanks: with the word "interface " the text interface
    // "eth0"; gives eth0. A missing word or semicolon gives an empty string.
    while (begin < end && (block[begin] == ' ' || block[begin] == '\t' || block[begin] == '"'))
        ++begin;
    size_t stop = end;
    while (stop > begin && (block[stop - 1] == ' ' || block[stop - 1] == '"'))
        --stop;
    return block.substr(begin, stop - begin);
}

// dhclient's "lease { ... }" blocks: the last one for the interface is the
// current one.
bool parse_dhclient_leases(const std::string& text, const char* iface, SLease* out) {
    bool found = false;
    size_t pos = 0;
    while ((pos = text.find("lease {", pos)) != std::string::npos) {
        const size_t end = text.find('}', pos);
        // A block without its closing brace is incomplete and ends the scan; what was found before
        // it still counts.
        if (end == std::string::npos) break;
        const std::string block = text.substr(pos, end - pos);
        pos = end;
        if (block_value(block, "interface ") != iface) continue;
        SLease lease;
        lease.m_strAddress = block_value(block, "fixed-address ");
        lease.m_strServer = block_value(block, "option dhcp-server-identifier ");
        // A block without a valid address is skipped and does not replace an earlier good one.
        if (!is_dotted(lease.m_strAddress)) continue;
        if (!is_dotted(lease.m_strServer)) lease.m_strServer.clear();
        *out = lease;
        found = true;
    }
    return found;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Overrides replace the built-in folders as a whole. An empty networkd name makes find_lease skip
// that source, and an empty client name adds no folder.
void lease_folders(std::string* networkd, std::vector<std::string>* client) {
    std::lock_guard<std::mutex> lock(g_leaseLock);
    if (g_bLeaseOverride) {
        *networkd = g_strNetworkdOverride;
        if (!g_strClientOverride.empty()) client->push_back(g_strClientOverride);
        return;
    }
    *networkd = kNetworkdLeases;
    for (const char* f : kClientLeaseFolders)
        client->push_back(f);
}

// The lease of an interface, from whichever client holds one.
bool find_lease(const MOX_ADAPTER_T* a, SLease* out) {
    std::string networkd;
    std::vector<std::string> client;
    lease_folders(&networkd, &client);
    std::string text;
    // The file is named after the interface index alone, such as "2" for index 2. This source is
    // tried first and, when it parses, no client folder is opened.
    if (!networkd.empty() && read_small_file(networkd + "/" + std::to_string(a->index), &text) &&
        parse_keyvalue_lease(text, out))
        return true;
    for (const std::string& folder : client) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;
        bool found = false;
        while (struct dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (!ends_with(name, ".leases") && !ends_with(name, ".lease")) continue;
            if (!read_small_file(folder + "/" + name, &text)) continue;
            SLease lease;
            // Lease blocks name their interface inside the text. KEY=value files do not, so there
            // the file name has to end in the interface, as in "-eth0.lease" for eth0. The scan
            // goes on after a match, so with several the last one in readdir's order stays.
            if (parse_dhclient_leases(text, a->name, &lease) ||
                ((ends_with(name, std::string("-") + a->name + ".lease")) && parse_keyvalue_lease(text, &lease))) {
                *out = lease;
                found = true;
            }
        }
        ::closedir(dir);
        if (found) return true;
    }
    return false;
}

// The enumeration gives one entry per address, so an interface turns up several times; the name
// joins its entries into one item. New items go to the tail, which keeps the platform's order.
// Null always comes with outOfMemory set.
MOX_ADAPTER_T* find_or_add(MOX_ADAPTER_T** head, const char* name, bool* outOfMemory) {
    MOX_ADAPTER_T** tail = head;
    for (MOX_ADAPTER_T* a = *head; a != nullptr; a = a->next) {
        if (std::strcmp(a->name, name) == 0) return a;
        tail = &a->next;
    }
    MOX_ADAPTER_T* a = static_cast<MOX_ADAPTER_T*>(std::calloc(1, sizeof(MOX_ADAPTER_T)));
    if (a == nullptr) {
        *outOfMemory = true;
        return nullptr;
    }
    std::snprintf(a->name, sizeof(a->name), "%s", name);
    std::snprintf(a->description, sizeof(a->description), "%s", name);
    a->index = if_nametoindex(name);
    *tail = a;
    return a;
}

// IPv4 gateways by interface from the kernel's routing table.
void add_gateways(MOX_ADAPTER_T* list) {
    FILE* f = std::fopen("/proc/net/route", "re");
    if (f == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof(line), f) == nullptr) {  // header line
        std::fclose(f);
        return;
    }
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        char iface[IF_NAMESIZE + 1];
        unsigned dest = 0;
        unsigned gateway = 0;
        // A gateway of 0 marks a directly connected network. The destination is read but not
        // tested, so a gateway of any route counts, not just that of the default route. The width
        // 16 leaves room for the terminator in iface.
        if (std::sscanf(line, "%16s %x %x", iface, &dest, &gateway) != 3 || gateway == 0) continue;
        for (MOX_ADAPTER_T* a = list; a != nullptr; a = a->next) {
            if (std::strcmp(a->name, iface) != 0) continue;
            MOX_ADAPTER_ADDR_T* item = mox_adapter_append(&a->gatewayList);
            struct in_addr in;
            // The kernel prints the address word in host order, so the parsed number already has
            // the bytes in network order in memory. On a little-endian machine 0101A8C0 is stored
            // as C0 A8 01 01, which is 192.168.1.1.
            in.s_addr = gateway;
            if (item != nullptr) inet_ntop(AF_INET, &in, item->u.v4.ip, sizeof(item->u.v4.ip));
        }
    }
    std::fclose(f);
}

// DHCP: on when a lease of the interface names one of its addresses (an old
// lease of another address does not count); its server when the lease has one.
void add_dhcp(MOX_ADAPTER_T* list) {
    for (MOX_ADAPTER_T* a = list; a != nullptr; a = a->next) {
        SLease lease;
        // Without an IPv4 address no lease could match, so the lease files are not even read.
        if (a->ipv4List == nullptr || !find_lease(a, &lease)) continue;
        bool current = false;
        for (const MOX_ADAPTER_ADDR_T* i = a->ipv4List; i != nullptr; i = i->next)
            current = current || lease.m_strAddress == i->u.v4.ip;
        if (!current) continue;
        a->dhcpEnabled = 1;
        if (lease.m_strServer.empty()) continue;
        MOX_ADAPTER_ADDR_T* item = mox_adapter_append(&a->dhcpList);
        if (item != nullptr) std::snprintf(item->u.v4.ip, sizeof(item->u.v4.ip), "%s", lease.m_strServer.c_str());
    }
}

// IPv6 default gateways by interface from the kernel's routing table.
void add_gateways_v6(MOX_ADAPTER_T* list) {
    enum { kHexBytes = 16 };
    FILE* f = std::fopen("/proc/net/ipv6_route", "re");
    if (f == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        char dest[33];
        char source[33];
        char next[33];
        unsigned destPrefix = 0;
        unsigned sourcePrefix = 0;
        unsigned metric = 0;
        unsigned refs = 0;
        unsigned use = 0;
        unsigned flags = 0;
        char iface[IF_NAMESIZE + 1];
        // The ten fields must be read in this order to reach the interface name at the end; a line
        // that gives fewer is skipped.
        if (std::sscanf(line, "%32s %x %32s %x %32s %x %x %x %x %16s", dest, &destPrefix, source, &sourcePrefix, next,
                        &metric, &refs, &use, &flags, iface) != 10)
            continue;
        // A prefix length of 0 is the default route, and a next hop of zeros only has no gateway
        // to list.
        if (destPrefix != 0 || std::strspn(next, "0") == std::strlen(next)) continue;  // not a default route
        uint8_t bytes[kHexBytes];
        // The width in sscanf only limits the length, so 32 digits are checked here before pairs
        // are read at offsets up to 30. A next hop starting with fe80 gives the bytes 0xfe and
        // 0x80.
        bool ok = std::strlen(next) == 2 * kHexBytes;
        for (int i = 0; ok && i < kHexBytes; ++i) {
            unsigned v = 0;
            ok = std::sscanf(next + 2 * i, "%2x", &v) == 1;
            bytes[i] = static_cast<uint8_t>(v);
        }
        if (!ok) continue;
        for (MOX_ADAPTER_T* a = list; a != nullptr; a = a->next) {
            if (std::strcmp(a->name, iface) != 0) continue;
            MOX_ADAPTER_ADDR_T* item = mox_adapter_append(&a->gatewayList);
            if (item != nullptr) std::memcpy(item->u.v6, bytes, sizeof(bytes));
        }
    }
    std::fclose(f);
}

}  // namespace

// From the interface enumeration; the IPv6 form puts the addresses, as
// bytes, in the first list.
int32_t mox_build_adapter_list(MOX_ADAPTER_T** outList, bool v6Form) {
    *outList = nullptr;
    struct ifaddrs* ifs = nullptr;
    if (::getifaddrs(&ifs) != 0) {
        MOX_OutputDebug("MOX_GetAdapterList: interface enumeration failed");
        return MOX_ERROR;
    }
    MOX_ADAPTER_T* head = nullptr;
    bool outOfMemory = false;
    for (const struct ifaddrs* ifa = ifs; ifa != nullptr && !outOfMemory; ifa = ifa->ifa_next) {
        // An entry may come without an address, so ifa_addr is tested before its family is read.
        if (ifa->ifa_name == nullptr || (ifa->ifa_flags & IFF_LOOPBACK) != 0 || ifa->ifa_addr == nullptr) continue;
        const int family = ifa->ifa_addr->sa_family;
        // Hardware entries still pass in the IPv6 form, since they supply the index, type and
        // hardware address. They can create items without an IPv6 address, which are taken out
        // after the loop.
        if (v6Form && family == AF_INET) continue;
        MOX_ADAPTER_T* a = find_or_add(&head, ifa->ifa_name, &outOfMemory);
        if (a == nullptr) break;
        if (family == AF_PACKET) {
            const struct sockaddr_ll* ll = reinterpret_cast<const struct sockaddr_ll*>(ifa->ifa_addr);
            a->hwAddrLength = ll->sll_halen < kMoxMaxHwAddr ? ll->sll_halen : kMoxMaxHwAddr;
            std::memcpy(a->hwAddr, ll->sll_addr, a->hwAddrLength);
            a->type = ll->sll_hatype;
            if (ll->sll_ifindex > 0) a->index = static_cast<uint32_t>(ll->sll_ifindex);
        } else if (family == AF_INET) {
            MOX_ADAPTER_ADDR_T* item = mox_adapter_append(&a->ipv4List);
            // An address that cannot be added is left out and the list goes on; only a missing
            // adapter item fails the whole call.
            if (item == nullptr) continue;
            const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr);
            inet_ntop(AF_INET, &sin->sin_addr, item->u.v4.ip, sizeof(item->u.v4.ip));
            if (ifa->ifa_netmask != nullptr) {
                const struct sockaddr_in* m = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_netmask);
                inet_ntop(AF_INET, &m->sin_addr, item->u.v4.mask, sizeof(item->u.v4.mask));
            }
        } else if (family == AF_INET6) {
            // In the IPv6 form the addresses go to ipv4List and ipv6List stays empty, so the later
            // test for an empty item looks at ipv4List.
            MOX_ADAPTER_ADDR_T* item = mox_adapter_append(v6Form ? &a->ipv4List : &a->ipv6List);
            if (item == nullptr) continue;
            const struct sockaddr_in6* sin6 = reinterpret_cast<const struct sockaddr_in6*>(ifa->ifa_addr);
            std::memcpy(item->u.v6, &sin6->sin6_addr, sizeof(item->u.v6));
        }
    }
    ::freeifaddrs(ifs);
    // No partial list is handed out: the items built so far are freed, and outList keeps the null
    // set at the start.
    if (outOfMemory) {
        MOX_FreeAdapterList(head);
        return MOX_ERROR;
    }
    if (v6Form) {
        // Interfaces seen only through their hardware address have no IPv6 item.
        MOX_ADAPTER_T** link = &head;
        // link points at the pointer that leads to the current item, so removing the head needs no
        // case of its own.
        while (*link != nullptr) {
            MOX_ADAPTER_T* a = *link;
            if (a->ipv4List == nullptr) {
                *link = a->next;
                // Cut off first, because the free function takes a whole list and would go on into
                // the items that stay.
                a->next = nullptr;
                MOX_FreeAdapterList(a);
            } else {
                link = &a->next;
            }
        }
        // Runs after the removal, so gateways are added only to items that are kept. In this form
        // gatewayList holds address bytes, in the other one dotted text, and DHCP is looked up
        // only in the other.
        add_gateways_v6(head);
    } else {
        add_gateways(head);
        add_dhcp(head);
    }
    *outList = head;
    return MOX_OK;
}

void MOX_TestSetLeaseFolders(const char* networkdFolder, const char* clientFolder) {
    std::lock_guard<std::mutex> lock(g_leaseLock);
    // One non-null folder turns the override on for both sources, and the one left null is then
    // not searched. Two nulls bring the built-in folders back.
    g_bLeaseOverride = networkdFolder != nullptr || clientFolder != nullptr;
    g_strNetworkdOverride = networkdFolder != nullptr ? networkdFolder : "";
    g_strClientOverride = clientFolder != nullptr ? clientFolder : "";
}
