// soffice runs on the Linux side only: the peer host converts copies of the
// pages, sent to it as bytes, and answers with their CSV texts.
#include "tests/export/SpreadsheetReader.h"

#include <fstream>
#include <sstream>

#include "tests/common/win32/RemotePeers.h"
#include "tools/devsim/control_wire.h"

namespace exporttest {

bool ReadPagesAsSpreadsheets(const std::vector<std::string>& vecPages, const std::string&, std::vector<Rows>* pSheets,
                             std::string* pReason) {
    std::vector<std::string> words{"SPREADSHEET"};
    for (const std::string& strPage : vecPages) {
        std::ifstream f(strPage, std::ios::binary);
        if (!f) {
            *pReason = "cannot read " + strPage;
            return false;
        }
        std::stringstream bytes;
        bytes << f.rdbuf();
        words.push_back(devsim::control::HexOfText(bytes.str()));
    }
    std::vector<std::string> answer;
    std::string strWhy;
    if (!testpeers::remote::Once(words, &answer, &strWhy)) {
        *pReason = "soffice through the peer host: " + strWhy;
        return false;
    }
    if (answer.size() != vecPages.size()) {
        *pReason = "soffice through the peer host: not one CSV text per page";
        return false;
    }
    pSheets->clear();
    for (const std::string& strCsv : answer)
        pSheets->push_back(ParseCsv(strCsv));
    return true;
}

}  // namespace exporttest
