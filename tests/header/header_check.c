/* Compiled as C: the header must stand on its own in a C translation unit. */
#include "gafren.h"

#include "header_check.h"

/* Catch a prototype that drifted from its callback type in C as well. */
static GF_MessageCallBack s_pfnMessage;
/* These pointers are never assigned or called. The (void) uses in HeaderCheck_CSizeOf only keep
   the compiler from warning about unused statics. */
static GF_DVRMessageCallBack s_pfnDvr;

/* Each HEADER_CHECK_ constant picks one sizeof as the C compiler evaluates it. An unknown value
   gives 0, which equals none of the sizes the test expects, so a constant added without its case
   here shows up as a mismatch. */
size_t HeaderCheck_CSizeOf(int32_t iRecord) {
    (void)s_pfnMessage;
    (void)s_pfnDvr;
    switch (iRecord) {
    case HEADER_CHECK_FORM_UPLOAD: return sizeof(FormUploadInfo);
    case HEADER_CHECK_USB_LOGIN: return sizeof(GF_USB_LOGIN_INFO);
    case HEADER_CHECK_SR_PARAM: return sizeof(GF_SR_PARAM);
    case HEADER_CHECK_TRANSCODE: return sizeof(GF_TRANSCODE_PARAM);
    case HEADER_CHECK_SYSTEM_TIME: return sizeof(GF_SYSTEM_TIME);
    case HEADER_CHECK_OSD_TIME: return sizeof(GF_OSD_TIME);
    case HEADER_CHECK_OVERLAY: return sizeof(GF_PIC_OVERLAY_INFO);
    case HEADER_CHECK_REALTIME_EVENT: return sizeof(RealTimeEvent);
    case HEADER_CHECK_MESSAGE_RECORD: return sizeof(GF_MESSAGE_RECORD);
    case HEADER_CHECK_RECT: return sizeof(GF_RECT);
    default: return 0;
    }
}

/* 0 would be the true offset of a record's first member. It can stand for an unknown field only
   because the fields listed here lie further in. */
size_t HeaderCheck_COffsetOf(int32_t iField) {
    switch (iField) {
    case HEADER_CHECK_FORM_FILE_PATH: return offsetof(FormUploadInfo, szFilePath);
    case HEADER_CHECK_USB_USE_DEFAULT: return offsetof(GF_USB_LOGIN_INFO, byUseDefaultAccount);
    case HEADER_CHECK_USB_PASSWORD: return offsetof(GF_USB_LOGIN_INFO, szPassword);
    case HEADER_CHECK_OVERLAY_TOPLEFTX: return offsetof(GF_PIC_OVERLAY_INFO, fTopLeftX);
    case HEADER_CHECK_MESSAGE_USER: return offsetof(GF_MESSAGE_RECORD, pUser);
    default: return 0;
    }
}
