/*
 * Turns the payload of one alarm command into the block that command delivers. BuildAlarmBlock
 * picks a builder by command: some commands are plain byte copies, while the record builders check
 * the size field, convert the fixed part through FieldOp tables and append pictures or other data
 * where the record has them. Pointer fields are written only after the block has its final size,
 * because they hold addresses inside that same storage. The constant tables are the only shared
 * data, so calls with different output blocks do not affect each other.
 */
#include "services/alarm/AlarmRecords.h"

#include <cstring>
#include <new>

namespace gafren {

namespace {

// The kind fixes the step on both sides. The two float kinds read 2 bytes and write 4 for each
// value, so the fields after them sit further along in the delivered record than on the wire.
enum FieldKind : uint8_t {
    F_COPY,    // n bytes unchanged
    F_BE16,    // n big-endian u16 values, delivered in host order
    F_BE32,    // n big-endian u32 values
    F_BE16_F,  // n u16 values, each delivered as a float of the same integer (4-byte steps)
    F_BE16_K,  // n u16 values, each divided by 1000 as a float (4-byte steps)
    F_U8_W16,  // one byte delivered as a zero-extended u16
};

// One conversion from payload offset uWire to block offset uOut. uCount is a number of bytes for
// F_COPY and a number of values for the multi-byte kinds. Bytes that no entry names are not
// carried over and stay zero in the block.
struct FieldOp {
    uint16_t uWire;
    uint16_t uOut;
    FieldKind eKind;
    uint16_t uCount;
};

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Each byte is widened before the shift; as a promoted int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// The Put helpers go through memcpy, so a delivered offset need not be aligned for its type.
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof(v)); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof(v)); }
void PutF(uint8_t* p, float v) { std::memcpy(p, &v, sizeof(v)); }
// A pointer field takes 8 bytes in the block whatever the pointer size of the platform, which
// keeps the fixed offsets valid on 32-bit builds too.
void PutPtr(uint8_t* p, const void* v) {
    const uint64_t u = reinterpret_cast<uintptr_t>(v);
    std::memcpy(p, &u, sizeof(u));
}

// Runs the table entries in order without any bounds check: the caller must have checked that the
// payload covers the fixed part and that the output holds the whole delivered record.
void Apply(const FieldOp* pOps, size_t nOps, const uint8_t* pWire, uint8_t* pOut) {
    for (size_t i = 0; i < nOps; ++i) {
        const FieldOp& op = pOps[i];
        const uint8_t* w = pWire + op.uWire;
        uint8_t* o = pOut + op.uOut;
        // The second condition lets a copy enter the loop even with a count of 0; the copy moves
        // all its bytes in one go and then ends the loop by setting k to the count.
        for (uint16_t k = 0; k < op.uCount || (op.eKind == F_COPY && k == 0); ++k) {
            switch (op.eKind) {
            case F_COPY:
                std::memcpy(o, w, op.uCount);
                k = op.uCount;
                break;
            case F_BE16: Put16(o + 2 * k, Be16(w + 2 * k)); break;
            case F_BE32: Put32(o + 4 * k, Be32(w + 4 * k)); break;
            case F_BE16_F: PutF(o + 4 * k, static_cast<float>(Be16(w + 2 * k))); break;
            case F_BE16_K: PutF(o + 4 * k, static_cast<float>(Be16(w + 2 * k)) / 1000.0f); break;
            case F_U8_W16: Put16(o, w[0]); break;
            }
        }
    }
}

// Takes the entry count from the array type, so it follows the table when entries are added.
// PictureRecord keeps only a pointer to its table and therefore carries the count beside it.
template <size_t N>
void Apply(const FieldOp (&ops)[N], const uint8_t* pWire, uint8_t* pOut) {
    Apply(ops, N, pWire, pOut);
}

// Starts at 4 because Build176 writes the size itself, as a u32 over a field that is a u16 on the
// wire.
const FieldOp kRec176[] = {
    {4, 4, F_COPY, 4},   {8, 8, F_COPY, 64},  {72, 72, F_BE16, 1}, {74, 74, F_COPY, 5},
    {80, 80, F_BE16, 1}, {84, 84, F_BE32, 1}, {88, 88, F_BE32, 1}, {92, 92, F_COPY, 3},
};

const FieldOp kRec183[] = {
    {0, 0, F_BE16, 1},     {2, 2, F_COPY, 2},     {4, 4, F_BE32, 1},     {8, 8, F_COPY, 2},     {10, 10, F_COPY, 2},
    {12, 12, F_BE16, 2},   {16, 16, F_COPY, 16},  {32, 32, F_BE16, 1},   {34, 34, F_COPY, 6},   {40, 40, F_BE16, 1},
    {42, 42, F_COPY, 2},   {44, 44, F_BE32, 1},   {400, 400, F_BE32, 1}, {404, 404, F_COPY, 1}, {405, 405, F_COPY, 112},
    {517, 517, F_COPY, 8}, {525, 525, F_COPY, 2}, {527, 527, F_COPY, 1},
};
// One lane entry of 44 bytes, with offsets relative to the entry. Eight of them fill bytes 48 to
// 399, exactly the gap kRec183 leaves between its fields at 44 and 400.
const FieldOp kLane183[] = {
    {0, 0, F_COPY, 2},   {2, 2, F_BE16, 1},   {4, 4, F_BE32, 5},   {24, 24, F_BE16, 2},
    {28, 28, F_COPY, 4}, {32, 32, F_BE16, 1}, {34, 34, F_COPY, 6}, {40, 40, F_BE32, 1},
};

// Shows how the layouts drift apart. Four u16 values at 80 become four floats, so wire 88 lands at
// 96. The length from wire 240 lands at 248, and the 8-byte pointer at 256 pushes wire 244 to 264.
// A table entry must never cover a pointer field.
const FieldOp kRec126[] = {
    {4, 4, F_BE32, 3},      {36, 36, F_BE16, 1},   {38, 38, F_COPY, 3},   {44, 44, F_COPY, 32},  {76, 76, F_BE32, 1},
    {80, 80, F_BE16_F, 4},  {88, 96, F_COPY, 3},   {108, 116, F_BE32, 1}, {112, 120, F_COPY, 1}, {128, 136, F_BE32, 1},
    {132, 140, F_COPY, 32}, {164, 172, F_COPY, 1}, {165, 173, F_COPY, 2}, {167, 175, F_COPY, 1}, {168, 176, F_BE16, 4},
    {176, 184, F_COPY, 64}, {240, 248, F_BE32, 1}, {244, 264, F_COPY, 2}, {246, 266, F_BE16, 1}, {248, 268, F_COPY, 96},
    {344, 364, F_BE32, 1},
};

// Entry fields relative to the entry start, with the picture length first. The eight u16 values
// become floats and end at 76; the pointer written later takes 80 to 87. A wire value of 250 is
// delivered as 0.25.
const FieldOp kPicEntry[] = {
    {0, 0, F_BE32, 1},    {4, 4, F_COPY, 1},     {8, 8, F_BE32, 1},
    {12, 12, F_COPY, 32}, {44, 44, F_BE16_K, 4}, {52, 60, F_BE16_K, 4},
};
// Extra fields that only the entries of record 128 deliver, placed right behind the picture
// pointer.
const FieldOp kPicEntry128Tail[] = {
    {72, 88, F_COPY, 8},
    {80, 96, F_COPY, 4},
};

// The gap between wire 488 and 1200 holds the picture entries: 496 + 8 * 88 = 1200, delivered as
// 528 + 8 * 104 = 1360. The byte at 1260 widens to two, which moves the fields after it by one
// more.
const FieldOp kRec128[] = {
    {4, 4, F_BE32, 4},         {20, 20, F_COPY, 96},    {116, 116, F_BE32, 1},    {140, 140, F_BE16, 1},
    {142, 142, F_COPY, 2},     {144, 144, F_BE32, 1},   {148, 148, F_COPY, 32},   {180, 180, F_COPY, 1},
    {181, 181, F_COPY, 2},     {183, 183, F_COPY, 1},   {184, 184, F_BE16, 4},    {192, 192, F_COPY, 64},
    {256, 256, F_BE16, 1},     {258, 258, F_COPY, 6},   {264, 264, F_BE16, 1},    {266, 266, F_COPY, 7},
    {276, 276, F_COPY, 32},    {308, 308, F_BE32, 1},   {312, 312, F_BE16_F, 4},  {320, 328, F_COPY, 3},
    {360, 368, F_COPY, 5},     {400, 420, F_BE16_K, 4}, {408, 436, F_COPY, 16},   {424, 452, F_COPY, 16},
    {440, 472, F_BE32, 1},     {444, 476, F_COPY, 4},   {448, 480, F_BE16, 2},    {452, 484, F_COPY, 2},
    {456, 488, F_COPY, 16},    {488, 520, F_BE32, 1},   {1200, 1360, F_COPY, 2},  {1202, 1362, F_COPY, 2},
    {1204, 1364, F_BE16, 1},   {1206, 1366, F_COPY, 6}, {1212, 1372, F_BE16, 1},  {1214, 1374, F_COPY, 2},
    {1216, 1376, F_BE32, 1},   {1220, 1380, F_COPY, 6}, {1226, 1386, F_COPY, 2},  {1228, 1388, F_COPY, 32},
    {1260, 1420, F_U8_W16, 1}, {1261, 1422, F_COPY, 2}, {1263, 1424, F_COPY, 16}, {1279, 1440, F_COPY, 4},
    {1284, 1444, F_BE32, 1},   {1288, 1456, F_COPY, 1},
};

// Covers only the part before the entries, which run to the end of the record: 304 + 6 * 88 = 832
// on the wire and 328 + 6 * 104 = 952 delivered.
const FieldOp kRec170[] = {
    {4, 4, F_BE32, 1},     {8, 8, F_COPY, 6},      {15, 15, F_COPY, 1},    {16, 16, F_BE16, 1},   {18, 18, F_COPY, 8},
    {26, 26, F_COPY, 2},   {28, 28, F_BE16, 1},    {32, 32, F_COPY, 5},    {68, 80, F_BE32, 1},   {72, 84, F_BE16_K, 4},
    {80, 100, F_COPY, 16}, {96, 116, F_COPY, 16},  {112, 136, F_BE32, 1},  {116, 140, F_COPY, 3}, {120, 144, F_BE16, 2},
    {124, 148, F_COPY, 1}, {128, 152, F_COPY, 16}, {160, 184, F_COPY, 96}, {256, 280, F_COPY, 2}, {264, 296, F_COPY, 1},
    {296, 324, F_BE32, 1},
};

const FieldOp kRec171[] = {
    {4, 4, F_COPY, 48},    {100, 100, F_COPY, 4}, {104, 104, F_BE32, 1},  {108, 108, F_BE16, 7},
    {122, 122, F_COPY, 2}, {124, 124, F_BE32, 1}, {344, 344, F_COPY, 16}, {360, 360, F_COPY, 8},
};
const FieldOp kEntry171[] = {
    {0, 0, F_COPY, 3},   {3, 3, F_COPY, 1},   {4, 4, F_BE16, 3},
    {10, 10, F_COPY, 4}, {14, 14, F_BE16, 3}, {20, 20, F_COPY, 16},
};

// Offsets are those of the delivered record unless the name ends in WIRE. Records 176, 183 and 171
// have the same offsets on both sides, so their builders also use these values on the payload.
enum : uint32_t {
    REC183_LANES = 8,
    REC183_LANE_OFF = 48,
    REC183_LANE_SIZE = 44,
    REC183_PIC_LEN = 400,
    REC183_PIC_FLAG = 404,
    REC171_ENTRIES = 6,
    REC171_ENTRY_OFF = 128,
    REC171_ENTRY_SIZE = 36,
    REC126_PIC1_LEN = 248,
    REC126_PIC1_PTR = 256,
    REC126_PIC2_LEN = 364,
    REC126_PIC2_PTR = 368,
    REC176_PIC_LEN = 88,
    REC176_PIC_PTR = 96,
    REC128_COUNT = 520,
    REC128_ENTRY_WIRE = 496,
    REC128_ENTRY_OUT = 528,
    REC128_EXTRA_LEN = 1444,
    REC128_EXTRA_PTR = 1448,
    REC170_COUNT = 324,
    REC170_ENTRY_WIRE = 304,
    REC170_ENTRY_OUT = 328,
    REC170_EXTRA_LEN = 80,
    REC170_EXTRA_PTR = 72,
    REC170_FLAG = 296,
    REC170_BLOCK_PTR = 288,
    PIC_ENTRY_PTR = 80,
    ALARM_ZERO_TAIL = 1,
};

// Reads a value that Apply has already put in host order; used on raw payload bytes it would give
// a swapped number on a little-endian host. The caller keeps off + 4 inside the block.
uint32_t Out32(const std::vector<uint8_t>& block, uint32_t off) {
    uint32_t v = 0;
    std::memcpy(&v, block.data() + off, sizeof(v));
    return v;
}

// Sizes kept in 64 bits so a device's lengths cannot wrap a sum.
bool Allocate(std::vector<uint8_t>* pBlock, uint64_t uSize) {
    try {
        pBlock->assign(static_cast<size_t>(uSize), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Copies the first n bytes and leaves uTail zero bytes behind them. The copy is skipped for n = 0
// because the payload pointer may then be null.
bool CopyPayload(const uint8_t* p, uint32_t n, uint32_t uTail, std::vector<uint8_t>* pBlock) {
    if (!Allocate(pBlock, uint64_t(n) + uTail)) return false;
    if (n > 0) std::memcpy(pBlock->data(), p, n);
    return true;
}

// The picture length is read from the payload before allocation, since it decides the block size.
// Bytes after the picture are dropped.
bool Build176(const uint8_t* p, uint32_t n, std::vector<uint8_t>* pBlock) {
    if (n < ALARM_REC176_SIZE || Be16(p) != ALARM_REC176_SIZE) return false;
    const uint32_t pic = Be32(p + REC176_PIC_LEN);
    if (uint64_t(ALARM_REC176_SIZE) + pic > n) return false;
    if (!Allocate(pBlock, uint64_t(ALARM_REC176_SIZE) + pic)) return false;
    uint8_t* o = pBlock->data();
    Put32(o, ALARM_REC176_SIZE);
    Apply(kRec176, p, o);
    if (pic > 0) std::memcpy(o + ALARM_REC176_SIZE, p + ALARM_REC176_SIZE, pic);
    // Set even when the picture length is 0, unlike the pointers of the other builders, so the
    // length field tells whether there is a picture.
    PutPtr(o + REC176_PIC_PTR, o + ALARM_REC176_SIZE);
    return true;
}

// Both layouts have the same size and this record has no pointer field: the picture simply follows
// at offset 528. The block keeps the full payload length, including bytes beyond the stated
// picture length.
bool Build183(const uint8_t* p, uint32_t n, std::vector<uint8_t>* pBlock) {
    if (n < ALARM_REC183_SIZE || Be16(p) != ALARM_REC183_SIZE) return false;
    const uint32_t pic = Be32(p + REC183_PIC_LEN);
    if (p[REC183_PIC_FLAG] != 1 || pic == 0 || uint64_t(ALARM_REC183_SIZE) + pic > n) return false;
    if (!Allocate(pBlock, n)) return false;
    uint8_t* o = pBlock->data();
    Apply(kRec183, p, o);
    for (uint32_t i = 0; i < REC183_LANES; ++i) {
        const uint32_t off = REC183_LANE_OFF + i * REC183_LANE_SIZE;
        Apply(kLane183, p + off, o + off);
    }
    std::memcpy(o + ALARM_REC183_SIZE, p + ALARM_REC183_SIZE, n - ALARM_REC183_SIZE);
    return true;
}

// Converts into a temporary record first, because the two picture lengths are needed to size the
// block. With lengths 1000 and 500 the payload needs at least 1876 bytes, the block takes 400 +
// 1500 + 1 = 1901, and the second picture starts at 1400.
bool Build126(const uint8_t* p, uint32_t n, std::vector<uint8_t>* pBlock) {
    if (n < ALARM_REC126_WIRE || Be32(p) != ALARM_REC126_WIRE) return false;
    std::vector<uint8_t> fixed(ALARM_REC126_SIZE, 0);
    Apply(kRec126, p, fixed.data());
    const uint32_t l1 = Out32(fixed, REC126_PIC1_LEN);
    const uint32_t l2 = Out32(fixed, REC126_PIC2_LEN);
    if (uint64_t(ALARM_REC126_WIRE) + l1 + l2 > n) return false;
    if (!Allocate(pBlock, uint64_t(ALARM_REC126_SIZE) + l1 + l2 + ALARM_ZERO_TAIL)) return false;
    uint8_t* o = pBlock->data();
    std::memcpy(o, fixed.data(), ALARM_REC126_SIZE);
    Put32(o, ALARM_REC126_SIZE);
    std::memcpy(o + ALARM_REC126_SIZE, p + ALARM_REC126_WIRE, uint64_t(l1) + l2);
    // An empty picture keeps a null pointer, since the temporary record was zero-filled.
    if (l1 > 0) PutPtr(o + REC126_PIC1_PTR, o + ALARM_REC126_SIZE);
    if (l2 > 0) PutPtr(o + REC126_PIC2_PTR, o + ALARM_REC126_SIZE + l1);
    return true;
}

// Records 128 and 170: a fixed part with picture entries, the pictures of
// the first `count` entries in order, optional blocks, extra data, a zero.
struct PictureRecord {
    uint32_t uWire, uSize;
    const FieldOp* pOps;
    size_t nOps;
    uint32_t uCountOff, uEntries, uEntryWire, uEntryOut;
    bool bEntryTail;
    uint32_t uExtraLen, uExtraPtr;
    // Both are delivered offsets. 0 can mean "none" because the size field occupies that place.
    uint32_t uFlagOff, uBlockPtr;  // 0: no flagged block
};

// Works in two passes: the first converts the fixed part and adds up the lengths, the second sets
// pointers in the final block. For record 170 with pictures of 100 and 50 bytes, the flag set and
// 10 extra bytes, the payload needs 1312 bytes; the pictures start at 952 and 1052, the flagged
// block at 1102, the extra data at 1422, and the zero byte is at 1432.
bool BuildPictureRecord(const PictureRecord& r, const uint8_t* p, uint32_t n, std::vector<uint8_t>* pBlock) {
    if (n < r.uWire || Be32(p) != r.uWire) return false;
    std::vector<uint8_t> fixed(r.uSize, 0);
    Apply(r.pOps, r.nOps, p, fixed.data());
    Put32(fixed.data(), r.uSize);
    const uint32_t count = Out32(fixed, r.uCountOff);
    // Must come before the pointer loop, which runs to count and would otherwise write past the
    // entries.
    if (count > r.uEntries) return false;
    uint64_t pictures = 0;
    for (uint32_t i = 0; i < r.uEntries; ++i) {
        const uint8_t* w = p + r.uEntryWire + i * ALARM_PIC_ENTRY_WIRE;
        uint8_t* o = fixed.data() + r.uEntryOut + i * ALARM_PIC_ENTRY_SIZE;
        // Entries at or above count are converted as well, but their lengths are not added and
        // their pointers stay null.
        Apply(kPicEntry, w, o);
        if (r.bEntryTail) Apply(kPicEntry128Tail, w, o);
        if (i < count) pictures += Out32(fixed, r.uEntryOut + i * ALARM_PIC_ENTRY_SIZE);
    }
    const bool flagged = r.uFlagOff != 0 && fixed[r.uFlagOff] == 1;
    const uint64_t block = flagged ? uint64_t(ALARM_REC170_BLOCK_SIZE) : 0;
    const uint64_t extra = Out32(fixed, r.uExtraLen);
    if (uint64_t(r.uWire) + pictures + block + extra > n) return false;
    if (!Allocate(pBlock, uint64_t(r.uSize) + pictures + block + extra + ALARM_ZERO_TAIL)) return false;
    uint8_t* o = pBlock->data();
    std::memcpy(o, fixed.data(), r.uSize);
    std::memcpy(o + r.uSize, p + r.uWire, static_cast<size_t>(pictures + block + extra));
    uint64_t at = r.uSize;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = r.uEntryOut + i * ALARM_PIC_ENTRY_SIZE;
        const uint32_t len = Out32(*pBlock, entry);
        if (len > 0) PutPtr(o + entry + PIC_ENTRY_PTR, o + at);
        // Advances for an empty picture too, by 0, so the position stays in step with the order of
        // the data in the payload.
        at += len;
    }
    if (flagged) {
        PutPtr(o + r.uBlockPtr, o + at);
        at += block;
    }
    if (extra > 0) PutPtr(o + r.uExtraPtr, o + at);
    return true;
}

const PictureRecord kPicRec128 = {ALARM_REC128_WIRE,
                                  ALARM_REC128_SIZE,
                                  kRec128,
                                  sizeof(kRec128) / sizeof(kRec128[0]),
                                  REC128_COUNT,
                                  ALARM_REC128_PICTURES,
                                  REC128_ENTRY_WIRE,
                                  REC128_ENTRY_OUT,
                                  true,
                                  REC128_EXTRA_LEN,
                                  REC128_EXTRA_PTR,
                                  0,
                                  0};
const PictureRecord kPicRec170 = {ALARM_REC170_WIRE,
                                  ALARM_REC170_SIZE,
                                  kRec170,
                                  sizeof(kRec170) / sizeof(kRec170[0]),
                                  REC170_COUNT,
                                  ALARM_REC170_PICTURES,
                                  REC170_ENTRY_WIRE,
                                  REC170_ENTRY_OUT,
                                  false,
                                  REC170_EXTRA_LEN,
                                  REC170_EXTRA_PTR,
                                  REC170_FLAG,
                                  REC170_BLOCK_PTR};

// A fixed-size record without pointers or trailing data; payload bytes beyond 368 are ignored.
bool Build171(const uint8_t* p, uint32_t n, std::vector<uint8_t>* pBlock) {
    if (n < ALARM_REC171_SIZE || Be32(p) != ALARM_REC171_SIZE) return false;
    if (!Allocate(pBlock, ALARM_REC171_SIZE)) return false;
    uint8_t* o = pBlock->data();
    Apply(kRec171, p, o);  // the size field is delivered as 0
    for (uint32_t i = 0; i < REC171_ENTRIES; ++i) {
        const uint32_t off = REC171_ENTRY_OFF + i * REC171_ENTRY_SIZE;
        Apply(kEntry171, p + off, o + off);
    }
    return true;
}

}  // namespace

// The output is cleared before the command is looked at, so a refused command does not leave the
// previous frame's block behind. The null check on pBlock has to come first for the same reason.
bool BuildAlarmBlock(uint32_t uCommand, const uint8_t* pPayload, uint32_t uLength, std::vector<uint8_t>* pBlock) {
    if (pBlock == nullptr || (pPayload == nullptr && uLength > 0)) return false;
    pBlock->clear();
    switch (uCommand) {
    case ALARM_CMD_BEHAVIOR:
    case ALARM_CMD_FACE_SNAP:
    // These commands are delivered byte for byte, so multi-byte values keep the order they had in
    // the payload. An empty payload succeeds with an empty block.
    case ALARM_CMD_FACE_MATCH: return CopyPayload(pPayload, uLength, 0, pBlock);
    case ALARM_CMD_ALARM_RESULT:
    case ALARM_CMD_SHIP_DETECT: return CopyPayload(pPayload, uLength, ALARM_ZERO_TAIL, pBlock);
    case ALARM_CMD_LANE_LIGHT:
    case ALARM_CMD_DIRECTION_LIGHT:
        // A shorter payload is refused and a longer one is cut to its first 24 bytes.
        return uLength >= ALARM_LIGHT_RECORD_SIZE && CopyPayload(pPayload, ALARM_LIGHT_RECORD_SIZE, 0, pBlock);
    case ALARM_CMD_VEHICLE_CONTROL: return Build176(pPayload, uLength, pBlock);
    case ALARM_CMD_TRAFFIC_FLOW: return Build183(pPayload, uLength, pBlock);
    case ALARM_CMD_TRAFFIC_EVENT: return Build126(pPayload, uLength, pBlock);
    case ALARM_CMD_TRAFFIC_EVIDENCE: return BuildPictureRecord(kPicRec128, pPayload, uLength, pBlock);
    case ALARM_CMD_ALARM_INFO: return BuildPictureRecord(kPicRec170, pPayload, uLength, pBlock);
    case ALARM_CMD_TRAFFIC_COLLECT: return Build171(pPayload, uLength, pBlock);
    default: return false;
    }
}

// For 0.0625 the scaled value is 62.5: whole is 62, the next digit is 5, so the result is 63,
// returned with its bytes swapped as 0x3F00.
uint16_t AlarmThousandthsFromFloat(float fValue) {
    const double scaled = static_cast<double>(fValue) * 1000.0;
    // Written as a negated comparison so that NaN, which fails every ordered comparison, also
    // gives 0.
    if (!(scaled >= 0.0)) return 0;
    // Clamps before the cast, which is undefined for values out of range. Like 0, 0xFFFF reads the
    // same in both byte orders and needs no swap.
    if (scaled >= 65535.0) return 0xFFFF;
    uint32_t whole = static_cast<uint32_t>(scaled);
    const uint32_t nextDigit = static_cast<uint32_t>((scaled - whole) * 10.0);
    if (nextDigit >= 5 && whole < 0xFFFF) ++whole;
    const uint16_t v = static_cast<uint16_t>(whole);
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

}  // namespace gafren
