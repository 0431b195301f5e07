/*
 * Feeds hand-built RTP packets to RtpFilter and checks what comes out through its callback. The
 * filter holds the first RTP_FILTER_DATA block until a second one shows whether both belong to one
 * RTP stream; after that, blocks come out either stripped to their payload or whole. The fixture
 * registers Collect with m_out as its user pointer, so each test reads its results from m_out
 * right after Feed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "play/transports/RtpFilter.h"
#include "siblings/synthstream/SyntheticStream.h"

using namespace gafren;

namespace {

struct Out {
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<int32_t> types;
};

int Collect(int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser) {
    Out* pOut = static_cast<Out*>(pUser);
    pOut->types.push_back(nType);
    pOut->blocks.emplace_back(pData, pData + nLength);
    return 0;
}

std::vector<uint8_t> Rtp(const std::vector<uint8_t>& payload, uint32_t uSsrc, uint8_t uPt = 96) {
    // Byte 1 holds the marker bit and the payload type, so writing uPt (96 or 97) also clears the
    // marker.
    std::vector<uint8_t> p = synthstream::MakeRtpPacket(payload, 1, 2, uSsrc);
    p[1] = uPt;
    return p;
}

class RtpFilterTest : public ::testing::Test {
protected:
    void SetUp() override { m_filter.Set(&Collect, &m_out); }
    void Feed(const std::vector<uint8_t>& b) {
        m_filter.Input(RTP_FILTER_DATA, b.data(), static_cast<uint32_t>(b.size()));
    }
    RtpFilter m_filter;
    Out m_out;
};

TEST_F(RtpFilterTest, RtpStreamIsStrippedFromTheFirstBlockOnAndNoBlockIsLost) {
    const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5}, c = {6};
    Feed(Rtp(a, 7));
    EXPECT_TRUE(m_out.blocks.empty());  // held until the second block decides
    Feed(Rtp(b, 7));
    Feed(Rtp(c, 7));
    ASSERT_EQ(m_out.blocks.size(), 3u);
    EXPECT_EQ(m_out.blocks[0], a);
    EXPECT_EQ(m_out.blocks[1], b);
    EXPECT_EQ(m_out.blocks[2], c);
    EXPECT_TRUE(m_filter.IsRtp());
}

TEST_F(RtpFilterTest, DifferentSsrcOrPayloadTypeMeansNotRtp) {
    for (int nCase = 0; nCase < 2; ++nCase) {
        SCOPED_TRACE(nCase);
        m_filter.Set(&Collect, &m_out);
        // The filter keeps a pointer to m_out, so the contents are replaced while the object stays
        // in place.
        m_out = Out();
        const std::vector<uint8_t> first = Rtp({1, 2}, 7);
        const std::vector<uint8_t> second = nCase == 0 ? Rtp({3}, 8) : Rtp({3}, 7, 97);
        Feed(first);
        Feed(second);
        ASSERT_EQ(m_out.blocks.size(), 2u);
        EXPECT_EQ(m_out.blocks[0], first);
        EXPECT_EQ(m_out.blocks[1], second);
        EXPECT_FALSE(m_filter.IsRtp());
    }
}

TEST_F(RtpFilterTest, ShortFirstBlockIsDeliveredWhole) {
    const std::vector<uint8_t> tiny(12, 0x80);
    Feed(tiny);
    // The SSRC here equals bytes 8 to 11 of the first block, so a matching SSRC does not get that
    // payload-free 12-byte block stripped.
    Feed(Rtp({9}, 0x80808080u));
    ASSERT_EQ(m_out.blocks.size(), 2u);
    EXPECT_EQ(m_out.blocks[0], tiny);
}

TEST_F(RtpFilterTest, HeaderPaddingAndExtensionBoundsAreChecked) {
    Feed(Rtp({1}, 5));
    Feed(Rtp({1}, 5));
    ASSERT_TRUE(m_filter.IsRtp());
    struct Case {
        std::vector<uint8_t> block;
        std::vector<uint8_t> expect;
    };
    std::vector<uint8_t> padded = Rtp({10, 11, 12, 0, 2}, 5);  // padding 2: last two bytes go
    padded[0] |= 0x20;
    std::vector<uint8_t> allPadding = Rtp({0, 0, 3}, 5);  // padding covers the payload: whole
    allPadding[0] |= 0x20;
    // The extension head is four bytes whose last two count 32-bit words: 1 word makes 4 + 4 bytes
    // to skip, leaving 42.
    std::vector<uint8_t> ext = Rtp({0, 0, 0, 1, 9, 9, 9, 9, 42}, 5);  // one extension word
    ext[0] |= 0x10;
    // 0xFFFF words would be 262140 bytes, far past the end, so the block must come out unchanged.
    std::vector<uint8_t> extPast = Rtp({0, 0, 0xFF, 0xFF, 1}, 5);  // extension longer than the block
    extPast[0] |= 0x10;
    // 15 CSRCs need 60 bytes and only 2 follow the fixed header.
    std::vector<uint8_t> csrcPast = Rtp({1, 2}, 5);  // 15 CSRCs declared, none present
    csrcPast[0] |= 0x0F;
    const Case cases[] = {
        {padded, {10, 11, 12}}, {allPadding, allPadding}, {ext, {42}}, {extPast, extPast}, {csrcPast, csrcPast},
    };
    for (const Case& c : cases) {
        m_out = Out();
        Feed(c.block);
        ASSERT_EQ(m_out.blocks.size(), 1u);
        EXPECT_EQ(m_out.blocks[0], c.expect);
    }
}

TEST_F(RtpFilterTest, OtherTypesPassAtOnceAndClearRestartsTheDecision) {
    const uint8_t ab[] = {1, 2, 3};
    m_filter.Input(2, ab, 3);
    ASSERT_EQ(m_out.types.size(), 1u);
    EXPECT_EQ(m_out.types[0], 2);
    Feed(Rtp({1}, 5));
    Feed(Rtp({1}, 5));
    EXPECT_TRUE(m_filter.IsDecided());
    m_filter.Clear();
    EXPECT_FALSE(m_filter.IsDecided());
    const size_t n = m_out.blocks.size();
    Feed(Rtp({1}, 5));
    EXPECT_EQ(m_out.blocks.size(), n);  // held again
}

}  // namespace
