// The second player backend: 14 interface operations bound to the second
// player library; every other operation keeps the interface's default.
#pragma once

#include <cstdint>

#include "play/players/CKinemodMgr.h"

namespace gafren {

class CRovexCtrlUnitMgr : public CKinemodMgr {
public:
    // Error 39 when the file does not load; the library's own start
    // (ROVEX_Init, 27 when missing) must succeed too.
    static bool LoadRovexLib(const char* pszPath);
    static bool UnloadRovexLib();
    static bool IsLoaded();
    static int32_t GetInitCount();

    int32_t OpenStream(int32_t nPort, const uint8_t* pHeader, uint32_t nLen, uint32_t nBufSize) override;
    // A header too long for a plain open arrives in the advanced record; the
    // second library opens every stream with its header, so it gets that.
    int32_t OpenStreamAdvanced(int32_t nPort, int32_t nProtocol, void* pSession, uint32_t nBufSize) override;
    int32_t CloseStream(int32_t nPort) override;
    int32_t Play(int32_t nPort, void* hWnd) override;
    int32_t InputData(int32_t nPort, const uint8_t* pBuf, uint32_t nSize) override;
    int32_t Stop(int32_t nPort) override;
    int32_t SetDisplayBuf(int32_t nPort, uint32_t nNum) override;
    int32_t SetStreamOpenMode(int32_t nPort, uint32_t nMode) override;
    int32_t RigisterDrawFun(int32_t nPort, KinevoDrawCB pfn, int32_t nUser) override;
    int32_t GetPort(int32_t* pPort) override;
    int32_t FreePort(int32_t nPort) override;
    int32_t GetLastError(int32_t nPort) override;
    int32_t GetJPEG(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) override;
    int32_t GetBMP(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) override;
    int32_t GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) override;
};

CRovexCtrlUnitMgr* GetRovexCtrlUnitMgr();

}  // namespace gafren
