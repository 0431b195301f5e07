/*
 * Drives CStreamTrans::CTcpAssembler with byte chunks and checks which records it rebuilds. Each
 * input is appended to bytes left from earlier ones; complete records go to Collect without their
 * 4-byte head, and an unfinished tail stays in the buffer, where Fill and Data show it. Allocate
 * has to succeed before the first Input, which SetUp sees to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "play/transports/CStreamTrans.h"
#include "siblings/synthstream/SyntheticStream.h"

using namespace gafren;

namespace {

typedef CStreamTrans::CTcpAssembler Assembler;

void Collect(const uint8_t* pData, uint32_t nLength, void* pUser) {
    static_cast<std::vector<std::vector<uint8_t>>*>(pUser)->emplace_back(pData, pData + nLength);
}

// A record of the transport's raw framing around an RTP packet with the marker SSRC.
std::vector<uint8_t> Record(uint32_t uNumber, uint8_t uLead = '$', uint8_t uChannel = 0) {
    std::vector<uint8_t> rtp = synthstream::MakeRtpPacket(
        synthstream::MakeFrame(uNumber, uNumber, synthstream::DefaultPayloadLength(uNumber)), 0, 0);
    std::vector<uint8_t> r = {uLead, uChannel, 0, 0};
    // The length is little-endian and counts the 4-byte head as well as the RTP packet.
    const uint32_t n = static_cast<uint32_t>(rtp.size() + 4);
    r[2] = static_cast<uint8_t>(n);
    r[3] = static_cast<uint8_t>(n >> 8);
    r.insert(r.end(), rtp.begin(), rtp.end());
    return r;
}

class TcpAssemblerTest : public ::testing::Test {
protected:
    TcpAssemblerTest() : m_asm(false) {}
    void SetUp() override { ASSERT_TRUE(m_asm.Allocate()); }
    void Feed(const uint8_t* p, size_t n) { m_asm.Input(p, static_cast<uint32_t>(n), &Collect, &m_out, 0); }
    void Feed(const std::vector<uint8_t>& b) { Feed(b.data(), b.size()); }
    Assembler m_asm;
    std::vector<std::vector<uint8_t>> m_out;
};

TEST_F(TcpAssemblerTest, RecordsSplitAtEveryBoundaryComeOutWhole) {
    std::vector<uint8_t> stream;
    for (uint32_t n = 0; n < 6; ++n) {
        std::vector<uint8_t> r = Record(n);
        stream.insert(stream.end(), r.begin(), r.end());
    }
    // Sizes around 16 split the stream just before, at and just after the 16 bytes a head check
    // needs.
    for (size_t nChunk : {size_t(1), size_t(3), size_t(15), size_t(16), size_t(17), size_t(700), stream.size()}) {
        SCOPED_TRACE(nChunk);
        m_out.clear();
        for (size_t nPos = 0; nPos < stream.size(); nPos += nChunk)
            Feed(stream.data() + nPos, std::min(nChunk, stream.size() - nPos));
        ASSERT_EQ(m_out.size(), 6u);
        for (uint32_t n = 0; n < 6; ++n) {
            synthstream::FrameInfo info;
            ASSERT_TRUE(synthstream::CheckRtpFrame(m_out[n].data(), m_out[n].size(), &info));
            EXPECT_EQ(info.uNumber, n);
        }
        // Nothing may stay behind, since the next chunk size reuses this assembler.
        EXPECT_EQ(m_asm.Fill(), 0u);
    }
}

TEST_F(TcpAssemblerTest, IncompleteRecordWaitsForTheRest) {
    std::vector<uint8_t> r(20, 0);
    r[0] = '$';
    r[2] = 20;
    // Bytes 12 to 15 are the SSRC of the RTP packet (4 head bytes plus 8) and carry the marker
    // that a '$' record needs.
    r[12] = 0x11, r[13] = 0x22, r[14] = 0x33, r[15] = 0x44;
    Feed(r.data(), 16);
    EXPECT_TRUE(m_out.empty());
    EXPECT_EQ(m_asm.Fill(), 16u);
    Feed(r.data() + 16, 4);
    ASSERT_EQ(m_out.size(), 1u);
    // 20 declared bytes less the 4-byte head.
    EXPECT_EQ(m_out[0].size(), 16u);
}

TEST_F(TcpAssemblerTest, GarbageKeepsOnlyItsLastFifteenBytesAndResynchronises) {
    std::vector<uint8_t> garbage(17);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(0xA0 + i);
    Feed(garbage);
    EXPECT_TRUE(m_out.empty());
    // A head check needs 16 bytes, so offsets 0 and 1 are tried and dropped, and the 15 bytes from
    // offset 2 stay because a head could still begin there.
    ASSERT_EQ(m_asm.Fill(), 15u);
    EXPECT_EQ(0, std::memcmp(m_asm.Data(), garbage.data() + 2, 15));
    // A valid record after the garbage is still found.
    Feed(Record(3, 0x03, 2));
    ASSERT_EQ(m_out.size(), 1u);
    synthstream::FrameInfo info;
    EXPECT_TRUE(synthstream::CheckRtpFrame(m_out[0].data(), m_out[0].size(), &info));
    EXPECT_EQ(info.uNumber, 3u);
}

TEST_F(TcpAssemblerTest, HeadRulesAndShortLengthsAreInvalid) {
    struct Case {
        uint8_t uLead, uChannel;
        uint16_t uLength;
        uint32_t uMarker;
        bool bValid;
    };
    // Lead 0x03 on channel 0 passes even with another SSRC; '$' on channel 0 and 0x03 on channel 2
    // need the marker.
    const Case cases[] = {
        {'$', 0, 16, 0x11223344, true},  {0x03, 4, 100, 0x11223344, true}, {0x03, 0, 16, 0x55667788, true},
        {'$', 0, 16, 0x55667788, false}, {0x03, 2, 16, 0x55667788, false}, {'$', 1, 16, 0x11223344, false},
        {'#', 0, 16, 0x11223344, false}, {'$', 0, 15, 0x11223344, false},  // shorter than its own marker
        {'$', 0, 0, 0x11223344, false},
    };
    for (const Case& c : cases) {
        uint8_t ab[16] = {c.uLead, c.uChannel, static_cast<uint8_t>(c.uLength), static_cast<uint8_t>(c.uLength >> 8)};
        synthstream::PutBe32(ab + 12, c.uMarker);
        EXPECT_EQ(Assembler::IsValidHead(ab), c.bValid) << int(c.uLead) << "/" << int(c.uChannel) << "/" << c.uLength;
    }
}

TEST_F(TcpAssemblerTest, ZeroLengthRecordCannotStallTheBuffer) {
    std::vector<uint8_t> bad(16, 0);
    bad[0] = '$';
    synthstream::PutBe32(&bad[12], 0x11223344);  // length 0
    std::vector<uint8_t> stream = bad;
    std::vector<uint8_t> good = Record(9);
    stream.insert(stream.end(), good.begin(), good.end());
    // Taking a length of 0 as valid would move the read position by nothing; the bad head is
    // skipped instead and the good record behind it comes out.
    Feed(stream);
    ASSERT_EQ(m_out.size(), 1u);
    EXPECT_EQ(m_asm.Fill(), 0u);
}

TEST_F(TcpAssemblerTest, BlockLargerThanTheFreeRoomIsDropped) {
    std::vector<uint8_t> huge(STREAM_TRANS_TCP_BUFFER_SIZE, 0);
    Feed(huge);
    // Fill is 0 and not 15, so the block was refused before any search for a head; the next record
    // then starts in an empty buffer.
    EXPECT_EQ(m_asm.Fill(), 0u);
    Feed(Record(1));
    EXPECT_EQ(m_out.size(), 1u);
}

}  // namespace
