#include "tests/export/SpreadsheetReader.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/common/testpeers.h"

namespace exporttest {

bool ReadPagesAsSpreadsheets(const std::vector<std::string>& vecPages, const std::string& strWorkDir,
                             std::vector<Rows>* pSheets, std::string* pReason) {
    std::string strProgram = testpeers::FindProgram("soffice");
    if (strProgram.empty()) strProgram = testpeers::FindProgram("libreoffice");
    if (strProgram.empty()) {
        *pReason = "LibreOffice (soffice) is not installed";
        return false;
    }
    const std::string strOut = strWorkDir + "/csv";
    // A profile of its own, so that parallel test runs do not share one.
    std::string strCmd = "'" + strProgram + "' -env:UserInstallation=file://" + strWorkDir +
                         "/profile --headless --infilter='HTML (StarCalc)' "
                         "--convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" +
                         strOut + "'";
    for (const std::string& strPage : vecPages)
        strCmd += " '" + strPage + "'";
    strCmd += " > '" + strWorkDir + "/soffice.log' 2>&1";
    const int iStatus = std::system(strCmd.c_str());
    if (iStatus == -1 || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0) {
        *pReason = "soffice failed: " + testpeers::ReadFile(strWorkDir + "/soffice.log");
        return false;
    }
    pSheets->clear();
    for (const std::string& strPage : vecPages) {
        std::string strBase = strPage.substr(strPage.rfind('/') + 1);
        strBase = strBase.substr(0, strBase.rfind('.'));
        std::ifstream in(strOut + "/" + strBase + ".csv", std::ios::binary);
        if (!in) {
            *pReason = "no CSV for " + strPage + ": " + testpeers::ReadFile(strWorkDir + "/soffice.log");
            return false;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        pSheets->push_back(ParseCsv(ss.str()));
    }
    return true;
}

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
    if (bAny) {
        row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

bool SameCell(const std::string& strWritten, const std::string& strRead) {
    if (strWritten == strRead) return true;
    if (strWritten.empty() || strRead.empty()) return false;
    char* pEndA = nullptr;
    char* pEndB = nullptr;
    const double a = std::strtod(strWritten.c_str(), &pEndA);
    const double b = std::strtod(strRead.c_str(), &pEndB);
    return *pEndA == '\0' && *pEndB == '\0' && a == b;
}

}  // namespace exporttest
