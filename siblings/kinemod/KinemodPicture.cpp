/*
 * Draws a frame counter as a pattern of flat 8 x 8 grey cells and returns it as a grayscale
 * baseline JPEG or a 24-bit BMP in memory. Both encoders take a cell's grey from the same helper,
 * so one counter gives the same pattern in either format. The JPEG path writes its header segments
 * first, then sends one short code sequence per cell through a bit writer that appends to the same
 * byte vector.
 */
#include "siblings/kinemod/KinemodPicture.h"

#include "siblings/common/StandinFrame.h"
#include "siblings/kinemod/KinemodPort.h"

namespace kinemod {

namespace {

enum : uint32_t {
    JPEG_BLOCK = 8,
    LEVEL_SET = 208,     // a set bit of the frame counter
    LEVEL_CLEAR = 48,    // a clear bit
    LEVEL_CENTER = 128,  // the JPEG level shift
    // With a quantiser of 1, a flat block's DC is eight times its shifted level: 208 gives 8 * 80
    // = 640, 48 gives -640.
    DC_GAIN = 8,         // DC coefficient of a flat block, per level
    COUNTER_BITS = 32,
};

// The standard luminance DC table; the AC table has one code ('0'): the
// end of block, since every block is flat.
const uint8_t kDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// Indexed by DC category. Lengths and codes must match what a decoder derives from kDcBits: one
// code of 2 bits, five of 3, then one for each length from 4 to 9.
const uint8_t kDcCodeLen[12] = {2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9};
const uint16_t kDcCode[12] = {0x0, 0x2, 0x3, 0x4, 0x5, 0x6, 0xe, 0x1e, 0x3e, 0x7e, 0xfe, 0x1fe};

// Cell n shows bit n % 32 of the counter: for frame 2, cells 1 and 33 are light and the others
// dark.
uint32_t Level(uint32_t uCell, uint32_t uFrame) {
    return ((uFrame >> (uCell % COUNTER_BITS)) & 1u) ? LEVEL_SET : LEVEL_CLEAR;
}

class CBitWriter {
public:
    explicit CBitWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void Put(uint32_t uCode, uint32_t uLen) {
        for (uint32_t i = uLen; i-- > 0;) {
            m_uByte = static_cast<uint8_t>((m_uByte << 1) | ((uCode >> i) & 1u));
            if (++m_uCount == 8) Flush();
        }
    }
    // Pads the last byte with 1 bits, as JPEG asks; at a byte boundary it adds nothing.
    void Finish() {
        while (m_uCount != 0)
            Put(1, 1);
    }

private:
    void Flush() {
        m_out.push_back(m_uByte);
        // In JPEG scan data a 0xff byte needs a zero after it, or a decoder reads it as a marker.
        if (m_uByte == 0xff) m_out.push_back(0);
        m_uByte = 0;
        m_uCount = 0;
    }
    std::vector<uint8_t>& m_out;
    uint8_t m_uByte = 0;
    uint32_t m_uCount = 0;
};

void Put16(std::vector<uint8_t>& out, uint32_t u) {
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
}

// Overwrites in place, so the vector must already hold uAt + 4 bytes.
void Put32Le(std::vector<uint8_t>& out, uint32_t uAt, uint32_t u) {
    for (int i = 0; i < 4; ++i)
        out[uAt + i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

void PictureSize(uint32_t* pWidth, uint32_t* pHeight) {
    *pWidth = KINEVO_PICTURE_WIDTH;
    *pHeight = KINEVO_PICTURE_HEIGHT;
    // Each side is judged alone: a missing or out-of-range option leaves that side at its default.
    int32_t n = 0;
    if (standin::OptionSet("Kinemod_PictureWidth", 0, &n) && n > 0 &&
        static_cast<uint32_t>(n) <= KINEVO_PICTURE_SIZE_MAX)
        *pWidth = static_cast<uint32_t>(n);
    if (standin::OptionSet("Kinemod_PictureHeight", 0, &n) && n > 0 &&
        static_cast<uint32_t>(n) <= KINEVO_PICTURE_SIZE_MAX)
        *pHeight = static_cast<uint32_t>(n);
}

std::vector<uint8_t> EncodeJpeg(uint32_t uWidth, uint32_t uHeight, uint32_t uFrame) {
    std::vector<uint8_t> out = {0xff, 0xd8,                                            // SOI
                                0xff, 0xe0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,  // APP0
                                0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                                0xff, 0xdb, 0x00, 0x43, 0x00};  // DQT, all ones
    out.insert(out.end(), 64, 1);
    const uint8_t sof[] = {0xff, 0xc0, 0x00, 0x0b, 0x08};
    out.insert(out.end(), sof, sof + sizeof(sof));
    Put16(out, uHeight);
    Put16(out, uWidth);
    const uint8_t comp[] = {0x01, 0x01, 0x11, 0x00};
    out.insert(out.end(), comp, comp + sizeof(comp));
    const uint8_t dhtDc[] = {0xff, 0xc4, 0x00, 0x1f, 0x00};
    out.insert(out.end(), dhtDc, dhtDc + sizeof(dhtDc));
    out.insert(out.end(), kDcBits, kDcBits + 16);
    for (uint8_t u = 0; u < 12; ++u)
        out.push_back(u);
    const uint8_t dhtAc[] = {0xff, 0xc4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    out.insert(out.end(), dhtAc, dhtAc + sizeof(dhtAc));
    const uint8_t sos[] = {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00};
    out.insert(out.end(), sos, sos + sizeof(sos));

    CBitWriter bits(out);
    const uint32_t uCols = (uWidth + JPEG_BLOCK - 1) / JPEG_BLOCK;
    const uint32_t uRows = (uHeight + JPEG_BLOCK - 1) / JPEG_BLOCK;
    int32_t iPrevDc = 0;
    for (uint32_t y = 0; y < uRows; ++y) {
        for (uint32_t x = 0; x < uCols; ++x) {
            const int32_t iDc = static_cast<int32_t>(DC_GAIN) * (static_cast<int32_t>(Level(y * uCols + x, uFrame)) -
                                                                 static_cast<int32_t>(LEVEL_CENTER));
            const int32_t iDiff = iDc - iPrevDc;
            iPrevDc = iDc;
            const uint32_t uMag = static_cast<uint32_t>(iDiff < 0 ? -iDiff : iDiff);
            // The category is the bit length of the difference: 640 gives 10. The largest step,
            // 1280, gives 11, the table's last entry.
            uint32_t uCat = 0;
            while ((uMag >> uCat) != 0)
                ++uCat;
            bits.Put(kDcCode[uCat], kDcCodeLen[uCat]);
            if (uCat != 0) {
                // JPEG stores a negative difference as itself plus 2^category - 1: -1280 becomes
                // 767.
                const uint32_t uValue = iDiff < 0 ? static_cast<uint32_t>(iDiff + (1 << uCat) - 1) : uMag;
                bits.Put(uValue, uCat);
            }
            bits.Put(0, 1);  // end of block
        }
    }
    bits.Finish();
    out.push_back(0xff);
    out.push_back(0xd9);
    return out;
}

std::vector<uint8_t> EncodeBmp(uint32_t uWidth, uint32_t uHeight, uint32_t uFrame) {
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, stored as 16.
    const uint32_t uRow = (uWidth * 3 + 3) & ~3u;
    const uint32_t uImage = uRow * uHeight;
    std::vector<uint8_t> out(KINEVO_BMP_HEADER + uImage, 0);
    out[0] = 'B';
    out[1] = 'M';
    Put32Le(out, 2, static_cast<uint32_t>(out.size()));
    Put32Le(out, 10, KINEVO_BMP_HEADER);
    Put32Le(out, 14, 40);
    Put32Le(out, 18, uWidth);
    Put32Le(out, 22, uHeight);
    out[26] = 1;
    out[28] = 24;
    Put32Le(out, 34, uImage);
    const uint32_t uCols = (uWidth + JPEG_BLOCK - 1) / JPEG_BLOCK;
    for (uint32_t y = 0; y < uHeight; ++y) {
        uint8_t* pLine = out.data() + KINEVO_BMP_HEADER + (uHeight - 1 - y) * uRow;  // bottom-up
        for (uint32_t x = 0; x < uWidth; ++x) {
            const uint8_t uLevel = static_cast<uint8_t>(Level((y / JPEG_BLOCK) * uCols + x / JPEG_BLOCK, uFrame));
            pLine[3 * x] = pLine[3 * x + 1] = pLine[3 * x + 2] = uLevel;
        }
    }
    return out;
}

}  // namespace kinemod
