// Sockets over loopback against real peers on threads of the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/mox.h"

namespace {

class MoxSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MOX_Init(), MOX_OK); }
    void TearDown() override {
        for (MOX_SOCKET s : m_sockets) MOX_SocketClose(s);
        MOX_Fini();
    }

    MOX_SOCKET Track(MOX_SOCKET s) {
        if (s != MOX_INVALID_SOCKET) m_sockets.push_back(s);
        return s;
    }

    void Untrack(MOX_SOCKET s) {
        for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it)
            if (*it == s) {
                m_sockets.erase(it);
                return;
            }
    }

    // A listener on the loopback address of `family`, port chosen by the system.
    MOX_SOCKET Listen(int32_t family, MOX_ADDR_T* outAddr, int32_t backlog = 8) {
        MOX_SOCKET s = Track(MOX_SocketCreate(family, MOX_SOCK_STREAM, MOX_IPPROTO_TCP));
        if (s == MOX_INVALID_SOCKET) return s;
        MOX_ADDR_T a;
        if (MOX_MakeAddrByString(family, family == MOX_AF_INET ? "127.0.0.1" : "::1", 0, &a) != MOX_OK ||
            MOX_SocketBind(s, &a) != MOX_OK || MOX_SocketListen(s, backlog) != MOX_OK ||
            MOX_GetLocalAddr(s, outAddr) != MOX_OK)
            return MOX_INVALID_SOCKET;
        return s;
    }

    // A connected pair over IPv4 loopback: the client and the accepted peer.
    void Pair(MOX_SOCKET* client, MOX_SOCKET* peer) {
        MOX_ADDR_T a;
        MOX_SOCKET l = Listen(MOX_AF_INET, &a);
        ASSERT_NE(l, MOX_INVALID_SOCKET);
        *client = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP));
        ASSERT_EQ(MOX_ConnectWithTimeOut(*client, &a, 5000), MOX_OK);
        *peer = Track(MOX_AcceptWithTimeOut(l, nullptr, 5000));
        ASSERT_NE(*peer, MOX_INVALID_SOCKET);
    }

    std::vector<MOX_SOCKET> m_sockets;
};

TEST_F(MoxSocketTest, ConnectToAClosedPortIsRefusedAtOnce) {
    MOX_ADDR_T a;
    MOX_SOCKET l = Listen(MOX_AF_INET, &a);
    ASSERT_NE(l, MOX_INVALID_SOCKET);
    MOX_SocketClose(l);
    Untrack(l);
    MOX_SOCKET s = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP));
    const uint64_t t0 = MOX_GetTickMs();
    EXPECT_EQ(MOX_ConnectWithTimeOut(s, &a, 1000), MOX_ERROR);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAECONNREFUSED);
    EXPECT_LT(MOX_GetTickMs() - t0, 900u);
}

TEST_F(MoxSocketTest, ConnectToAPeerThatNeverAnswersTimesOut) {
    // A listener whose queue is full drops further connection requests.
    MOX_ADDR_T a;
    MOX_SOCKET l = Listen(MOX_AF_INET, &a, 0);
    ASSERT_NE(l, MOX_INVALID_SOCKET);
    bool timedOut = false;
    for (int i = 0; i < 16 && !timedOut; ++i) {
        MOX_SOCKET s = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP));
        const uint64_t t0 = MOX_GetTickMs();
        if (MOX_ConnectWithTimeOut(s, &a, 300) == MOX_ERROR) {
            EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);
            const uint64_t waited = MOX_GetTickMs() - t0;
            EXPECT_GE(waited, 290u);
            EXPECT_LT(waited, 3000u);
            timedOut = true;
        }
    }
    EXPECT_TRUE(timedOut);
}

TEST_F(MoxSocketTest, Ipv6LoopbackConnectsWithoutALimit) {
    MOX_ADDR_T a;
    MOX_SOCKET l = Listen(MOX_AF_INET6, &a);
    if (l == MOX_INVALID_SOCKET) GTEST_SKIP() << "no IPv6 loopback on this machine";
    EXPECT_EQ(MOX_GetAddrFamily(&a), MOX_AF_INET6);
    MOX_SOCKET s = Track(MOX_SocketCreate(MOX_AF_INET6, MOX_SOCK_STREAM, MOX_IPPROTO_TCP));
    ASSERT_EQ(MOX_ConnectWithTimeOut(s, &a, MOX_INFINITE), MOX_OK);
    MOX_ADDR_T peerAddr;
    MOX_SOCKET p = Track(MOX_AcceptWithTimeOut(l, &peerAddr, 5000));
    ASSERT_NE(p, MOX_INVALID_SOCKET);
    char text[MOX_ADDR_TEXT_MAX];
    ASSERT_NE(MOX_AddrToString(&peerAddr, text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, "::1");
    ASSERT_EQ(MOX_Sendn(s, "hello6", 6, 3000), 6);
    char buf[6];
    EXPECT_EQ(MOX_Recvn(p, buf, 6, 3000), 6);
    EXPECT_EQ(std::string(buf, 6), "hello6");
}

TEST_F(MoxSocketTest, RecvTellsATimeOutFromAClosedPeer) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    char buf[16];
    const uint64_t t0 = MOX_GetTickMs();
    EXPECT_EQ(MOX_RecvWithTimeOut(c, buf, sizeof(buf), 200), MOX_ERROR);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);
    EXPECT_GE(MOX_GetTickMs() - t0, 190u);

    ASSERT_EQ(MOX_Sendn(p, "abc", 3, 3000), 3);
    EXPECT_EQ(MOX_RecvWithTimeOut(c, buf, sizeof(buf), 3000), 3);
    EXPECT_EQ(MOX_GetLastSocketError(), 0);  // the earlier time-out does not linger

    // Three bytes of ten, then time runs out: the partial count.
    ASSERT_EQ(MOX_Sendn(p, "xyz", 3, 3000), 3);
    EXPECT_EQ(MOX_Recvn(c, buf, 10, 300), 3);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);
    EXPECT_EQ(std::string(buf, 3), "xyz");

    // Three bytes of ten, then the peer closes: -1.
    ASSERT_EQ(MOX_Sendn(p, "123", 3, 3000), 3);
    MOX_SocketClose(p);
    Untrack(p);
    EXPECT_EQ(MOX_Recvn(c, buf, 10, 3000), MOX_ERROR);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAEDISCON);
    EXPECT_EQ(MOX_RecvWithTimeOut(c, buf, sizeof(buf), 3000), MOX_ERROR);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAEDISCON);
}

TEST_F(MoxSocketTest, SendToAPeerThatNeverReadsEndsAtTheDeadline) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    ASSERT_EQ(MOX_SetBuffSize(c, 4096, 4096), MOX_OK);
    ASSERT_EQ(MOX_SetBuffSize(p, 4096, 4096), MOX_OK);
    std::vector<char> big(8 * 1024 * 1024, 'a');
    const uint64_t t0 = MOX_GetTickMs();
    const int32_t sent = MOX_Sendn(c, big.data(), static_cast<int32_t>(big.size()), 300);
    const uint64_t waited = MOX_GetTickMs() - t0;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int32_t>(big.size()));
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);
    EXPECT_GE(waited, 290u);
    EXPECT_LT(waited, 3000u);
}

struct SlowReader {
    MOX_SOCKET s;
    MOX_SEM_T stop = nullptr;
    std::atomic<int> bytes{0};
};

uint32_t read_one_byte_every_500ms(void* p) {
    SlowReader* r = static_cast<SlowReader*>(p);
    char b;
    while (MOX_SemTimedWait(&r->stop, 500) != MOX_OK) {
        if (MOX_RecvWithTimeOut(r->s, &b, 1, 100) == 1) r->bytes.fetch_add(1);
    }
    return 0;
}

TEST_F(MoxSocketTest, ASlowReaderCannotStretchTheSendDeadline) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    ASSERT_EQ(MOX_SetBuffSize(c, 4096, 4096), MOX_OK);
    ASSERT_EQ(MOX_SetBuffSize(p, 4096, 4096), MOX_OK);
    SlowReader r;
    r.s = p;
    ASSERT_EQ(MOX_SemCreate(&r.stop, 0), MOX_OK);
    MOX_HANDLE th = nullptr;
    ASSERT_EQ(MOX_Thread_Create(&th, read_one_byte_every_500ms, &r, 0, 0), MOX_OK);

    std::vector<char> big(4 * 1024 * 1024, 'b');
    const uint64_t t0 = MOX_GetTickMs();
    const int32_t sent = MOX_Sendn(c, big.data(), static_cast<int32_t>(big.size()), 1500);
    const uint64_t waited = MOX_GetTickMs() - t0;
    MOX_SemPost(&r.stop);
    MOX_Thread_Wait(th);
    MOX_SemDestroy(&r.stop);
    EXPECT_LT(sent, static_cast<int32_t>(big.size()));
    EXPECT_GE(waited, 1450u);
    EXPECT_LT(waited, 2500u);
}

TEST_F(MoxSocketTest, SendWithNoTimeSendsWhatOneCallTakes) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    EXPECT_EQ(MOX_Sendn(c, "0123456789", 10, 0), 10);
    char buf[10];
    EXPECT_EQ(MOX_Recvn(p, buf, 10, 3000), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(MOX_Sendn(MOX_INVALID_SOCKET, "x", 1, 100), 0);
    EXPECT_EQ(MOX_Recvn(MOX_INVALID_SOCKET, buf, 1, 100), MOX_ERROR);
}

TEST_F(MoxSocketTest, SendToAClosedPeerFailsWithoutASignal) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    MOX_SocketClose(p);
    Untrack(p);
    std::vector<char> data(1024 * 1024, 'c');
    int32_t sent = 0;
    // The first send may still be accepted; a later one meets the reset.
    for (int i = 0; i < 20; ++i) sent = MOX_Sendn(c, data.data(), static_cast<int32_t>(data.size()), 1000);
    EXPECT_LT(sent, static_cast<int32_t>(data.size()));
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAECONNRESET);
}

TEST_F(MoxSocketTest, AcceptTimesOutAndDatagramsCarryTheSender) {
    MOX_ADDR_T a;
    MOX_SOCKET l = Listen(MOX_AF_INET, &a);
    ASSERT_NE(l, MOX_INVALID_SOCKET);
    EXPECT_EQ(MOX_AcceptWithTimeOut(l, nullptr, 100), MOX_INVALID_SOCKET);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);

    MOX_SOCKET u1 = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP));
    MOX_SOCKET u2 = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP));
    MOX_ADDR_T la, a1, a2, from;
    ASSERT_EQ(MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 0, &la), MOX_OK);
    ASSERT_EQ(MOX_SocketBind(u1, &la), MOX_OK);
    ASSERT_EQ(MOX_SocketBind(u2, &la), MOX_OK);
    ASSERT_EQ(MOX_GetLocalAddr(u1, &a1), MOX_OK);
    ASSERT_EQ(MOX_GetLocalAddr(u2, &a2), MOX_OK);
    ASSERT_EQ(MOX_SendTo(u1, "dgram", 5, &a2), 5);
    char buf[16];
    EXPECT_EQ(MOX_RecvFrom(u2, buf, sizeof(buf), &from), 5);
    EXPECT_EQ(std::memcmp(&from, &a1, sizeof(from)), 0);
    EXPECT_EQ(MOX_GetSocketAddrs(u1, nullptr, nullptr), MOX_ERROR);
}

TEST_F(MoxSocketTest, OptionsApply) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    EXPECT_EQ(MOX_SetBuffSize(c, 0x40000, 0x40000), MOX_OK);
    int32_t snd = 0, rcv = 0;
    EXPECT_EQ(MOX_GetBuffSize(c, &snd, &rcv), MOX_OK);
    EXPECT_GE(snd, 0x40000);
    EXPECT_GE(rcv, 0x40000);
    EXPECT_EQ(MOX_SetNoDelay(c), MOX_OK);
    EXPECT_EQ(MOX_SetReuseAddr(c), MOX_OK);
    EXPECT_EQ(MOX_SetSendRecvTimeOut(c, 1000, 1000), MOX_OK);
    EXPECT_EQ(MOX_SetLinger(c, 0), MOX_OK);
    EXPECT_EQ(MOX_SetNonBlocking(c, 1), MOX_OK);
    EXPECT_EQ(MOX_SetNonBlocking(c, 0), MOX_OK);
    EXPECT_EQ(MOX_SetBuffSize(MOX_INVALID_SOCKET, 1, 1), MOX_ERROR);
    MOX_ADDR_T local, peer;
    ASSERT_EQ(MOX_GetSocketAddrs(c, &local, &peer), MOX_OK);
    EXPECT_EQ(MOX_GetAddrFamily(&peer), MOX_AF_INET);
    EXPECT_NE(MOX_GetAddrPort(&local), MOX_GetAddrPort(&peer));
}

TEST_F(MoxSocketTest, ResolveLocalhost) {
    MOX_ADDRESSINFO_T* list = nullptr;
    ASSERT_EQ(MOX_GetAddressInfo("localhost", nullptr, nullptr, &list), MOX_OK);
    ASSERT_NE(list, nullptr);
    bool loopback = false;
    for (const MOX_ADDRESSINFO_T* n = list; n != nullptr; n = n->next) {
        char text[MOX_ADDR_TEXT_MAX];
        ASSERT_TRUE(n->family == MOX_AF_INET || n->family == MOX_AF_INET6) << n->family;
        ASSERT_NE(MOX_AddrToString(&n->addr, text, sizeof(text)), nullptr);
        if (std::strcmp(text, "127.0.0.1") == 0 || std::strcmp(text, "::1") == 0) loopback = true;
    }
    EXPECT_TRUE(loopback);
    EXPECT_EQ(MOX_FreeAddressInfo(list), MOX_OK);

    list = reinterpret_cast<MOX_ADDRESSINFO_T*>(0x1);
    EXPECT_EQ(MOX_GetAddressInfo("bad host name!", nullptr, nullptr, &list), MOX_ERROR);
    EXPECT_EQ(list, nullptr);

    ASSERT_EQ(MOX_GetAddressInfo("10.1.2.3", nullptr, nullptr, &list), MOX_OK);
    ASSERT_NE(list, nullptr);
    uint32_t v4 = 0;
    EXPECT_EQ(MOX_GetAddrV4(&list->addr, &v4), MOX_OK);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v4);
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[3], 3);
    MOX_FreeAddressInfo(list);

    char host[256];
    EXPECT_EQ(MOX_GetHostName(host, sizeof(host)), MOX_OK);
    EXPECT_GT(std::strlen(host), 0u);
    EXPECT_EQ(MOX_GetHostName(host, 1), MOX_ERROR);
}

TEST_F(MoxSocketTest, AdapterListIsWellFormed) {
    MOX_ADAPTER_T* list = nullptr;
    ASSERT_EQ(MOX_GetAdapterList(&list), MOX_OK);
    for (const MOX_ADAPTER_T* a = list; a != nullptr; a = a->next) {
        EXPECT_LE(a->hwAddrLength, 8u);
        EXPECT_LT(std::strlen(a->name), sizeof(a->name));
        for (const MOX_ADAPTER_ADDR_T* i = a->ipv4List; i != nullptr; i = i->next) {
            uint8_t bytes[4];
            EXPECT_EQ(MOX_Ipv4AddrByString(i->u.v4.ip, bytes), MOX_OK) << i->u.v4.ip;
        }
        if (a->ipv4List != nullptr && a->hwAddrLength > 0) {
            uint8_t mac[8];
            uint32_t len = sizeof(mac);
            EXPECT_EQ(MOX_GetMacAddr(a->ipv4List->u.v4.ip, mac, &len), MOX_OK);
            EXPECT_EQ(len, a->hwAddrLength);
        }
    }
    EXPECT_EQ(MOX_FreeAdapterList(list), MOX_OK);
    uint8_t mac[8];
    uint32_t len = sizeof(mac);
    EXPECT_EQ(MOX_GetMacAddr("203.0.113.254", mac, &len), MOX_ERROR);
    len = 0;
    EXPECT_EQ(MOX_GetMacAddr("127.0.0.1", mac, &len), MOX_ERROR);
}

}  // namespace
