// LibreOffice headless as the reader of exported HTML pages, on the Linux
// side: every page given is converted to CSV in one run (the program is slow
// to start). The test process runs it there; the Windows build has the peer
// host run it on copies of its pages.
#pragma once

#include <string>
#include <vector>

namespace exporttest {

// Converts the pages (paths) with a profile of the program's own in
// strWorkDir, so that runs beside each other share nothing, and gives each
// page's CSV text in the order given. False with *pReason set when the
// program is missing or a page was not converted.
bool ConvertPagesToCsv(const std::vector<std::string>& vecPages, const std::string& strWorkDir,
                       std::vector<std::string>* pCsvTexts, std::string* pReason);

}  // namespace exporttest
