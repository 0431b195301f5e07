/*
 * Lets the C++ test ask a C translation unit for record sizes and field offsets, chosen by
 * constants that both sides share.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Numbering starts at 0, so the last enumerator equals the number of records before it, 10. */
enum {
    HEADER_CHECK_FORM_UPLOAD,
    HEADER_CHECK_USB_LOGIN,
    HEADER_CHECK_SR_PARAM,
    HEADER_CHECK_TRANSCODE,
    HEADER_CHECK_SYSTEM_TIME,
    HEADER_CHECK_OSD_TIME,
    HEADER_CHECK_OVERLAY,
    HEADER_CHECK_REALTIME_EVENT,
    HEADER_CHECK_MESSAGE_RECORD,
    HEADER_CHECK_RECT,
    HEADER_CHECK_RECORD_COUNT
};

enum {
    HEADER_CHECK_FORM_FILE_PATH,
    HEADER_CHECK_USB_USE_DEFAULT,
    HEADER_CHECK_USB_PASSWORD,
    HEADER_CHECK_OVERLAY_TOPLEFTX,
    HEADER_CHECK_MESSAGE_USER
};

/* Sizes and offsets as the C compiler lays the records out. */
size_t HeaderCheck_CSizeOf(int32_t iRecord);
size_t HeaderCheck_COffsetOf(int32_t iField);

#ifdef __cplusplus
}
#endif
