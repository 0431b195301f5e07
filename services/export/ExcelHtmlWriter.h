// The HTML page that spreadsheet programs open as a worksheet: the fixed
// head with the Office name spaces and styles, one table, and its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/mox.h"

namespace gafren {

// Results of WriteExcelHtmlHead / WriteExcelHtmlTail.
enum : int32_t {
    EXCEL_HTML_OK = 0,
    EXCEL_HTML_OPEN_FAILED = 1,
    EXCEL_HTML_HEAD_FAILED = 2,
    EXCEL_HTML_NO_STREAM = 4,
};

// Column widths of the declarations (width, and the spreadsheet's own unit).
enum : int32_t {
    EXCEL_COL_WIDE = 200,
    EXCEL_COL_WIDE_ALT = 6400,
    EXCEL_COL_NARROW = 100,
    EXCEL_COL_NARROW_ALT = 3200,
};

// One output page. Writes are buffered; the first failed write is kept so
// that a caller can tell a page that was not written whole.
class CExcelHtmlStream {
public:
    CExcelHtmlStream() = default;
    ~CExcelHtmlStream() { Close(); }
    CExcelHtmlStream(const CExcelHtmlStream&) = delete;
    CExcelHtmlStream& operator=(const CExcelHtmlStream&) = delete;

    bool IsOpen() const { return m_hFile != MOX_INVALID_FILE; }
    bool Open(const char* szPath);
    void Write(const char* pData, size_t nLen);
    void Write(const std::string& str) { Write(str.data(), str.size()); }
    // Flushes and closes; false when any write of the page failed.
    bool Close();
    bool Failed() const { return m_bFailed; }

private:
    void Flush();
    MOX_HANDLE m_hFile = MOX_INVALID_FILE;
    std::string m_strBuffer;
    bool m_bFailed = false;
};

// Closes a page left open in the holder, then opens the path (truncating
// it) and writes the html tag, the head block, the body and table tags.
int32_t WriteExcelHtmlHead(CExcelHtmlStream& stream, const char* szPath);
// Writes the closing tags and closes the page: EXCEL_HTML_OK, or
// EXCEL_HTML_NO_STREAM when no page is open.
int32_t WriteExcelHtmlTail(CExcelHtmlStream& stream);

void WriteExcelColumn(CExcelHtmlStream& stream, bool bWide);
void WriteExcelRowStart(CExcelHtmlStream& stream);
void WriteExcelRowEnd(CExcelHtmlStream& stream);
// One cell holding the text as given (the caller escapes where needed).
void WriteExcelCell(CExcelHtmlStream& stream, const std::string& strText);

// '<', '>' and '&' as character entities, each character replaced once.
std::string EscapeExcelCellText(const char* szText);
// The fixed head block (between the html tag and the body).
const std::string& ExcelHtmlHeadBlock();

}  // namespace gafren
