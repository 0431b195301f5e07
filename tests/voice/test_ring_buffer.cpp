// The locked ring buffer: whole blocks or nothing, wrap-around, peek.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "audio/CRingBuffer.h"

using namespace gafren;

namespace {

// Checks the ring buffer's accounting at its edges with 8 bytes of storage, small enough to follow
// each position by hand, and then under two threads. The fixture creates the buffer before a test
// and destroys it afterwards. Its Write and Read helpers turn refusals into 0 and a marker text,
// so a test can also check that a refused call left the contents alone.
struct RingBufferTest : ::testing::Test {
    void SetUp() override { m_pBuf = CRingBuffer::Create(8); }
    void TearDown() override { CRingBuffer::Destroy(&m_pBuf); }
    int32_t Write(const char* psz) { return m_pBuf->Write(psz, static_cast<uint32_t>(std::strlen(psz))); }
    std::string Read(uint32_t n) {
        std::string s(n, '\0');
        return m_pBuf->Read(&s[0], n) ? s : std::string("<refused>");
    }
    CRingBuffer* m_pBuf = nullptr;
};

TEST_F(RingBufferTest, WriteEndingAtTheStorageEndWrapsThePositionToZero) {
    ASSERT_TRUE(m_pBuf->IsValid());
    EXPECT_EQ(1, m_pBuf->Empty());
    // Filling the storage exactly is allowed from position 0. Both positions are then 0, as in an
    // empty buffer, so Used and Empty have to tell the two apart.
    EXPECT_EQ(1, Write("abcdefgh"));
    EXPECT_EQ(8u, m_pBuf->Used());
    EXPECT_EQ(0u, m_pBuf->Free());
    EXPECT_EQ(0, Write("x"));  // full
    EXPECT_EQ("abc", Read(3));
    EXPECT_EQ(1, Write("xy"));  // write position was 0, now 2
    EXPECT_EQ("defghxy", Read(7));
    EXPECT_EQ(1, m_pBuf->Empty());
}

TEST_F(RingBufferTest, WriteBeforeTheReadPositionStaysShortOfIt) {
    ASSERT_EQ(1, Write("abcdefgh"));
    ASSERT_EQ("abcd", Read(4));
    // write position 0, read position 4: four bytes free, only three may go
    EXPECT_EQ(0, Write("1234"));
    EXPECT_EQ(4u, m_pBuf->Used());
    // Three bytes end at position 3, one short of the read position 4.
    EXPECT_EQ(1, Write("123"));
    EXPECT_EQ("efgh123", Read(7));
}

TEST_F(RingBufferTest, OverlongReadsAndWritesTakeNothing) {
    ASSERT_EQ(1, Write("abc"));
    EXPECT_EQ("<refused>", Read(4));
    EXPECT_EQ(3u, m_pBuf->Used());
    EXPECT_EQ(0, Write("123456"));  // more than the five free bytes
    EXPECT_EQ(3u, m_pBuf->Used());
    EXPECT_EQ("abc", Read(3));
    EXPECT_EQ("<refused>", Read(1));
}

TEST_F(RingBufferTest, WrappedWriteAndPeekAcrossTheEnd) {
    ASSERT_EQ(1, Write("abcdef"));
    ASSERT_EQ("abcde", Read(5));
    // read 5, write 6: "ghij" goes to 6,7 then 0,1
    ASSERT_EQ(1, Write("ghij"));
    EXPECT_EQ('f', m_pBuf->Peek(0));
    // Read position 5 plus 3 is 8, which wraps to index 0, where i was stored.
    EXPECT_EQ('i', m_pBuf->Peek(3));  // third after the read position, from the start
    EXPECT_EQ("fghij", Read(5));
    m_pBuf->Clear();
    EXPECT_EQ(1, m_pBuf->Empty());
    EXPECT_EQ(8u, m_pBuf->Free());
}

TEST(RingBuffer, ZeroCapacityIsInvalidAndDestroyClearsTheOwnersPointer) {
    CRingBuffer* p = CRingBuffer::Create(0);
    ASSERT_NE(nullptr, p);
    EXPECT_FALSE(p->IsValid());
    EXPECT_EQ(0, p->Write("a", 1));
    // An invalid buffer does not report itself as empty, so check IsValid first.
    EXPECT_EQ(0, p->Empty());
    EXPECT_EQ(0, p->Peek(0));
    CRingBuffer::Destroy(&p);
    EXPECT_EQ(nullptr, p);
    CRingBuffer::Destroy(&p);  // harmless on a cleared pointer
}

// One writer and one reader at once: every byte arrives once, in order.
TEST(RingBuffer, WriterAndReaderThreadsKeepTheByteOrder) {
    CRingBuffer* p = CRingBuffer::Create(64);
    const uint32_t kTotal = 200000;
    std::thread writer([p] {
        uint8_t block[7];
        // n moves on just after an accepted write, so a refused block is built again and retried.
        // The last one is shorter: 200000 = 28571 x 7 + 3.
        for (uint32_t n = 0; n < kTotal;) {
            const uint32_t k = std::min<uint32_t>(7, kTotal - n);
            for (uint32_t i = 0; i < k; ++i)
                block[i] = static_cast<uint8_t>((n + i) % 251);
            if (p->Write(block, k))
                n += k;
            else
                std::this_thread::yield();
        }
    });
    uint32_t uGot = 0;
    bool bOrdered = true;
    while (uGot < kTotal) {
        // Reading 5 at a time against writes of 7 makes the blocks meet the end of the 64 bytes at
        // changing offsets.
        uint8_t b[5];
        const uint32_t k = std::min<uint32_t>(5, kTotal - uGot);
        if (!p->Read(b, k)) {
            std::this_thread::yield();
            continue;
        }
        // The pattern repeats after 251 bytes, not after 64, so stale bytes from an earlier lap
        // would not match.
        for (uint32_t i = 0; i < k; ++i)
            bOrdered = bOrdered && b[i] == static_cast<uint8_t>((uGot + i) % 251);
        uGot += k;
    }
    // The writer uses the buffer until it ends, so it is joined before Destroy.
    writer.join();
    EXPECT_TRUE(bOrdered);
    CRingBuffer::Destroy(&p);
}

}  // namespace
