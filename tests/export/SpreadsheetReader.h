// The exported HTML pages as a spreadsheet program reads them: LibreOffice
// headless converts them to CSV on the Linux side (SpreadsheetConvert.h),
// directly or through the peer host, and the cells are read back.
#pragma once

#include <string>
#include <vector>

namespace exporttest {

using Rows = std::vector<std::vector<std::string>>;

// Converts the pages and reads each CSV back, in the order given; strWorkDir
// is a folder of the caller's for the program's files. False with *pReason
// set when the program is missing or a page was not converted.
bool ReadPagesAsSpreadsheets(const std::vector<std::string>& vecPages, const std::string& strWorkDir,
                             std::vector<Rows>* pSheets, std::string* pReason);

// Parses CSV text (comma, double quotes, UTF-8).
Rows ParseCsv(const std::string& strText);

// Whether a cell read back is the cell written: the same text, or the same
// number (the spreadsheet reads "007" as 7).
bool SameCell(const std::string& strWritten, const std::string& strRead);

}  // namespace exporttest
