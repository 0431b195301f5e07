// Memory pools: equal blocks with boundary marks and idle recycling, a
// carving pool over them, and the global pool of five size classes.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "runtime/mox_families.h"
#include "runtime/src/mox_hooks.h"

namespace mox {

namespace {

// Serves memory in three layers. The bottom pool hands out equal blocks, reuses idle ones and lets
// an alarm free the surplus after a time. The carving pool cuts such blocks into consecutive
// pieces, counts the live pieces of each block and returns a block when its last piece is freed.
// The global functions pick one of five carving pools by size and remember which class each
// pointer came from. Locks nest from the outside in: global, carving pool, block pool. Both upper
// layers keep their newest allocation out of their maps, so each of their steps must consider it
// separately.
enum : uint32_t {
    MARK_BYTES = 8,
    USER_OFFSET = 16,  // keeps the user area on the 16-byte alignment of the allocation
    RECYCLE_ALARM_ID = 1,
    BLOCK_TEXT_MAX = 512,
};
// OFF means no block was made on demand yet, BLOCKS that the next GiveBack should set the alarm,
// ARMED that the alarm is pending. A pool without recycling starts as ARMED and stays there, so it
// never sets one.
enum : int32_t { RECYCLE_OFF = 0, RECYCLE_BLOCKS = 1, RECYCLE_ARMED = 2 };

// Works only for an alignment that is a power of two. With 16, 17 becomes 32 and 32 stays 32.
size_t RoundUp(size_t n) { return (n + MOX_MEM_ALIGN - 1) & ~static_cast<size_t>(MOX_MEM_ALIGN - 1); }

// A pointer map that keeps the nodes of erased entries for the next inserts,
// so that a steady alloc/free pattern takes no heap call for its bookkeeping.
template <class K, class V>
class CRecyclingMap {
public:
    typedef std::unordered_map<K, V> Map;
    enum : size_t { SPARE_MAX = 64 };
    CRecyclingMap() { m_spare.reserve(SPARE_MAX); }
    // Throws std::bad_alloc like the map itself.
    void Insert(K key, V value) {
        if (m_spare.empty()) {
            m_map.emplace(key, value);
            return;
        }
        // A node handle allows its key to be changed outside the map, so a spare node is refilled
        // and linked in without allocating a new one. If the key is already present, the old entry
        // stays, as it does with emplace.
        typename Map::node_type node = std::move(m_spare.back());
        m_spare.pop_back();
        node.key() = key;
        node.mapped() = value;
        m_map.insert(std::move(node));
    }
    // The mapped value of `key` taken out of the map, or `none`.
    V Take(K key, V none) {
        // `none` must be a value that is never stored, since callers use it to tell a missing key
        // from a found one.
        auto it = m_map.find(key);
        if (it == m_map.end()) return none;
        // Copied first, because the node leaves the map on the next line and may be destroyed when
        // the spare list is full.
        const V value = it->second;
        typename Map::node_type node = m_map.extract(it);
        if (m_spare.size() < SPARE_MAX) m_spare.push_back(std::move(node));  // reserved: cannot throw
        return value;
    }
    V Find(K key, V none) const {
        auto it = m_map.find(key);
        return it == m_map.end() ? none : it->second;
    }
    size_t Size() const { return m_map.size(); }
    const Map& Entries() const { return m_map; }

private:
    Map m_map;
    std::vector<typename Map::node_type> m_spare;
};

// The user area starts 16 bytes into the allocation, with 8 mark bytes directly before it and 8
// directly after it. The tick serves for the idle age, the two microsecond times only for the
// report text.
struct SBlock {
    uint32_t m_nBlockSize;
    uint8_t* m_pAlloc;
    uint8_t* m_pUser;
    bool m_bUsed;
    uint32_t m_nLastThreadId;
    uint64_t m_nLastTick;
    int64_t m_iCreateUs;
    int64_t m_iLastUs;
};

void WriteMarks(SBlock* b) {
    std::memset(b->m_pUser - MARK_BYTES, MOX_MEM_MARK, MARK_BYTES);
    std::memset(b->m_pUser + b->m_nBlockSize, MOX_MEM_MARK, MARK_BYTES);
}

bool MarksIntact(const SBlock* b) {
    for (uint32_t i = 0; i < MARK_BYTES; ++i) {
        // The cast keeps the index signed; with an unsigned i the subtraction would wrap to a huge
        // positive offset. The loop covers offsets -1 to -8 here and the 8 bytes from the block
        // size on below.
        if (b->m_pUser[-1 - static_cast<int32_t>(i)] != MOX_MEM_MARK) return false;
        if (b->m_pUser[b->m_nBlockSize + i] != MOX_MEM_MARK) return false;
    }
    return true;
}

SBlock* NewBlock(uint32_t blockSize) {
    SBlock* b = new (std::nothrow) SBlock();
    if (!b) return nullptr;
    // Summed as size_t so that a large 32-bit block size cannot wrap. With an alignment of 16, a
    // block of 100 needs 16 + 100 + 8 = 124 bytes and gets 128.
    const size_t bytes = RoundUp(USER_OFFSET + static_cast<size_t>(blockSize) + MARK_BYTES);
    b->m_pAlloc = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(MOX_MEM_ALIGN), std::nothrow));
    if (!b->m_pAlloc) {
        delete b;
        return nullptr;
    }
    b->m_nBlockSize = blockSize;
    b->m_pUser = b->m_pAlloc + USER_OFFSET;
    b->m_bUsed = false;
    b->m_nLastThreadId = 0;
    b->m_nLastTick = MOX_GetTickMs();
    b->m_iCreateUs = b->m_iLastUs = MOX_GetTimeUs();
    WriteMarks(b);
    return b;
}

// The aligned operator delete must match the aligned new in NewBlock, with the same alignment
// value.
void FreeBlock(SBlock* b) {
    ::operator delete(b->m_pAlloc, std::align_val_t(MOX_MEM_ALIGN));
    delete b;
}

void MarkText(const uint8_t* p, char* out, size_t length) {
    size_t used = 0;
    out[0] = '\0';
    // snprintf returns the length it wanted to write, so `used` can pass `length`; the loop test
    // then stops before the subtraction wraps. Eight marks take at most 40 characters, which fits
    // the 64-byte buffers of FormatBlock.
    for (uint32_t i = 0; i < MARK_BYTES && used < length; ++i) {
        const int n = std::snprintf(out + used, length - used, " 0x%x", p[i]);
        if (n < 0) break;
        used += static_cast<size_t>(n);
    }
}

// Prints the mark bytes as they are now, so the report shows what an overrun wrote there. Call it
// before WriteMarks restores them.
void FormatBlock(const SBlock* b, char* buffer, size_t length) {
    char created[32] = "";
    char last[32] = "";
    MOX_FormatCTime(created, b->m_iCreateUs);
    MOX_FormatCTime(last, b->m_iLastUs);
    char head[64];
    char tail[64];
    MarkText(b->m_pUser - MARK_BYTES, head, sizeof(head));
    MarkText(b->m_pUser + b->m_nBlockSize, tail, sizeof(tail));
    std::snprintf(buffer, length,
                  "{ \"BlockSize\": %u, \"Alloc\": 0x%016" PRIXPTR ", \"User\": 0x%016" PRIXPTR
                  ", \"Used\": %s, \"LastThreadId\": 0x%016" PRIXPTR
                  ", \"CreateTime\": \"%s\", \"LastTime\": \"%s\", \"HeaderBoundary\": \"%s\", "
                  "\"TailBoundary\": \"%s\" }",
                  b->m_nBlockSize, reinterpret_cast<uintptr_t>(b->m_pAlloc), reinterpret_cast<uintptr_t>(b->m_pUser),
                  b->m_bUsed ? "true" : "false", static_cast<uintptr_t>(b->m_nLastThreadId), created, last, head, tail);
}

}  // namespace

// A block is in m_idle or in m_used, and Total, the sum of both, is what the maximum and the
// recycling are measured against. Total takes no lock, so its callers hold it.
struct CRealMemoryPool::SState {
    uint32_t m_nBlockSize;
    uint32_t m_nInitial;
    uint32_t m_nMax;
    bool m_bCheck;
    int32_t m_iRecycleMs;
    bool m_bNoLock;
    CAlarmClock* m_pClock = nullptr;
    MOX_MUTEX_T m_lock;
    std::list<SBlock*> m_idle;  // oldest first
    CRecyclingMap<uint8_t*, SBlock*> m_used;
    int32_t m_iRecycle;
    void Lock() {
        if (!m_bNoLock) MOX_MutexLock(&m_lock);
    }
    void Unlock() {
        if (!m_bNoLock) MOX_MutexUnlock(&m_lock);
    }
    uint32_t Total() const { return static_cast<uint32_t>(m_idle.size() + m_used.Size()); }
};

CRealMemoryPool::CRealMemoryPool(uint32_t blockSize, uint32_t initialBlocks, uint32_t maxBlocks, bool boundaryCheck,
                                 int32_t recycleMs, bool noLock)
    : m_pState(new SState()) {
    SState* s = m_pState;
    s->m_nBlockSize = blockSize;
    s->m_nInitial = initialBlocks;
    // A maximum below the initial count is raised to it, so the initial blocks always fit.
    s->m_nMax = maxBlocks < initialBlocks ? initialBlocks : maxBlocks;
    s->m_bCheck = boundaryCheck;
    s->m_iRecycleMs = recycleMs;
    s->m_bNoLock = noLock && recycleMs < 0;  // the recycle alarm runs on another thread
    s->m_iRecycle = recycleMs < 0 ? RECYCLE_ARMED : RECYCLE_OFF;
    MOX_MutexCreate(&s->m_lock);
    for (uint32_t i = 0; i < initialBlocks; ++i) {
        SBlock* b = NewBlock(blockSize);
        // A failed allocation is not reported; the pool starts with fewer blocks and Take makes
        // more when needed.
        if (!b) break;
        s->m_idle.push_back(b);
    }
    if (recycleMs >= 0) {
        s->m_pClock = new (std::nothrow) CAlarmClock();
        if (s->m_pClock) s->m_pClock->Start();
    }
}

CRealMemoryPool::~CRealMemoryPool() {
    SState* s = m_pState;
    delete s->m_pClock;  // stops it: no recycle step runs from here on
    char text[BLOCK_TEXT_MAX];
    // Blocks still in use are reported and then freed as well, so user pointers into them are
    // invalid after this.
    for (auto& entry : s->m_used.Entries()) {
        FormatBlock(entry.second, text, sizeof(text));
        MOX_OutputDebug("memory_pool[%p] check memory leaked, Block: %s", static_cast<void*>(this), text);
        FreeBlock(entry.second);
    }
    for (SBlock* b : s->m_idle)
        FreeBlock(b);
    MOX_MutexDestroy(&s->m_lock);
    delete s;
}

// Reuses the block that has been idle longest and makes a new one only while Total is below the
// maximum. Returns null at the maximum or when the heap fails.
void* CRealMemoryPool::Take() {
    SState* s = m_pState;
    s->Lock();
    SBlock* b = nullptr;
    if (!s->m_idle.empty()) {
        b = s->m_idle.front();
        s->m_idle.pop_front();
    } else if (s->Total() < s->m_nMax) {
        b = NewBlock(s->m_nBlockSize);
        // The pool may now exceed its initial size, so from here on a GiveBack has something to
        // recycle.
        if (b && s->m_iRecycle == RECYCLE_OFF) s->m_iRecycle = RECYCLE_BLOCKS;
    }
    void* user = nullptr;
    if (b) {
        b->m_bUsed = true;
        b->m_nLastThreadId = MOX_Thread_GetSelfId();
        b->m_nLastTick = MOX_GetTickMs();
        b->m_iLastUs = MOX_GetTimeUs();
        // A failed map insert must not leave with the lock held or lose the block; it goes back to
        // the idle list and the caller gets null.
        try {
            s->m_used.Insert(b->m_pUser, b);
            user = b->m_pUser;
        } catch (const std::bad_alloc&) {
            b->m_bUsed = false;
            s->m_idle.push_front(b);
        }
    }
    s->Unlock();
    return user;
}

void CRealMemoryPool::GiveBack(void* user) {
    SState* s = m_pState;
    s->Lock();
    // Null, foreign pointers and a second give-back of the same block are not in m_used and are
    // ignored.
    SBlock* b = s->m_used.Take(static_cast<uint8_t*>(user), nullptr);
    if (!b) {
        s->Unlock();
        return;
    }
    b->m_bUsed = false;
    b->m_nLastTick = MOX_GetTickMs();
    b->m_iLastUs = MOX_GetTimeUs();
    // Overruns are noticed only here, when the block comes back. The marks are rewritten so that
    // the next user of the block is not blamed for this one.
    if (s->m_bCheck && !MarksIntact(b)) {
        char text[BLOCK_TEXT_MAX];
        FormatBlock(b, text, sizeof(text));
        MOX_OutputDebug("memory_pool[%p] check boundary overflow, Block: %s", static_cast<void*>(this), text);
        WriteMarks(b);
    }
    // Appending with a fresh tick keeps the list ordered by age, which RecycleRoutine relies on to
    // stop at the first young block.
    s->m_idle.push_back(b);
    // One pending alarm is enough for the whole pool. If Add fails, the state stays BLOCKS and the
    // next GiveBack tries again.
    if (s->m_iRecycle == RECYCLE_BLOCKS && s->m_pClock &&
        s->m_pClock->Add(RECYCLE_ALARM_ID, &CRealMemoryPool::RecycleRoutine, this, s->m_iRecycleMs))
        s->m_iRecycle = RECYCLE_ARMED;
    s->Unlock();
}

// Called by the alarm clock on its own thread, hence the lock that the constructor forces for
// recycling pools.
void CRealMemoryPool::RecycleRoutine(uint32_t, void* self) {
    SState* s = static_cast<CRealMemoryPool*>(self)->m_pState;
    s->Lock();
    const uint64_t now = MOX_GetTickMs();
    const uint64_t age = static_cast<uint64_t>(s->m_iRecycleMs);
    // Never shrinks below the initial count, used blocks included: with an initial count of 2, one
    // used and three idle blocks, at most two are freed.
    while (!s->m_idle.empty() && s->Total() > s->m_nInitial && s->m_idle.front()->m_nLastTick + age <= now) {
        FreeBlock(s->m_idle.front());
        s->m_idle.pop_front();
    }
    // This alarm has fired, so none is pending; it is set again below only if surplus idle blocks
    // remain.
    s->m_iRecycle = RECYCLE_BLOCKS;
    if (!s->m_idle.empty() && s->Total() > s->m_nInitial) {
        // With an age of 1000, a last tick of 5000 and a current tick of 5400, the block is due at
        // 6000 and the alarm is set for 600 ms.
        const uint64_t due = s->m_idle.front()->m_nLastTick + age;
        if (s->m_pClock->Add(RECYCLE_ALARM_ID, &CRealMemoryPool::RecycleRoutine, self,
                             static_cast<int64_t>(due > now ? due - now : 0)))
            s->m_iRecycle = RECYCLE_ARMED;
    }
    s->Unlock();
}

uint32_t CRealMemoryPool::BlockSize() const { return m_pState->m_nBlockSize; }

uint32_t CRealMemoryPool::UsedCount() {
    m_pState->Lock();
    const uint32_t n = static_cast<uint32_t>(m_pState->m_used.Size());
    m_pState->Unlock();
    return n;
}

uint32_t CRealMemoryPool::IdleCount() {
    m_pState->Lock();
    const uint32_t n = static_cast<uint32_t>(m_pState->m_idle.size());
    m_pState->Unlock();
    return n;
}

// Finds only blocks that are currently taken, by the exact pointer Take returned. The text is
// built under the lock so the block cannot be returned or freed meanwhile.
bool CRealMemoryPool::BlockText(void* user, char* buffer, size_t length) {
    if (!buffer || length == 0) return false;
    m_pState->Lock();
    const SBlock* b = m_pState->m_used.Find(static_cast<uint8_t*>(user), nullptr);
    const bool found = b != nullptr;
    if (found) FormatBlock(b, buffer, length);
    m_pState->Unlock();
    return found;
}

// ---------------------------------------------------------------------------

namespace {
// m_pNext plus m_nRemain is always the end of the block. m_nLive counts pieces handed out and not
// yet freed, and decides when the block can be reused.
struct SCarve {
    uint8_t* m_pBlock;
    uint8_t* m_pNext;
    size_t m_nRemain;
    uint32_t m_nLive;
};
}  // namespace

struct CRealMemoryPoolEx::SState {
    SState(uint32_t blockSize, uint32_t initial, uint32_t max, bool check, int32_t recycleMs, bool noLock)
        : m_pool(blockSize, initial, max, check, recycleMs, noLock), m_bNoLock(noLock), m_nBlockSize(blockSize) {}
    CRealMemoryPool m_pool;
    bool m_bNoLock;
    uint32_t m_nBlockSize;
    MOX_MUTEX_T m_lock;
    // The newest allocation is kept out of the map until the next one, so a
    // free that follows its alloc (the common short-lived use) needs no lookup.
    uint8_t* m_pLast = nullptr;  // always inside m_pCurrent
    // The bytes Alloc really consumed for m_pLast, which can be less than the rounded size at the
    // end of a block.
    size_t m_nLastAdvance = 0;
    SCarve* m_pCurrent = nullptr;
    CRecyclingMap<uint8_t*, SCarve*> m_allocs;
    std::unordered_map<uint8_t*, SCarve*> m_blocks;  // every block taken from the pool
    void Lock() {
        if (!m_bNoLock) MOX_MutexLock(&m_lock);
    }
    void Unlock() {
        if (!m_bNoLock) MOX_MutexUnlock(&m_lock);
    }
};

CRealMemoryPoolEx::CRealMemoryPoolEx(uint32_t blockSize, uint32_t initialBlocks, uint32_t maxBlocks, int32_t recycleMs,
                                     bool noLock, bool boundaryCheck)
    : m_pState(new SState(blockSize, initialBlocks, maxBlocks, boundaryCheck, recycleMs, noLock)) {
    MOX_MutexCreate(&m_pState->m_lock);
}

CRealMemoryPoolEx::~CRealMemoryPoolEx() {
    SState* s = m_pState;
    // All blocks go back before m_pool is destroyed, so leaks are reported here with their carving
    // record and not a second time by the block pool.
    for (auto& entry : s->m_blocks) {
        SCarve* c = entry.second;
        if (c->m_nLive > 0) {
            MOX_OutputDebug("memory_pool_ex[%p] check memory leaked, Used record: { \"AllocPtr\": 0x%016" PRIXPTR
                            ", \"IdlePtr\": 0x%016" PRIXPTR ", \"RemainBytes\": %zu, \"UsedNum\": %u }",
                            static_cast<void*>(this), reinterpret_cast<uintptr_t>(c->m_pBlock),
                            reinterpret_cast<uintptr_t>(c->m_pNext), c->m_nRemain, c->m_nLive);
        }
        s->m_pool.GiveBack(c->m_pBlock);
        delete c;
    }
    MOX_MutexDestroy(&s->m_lock);
    delete s;
}

void* CRealMemoryPoolEx::Alloc(size_t size) {
    SState* s = m_pState;
    // Even an empty request consumes space, so it gets a pointer of its own.
    if (size == 0) size = 1;
    if (size > s->m_nBlockSize) return nullptr;
    s->Lock();
    void* result = nullptr;
    try {
        // Must run before m_pCurrent can change, because the newest piece has no record of its own
        // block other than m_pCurrent.
        if (s->m_pLast) {
            s->m_allocs.Insert(s->m_pLast, s->m_pCurrent);
            s->m_pLast = nullptr;
        }
        if (!s->m_pCurrent || s->m_pCurrent->m_nRemain < size) {
            uint8_t* block = static_cast<uint8_t*>(s->m_pool.Take());
            if (!block) {
                s->Unlock();
                return nullptr;
            }
            SCarve* c = new SCarve{block, block, s->m_nBlockSize, 0};
            // The block left behind still holds live allocations (an empty
            // current block is reset to its full size and always fits); its
            // last free gives it back.
            s->m_blocks.emplace(block, c);
            s->m_pCurrent = c;
        }
        SCarve* c = s->m_pCurrent;
        uint8_t* p = c->m_pNext;
        // Rounding keeps the next piece aligned, but may not run past the block. With a block size
        // of 100 and an alignment of 16, a 90-byte piece takes 96, and a 3-byte piece then takes
        // the last 4.
        const size_t advance = RoundUp(size) < c->m_nRemain ? RoundUp(size) : c->m_nRemain;
        c->m_pNext += advance;
        c->m_nRemain -= advance;
        ++c->m_nLive;
        s->m_pLast = p;
        s->m_nLastAdvance = advance;
        result = p;
    } catch (const std::bad_alloc&) {
        result = nullptr;
    }
    s->Unlock();
    return result;
}

void CRealMemoryPoolEx::Free(void* ptr) {
    SState* s = m_pState;
    uint8_t* p = static_cast<uint8_t*>(ptr);
    s->Lock();
    // The newest piece is recognised without a lookup. Null and unknown pointers find nothing and
    // are ignored.
    SCarve* c = p && p == s->m_pLast ? s->m_pCurrent : s->m_allocs.Take(p, nullptr);
    if (!c) {
        s->Unlock();
        return;
    }
    --c->m_nLive;
    if (c == s->m_pCurrent) {
        // An empty current block starts over from its beginning instead of going back to the pool,
        // which also recovers the gaps left by pieces freed out of order.
        if (c->m_nLive == 0) {
            c->m_pNext = c->m_pBlock;
            c->m_nRemain = s->m_nBlockSize;
        } else if (p == s->m_pLast) {
            // Only the newest piece can be undone while others live, because it borders on the
            // free tail. Space of older pieces returns when the whole block is empty.
            c->m_pNext = p;
            c->m_nRemain += s->m_nLastAdvance;
        }
        if (p == s->m_pLast) s->m_pLast = nullptr;
    } else if (c->m_nLive == 0) {
        // The map entry must go before the block does, or the destructor would give the same block
        // back again.
        s->m_blocks.erase(c->m_pBlock);
        s->m_pool.GiveBack(c->m_pBlock);
        delete c;
    }
    s->Unlock();
}

// Counts whole blocks held, taken or idle, not the bytes callers asked for. The block pool does
// its own locking for both counts.
uint64_t CRealMemoryPoolEx::UsedMemory() {
    const uint64_t blocks = m_pState->m_pool.UsedCount() + m_pState->m_pool.IdleCount();
    return blocks * m_pState->m_nBlockSize;
}

// Idle blocks plus the free tail of the current block: two idle blocks of 2048 and a tail of 100
// give 4196. Gaps inside carved blocks are not counted.
uint64_t CRealMemoryPoolEx::IdleMemory() {
    SState* s = m_pState;
    s->Lock();
    const uint64_t tail = s->m_pCurrent ? s->m_pCurrent->m_nRemain : 0;
    s->Unlock();
    return static_cast<uint64_t>(s->m_pool.IdleCount()) * s->m_nBlockSize + tail;
}

// Must stay the same test as in Alloc, which compares the unrounded size, so that a true result
// means no new block is needed.
bool CRealMemoryPoolEx::TailFits(size_t size) {
    SState* s = m_pState;
    s->Lock();
    const bool fits = s->m_pCurrent && s->m_pCurrent->m_nRemain >= size;
    s->Unlock();
    return fits;
}

uint32_t CRealMemoryPoolEx::LiveCount() {
    m_pState->Lock();
    // The newest allocation is not in the map and has to be added.
    const uint32_t n = static_cast<uint32_t>(m_pState->m_allocs.Size() + (m_pState->m_pLast ? 1 : 0));
    m_pState->Unlock();
    return n;
}

// `locking` is turned into the inverse noLock flag here.
MOX_MemoryPoolEx::MOX_MemoryPoolEx(uint32_t blockSize, uint32_t initialBlocks, uint32_t maxBlocks, int32_t recycleMs,
                                   bool locking, bool boundaryCheck)
    : m_pPool(new CRealMemoryPoolEx(blockSize, initialBlocks, maxBlocks, recycleMs, !locking, boundaryCheck)) {}

MOX_MemoryPoolEx::~MOX_MemoryPoolEx() { delete m_pPool; }

}  // namespace mox

// ---------------------------------------------------------------------------
// The global pool

namespace {

enum : uint32_t { GLOBAL_CLASSES = 5 };

struct SClass {
    size_t m_nUpTo;
    uint32_t m_nBlockSize;
};
// Ordered by size, as GlobalAlloc takes the first class that fits: 500 goes to the first, 501 to
// the second. Requests above 10 MB are refused. In the last class a block can hold a single piece
// of the full size.
const SClass g_classes[GLOBAL_CLASSES] = {
    {500, 2048}, {5120, 20480}, {51200, 204800}, {512000, 2u * 1024 * 1024}, {10u * 1024 * 1024, 10u * 1024 * 1024},
};

std::mutex g_globalLock;
uint64_t g_nLimit = MOX_MEM_GLOBAL_LIMIT_MAX;
mox::MOX_MemoryPoolEx* g_pClasses[GLOBAL_CLASSES] = {};
mox::CRecyclingMap<void*, uint32_t> g_classOf;
// The newest allocation and its class, kept out of g_classOf until the next.
void* g_pLastAlloc = nullptr;
uint32_t g_nLastClass = 0;

// Under the global lock.
bool MakeClasses() {
    // Existing classes are skipped, so a call after a partial failure or after GlobalFini makes
    // just the missing ones.
    for (uint32_t i = 0; i < GLOBAL_CLASSES; ++i) {
        if (g_pClasses[i]) continue;
        // A limit smaller than a class's block gives 0 blocks, so that class can never allocate: 1
        // MB divided by the 2 MB block is 0.
        const uint64_t maxBlocks = g_nLimit / g_classes[i].m_nBlockSize;
        // Every call into a class holds the global lock, so the class's
        // carving needs no lock of its own; its block pool keeps its lock for
        // the recycle alarm, which runs on the clock's thread.
        g_pClasses[i] = new (std::nothrow) mox::MOX_MemoryPoolEx(
            g_classes[i].m_nBlockSize, 0, static_cast<uint32_t>(maxBlocks > UINT32_MAX ? UINT32_MAX : maxBlocks),
            MOX_MEM_RECYCLE_MS, false, false);
        if (!g_pClasses[i]) return false;
    }
    return true;
}

uint64_t UsedLocked() {
    uint64_t used = 0;
    for (mox::MOX_MemoryPoolEx* c : g_pClasses)
        if (c) used += c->UsedMemory();
    return used;
}

}  // namespace

int32_t MOX_MemPool_GlobalInit(uint64_t limit) {
    std::lock_guard<std::mutex> lk(g_globalLock);
    // Classes that already exist keep their old block maximum; the new limit still applies to them
    // through the check in GlobalAlloc.
    g_nLimit = limit > MOX_MEM_GLOBAL_LIMIT_MAX ? MOX_MEM_GLOBAL_LIMIT_MAX : limit;
    return MakeClasses() ? MOX_OK : MOX_ERROR;
}

bool MOX_MemPool_GlobalInitB(uint64_t limit) { return MOX_MemPool_GlobalInit(limit) == MOX_OK; }

int32_t MOX_MemPool_GlobalFini() {
    std::lock_guard<std::mutex> lk(g_globalLock);
    int32_t rc = MOX_OK;
    for (mox::MOX_MemoryPoolEx*& c : g_pClasses) {
        if (!c) continue;
        // A class with live allocations is kept along with its entries in g_classOf, so those
        // pointers can still be freed later.
        if (c->LiveCount() > 0) {
            rc = MOX_ERROR;  // never freed under live allocations
            continue;
        }
        delete c;
        c = nullptr;
    }
    return rc;
}

void* MOX_MemPool_GlobalAlloc(size_t size) {
    uint32_t cls = 0;
    while (cls < GLOBAL_CLASSES && size > g_classes[cls].m_nUpTo)
        ++cls;
    if (cls == GLOBAL_CLASSES) return nullptr;
    std::lock_guard<std::mutex> lk(g_globalLock);
    // Makes GlobalInit optional: the classes appear on the first allocation, also after
    // GlobalFini.
    if (!g_pClasses[cls] && !MakeClasses()) return nullptr;
    // The limit matters only when a new block is needed. If the tail is too small, IdleMemory
    // reaches `size` only with at least one idle block, and a block fits any size of its class.
    // Otherwise the bytes held by all classes plus one more block must stay within g_nLimit.
    mox::MOX_MemoryPoolEx* c = g_pClasses[cls];
    // Room in the current block's tail settles the check without counting blocks.
    if (!c->TailFits(size) && c->IdleMemory() < size && UsedLocked() + g_classes[cls].m_nBlockSize > g_nLimit)
        return nullptr;
    void* p = c->Alloc(size);
    if (!p) return nullptr;
    try {
        // The previous newest allocation is recorded before it is replaced. If that fails, the new
        // piece is undone and the previous one stays the newest, so no pointer loses its class.
        if (g_pLastAlloc) g_classOf.Insert(g_pLastAlloc, g_nLastClass);
    } catch (const std::bad_alloc&) {
        c->Free(p);
        return nullptr;
    }
    g_pLastAlloc = p;
    g_nLastClass = cls;
    return p;
}

void MOX_MemPool_GlobalFree(void* p) {
    std::lock_guard<std::mutex> lk(g_globalLock);
    // GLOBAL_CLASSES is no valid index and stands for "not found"; null and unknown pointers end
    // up with it and are ignored.
    uint32_t cls = GLOBAL_CLASSES;
    if (p && p == g_pLastAlloc) {
        cls = g_nLastClass;
        g_pLastAlloc = nullptr;
    } else {
        cls = g_classOf.Take(p, GLOBAL_CLASSES);
    }
    if (cls < GLOBAL_CLASSES && g_pClasses[cls]) g_pClasses[cls]->Free(p);
}

// Includes the idle blocks, so it does not fall at once when callers free memory; the recycle
// alarm lowers it later.
uint64_t MOX_MemPool_GlobalUsed() {
    std::lock_guard<std::mutex> lk(g_globalLock);
    return UsedLocked();
}

uint64_t MOX_MemPool_GlobalIdle() {
    std::lock_guard<std::mutex> lk(g_globalLock);
    uint64_t idle = 0;
    for (mox::MOX_MemoryPoolEx* c : g_pClasses)
        if (c) idle += c->IdleMemory();
    return idle;
}

void mox_mempool_fini() { MOX_MemPool_GlobalFini(); }
