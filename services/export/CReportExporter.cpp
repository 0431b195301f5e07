/*
 * Turns XML query results into files: an HTML page that a spreadsheet can open, or for device logs
 * also a text table with padded columns. Both exports parse the document, check the titles they
 * need, write a title row and then walk the items, writing one row for each. ExportReport takes
 * its columns from a name list inside the document, while ExportDeviceLog uses the fixed tables of
 * titles and fields. Output goes through m_html or m_hTextFile, and CloseOutput ends either one. A
 * failed write removes the file; a content error found after the titles keeps the rows written so
 * far.
 */
#include "services/export/CReportExporter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/util/CodePage.h"
#include "core/util/FileCheck.h"
#include "core/xml/XMLNode.h"

namespace gafren {

namespace {

// The cell text of an element: empty for a missing element or one without text.
std::string CellText(const XMLNode& node) {
    // Missing and empty elements look the same in the result, so callers that must tell them apart
    // test isEmpty() themselves.
    if (node.isEmpty()) return std::string();
    const char* szText = node.getText();
    return szText ? std::string(szText) : std::string();
}

// The top element of that name (below a declaration or not); false with the
// last error set when the text does not parse or has no such element.
bool ParseTop(const char* szXml, const char* szTop, XMLNode* pTop) {
    XMLParseResults results{};
    XMLNode doc = XMLNode::parseString(szXml, nullptr, &results);
    // Checked before the name lookup, so a partly parsed tree is not searched.
    if (results.error != XML_ERR_NONE) {  // a cut-off document too
        WriteDebugLog("Parse xml failed! Error:%d, line:%d, column:%d\n", static_cast<int>(results.error),
                      results.nLine, results.nColumn);
        SetSDKLastError(GF_ERROR_XML_PARSE_ERROR);
        return false;
    }
    // a document without a declaration is its top element
    const char* szName = doc.getName();
    *pTop = szName && strcasecmp(szName, szTop) == 0 ? doc : doc.getChildByName(szTop);
    if (pTop->isEmpty()) {
        SetSDKLastError(GF_ERROR_XML_CONTENT_ERROR);
        return false;
    }
    return true;
}

// Returns -1 so that callers can return it directly. It does not touch the output, so once a file
// is open CloseOutput has to run first.
int32_t ContentError() {
    SetSDKLastError(GF_ERROR_XML_CONTENT_ERROR);
    return -1;
}

// printf-style line of any length.
std::string FormatLine(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass measures, the second writes. Measuring uses up a va_list, hence
// the copy. For "%-10d" with 7, n is 10, the string grows to 11 to hold the terminator and is then
// cut back to 10. An empty or failed format gives an empty string.
std::string FormatLine(const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, szFormat, copy);
    va_end(copy);
    std::string strOut;
    if (n > 0) {
        strOut.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&strOut[0], strOut.size(), szFormat, args);
        strOut.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return strOut;
}

// Device-log columns after the number, in their order in the document.
const char* const kLogTitles[] = {"laLogTime",       "laLogMajorType", "laLogMinorType",   "laLogChannel",
                                  "laLogRemoteUser", "laLogRemoteIP",  "laLogAdditionInfo"};
// Parallel to kLogTitles and to the LOG_ indexes below. A change of order has to be made in all
// three, and in the numbered arguments of the FormatLine calls.
const char* const kLogFields[] = {"LogTime",  "MajorType",     "MinorType",   "ChannelId",
                                  "UserName", "RemoteAddress", "AdditionInfo"};
enum : size_t { LOG_TIME = 0, LOG_MAJOR, LOG_MINOR, LOG_CHANNEL, LOG_USER, LOG_IP, LOG_ADDITION, LOG_FIELD_COUNT };

}  // namespace

// Covers an output that is still open when the object goes away; CloseOutput resets m_hTextFile,
// so it is not closed twice.
CReportExporter::~CReportExporter() {
    m_vecColumns.clear();
    m_html.Close();
    if (m_hTextFile != MOX_INVALID_FILE) MOX_CloseFile(m_hTextFile);
}

// Takes the first word of each comma-separated piece and drops blank pieces: " id , user
// name,,time" gives "id", "user" and "time". Null gives an empty list.
std::vector<std::string> CReportExporter::SplitNameList(const char* szNameList) {
    std::vector<std::string> vecNames;
    if (!szNameList) return vecNames;
    const char* p = szNameList;
    while (*p) {
        const char* pEnd = std::strchr(p, ',');
        if (!pEnd) pEnd = p + std::strlen(p);
        const char* q = p;
        while (q < pEnd && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n'))
            ++q;
        const char* r = q;
        while (r < pEnd && !(*r == ' ' || *r == '\t' || *r == '\r' || *r == '\n'))
            ++r;
        if (r > q) vecNames.emplace_back(q, static_cast<size_t>(r - q));
        // Steps over the comma, or stays on the terminator so that the outer loop ends.
        p = *pEnd ? pEnd + 1 : pEnd;
    }
    return vecNames;
}

// A row without cells is refused, and the callers treat that like a failed write.
bool CReportExporter::WriteRow(const std::vector<std::string>& vecCells) {
    if (vecCells.empty()) return false;
    WriteExcelRowStart(m_html);
    for (const std::string& strCell : vecCells)
        WriteExcelCell(m_html, strCell);
    WriteExcelRowEnd(m_html);
    return !m_html.Failed();
}

// Continues after a partial write. A successful call that writes nothing counts as a failure,
// since the loop would otherwise not end.
bool CReportExporter::WriteTextLine(const std::string& strLine) {
    uint32_t uDone = 0;
    while (uDone < strLine.size()) {
        uint32_t uWritten = 0;
        if (MOX_WriteFile(m_hTextFile, strLine.data() + uDone, static_cast<uint32_t>(strLine.size() - uDone),
                          &uWritten) != 0 ||
            uWritten == 0)
            return false;
        uDone += uWritten;
    }
    return true;
}

// Finishes whichever output is open. The text handle is closed before the file is deleted. With
// bRemove false, what was written so far stays on disk.
void CReportExporter::CloseOutput(const char* szPath, bool bRemove) {
    if (m_html.IsOpen()) WriteExcelHtmlTail(m_html);
    if (m_hTextFile != MOX_INVALID_FILE) {
        MOX_CloseFile(m_hTextFile);
        m_hTextFile = MOX_INVALID_FILE;
    }
    if (bRemove) MOX_DeleteFile(szPath);
}

// The names in NameList are element names: "id,name" needs elements id and name in tHead for the
// titles and in each tDataItem for the cells. Data rows are written in REPORT_MODE_HTML; in
// another mode they are still walked and checked.
int32_t CReportExporter::ExportReport(const char* szXml, const char* szPath, int32_t iMode) {
    if (!szXml || !szPath) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    XMLNode table;
    if (!ParseTop(szXml, "GFTable", &table)) return -1;

    m_iMode = REPORT_MODE_HTML;
    XMLNode head = table.getChildByName("tHead");
    if (head.isEmpty()) return ContentError();
    XMLNode nameList = head.getChildByName("NameList");
    if (nameList.isEmpty() || CellText(nameList).empty()) return ContentError();
    m_vecColumns = SplitNameList(nameList.getText());
    if (m_vecColumns.empty()) return ContentError();
    // All titles are collected before the page is opened, so a document with a missing title
    // leaves an existing file at szPath alone.
    std::vector<std::string> vecTitles;
    for (const std::string& strName : m_vecColumns) {
        XMLNode title = head.getChildByName(strName.c_str());
        if (title.isEmpty()) return ContentError();
        vecTitles.push_back(EscapeExcelCellText(CellText(title).c_str()));
    }

    if (WriteExcelHtmlHead(m_html, szPath) != EXCEL_HTML_OK) {
        // IsOpen() is evaluated before CloseOutput runs. The file is thus deleted if the page was
        // opened and its head then failed, but not if it could not be opened at all.
        CloseOutput(szPath, m_html.IsOpen());
        SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
        return -1;
    }
    // One declaration for each name keeps the column count equal to the title row written next.
    for (size_t i = 0; i < m_vecColumns.size(); ++i)
        WriteExcelColumn(m_html, true);
    if (!WriteRow(vecTitles)) {
        CloseOutput(szPath, true);
        SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
        return -1;
    }

    XMLNode body = table.getChildByName("tBody");
    // A missing tBody is an error, but the page with its title row is kept. A tBody without any
    // tDataItem is a valid, empty report and returns 0.
    if (body.isEmpty()) {
        CloseOutput(szPath, false);
        return ContentError();
    }
    std::vector<std::string> vecCells;
    // each lookup goes on from the last match: the rows are read in one pass
    for (int iPos = 0;;) {
        XMLNode item = body.getChildByName("tDataItem", &iPos);
        if (item.isEmpty()) break;
        vecCells.clear();
        for (const std::string& strName : m_vecColumns) {
            // The row is gathered completely before it is written, so a missing cell cannot leave
            // half a row in the page. A cell that exists without text is accepted as empty.
            XMLNode cell = item.getChildByName(strName.c_str());
            if (cell.isEmpty()) {
                // the rows before it stay, in a page that is closed properly
                CloseOutput(szPath, false);
                return ContentError();
            }
            vecCells.push_back(EscapeExcelCellText(CellText(cell).c_str()));
        }
        if (iMode == REPORT_MODE_HTML && !WriteRow(vecCells)) {
            CloseOutput(szPath, true);
            SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
            return -1;
        }
    }
    WriteExcelHtmlTail(m_html);
    // Asked after the tail, because the tail itself may be the write that fails.
    if (m_html.Failed()) {
        MOX_DeleteFile(szPath);
        SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
        return -1;
    }
    return 0;
}

// Writes the page in REPORT_MODE_HTML and the text table in any other mode. The rows come from the
// searchMatchItem elements below matchList, which is looked up after the title row is written.
int32_t CReportExporter::ExportDeviceLog(const char* szXml, const char* szPath, int32_t iMode) {
    if (!szXml || !szPath) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    XMLNode result;
    if (!ParseTop(szXml, "CMSearchResult", &result)) return -1;

    m_iMode = iMode;
    const bool bHtml = iMode == REPORT_MODE_HTML;
    XMLNode titleNo = result.getChildByName("No");
    XMLNode titles[LOG_FIELD_COUNT];
    for (size_t i = 0; i < LOG_FIELD_COUNT; ++i)
        titles[i] = result.getChildByName(kLogTitles[i]);
    // Time, major type and minor type are required titles. The number, channel, user, address and
    // additional information may be missing.
    if (titles[LOG_TIME].isEmpty() || titles[LOG_MAJOR].isEmpty() || titles[LOG_MINOR].isEmpty()) return ContentError();
    // The number and the seven log fields make eight columns; without the additional information
    // the text table has seven.
    const bool bEightHead = !titles[LOG_ADDITION].isEmpty();

    // Texts: the system code page in the text table, UTF-8 as given in the page.
    auto text = [bHtml](const XMLNode& node) {
        // Markup is escaped for the page alone; the text table needs a code page conversion
        // instead.
        std::string str = CellText(node);
        return bHtml ? EscapeExcelCellText(str.c_str()) : Utf8ToAnsiString(str.c_str());
    };

    bool bHeadOk = true;
    if (!bHtml) {
        m_hTextFile = MOX_OpenFile(szPath, MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
        if (m_hTextFile == MOX_INVALID_FILE) {
            WriteDebugLog("Open file failed! SysErr:%d,file path =%s\n", MOX_GetLastError(), szPath);
            SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
            return -1;
        }
        std::string strNo = text(titleNo);
        if (strNo.empty()) strNo = " ";
        std::string t[LOG_FIELD_COUNT];
        for (size_t i = 0; i < LOG_FIELD_COUNT; ++i)
            t[i] = text(titles[i]);
        // The widths are minimums: a longer value is not cut but pushes the rest of its line to
        // the right. When all values fit, the last of eight columns starts after
        // 10+30+25+25+20+35+30 = 175 bytes. The row formats further down use the same widths and
        // must change together with these.
        const std::string strLine =
            bEightHead ? FormatLine("%-10s%-30s%-25s%-25s%-20s%-35s%-30s%-40s\r\n", strNo.c_str(), t[0].c_str(),
                                    t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(), t[5].c_str(), t[6].c_str())
                       : FormatLine("%-10s%-30s%-25s%-25s%-20s%-35s%-30s\r\n", strNo.c_str(), t[0].c_str(),
                                    t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(), t[5].c_str());
        bHeadOk = WriteTextLine(strLine);
    } else {
        if (WriteExcelHtmlHead(m_html, szPath) != EXCEL_HTML_OK) {
            CloseOutput(szPath, m_html.IsOpen());
            SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
            return -1;
        }
        // no declaration for the minor type, as the page was always laid out
        WriteExcelColumn(m_html, true);
        WriteExcelColumn(m_html, false);
        WriteExcelColumn(m_html, true);
        // The optional columns are declared under the same conditions that add their titles to the
        // row below.
        if (!titles[LOG_CHANNEL].isEmpty()) WriteExcelColumn(m_html, false);
        if (!titles[LOG_USER].isEmpty()) WriteExcelColumn(m_html, true);
        if (!titles[LOG_IP].isEmpty()) WriteExcelColumn(m_html, true);
        if (bEightHead) WriteExcelColumn(m_html, true);
        std::vector<std::string> vecCells;
        if (!titleNo.isEmpty()) vecCells.push_back(text(titleNo));
        for (size_t i = 0; i < LOG_FIELD_COUNT; ++i) {
            // The first three titles were checked above and are added without a test; each later
            // one is added if the document has it.
            if (i <= LOG_MINOR || !titles[i].isEmpty()) vecCells.push_back(text(titles[i]));
        }
        bHeadOk = WriteRow(vecCells);
    }
    // Shared by both formats: without its title row the file is removed.
    if (!bHeadOk) {
        CloseOutput(szPath, true);
        SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
        return -1;
    }

    XMLNode matches = result.getChildByName("matchList");
    if (matches.isEmpty()) {
        CloseOutput(szPath, false);
        return ContentError();
    }
    // Numbers the lines of the text table from 1. The page shows the item's own No element
    // instead, if there is one.
    int iNumber = 0;
    for (int iPos = 0;;) {
        XMLNode item = matches.getChildByName("searchMatchItem", &iPos);
        if (item.isEmpty()) break;
        ++iNumber;
        XMLNode fields[LOG_FIELD_COUNT];
        for (size_t f = 0; f < LOG_FIELD_COUNT; ++f)
            fields[f] = item.getChildByName(kLogFields[f]);
        // Decided for each item and not from the title row, so one item may have the additional
        // column while the next does not.
        const bool bEight = !fields[LOG_ADDITION].isEmpty();
        bool bOk;
        if (!bHtml) {
            std::string v[LOG_FIELD_COUNT];
            for (size_t f = 0; f < LOG_FIELD_COUNT; ++f)
                v[f] = text(fields[f]);
            const std::string strLine =
                bEight ? FormatLine("%-10d%-30s%-25s%-25s%-20s%-35s%-30s%-40s\r\n", iNumber, v[0].c_str(), v[1].c_str(),
                                    v[2].c_str(), v[3].c_str(), v[4].c_str(), v[5].c_str(), v[6].c_str())
                       : FormatLine("%-10d%-30s%-25s%-25s%-20s%-35s%-30s\r\n", iNumber, v[0].c_str(), v[1].c_str(),
                                    v[2].c_str(), v[3].c_str(), v[4].c_str(), v[5].c_str());
            bOk = WriteTextLine(strLine);
        } else {
            std::vector<std::string> vecCells;
            XMLNode no = item.getChildByName("No");
            if (!no.isEmpty()) vecCells.push_back(text(no));
            for (size_t f = 0; f < LOG_FIELD_COUNT; ++f) {
                // In the page a missing channel or additional information adds no cell, whereas
                // any other missing field adds an empty one.
                if (f == LOG_CHANNEL && fields[f].isEmpty()) continue;
                if (f == LOG_ADDITION && !bEight) continue;
                vecCells.push_back(text(fields[f]));
            }
            bOk = WriteRow(vecCells);
        }
        // A failed write in the middle removes the file, including the rows already in it.
        if (!bOk) {
            CloseOutput(szPath, true);
            SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
            return -1;
        }
    }

    // The comma operator writes the tail first and then asks whether any page write failed. In
    // text mode neither call is made.
    const bool bHtmlFailed = bHtml && (WriteExcelHtmlTail(m_html), m_html.Failed());
    // Also closes the text table, which must happen before the check by path below.
    CloseOutput(szPath, false);
    if (bHtmlFailed) {
        MOX_DeleteFile(szPath);
        SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
        return -1;
    }
    // A true result means that the finished file did not pass, and the export then reports an XML
    // parse error.
    if (CheckDownloadedFile(szPath, false)) {
        SetSDKLastError(GF_ERROR_XML_PARSE_ERROR);
        return -1;
    }
    return 0;
}

}  // namespace gafren
