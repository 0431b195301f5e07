/*
 * Checks the media header's conversions between hexadecimal text, raw bytes and parsed fields, and
 * the test for the block that ends a playback. The refusal cases prefill the output, so a write by
 * a failed conversion shows. The round trip starts from a synthetic header and must come back to
 * the same bytes, first through text and then through the parsed fields.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "play/transports/MediaHeader.h"
#include "siblings/synthstream/SyntheticStream.h"

using namespace gafren;

namespace {

// The prefix may have at most 80 characters; a longer one would wrap the unsigned subtraction.
std::string Hex80(const std::string& strPrefix) { return strPrefix + std::string(80 - strPrefix.size(), '0'); }

TEST(MediaHeader, TextFormDecodesBothCasesAndRefusesOtherCharacters) {
    struct Case {
        std::string strText;
        int32_t nResult;
        uint8_t uByte0;
    };
    const Case cases[] = {
        {Hex80("1F"), 0, 0x1F},    {Hex80("1f"), 0, 0x1F},  // lower case is hexadecimal too
        {Hex80("a0"), 0, 0xA0},    {Hex80("Ff"), 0, 0xFF},
        {Hex80("G0"), -1, 0xEE},                                           // refused, output untouched
        {Hex80("0 "), -1, 0xEE},   {Hex80("00").substr(0, 79), -1, 0xEE},  // one character short
        {std::string(), -1, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        uint8_t abOut[QOR_MEDIAINFO_SIZE];
        // No accepted case starts with 0xEE, so finding it in byte 0 means nothing was written
        // there.
        std::memset(abOut, 0xEE, sizeof(abOut));
        EXPECT_EQ(ConvertStrToStreamHeader(c.strText.c_str(), abOut), c.nResult);
        EXPECT_EQ(abOut[0], c.uByte0);
    }
    uint8_t abOut[QOR_MEDIAINFO_SIZE];
    EXPECT_EQ(ConvertStrToStreamHeader(nullptr, abOut), -1);
    EXPECT_EQ(ConvertStrToStreamHeader(Hex80("00").c_str(), nullptr), -1);
    // A bad character late in the text refuses the whole header.
    std::string strLate = Hex80("00");
    strLate[79] = 'z';
    std::memset(abOut, 0xEE, sizeof(abOut));
    EXPECT_EQ(ConvertStrToStreamHeader(strLate.c_str(), abOut), -1);
    // Character 79 is the low digit of byte 39 (79 / 2), the last byte, which must keep its fill.
    EXPECT_EQ(abOut[39], 0xEE);
}

TEST(MediaHeader, TextFormRoundTripsAndFieldsAreLittleEndian) {
    const std::vector<uint8_t> header = synthstream::MakeMediaHeader(4, 0x103, 7, 0x82);
    // The extra character holds the terminator that strlen needs below.
    char szText[QOR_MEDIAINFO_HEX_CHARS + 1];
    ConvertStreamHeaderToStr(header.data(), szText);
    EXPECT_EQ(std::strlen(szText), 80u);
    uint8_t abBack[QOR_MEDIAINFO_SIZE] = {0};
    ASSERT_EQ(ConvertStrToStreamHeader(szText, abBack), 0);
    EXPECT_EQ(0, std::memcmp(abBack, header.data(), QOR_MEDIAINFO_SIZE));
    QOR_MEDIAINFO info;
    ParseMediaHeader(abBack, &info);
    EXPECT_EQ(0, std::memcmp(info.media_fourcc, QOR_MEDIAINFO_FOURCC, 4));
    // The two bytes of 0x103 differ, so reading them in the wrong order would give 0x301.
    EXPECT_EQ(info.media_version, 0x103);
    EXPECT_EQ(info.system_format, 4);
    EXPECT_EQ(GetMediaSystemFormat(abBack), 4);
    EXPECT_EQ(info.audio_format, 7);
    EXPECT_EQ(info.audio_samplesrate, 8000u);
    EXPECT_EQ(info.flag, 0x82);
    uint8_t abBuilt[QOR_MEDIAINFO_SIZE];
    BuildMediaHeader(&info, abBuilt);
    EXPECT_EQ(0, std::memcmp(abBuilt, header.data(), QOR_MEDIAINFO_SIZE));
}

TEST(MediaHeader, OnlyTheExactEightBytesEndAPlayback) {
    const uint8_t abEnd[] = {'$', 'z', 'o', 'l', 4, 3, 2, 1};
    // Shares the first four bytes with abEnd, so only the order of the last four can refuse it.
    const uint8_t abReversed[] = {'$', 'z', 'o', 'l', 1, 2, 3, 4};
    uint8_t abLonger[9];
    std::memcpy(abLonger, abEnd, 8);
    abLonger[8] = 0;
    EXPECT_TRUE(IsPlaybackEndBlock(abEnd, 8));
    EXPECT_FALSE(IsPlaybackEndBlock(abReversed, 8));
    // The first eight bytes match here, so a mere prefix comparison would wrongly accept it.
    EXPECT_FALSE(IsPlaybackEndBlock(abLonger, 9));
    EXPECT_FALSE(IsPlaybackEndBlock(abEnd, 7));
    EXPECT_FALSE(IsPlaybackEndBlock(nullptr, 8));
}

}  // namespace
