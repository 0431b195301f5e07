// Saves the page's reports and device-log search results as local files:
// the spreadsheet-readable HTML page, or for device logs a fixed-width text
// table. One exporter lives for one export call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mox.h"
#include "services/export/ExcelHtmlWriter.h"

namespace gafren {

enum : int32_t {
    REPORT_MODE_HTML = 1,
};

class XMLNode;

class CReportExporter {
public:
    CReportExporter() = default;
    ~CReportExporter();
    CReportExporter(const CReportExporter&) = delete;
    CReportExporter& operator=(const CReportExporter&) = delete;

    // 0, or -1 with the last error set.
    int32_t ExportReport(const char* szXml, const char* szPath, int32_t iMode);
    int32_t ExportDeviceLog(const char* szXml, const char* szPath, int32_t iMode);

    // The column names of a NameList text: split at ',', empty pieces
    // skipped, the first word of each piece kept.
    static std::vector<std::string> SplitNameList(const char* szNameList);

private:
    bool WriteRow(const std::vector<std::string>& vecCells);
    bool WriteTextLine(const std::string& strLine);
    // Closes what is open; with bRemove the file is deleted afterwards.
    void CloseOutput(const char* szPath, bool bRemove);

    std::vector<std::string> m_vecColumns;
    MOX_HANDLE m_hTextFile = MOX_INVALID_FILE;
    int32_t m_iMode = 0;
    CExcelHtmlStream m_html;
};

}  // namespace gafren
