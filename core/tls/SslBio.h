// The BIO entries of the OpenSSL binding that the TLS transport needs to run
// TLS over the runtime's sockets. Call only after
// COpenSslBinding::CheckClientEntries() returned 0.
#pragma once

struct bio_st;
struct bio_method_st;
struct ssl_st;

namespace gafren {

namespace ssl_bio {

enum : int {
    BIO_FLAG_READ = 0x01,
    BIO_FLAG_WRITE = 0x02,
    BIO_FLAG_RWS = 0x07,
    BIO_FLAG_SHOULD_RETRY = 0x08,
    BIO_TYPE_SOURCE_SINK_FLAG = 0x0400,
    BIO_CTRL_EOF_CODE = 2,
    BIO_CTRL_FLUSH_CODE = 11,
    SSL_MODE_ENABLE_PARTIAL_WRITE_FLAG = 0x1,
    SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER_FLAG = 0x2,
};

int GetNewIndex();
bio_method_st* MethNew(int iType, const char* szName);
void MethFree(bio_method_st* p);
void MethSet(bio_method_st* p, int (*pfnWrite)(bio_st*, const char*, int), int (*pfnRead)(bio_st*, char*, int),
             long (*pfnCtrl)(bio_st*, int, long, void*));
bio_st* New(const bio_method_st* p);
void Free(bio_st* p);
void SetData(bio_st* p, void* pData);
void* GetData(bio_st* p);
void SetInit(bio_st* p, int iInit);
void SetFlags(bio_st* p, int iFlags);
void ClearFlags(bio_st* p, int iFlags);
// The one socket BIO method of the process, made at first use with these
// routines and freed by the OpenSSL unload.
bio_method_st* SocketMethod(int (*pfnWrite)(bio_st*, const char*, int), int (*pfnRead)(bio_st*, char*, int),
                            long (*pfnCtrl)(bio_st*, int, long, void*));
void ReleaseSocketMethod();
// Both directions of the connection through one BIO (the connection owns it).
void SetBio(ssl_st* pSsl, bio_st* pBio);
long SetMode(ssl_st* pSsl, long lMode);

}  // namespace ssl_bio

}  // namespace gafren
