// The pages are read where they are: this is the side that runs soffice.
#include "tests/export/SpreadsheetConvert.h"
#include "tests/export/SpreadsheetReader.h"

namespace exporttest {

bool ReadPagesAsSpreadsheets(const std::vector<std::string>& vecPages, const std::string& strWorkDir,
                             std::vector<Rows>* pSheets, std::string* pReason) {
    std::vector<std::string> csvTexts;
    if (!ConvertPagesToCsv(vecPages, strWorkDir, &csvTexts, pReason)) return false;
    pSheets->clear();
    for (const std::string& strCsv : csvTexts)
        pSheets->push_back(ParseCsv(strCsv));
    return true;
}

}  // namespace exporttest
