// Bump allocator that holds the records and texts of one document. It lives
// as long as any record allocated from it, so a detached subtree that a handle
// keeps stays valid after the rest of its document is released.
#pragma once

#include <cstddef>

namespace gafren {

class XMLArena {
public:
    explicit XMLArena(size_t nFirstChunk);
    ~XMLArena();
    XMLArena(const XMLArena&) = delete;
    XMLArena& operator=(const XMLArena&) = delete;

    // 8-byte aligned storage, valid until the arena dies.
    void* alloc(size_t nBytes);
    // Copy of nLen bytes with a NUL behind them.
    char* copyString(const char* pText, size_t nLen);
    // Takes a block from std::malloc; it is freed with the arena. Should the
    // bookkeeping fail, the block is freed before the exception leaves.
    void adopt(void* pBlock);

    void addRecord() { ++m_nRecords; }
    // Called when a record of this arena dies; the last one frees the arena.
    void dropRecord() {
        if (--m_nRecords == 0) delete this;
    }

private:
    struct Chunk {
        Chunk* pNext;
        size_t nSize;
    };
    void* allocSlow(size_t nBytes);

    struct Adopted {
        Adopted* pNext;
        void* pBlock;
    };

    Chunk* m_pChunks = nullptr;
    Adopted* m_pAdopted = nullptr;
    char* m_pCur = nullptr;
    char* m_pEnd = nullptr;
    size_t m_nNextChunk;
    long m_nRecords = 0;
};

inline void* XMLArena::alloc(size_t nBytes) {
    nBytes = (nBytes + 7) & ~static_cast<size_t>(7);
    if (static_cast<size_t>(m_pEnd - m_pCur) >= nBytes) {
        void* p = m_pCur;
        m_pCur += nBytes;
        return p;
    }
    return allocSlow(nBytes);
}

}  // namespace gafren
