/*
 * Splits CSV text into rows of cells and compares a cell read back with the one written. ParseCsv
 * walks the text once, filling a cell, then a row, and closes them at commas and line ends outside
 * quotes.
 */
#include "tests/export/SpreadsheetReader.h"

#include <cstdlib>

namespace exporttest {

Rows ParseCsv(const std::string& strText) {
    Rows rows;
    std::vector<std::string> row;
    std::string cell;
    bool bQuoted = false;
    bool bAny = false;
    for (size_t i = 0; i < strText.size(); ++i) {
        const char c = strText[i];
        bAny = true;
        if (bQuoted) {
            // A doubled quote inside a quoted cell stands for one quote, so "a""b" reads as a"b.
            if (c == '"' && i + 1 < strText.size() && strText[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                bQuoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            bQuoted = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell.clear();
        } else if (c == '\n' || c == '\r') {
            // CR LF is one line end; without the skip the LF would add a row of one empty cell.
            if (c == '\r' && i + 1 < strText.size() && strText[i + 1] == '\n') ++i;
            row.push_back(cell);
            cell.clear();
            rows.push_back(row);
            row.clear();
            bAny = false;
        } else {
            cell += c;
        }
    }
    // A last line without a line end still gives its row; empty text gives no rows.
    if (bAny) {
        row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

bool SameCell(const std::string& strWritten, const std::string& strRead) {
    if (strWritten == strRead) return true;
    // strtod takes "" for 0 with its end pointer at the terminator, so an empty cell would
    // otherwise equal "0".
    if (strWritten.empty() || strRead.empty()) return false;
    char* pEndA = nullptr;
    char* pEndB = nullptr;
    const double a = std::strtod(strWritten.c_str(), &pEndA);
    const double b = std::strtod(strRead.c_str(), &pEndB);
    return *pEndA == '\0' && *pEndB == '\0' && a == b;
}

}  // namespace exporttest
