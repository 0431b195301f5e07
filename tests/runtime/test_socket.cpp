// Sockets over loopback against real peers on threads of the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "RuntimeSockets.h"
#include "tests/runtime/RuntimePlatform.h"
#include "runtime/mox.h"
#include "runtime/mox_testhook.h"
#include "tests/common/TestDirs.h"
#include "tests/common/Timing.h"
#include "tests/common/Wait.h"

namespace {

// Wraps each test in its own MOX_Init and MOX_Fini. An ASSERT leaves a test early, so cleanup
// rests on the m_sockets list and not on close calls at the end of a test body.
class MoxSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MOX_Init(), MOX_OK); }
    // Closes the sockets before MOX_Fini, so that no socket call comes after the runtime has been
    // shut down.
    void TearDown() override {
        for (MOX_SOCKET s : m_sockets)
            MOX_SocketClose(s);
        MOX_Fini();
    }

    // Hands its argument straight back, so it can wrap a create or accept call. An invalid handle
    // is passed through unrecorded, and the caller still has to check for it.
    MOX_SOCKET Track(MOX_SOCKET s) {
        if (s != MOX_INVALID_SOCKET) m_sockets.push_back(s);
        return s;
    }

    // Needed after a test closes a tracked socket itself. Otherwise TearDown would close the same
    // value again, by then perhaps the number of another open socket. A value not in the list
    // changes nothing.
    void Untrack(MOX_SOCKET s) {
        for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it)
            if (*it == s) {
                // The erase invalidates the iterator, so the loop has to end here.
                m_sockets.erase(it);
                return;
            }
    }

    // A listener on the loopback address of `family`, port chosen by the system.
    MOX_SOCKET Listen(int32_t family, MOX_ADDR_T* outAddr, int32_t backlog = 8) {
        // Tracked before bind and listen are tried: if one of them fails, the caller gets only
        // MOX_INVALID_SOCKET, yet TearDown still closes the socket.
        MOX_SOCKET s = Track(MOX_SocketCreate(family, MOX_SOCK_STREAM, MOX_IPPROTO_TCP));
        if (s == MOX_INVALID_SOCKET) return s;
        MOX_ADDR_T a;
        // The order matters. The system picks the number for port 0 during the bind, so the local
        // address read at the end is the one that a client can connect to.
        if (MOX_MakeAddrByString(family, family == MOX_AF_INET ? "127.0.0.1" : "::1", 0, &a) != MOX_OK ||
            MOX_SocketBind(s, &a) != MOX_OK || MOX_SocketListen(s, backlog) != MOX_OK ||
            MOX_GetLocalAddr(s, outAddr) != MOX_OK)
            return MOX_INVALID_SOCKET;
        return s;
    }

    // A connected pair over IPv4 loopback: the client and the accepted peer.
    void Pair(MOX_SOCKET* client, MOX_SOCKET* peer) {
        // Returns void and hands the sockets out through pointers because the ASSERT macros can
        // only be used in a function without a return value.
        MOX_ADDR_T a;
        MOX_SOCKET l = Listen(MOX_AF_INET, &a);
        ASSERT_NE(l, MOX_INVALID_SOCKET);
        *client = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP));
        // One thread can connect first and accept afterwards, since the kernel finishes the
        // handshake and keeps the connection in the listener's queue until it is accepted.
        ASSERT_EQ(MOX_ConnectWithTimeOut(*client, &a, 5000), MOX_OK);
        *peer = Track(MOX_AcceptWithTimeOut(l, nullptr, 5000));
        ASSERT_NE(*peer, MOX_INVALID_SOCKET);
    }

    // The sockets that TearDown still has to close. Track keeps MOX_INVALID_SOCKET out of it.
    std::vector<MOX_SOCKET> m_sockets;
};

// Finds a port without a listener by letting the system choose one and then giving it up again.
TEST_F(MoxSocketTest, ConnectToAClosedPortIsRefusedAtOnce) {
    MOX_ADDR_T a;
    MOX_SOCKET l = Listen(MOX_AF_INET, &a);
    ASSERT_NE(l, MOX_INVALID_SOCKET);
    // The address in `a` outlives the listener, so the connect below goes to a port that was just
    // in use and now has nobody listening.
    MOX_SocketClose(l);
    Untrack(l);
    MOX_SOCKET s = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP));
    const gftest::CStopwatch watch;
    // The long limit is there not to be reached. A refusal has to end the wait by itself, and the
    // Promptly check on the stopwatch tells that apart from a wait that ran its full time.
    EXPECT_EQ(MOX_ConnectWithTimeOut(s, &a, gftest::LONG_TIMEOUT_MS), MOX_ERROR);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAECONNREFUSED);
    EXPECT_PRED_FORMAT1(gftest::Promptly, watch.ElapsedMs());
}

// Nobody accepts here, so each successful connect takes up room in the listener's queue until a
// further one gets no answer.
TEST_F(MoxSocketTest, ConnectToAPeerThatNeverAnswersTimesOut) {
    // A listener whose queue is full drops further connection requests.
    MOX_ADDR_T a;
    MOX_SOCKET l = Listen(MOX_AF_INET, &a, 0);
    ASSERT_NE(l, MOX_INVALID_SOCKET);
    bool timedOut = false;
    // How many connections a backlog of 0 still admits depends on the system, so up to 16 are
    // tried and the first failure ends the loop.
    for (int i = 0; i < 16 && !timedOut; ++i) {
        // Earlier clients stay open through the tracking list. Closing them inside the loop could
        // make room in the queue again.
        MOX_SOCKET s = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP));
        // Taken anew for each attempt, so that only the wait of the failing connect is compared
        // with 300 ms.
        const uint64_t t0 = MOX_GetTickMs();
        if (MOX_ConnectWithTimeOut(s, &a, 300) == MOX_ERROR) {
            EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);
            EXPECT_PRED_FORMAT2(gftest::WaitedAbout, MOX_GetTickMs() - t0, 300u);
            timedOut = true;
        }
    }
    EXPECT_TRUE(timedOut);
}

TEST_F(MoxSocketTest, Ipv6LoopbackConnectsWithoutALimit) {
    MOX_ADDR_T a;
    MOX_SOCKET l = Listen(MOX_AF_INET6, &a);
    // Listen gives the same invalid result for a failed create, bind or listen, and here that is
    // read as a machine without the ::1 address.
    if (l == MOX_INVALID_SOCKET) GTEST_SKIP() << "no IPv6 loopback on this machine";
    EXPECT_EQ(MOX_GetAddrFamily(&a), MOX_AF_INET6);
    MOX_SOCKET s = Track(MOX_SocketCreate(MOX_AF_INET6, MOX_SOCK_STREAM, MOX_IPPROTO_TCP));
    // The listener is already in place, so the connect finishes although MOX_INFINITE sets no
    // limit.
    ASSERT_EQ(MOX_ConnectWithTimeOut(s, &a, MOX_INFINITE), MOX_OK);
    MOX_ADDR_T peerAddr;
    MOX_SOCKET p = Track(MOX_AcceptWithTimeOut(l, &peerAddr, 5000));
    ASSERT_NE(p, MOX_INVALID_SOCKET);
    char text[MOX_ADDR_TEXT_MAX];
    // The accept filled in the address of the connecting side. Its text form leaves out the port,
    // so the comparison does not depend on the number the client was given.
    ASSERT_NE(MOX_AddrToString(&peerAddr, text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, "::1");
    ASSERT_EQ(MOX_Sendn(s, "hello6", 6, 3000), 6);
    // Exactly the six bytes and no terminator, hence the string built with a length below.
    char buf[6];
    EXPECT_EQ(MOX_Recvn(p, buf, 6, 3000), 6);
    EXPECT_EQ(std::string(buf, 6), "hello6");
}

// Goes through the ways a read can end on one connection. The steps build on each other: each one
// leaves the stream empty for the next.
TEST_F(MoxSocketTest, RecvTellsATimeOutFromAClosedPeer) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    char buf[16];
    const uint64_t t0 = MOX_GetTickMs();
    EXPECT_EQ(MOX_RecvWithTimeOut(c, buf, sizeof(buf), 200), MOX_ERROR);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);
    // The lower bound lies 10 ms under the 200 ms asked for, to allow for coarse clocks.
    EXPECT_GE(MOX_GetTickMs() - t0, 190u);

    ASSERT_EQ(MOX_Sendn(p, "abc", 3, 3000), 3);
    // This call returns as soon as some data is there: 3 bytes, although the buffer has room for
    // 16. MOX_Recvn below goes on waiting for its full count.
    EXPECT_EQ(MOX_RecvWithTimeOut(c, buf, sizeof(buf), 3000), 3);
    EXPECT_EQ(MOX_GetLastSocketError(), 0);  // the earlier time-out does not linger

    // Three bytes of ten, then time runs out: the partial count.
    ASSERT_EQ(MOX_Sendn(p, "xyz", 3, 3000), 3);
    // The three bytes are taken out of the stream even though the count fell short, so the caller
    // has to keep them. A retry would have to ask for the remaining seven.
    EXPECT_EQ(MOX_Recvn(c, buf, 10, 300), 3);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);
    EXPECT_EQ(std::string(buf, 3), "xyz");

    // Three bytes of ten, then the peer closes: -1.
    ASSERT_EQ(MOX_Sendn(p, "123", 3, 3000), 3);
    MOX_SocketClose(p);
    Untrack(p);
    // Unlike the time-out above, the end of the stream hides the partial count: three bytes had
    // arrived, but the result is MOX_ERROR. The client has sent nothing, so the peer's close is an
    // orderly end and not a reset.
    EXPECT_EQ(MOX_Recvn(c, buf, 10, 3000), MOX_ERROR);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAEDISCON);
    // The end of the stream is lasting, so a further read reports it again at once.
    EXPECT_EQ(MOX_RecvWithTimeOut(c, buf, sizeof(buf), 3000), MOX_ERROR);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAEDISCON);
}

// Fills the path between the two sockets until nothing more fits, then checks that the send gives
// up in time and still tells how much went out.
TEST_F(MoxSocketTest, SendToAPeerThatNeverReadsEndsAtTheDeadline) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    // Small buffers on both ends keep the amount the kernel can absorb far below the 8 MiB
    // (8388608 bytes) offered.
    ASSERT_EQ(MOX_SetBuffSize(c, 4096, 4096), MOX_OK);
    ASSERT_EQ(MOX_SetBuffSize(p, 4096, 4096), MOX_OK);
    std::vector<char> big(8 * 1024 * 1024, 'a');
    const uint64_t t0 = MOX_GetTickMs();
    const int32_t sent = MOX_Sendn(c, big.data(), static_cast<int32_t>(big.size()), 300);
    const uint64_t waited = MOX_GetTickMs() - t0;
    // A partial send returns the count of bytes taken and sets the time-out error besides, so a
    // caller has to compare the count with the size and not just look for a negative result.
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int32_t>(big.size()));
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);
    EXPECT_PRED_FORMAT2(gftest::WaitedAbout, waited, 300u);
}

// Shared between the test thread and the reader thread. It lives on the test's stack and the
// reader holds a plain pointer to it, so the thread must be joined before the test returns.
struct SlowReader {
    MOX_SOCKET s;
    // Sets the reader's pace and also stops it: a wait that runs out means one more read, a post
    // means the end.
    MOX_SEM_T stop = nullptr;
    std::atomic<int> bytes{0};
};

uint32_t read_one_byte_every_500ms(void* p) {
    SlowReader* r = static_cast<SlowReader*>(p);
    char b;
    // Waiting on the semaphore instead of sleeping lets a post end the loop at once and not after
    // the rest of the 500 ms.
    while (MOX_SemTimedWait(&r->stop, 500) != MOX_OK) {
        // The 100 ms limit keeps an empty stream from holding the thread, so it gets back to the
        // stop check within about 600 ms per round.
        if (MOX_RecvWithTimeOut(r->s, &b, 1, 100) == 1) r->bytes.fetch_add(1);
    }
    return 0;
}

// The limit covers the whole send, not each stretch of progress. The reader wakes about every 500
// ms, so a limit that started afresh whenever bytes moved could carry the call well past 1500 ms.
TEST_F(MoxSocketTest, ASlowReaderCannotStretchTheSendDeadline) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    ASSERT_EQ(MOX_SetBuffSize(c, 4096, 4096), MOX_OK);
    ASSERT_EQ(MOX_SetBuffSize(p, 4096, 4096), MOX_OK);
    SlowReader r;
    r.s = p;
    // Has to exist before the thread starts, because the reader waits on it first.
    ASSERT_EQ(MOX_SemCreate(&r.stop, 0), MOX_OK);
    MOX_HANDLE th = nullptr;
    ASSERT_EQ(MOX_Thread_Create(&th, read_one_byte_every_500ms, &r, 0, 0), MOX_OK);

    std::vector<char> big(4 * 1024 * 1024, 'b');
    const uint64_t t0 = MOX_GetTickMs();
    const int32_t sent = MOX_Sendn(c, big.data(), static_cast<int32_t>(big.size()), 1500);
    const uint64_t waited = MOX_GetTickMs() - t0;
    // Post, join, destroy, in this order: the reader uses the semaphore until it returns, so
    // destroying it before the join would take it away during a wait.
    MOX_SemPost(&r.stop);
    MOX_Thread_Wait(th);
    MOX_SemDestroy(&r.stop);
    EXPECT_LT(sent, static_cast<int32_t>(big.size()));
    EXPECT_PRED_FORMAT2(gftest::WaitedAbout, waited, 1500u);
}

TEST_F(MoxSocketTest, SendWithNoTimeSendsWhatOneCallTakes) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    // Ten bytes fit into the empty send buffer of a new connection, so a limit of 0 is enough for
    // the full count.
    EXPECT_EQ(MOX_Sendn(c, "0123456789", 10, 0), 10);
    char buf[10];
    EXPECT_EQ(MOX_Recvn(p, buf, 10, 3000), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // The two calls differ on an invalid socket: the send returns 0, its count of bytes sent,
    // while the receive returns MOX_ERROR.
    EXPECT_EQ(MOX_Sendn(MOX_INVALID_SOCKET, "x", 1, 100), 0);
    EXPECT_EQ(MOX_Recvn(MOX_INVALID_SOCKET, buf, 1, 100), MOX_ERROR);
}

// On POSIX systems a write to a broken connection raises SIGPIPE, which ends the process by
// default. Getting past the loop is therefore part of the check.
TEST_F(MoxSocketTest, SendToAClosedPeerFailsWithoutASignal) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    MOX_SocketClose(p);
    Untrack(p);
    std::vector<char> data(1024 * 1024, 'c');
    // Overwritten in each round, so the checks after the loop look at the last send, as does the
    // error code.
    int32_t sent = 0;
    // The first send may still be accepted; a later one meets the reset.
    for (int i = 0; i < 20; ++i)
        sent = MOX_Sendn(c, data.data(), static_cast<int32_t>(data.size()), 1000);
    EXPECT_LT(sent, static_cast<int32_t>(data.size()));
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAECONNRESET);
}

TEST_F(MoxSocketTest, AcceptTimesOutAndDatagramsCarryTheSender) {
    MOX_ADDR_T a;
    MOX_SOCKET l = Listen(MOX_AF_INET, &a);
    ASSERT_NE(l, MOX_INVALID_SOCKET);
    // No client has connected, so the accept can only run out of time. The invalid handle is the
    // same for each kind of failure, and the error code tells which one it was.
    EXPECT_EQ(MOX_AcceptWithTimeOut(l, nullptr, 100), MOX_INVALID_SOCKET);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);

    MOX_SOCKET u1 = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP));
    MOX_SOCKET u2 = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP));
    MOX_ADDR_T la, a1, a2, from;
    ASSERT_EQ(MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 0, &la), MOX_OK);
    // Both sockets can bind the same record, because its port is 0 and each bind gets a port of
    // its own.
    ASSERT_EQ(MOX_SocketBind(u1, &la), MOX_OK);
    ASSERT_EQ(MOX_SocketBind(u2, &la), MOX_OK);
    ASSERT_EQ(MOX_GetLocalAddr(u1, &a1), MOX_OK);
    ASSERT_EQ(MOX_GetLocalAddr(u2, &a2), MOX_OK);
    ASSERT_EQ(MOX_SendTo(u1, "dgram", 5, &a2), 5);
    char buf[16];
    // The datagram has to be sent before this call, which takes no time limit.
    EXPECT_EQ(MOX_RecvFrom(u2, buf, sizeof(buf), &from), 5);
    // Compares whole records, so the receive and MOX_GetLocalAddr must also agree in the bytes
    // that an IPv4 address does not use.
    EXPECT_EQ(std::memcmp(&from, &a1, sizeof(from)), 0);
    EXPECT_EQ(MOX_GetSocketAddrs(u1, nullptr, nullptr), MOX_ERROR);
}

TEST_F(MoxSocketTest, OptionsApply) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    EXPECT_EQ(MOX_SetBuffSize(c, 0x40000, 0x40000), MOX_OK);
    int32_t snd = 0, rcv = 0;
    EXPECT_EQ(MOX_GetBuffSize(c, &snd, &rcv), MOX_OK);
    // A system may grant more than was asked for, as Linux does by doubling the request, so the
    // sizes read back are checked as lower bounds.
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
    // The name may resolve to IPv4, IPv6 or both, depending on the machine, so one loopback entry
    // of either family is enough.
    bool loopback = false;
    for (const MOX_ADDRESSINFO_T* n = list; n != nullptr; n = n->next) {
        char text[MOX_ADDR_TEXT_MAX];
        ASSERT_TRUE(n->family == MOX_AF_INET || n->family == MOX_AF_INET6) << n->family;
        ASSERT_NE(MOX_AddrToString(&n->addr, text, sizeof(text)), nullptr);
        if (std::strcmp(text, "127.0.0.1") == 0 || std::strcmp(text, "::1") == 0) loopback = true;
    }
    EXPECT_TRUE(loopback);
    EXPECT_EQ(MOX_FreeAddressInfo(list), MOX_OK);

    // A junk pointer that is not null shows that the failing call itself sets the output to null.
    // With a null start the check below would prove nothing.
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
    // One byte has room for the terminator alone. A name that does not fit is an error and is not
    // cut short.
    EXPECT_EQ(MOX_GetHostName(host, 1), MOX_ERROR);
}

TEST_F(MoxSocketTest, AdapterListIsWellFormed) {
    MOX_ADAPTER_T* list = nullptr;
    ASSERT_EQ(MOX_GetAdapterList(&list), MOX_OK);
    for (const MOX_ADAPTER_T* a = list; a != nullptr; a = a->next) {
        EXPECT_LE(a->hwAddrLength, 8u);
        // A length below the array size shows that the terminator lies inside the array.
        EXPECT_LT(std::strlen(a->name), sizeof(a->name));
        for (const MOX_ADAPTER_ADDR_T* i = a->ipv4List; i != nullptr; i = i->next) {
            uint8_t bytes[4];
            EXPECT_EQ(MOX_Ipv4AddrByString(i->u.v4.ip, bytes), MOX_OK) << i->u.v4.ip;
        }
        // The lookup by address can only be compared for adapters that have both an IPv4 address
        // and a hardware address.
        if (a->ipv4List != nullptr && a->hwAddrLength > 0) {
            uint8_t mac[8];
            // Goes in as the capacity of the buffer and comes back as the length of the address,
            // so it has to be set again before each call.
            uint32_t len = sizeof(mac);
            EXPECT_EQ(MOX_GetMacAddr(a->ipv4List->u.v4.ip, mac, &len), MOX_OK);
            EXPECT_EQ(len, a->hwAddrLength);
        }
    }
    EXPECT_EQ(MOX_FreeAdapterList(list), MOX_OK);
    uint8_t mac[8];
    uint32_t len = sizeof(mac);
    // The address belongs to a range reserved for documentation, so no adapter is expected to hold
    // it.
    EXPECT_EQ(MOX_GetMacAddr("203.0.113.254", mac, &len), MOX_ERROR);
    len = 0;
    EXPECT_EQ(MOX_GetMacAddr("127.0.0.1", mac, &len), MOX_ERROR);
}

// The kernel's index of the loopback interface, read from its statistics tree.
uint32_t LoopbackIndex() {
    std::ifstream f("/sys/class/net/lo/ifindex");
    // Stays 0 if the file cannot be opened or read. No interface has index 0, so the callers check
    // for a value above it.
    uint32_t index = 0;
    f >> index;
    return index;
}

TEST_F(MoxSocketTest, HopCountsAndTypeOfServiceReadBackAfterSet) {
    MOX_SOCKET u4 = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP));
    ASSERT_NE(u4, MOX_INVALID_SOCKET);
    // Pairs a setter with its getter so that one loop can run the same steps over several options.
    // The fields behind them are 8 bits wide: 255 is the largest value and 256 the first one too
    // large.
    struct Case {
        const char* name;
        int32_t (*set)(MOX_SOCKET, int32_t);
        int32_t (*get)(MOX_SOCKET, int32_t*);
        int32_t value;
        int32_t tooLarge;
    } v4[] = {
        {"unicast", MOX_SetUnicastHops, MOX_GetUnicastHops, 17, 256},
        {"multicast", MOX_SetMulticastHops, MOX_GetMulticastHops, 9, 256},
        {"tos", MOX_SetTos, MOX_GetTos, 0x10, 256},
    };
    for (const Case& c : v4) {
        int32_t before = -1;
        ASSERT_EQ(c.get(u4, &before), MOX_OK) << c.name;
        // If the option already had the test value, reading it back after the set would prove
        // nothing.
        EXPECT_NE(before, c.value) << c.name;
        ASSERT_EQ(c.set(u4, c.value), MOX_OK) << c.name;
        // None of the test values is -1, so a getter that returns MOX_OK without writing its
        // output is caught.
        int32_t after = -1;
        ASSERT_EQ(c.get(u4, &after), MOX_OK) << c.name;
        EXPECT_EQ(after, c.value) << c.name;
        EXPECT_EQ(c.set(u4, c.tooLarge), MOX_ERROR) << c.name;
        EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAEINVAL) << c.name;
        EXPECT_EQ(c.get(u4, &after), MOX_OK) << c.name;
        EXPECT_EQ(after, c.value) << c.name;  // a refused value changes nothing
        EXPECT_EQ(c.set(MOX_INVALID_SOCKET, c.value), MOX_ERROR) << c.name;
        EXPECT_EQ(c.get(u4, nullptr), MOX_ERROR) << c.name;
    }
    // -1 gives the unicast hop count back to the system's default.
    ASSERT_EQ(MOX_SetUnicastHops(u4, -1), MOX_OK);
    int32_t hops = 0;
    ASSERT_EQ(MOX_GetUnicastHops(u4, &hops), MOX_OK);
    EXPECT_GT(hops, 0);
    // The loop above left the count at 17, so any other positive number shows that the default is
    // back.
    EXPECT_NE(hops, 17);

    MOX_SOCKET u6 = Track(MOX_SocketCreate(MOX_AF_INET6, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP));
    // The skip ends the test here, with the IPv4 part already checked.
    if (u6 == MOX_INVALID_SOCKET) GTEST_SKIP() << "no IPv6 on this machine";
    Case v6[] = {
        {"unicast v6", MOX_SetUnicastHopsV6, MOX_GetUnicastHopsV6, 33, 256},
        {"multicast v6", MOX_SetMulticastHopsV6, MOX_GetMulticastHopsV6, 5, 256},
    };
    for (const Case& c : v6) {
        ASSERT_EQ(c.set(u6, c.value), MOX_OK) << c.name;
        int32_t after = -1;
        ASSERT_EQ(c.get(u6, &after), MOX_OK) << c.name;
        EXPECT_EQ(after, c.value) << c.name;
        EXPECT_EQ(c.set(u6, c.tooLarge), MOX_ERROR) << c.name;
    }
    // The IPv4 option on an IPv6 socket is the platform's refusal, not a silent 0.
    EXPECT_EQ(MOX_GetUnicastHopsV6(u4, &hops), MOX_ERROR);
}

TEST_F(MoxSocketTest, MulticastGroupsAreJoinedAndLeftOnLoopback) {
    MOX_SOCKET r = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP));
    ASSERT_NE(r, MOX_INVALID_SOCKET);
    uint8_t group[4];
    uint8_t lo[4];
    ASSERT_EQ(MOX_Ipv4AddrByString("239.255.42.99", group), MOX_OK);
    ASSERT_EQ(MOX_Ipv4AddrByString("127.0.0.1", lo), MOX_OK);
    uint32_t g = 0;
    uint32_t i = 0;
    // The calls take IPv4 addresses as four bytes in network order inside an integer. Copying the
    // bytes keeps 239, 255, 42, 99 in that order, where computing a number would depend on the
    // machine's byte order.
    std::memcpy(&g, group, 4);
    std::memcpy(&i, lo, 4);
    // A membership belongs to the socket together with the group and the interface, so the leave
    // below names the same pair.
    ASSERT_EQ(MOX_JoinMulticast(r, g, i), MOX_OK);
    EXPECT_EQ(MOX_JoinMulticast(r, g, i), MOX_ERROR);  // already a member
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAEADDRINUSE);
    EXPECT_EQ(MOX_LeaveMulticast(r, g, i), MOX_OK);
    EXPECT_EQ(MOX_LeaveMulticast(r, g, i), MOX_ERROR);  // no longer one
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAEADDRNOTAVAIL);
    EXPECT_EQ(MOX_JoinMulticast(r, i, i), MOX_ERROR);  // 127.0.0.1 is no group
    EXPECT_EQ(MOX_JoinMulticast(MOX_INVALID_SOCKET, g, i), MOX_ERROR);

    MOX_SOCKET r6 = Track(MOX_SocketCreate(MOX_AF_INET6, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP));
    if (r6 == MOX_INVALID_SOCKET) GTEST_SKIP() << "no IPv6 on this machine";
    // The IPv6 calls name the interface by its index and not by one of its addresses.
    const uint32_t index = LoopbackIndex();
    ASSERT_GT(index, 0u);
    uint8_t g6[16];
    ASSERT_EQ(MOX_Ipv6AddrByString(MOX_AF_INET6, "ff15::4242", g6), MOX_OK);
    ASSERT_EQ(MOX_JoinMulticastV6(r6, g6, index), MOX_OK);
    EXPECT_EQ(MOX_JoinMulticastV6(r6, g6, index), MOX_ERROR);
    EXPECT_EQ(MOX_LeaveMulticastV6(r6, g6, index), MOX_OK);
    EXPECT_EQ(MOX_LeaveMulticastV6(r6, g6, index), MOX_ERROR);
    EXPECT_EQ(MOX_JoinMulticastV6(r6, nullptr, index), MOX_ERROR);
    uint8_t unicast[16];
    ASSERT_EQ(MOX_Ipv6AddrByString(MOX_AF_INET6, "::1", unicast), MOX_OK);
    // An IPv6 group address starts with the byte ff. The address ::1 does not, so it cannot be
    // joined.
    EXPECT_EQ(MOX_JoinMulticastV6(r6, unicast, index), MOX_ERROR);
}

// The sets and the time value are both input and output: a call cuts each set down to its ready
// sockets and replaces the time by what is left. Each case therefore fills them in again.
TEST_F(MoxSocketTest, SelectReportsReadySocketsAndTheTimeLeft) {
    MOX_SOCKET c, p;
    Pair(&c, &p);
    MOX_FDSET_T rd;
    MOX_FDSET_T wr;

    // Nothing to read: the whole time passes and none is left.
    rd.count = 1;
    rd.sockets[0] = p;
    // 150000 microseconds are 150 ms. The check below accepts 149, as the tick count is in whole
    // milliseconds.
    MOX_TIMEVAL_T tv{0, 150000};
    const uint64_t t0 = MOX_GetTickMs();
    EXPECT_EQ(MOX_SelectWithTimeLeft(&rd, nullptr, &tv), 0);
    EXPECT_GE(MOX_GetTickMs() - t0, 149u);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAETIMEDOUT);
    EXPECT_EQ(rd.count, 0u);
    EXPECT_EQ(tv.sec, 0);
    EXPECT_EQ(tv.usec, 0);

    // Ready at once: nearly all of the time is left, fields in range.
    ASSERT_EQ(MOX_Sendn(c, "x", 1, 1000), 1);
    rd.count = 2;
    rd.sockets[0] = c;  // nothing to read on this one
    rd.sockets[1] = p;
    wr.count = 1;
    wr.sockets[0] = c;
    tv = MOX_TIMEVAL_T{5, 0};
    // The result counts ready entries over both sets: p is readable and c is writable, which makes
    // 2. The idle c drops out of the read set, so p moves from place 1 to place 0.
    EXPECT_EQ(MOX_SelectWithTimeLeft(&rd, &wr, &tv), 2);
    ASSERT_EQ(rd.count, 1u);
    EXPECT_EQ(rd.sockets[0], p);
    ASSERT_EQ(wr.count, 1u);
    EXPECT_EQ(wr.sockets[0], c);
    // If 10 ms have passed, 5 s become 4 s and 990000 us. The lower bound of 3 leaves room for a
    // slow machine.
    EXPECT_GE(tv.sec, 3);
    EXPECT_LE(tv.sec, 4);  // some time has gone, so not all 5 s are left
    EXPECT_GE(tv.usec, 0);
    EXPECT_LT(tv.usec, 1000000);

    // A time value of 1 s 0 us loses its elapsed part from the seconds too.
    rd.count = 1;
    rd.sockets[0] = c;
    tv = MOX_TIMEVAL_T{1, 0};
    // Nothing was ever sent to c, so the call waits out the full second.
    EXPECT_EQ(MOX_SelectWithTimeLeft(&rd, nullptr, &tv), 0);
    EXPECT_EQ(tv.sec, 0);
    EXPECT_EQ(tv.usec, 0);

    // A closed peer counts as readable, so that the next read reports it.
    char b;
    // Takes out the byte sent earlier. With it still unread, p would be readable for that reason
    // and the close would go untested.
    ASSERT_EQ(MOX_RecvWithTimeOut(p, &b, 1, 1000), 1);
    MOX_SocketClose(c);
    Untrack(c);
    rd.count = 1;
    rd.sockets[0] = p;
    // Without a time value the call has no limit, so it returns only because the close makes p
    // ready.
    EXPECT_EQ(MOX_SelectWithTimeLeft(&rd, nullptr, nullptr), 1);

    MOX_FDSET_T empty;
    empty.count = 0;
    tv = MOX_TIMEVAL_T{0, 1000};
    // With no socket to watch the call fails at once and does not serve as a sleep.
    EXPECT_EQ(MOX_SelectWithTimeLeft(&empty, nullptr, &tv), MOX_ERROR);
    EXPECT_EQ(MOX_GetLastSocketError(), MOX_WSAEINVAL);
    // One more than the array can hold, so the count has to be refused before the entries are
    // walked.
    rd.count = MOX_FD_SETSIZE + 1;
    EXPECT_EQ(MOX_SelectWithTimeLeft(&rd, nullptr, &tv), MOX_ERROR);
    rd.count = 1;
    tv = MOX_TIMEVAL_T{-1, 0};
    EXPECT_EQ(MOX_SelectWithTimeLeft(&rd, nullptr, &tv), MOX_ERROR);
}

// Loopback traffic counts as sent and as received on the same interface, so one exchange moves
// both sets of counters.
TEST_F(MoxSocketTest, LoopbackCountersFollowTraffic) {
    const uint32_t index = LoopbackIndex();
    ASSERT_GT(index, 0u);
    MOX_IFCOUNTERS64_T before;
    ASSERT_EQ(MOX_GetIfCounters64(index, &before), MOX_OK);
    EXPECT_EQ(before.speed, 0u);  // loopback reports no link speed

    MOX_SOCKET u1 = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP));
    MOX_SOCKET u2 = Track(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP));
    MOX_ADDR_T la, a2;
    ASSERT_EQ(MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 0, &la), MOX_OK);
    ASSERT_EQ(MOX_SocketBind(u2, &la), MOX_OK);
    ASSERT_EQ(MOX_GetLocalAddr(u2, &a2), MOX_OK);
    enum { kDatagrams = 200, kSize = 1000 };
    char payload[kSize] = {};
    char buf[kSize];
    for (int i = 0; i < kDatagrams; ++i) {
        ASSERT_EQ(MOX_SendTo(u1, payload, kSize, &a2), kSize);
        // Each datagram is read before the next one is sent, so the receive buffer cannot fill up
        // and drop any.
        ASSERT_EQ(MOX_RecvFrom(u2, buf, kSize, nullptr), kSize);
    }
    MOX_IFCOUNTERS64_T after;
    ASSERT_EQ(MOX_GetIfCounters64(index, &after), MOX_OK);
    // Lower bounds, since other programs may use loopback meanwhile and the byte counters include
    // headers. The payload alone is 200 times 1000, or 200000 bytes.
    EXPECT_GE(after.outPackets - before.outPackets, static_cast<uint64_t>(kDatagrams));
    EXPECT_GE(after.inPackets - before.inPackets, static_cast<uint64_t>(kDatagrams));
    EXPECT_GE(after.outBytes - before.outBytes, static_cast<uint64_t>(kDatagrams) * kSize);
    EXPECT_GE(after.inBytes - before.inBytes, static_cast<uint64_t>(kDatagrams) * kSize);

    // The 32-bit form is the low half of the same counters.
    MOX_IFCOUNTERS_T narrow;
    ASSERT_EQ(MOX_GetIfCounters(index, &narrow), MOX_OK);
    MOX_IFCOUNTERS64_T later;
    ASSERT_EQ(MOX_GetIfCounters64(index, &later), MOX_OK);
    // The narrow reading was taken between `after` and `later`, so its distance from `after`
    // cannot be the larger one. Subtracting in 32 bits stays right over a wrap: from 0xFFFFFFFE to
    // 3 gives 5.
    EXPECT_LE(static_cast<uint32_t>(narrow.outPackets - static_cast<uint32_t>(after.outPackets)),
              static_cast<uint32_t>(later.outPackets - after.outPackets));
    EXPECT_EQ(narrow.speed, 0u);

    EXPECT_EQ(MOX_GetIfCounters64(0, &after), MOX_ERROR);
    EXPECT_EQ(MOX_GetIfCounters64(0x7FFFFFF0u, &after), MOX_ERROR);
    EXPECT_EQ(MOX_GetIfCounters(index, nullptr), MOX_ERROR);
}

TEST_F(MoxSocketTest, PlatformAddressesCopyIntoRecords) {
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    // Platform structures hold the port and address in network byte order, hence the conversions.
    sin.sin_port = htons(8000);
    sin.sin_addr.s_addr = htonl(0x7F000001u);
    MOX_ADDR_T copy;
    // Fills the record with a pattern so that any byte the copy leaves unwritten shows up in the
    // comparison of the whole record below.
    std::memset(&copy, 0x5A, sizeof(copy));
    ASSERT_EQ(MOX_CopyPlatformAddr(&sin, sizeof(sin), &copy), MOX_OK);
    MOX_ADDR_T want;
    ASSERT_EQ(MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 8000, &want), MOX_OK);
    EXPECT_EQ(std::memcmp(&copy, &want, sizeof(copy)), 0);
    EXPECT_EQ(MOX_CopyPlatformAddr(&sin, sizeof(sin) - 1, &copy), MOX_ERROR);  // too short for its family
    EXPECT_EQ(MOX_CopyPlatformAddr(&sin, 1, &copy), MOX_ERROR);
    EXPECT_EQ(MOX_CopyPlatformAddr(nullptr, sizeof(sin), &copy), MOX_ERROR);

    struct sockaddr_in6 sin6;
    std::memset(&sin6, 0, sizeof(sin6));
    sin6.sin6_family = AF_INET6;  // the platform's number, not the contract's 23
    sin6.sin6_port = htons(443);
    // The other bytes were cleared above, so a 1 in the last of the 16 makes the address ::1.
    sin6.sin6_addr.s6_addr[15] = 1;
    sin6.sin6_scope_id = 3;
    ASSERT_EQ(MOX_CopyPlatformAddr(&sin6, sizeof(sin6), &copy), MOX_OK);
    EXPECT_EQ(MOX_GetAddrFamily(&copy), MOX_AF_INET6);
    EXPECT_EQ(MOX_GetAddrPort(&copy), 443);
    EXPECT_EQ(copy.scope, 3u);
    char text[MOX_ADDR_TEXT_MAX];
    EXPECT_STREQ(MOX_AddrToString(&copy, text, sizeof(text)), "::1");
    // The family decides which length is needed: an IPv6 structure is longer than the IPv4 size
    // given here.
    EXPECT_EQ(MOX_CopyPlatformAddr(&sin6, sizeof(sin), &copy), MOX_ERROR);

    // The length is still enough for IPv4, so the family alone causes the refusal.
    sin.sin_family = AF_UNIX;
    EXPECT_EQ(MOX_CopyPlatformAddr(&sin, sizeof(sin), &copy), MOX_ERROR);
}

TEST_F(MoxSocketTest, AddressTextsResolveToTheBytesTheParsersRead) {
    struct Case {
        const char* host;
        int32_t family;
        const char* address;
    } cases[] = {
        {"010.0.0.1", MOX_AF_INET, "10.0.0.1"},  // decimal, not octal 8.0.0.1
        {"127.000.000.001", MOX_AF_INET, "127.0.0.1"},
        {"::ffff:010.0.0.01", MOX_AF_INET6, "::ffff:10.0.0.1"},
        {" ::1 ", MOX_AF_INET6, "::1"},
    };
    for (const Case& c : cases) {
        MOX_ADDRESSINFO_T* list = nullptr;
        // The host text may carry leading zeros or outer spaces; the numeric address read from it
        // has to be the one in the third column.
        ASSERT_EQ(MOX_GetAddressInfo(c.host, nullptr, nullptr, &list), MOX_OK) << c.host;
        ASSERT_NE(list, nullptr) << c.host;
        // The list may hold several entries for one address, and each of them has to match.
        for (const MOX_ADDRESSINFO_T* n = list; n != nullptr; n = n->next) {
            EXPECT_EQ(n->family, c.family) << c.host;
            char text[MOX_ADDR_TEXT_MAX];
            EXPECT_STREQ(MOX_AddrToString(&n->addr, text, sizeof(text)), c.address) << c.host;
        }
        MOX_FreeAddressInfo(list);
    }
}

// A lease folder of the test's own, in the format of one DHCP client.
class MoxLeaseTest : public MoxSocketTest {
protected:
    // The base goes first because the adapter list needs a running runtime. The loop settles on
    // the first adapter with an IPv4 address, the one the lease files will be written for.
    void SetUp() override {
        MoxSocketTest::SetUp();
        if (!rtplatform::kLeaseFiles) GTEST_SKIP() << "DHCP state does not come from lease files on this platform";
        MOX_ADAPTER_T* list = nullptr;
        ASSERT_EQ(MOX_GetAdapterList(&list), MOX_OK);
        for (const MOX_ADAPTER_T* a = list; a != nullptr && m_uIndex == 0; a = a->next) {
            if (a->ipv4List == nullptr) continue;
            m_uIndex = a->index;
            m_strName = a->name;
            m_strAddress = a->ipv4List->u.v4.ip;
        }
        MOX_FreeAdapterList(list);
    }
    // GoogleTest also calls this after a skip in SetUp. The lease folders are set while the
    // runtime is still up.
    void TearDown() override {
        rtplatform::SetLeaseFolders(nullptr, nullptr);
        MoxSocketTest::TearDown();
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next adapter query. Opening it empties the file, so a second write under the same name
    // replaces the first.
    void Write(const std::string& name, const std::string& text) { std::ofstream(m_dir.File(name)) << text; }
    // DHCP flag and servers of the test's adapter.
    std::vector<std::string> Servers(uint32_t* outDhcp) {
        // Fetches a new adapter list on each call, so it sees the lease files as they are now. The
        // flag starts at 2, which is neither on nor off, and keeps that value if the adapter is
        // not in the list.
        std::vector<std::string> servers;
        *outDhcp = 2;
        MOX_ADAPTER_T* list = nullptr;
        EXPECT_EQ(MOX_GetAdapterList(&list), MOX_OK);
        for (const MOX_ADAPTER_T* a = list; a != nullptr; a = a->next) {
            if (a->index != m_uIndex) continue;
            *outDhcp = a->dhcpEnabled;
            for (const MOX_ADAPTER_ADDR_T* i = a->dhcpList; i != nullptr; i = i->next)
                servers.push_back(i->u.v4.ip);
        }
        // The server texts were copied into strings, so they outlive the list.
        MOX_FreeAdapterList(list);
        return servers;
    }

    gftest::CTempDir m_dir{"lease"};
    // Built from m_dir, which must stay declared above it, since members are initialised in the
    // order of their declaration.
    const std::string m_strFolder = m_dir.Path();
    // Remains 0 if no adapter has an IPv4 address, and the test then skips.
    uint32_t m_uIndex = 0;
    std::string m_strName;
    std::string m_strAddress;
};

TEST_F(MoxLeaseTest, DhcpStateComesFromTheClientsLeases) {
    if (m_uIndex == 0) GTEST_SKIP() << "no adapter with an IPv4 address on this machine";
    uint32_t dhcp = 0;
    // Both arguments name the same folder, so the files of either client format can be written to
    // one place.
    rtplatform::SetLeaseFolders(m_strFolder.c_str(), m_strFolder.c_str());
    EXPECT_TRUE(Servers(&dhcp).empty());
    EXPECT_EQ(dhcp, 0u);

    // systemd-networkd: a file named by the interface index.
    Write(std::to_string(m_uIndex),
          "# This is private data. Do not parse.\nADDRESS=" + m_strAddress + "\nSERVER_ADDRESS=192.0.2.53\n");
    std::vector<std::string> servers = Servers(&dhcp);
    EXPECT_EQ(dhcp, 1u);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0], "192.0.2.53");

    // A lease of an address the adapter no longer has is not its DHCP state.
    Write(std::to_string(m_uIndex), "ADDRESS=198.51.100.77\nSERVER_ADDRESS=192.0.2.53\n");
    // The file still names a server, but its address is not the adapter's, so neither the flag nor
    // the server may be taken from it.
    EXPECT_TRUE(Servers(&dhcp).empty());
    EXPECT_EQ(dhcp, 0u);

    // dhclient: the last block for the interface is the current lease.
    MOX_DeleteFile((m_strFolder + "/" + std::to_string(m_uIndex)).c_str());
    // Of the three blocks, the second replaces the first for the same interface, and the third is
    // passed over because it names other0, though its address matches. That leaves 192.0.2.2.
    Write("dhclient.leases", "lease {\n  interface \"" + m_strName + "\";\n  fixed-address " + m_strAddress +
                                 ";\n  option dhcp-server-identifier 192.0.2.1;\n}\n"
                                 "lease {\n  interface \"" +
                                 m_strName + "\";\n  fixed-address " + m_strAddress +
                                 ";\n  option dhcp-server-identifier 192.0.2.2;\n}\n"
                                 "lease {\n  interface \"other0\";\n  fixed-address " +
                                 m_strAddress + ";\n  option dhcp-server-identifier 192.0.2.3;\n}\n");
    servers = Servers(&dhcp);
    EXPECT_EQ(dhcp, 1u);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0], "192.0.2.2");

    // A lease without a server, or with junk in its place, turns DHCP on alone.
    Write("dhclient.leases", "lease {\n interface \"" + m_strName + "\";\n fixed-address " + m_strAddress +
                                 ";\n option dhcp-server-identifier 999.1.1.1;\n}\n");
    // 999 does not fit into one byte of an address, so the server is dropped while the lease
    // itself still counts.
    servers = Servers(&dhcp);
    EXPECT_EQ(dhcp, 1u);
    EXPECT_TRUE(servers.empty());
    Write("dhclient.leases", "lease { interface \"" + m_strName + "\"; fixed-address ");  // cut short
    // The text ends before the address and the closing brace, so there is no complete lease and
    // the flag goes back to 0.
    EXPECT_TRUE(Servers(&dhcp).empty());
    EXPECT_EQ(dhcp, 0u);
}

// In this form ipv4List holds IPv6 addresses as 16 raw bytes. The test compares it with the
// ipv6List of the full form, adapter by adapter.
TEST_F(MoxSocketTest, Ipv6FormHoldsAddressBytesInEveryList) {
    MOX_ADAPTER_T* list = nullptr;
    ASSERT_EQ(MOX_GetAdapterListV6(&list), MOX_OK);
    MOX_ADAPTER_T* full = nullptr;
    ASSERT_EQ(MOX_GetAdapterList(&full), MOX_OK);
    size_t items = 0;
    for (const MOX_ADAPTER_T* a = list; a != nullptr; a = a->next, ++items) {
        ASSERT_NE(a->ipv4List, nullptr) << a->name;  // only adapters with IPv6 addresses
        EXPECT_EQ(a->dhcpList, nullptr);
        // The same addresses as the IPv6 list of the full form's item.
        const MOX_ADAPTER_T* same = full;
        // The two lists are matched by interface index, because the full one may contain adapters
        // without IPv6 in between.
        while (same != nullptr && same->index != a->index)
            same = same->next;
        ASSERT_NE(same, nullptr) << a->name;
        const MOX_ADAPTER_ADDR_T* x = a->ipv4List;
        const MOX_ADAPTER_ADDR_T* y = same->ipv6List;
        // Stops at the end of the shorter list. Only if both pointers are null afterwards do the
        // lists have the same length.
        for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
            EXPECT_EQ(std::memcmp(x->u.v6, y->u.v6, 16), 0);
        EXPECT_EQ(x, nullptr);
        EXPECT_EQ(y, nullptr);
        for (const MOX_ADAPTER_ADDR_T* g = a->gatewayList; g != nullptr; g = g->next) {
            char text[MOX_ADDR_TEXT_MAX];
            EXPECT_NE(MOX_Ipv6ToString(g->u.v6, text, sizeof(text)), nullptr);
        }
    }
    // The loop above shows that each listed adapter belongs there; equal counts show that none is
    // left out. With three adapters of which two have IPv6, both numbers are 2.
    size_t withV6 = 0;
    for (const MOX_ADAPTER_T* a = full; a != nullptr; a = a->next)
        withV6 += a->ipv6List != nullptr ? 1 : 0;
    EXPECT_EQ(items, withV6);
    MOX_FreeAdapterList(list);
    MOX_FreeAdapterList(full);
    EXPECT_EQ(MOX_GetAdapterListV6(nullptr), MOX_ERROR);
}

}  // namespace
