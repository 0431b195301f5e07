// LibreOffice headless as the reader of exported HTML pages: every page
// given is converted to CSV in one run (the program is slow to start), and
// the cells are read back.
#pragma once

#include <string>
#include <vector>

namespace exporttest {

using Rows = std::vector<std::vector<std::string>>;

// Converts the pages and reads each CSV back, in the order given. False with
// *pReason set when the program is missing or a page was not converted.
bool ReadPagesAsSpreadsheets(const std::vector<std::string>& vecPages, const std::string& strWorkDir,
                             std::vector<Rows>* pSheets, std::string* pReason);

// Parses CSV text (comma, double quotes, UTF-8).
Rows ParseCsv(const std::string& strText);

// Whether a cell read back is the cell written: the same text, or the same
// number (the spreadsheet reads "007" as 7).
bool SameCell(const std::string& strWritten, const std::string& strRead);

}  // namespace exporttest
