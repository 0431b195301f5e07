/*
 * Builds one soffice command line for all the pages, runs it through the shell, then collects one
 * CSV per page from the csv folder under the work folder. The program's output goes to soffice.log
 * there, which the failure reasons quote.
 */
#include "tests/export/SpreadsheetConvert.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "tests/common/testpeers.h"

namespace exporttest {

bool ConvertPagesToCsv(const std::vector<std::string>& vecPages, const std::string& strWorkDir,
                       std::vector<std::string>* pCsvTexts, std::string* pReason) {
    std::string strProgram = testpeers::FindProgram("soffice");
    if (strProgram.empty()) strProgram = testpeers::FindProgram("libreoffice");
    if (strProgram.empty()) {
        *pReason = "LibreOffice (soffice) is not installed";
        return false;
    }
    // Every path goes inside single quotes on the command line.
    for (const std::string& strPath : vecPages) {
        // A single quote would end the quoted argument, and the shell would read the rest of the
        // path as words of its own.
        if (strPath.find('\'') != std::string::npos) {
            *pReason = "a quote in a page's path";
            return false;
        }
    }
    if (strWorkDir.find('\'') != std::string::npos) {
        *pReason = "a quote in the work folder's path";
        return false;
    }
    const std::string strOut = strWorkDir + "/csv";
    // The filter options 44 and 34 are the character codes of the comma and the double quote that
    // ParseCsv expects; 76 selects UTF-8.
    std::string strCmd = "'" + strProgram + "' '-env:UserInstallation=file://" + strWorkDir +
                         "/profile' --headless --infilter='HTML (StarCalc)' "
                         "--convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" +
                         strOut + "'";
    for (const std::string& strPage : vecPages)
        strCmd += " '" + strPage + "'";
    strCmd += " > '" + strWorkDir + "/soffice.log' 2>&1";
    const int iStatus = std::system(strCmd.c_str());
    // std::system gives -1 when it could not start a child, otherwise a wait status that has to be
    // decoded.
    if (iStatus == -1 || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0) {
        *pReason = "soffice failed: " + testpeers::ReadFile(strWorkDir + "/soffice.log");
        return false;
    }
    pCsvTexts->clear();
    for (const std::string& strPage : vecPages) {
        // The CSV takes the page's file name without its extension, so the stems of the pages must
        // differ.
        const std::string strCsv = strOut + "/" + std::filesystem::path(strPage).stem().string() + ".csv";
        if (!std::filesystem::exists(strCsv)) {
            *pReason = "no CSV for " + strPage + ": " + testpeers::ReadFile(strWorkDir + "/soffice.log");
            return false;
        }
        pCsvTexts->push_back(testpeers::ReadFile(strCsv));
    }
    return true;
}

}  // namespace exporttest
