/*
 * Builds small report documents in memory, exports them through GF_ExportReport and checks the
 * page on disk, the return value and the last error. Two helpers, the name splitter and the cell
 * escaper, are also tested directly. ReportXml makes the input, while Row, the column constants
 * and TableBody make the text expected back, so a page can be compared byte for byte from its
 * first column on. Tests that check the last error set it to 0 first, because it outlives a call.
 * The final test goes further and has a spreadsheet program read the pages, comparing cells
 * instead of markup.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/state/LastError.h"
#include "gafren.h"
#include "services/export/CReportExporter.h"
#include "services/export/ExcelHtmlWriter.h"
#include "tests/common/testpeers.h"
#include "tests/export/FileSizeLimit.h"
#include "tests/export/SpreadsheetReader.h"

using namespace gafren;

namespace {

using exporttest::Rows;
using testpeers::ReadFile;

// Works one character at a time over the input, so the ampersand of an entity it has just added is
// never escaped again: "x<y" becomes "x&lt;y". Quotes pass through unchanged, which is fine
// because the result is placed only between tags, not inside an attribute.
std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

// A GFTable document: the first row holds the titles.
std::string ReportXml(const std::vector<std::string>& vecNames, const Rows& rows) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GFTable><tHead><NameList>";
    // The comma goes before each name but the first, giving "a,b" for two names. Names are used
    // unescaped here and as element names below, so a test must choose ones that are valid XML
    // tags.
    for (size_t i = 0; i < vecNames.size(); ++i)
        x += (i ? "," : "") + vecNames[i];
    x += "</NameList>";
    // Needs at least one row, and every row must hold at least as many cells as there are names,
    // since nothing checks the index.
    for (size_t i = 0; i < vecNames.size(); ++i)
        x += "<" + vecNames[i] + ">" + XmlEscape(rows[0][i]) + "</" + vecNames[i] + ">";
    x += "</tHead><tBody>";
    // Starts at 1 because row 0 has gone into the head. With a title row alone the loop adds
    // nothing and tBody stays empty but present.
    for (size_t r = 1; r < rows.size(); ++r) {
        x += "<tDataItem>";
        for (size_t i = 0; i < vecNames.size(); ++i)
            x += "<" + vecNames[i] + ">" + XmlEscape(rows[r][i]) + "</" + vecNames[i] + ">";
        x += "</tDataItem>";
    }
    return x + "</tBody></GFTable>";
}

bool FileExists(const std::string& strPath) { return std::filesystem::exists(strPath); }

// The search resumes one character after the start of each match, not after its end, so
// overlapping matches would count separately. The strings counted here cannot overlap themselves,
// so the result is the plain number of rows or worksheets.
size_t Count(const std::string& strText, const std::string& strPart) {
    size_t n = 0;
    for (size_t p = strText.find(strPart); p != std::string::npos; p = strText.find(strPart, p + 1))
        ++n;
    return n;
}

// These constants are the exact markup expected from the exporter, spaces and line ends included.
// A change to the page layout has to be made here too, or the whole-table comparisons fail.
const std::string kCellOpen =
    "  <td rowspan=1 class=xl20  style='border-bottom:0.5pt solid black;border-top:none;' >\n";
const std::string kRowOpen = " <tr style='mso-height-source:userset;height:18.00pt'>\n";
// In both column constants the second width is 32 times the first: 200 gives 6400 and 100 gives
// 3200.
const std::string kWide = " <col width=200 style='mso-width-source:userset;mso-width-alt:6400'>\n";
const std::string kNarrow = " <col width=100 style='mso-width-source:userset;mso-width-alt:3200'>\n";

// Cells are placed as they are, so the caller passes text already escaped for HTML, such as
// "x&lt;y" for a report cell of "x<y".
std::string Row(const std::vector<std::string>& cells) {
    std::string s = kRowOpen;
    for (const std::string& c : cells)
        s += kCellOpen + c + "</td>\n";
    return s + " </tr>\n";
}

// The page after its table tag.
std::string TableBody(const std::string& strPage) {
    const std::string strTable = "width:972pt'>\n";
    const size_t p = strPage.find(strTable);
    // A page without the table tag gives an empty string, so the comparison fails with a readable
    // difference instead of substr throwing on npos.
    return p == std::string::npos ? std::string() : strPage.substr(p + strTable.size());
}

// Pieces are split at commas, blanks in front are skipped and a piece ends at the next blank, so "
// two words ,x" gives "two" and "x". Pieces with nothing left are dropped, which is why " , ,"
// gives no names at all.
TEST(ReportNames, NameListPieces) {
    struct Case {
        const char* szList;
        std::vector<std::string> names;
    } cases[] = {
        {"ch, time ,value,", {"ch", "time", "value"}},
        {"a", {"a"}},
        {",,a,,b", {"a", "b"}},
        {"  two words ,x", {"two", "x"}},
        {" , ,", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CReportExporter::SplitNameList(c.szList), c.names) << c.szList;
}

// Text that already looks like an entity is still plain text to the escaper: "&lt;>" must become
// "&amp;lt;&gt;", so that the reader sees the same characters again. A null pointer counts as
// empty text.
TEST(ExcelHtml, CellTextEscapedOnce) {
    EXPECT_EQ(EscapeExcelCellText("a<b&c"), "a&lt;b&amp;c");
    EXPECT_EQ(EscapeExcelCellText("&lt;>"), "&amp;lt;&gt;");
    EXPECT_EQ(EscapeExcelCellText(""), "");
    EXPECT_EQ(EscapeExcelCellText(nullptr), "");
}

TEST(ExcelHtml, PageFrameAndHead) {
    testpeers::CTempDir dir;
    const std::string strPath = dir.File("p.html");
    const std::string x = ReportXml({"a", "b"}, {{"A", "B"}, {"1", "2"}});
    ASSERT_EQ(GF_ExportReport(x.c_str(), strPath.c_str(), REPORT_MODE_HTML), 0);
    const std::string page = ReadFile(strPath);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the page begins with this text.
    EXPECT_EQ(page.rfind("<html xmlns:v=\"urn:schemas-microsoft-com:vml\"\n"
                         "xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
                         "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
                         "xmlns=\"http://www.w3.org/TR/REC-html40\">\n<head>\n",
                         0),
              0u);
    EXPECT_NE(page.find("</head>\n\n<body link=blue vlink=purple>\n\n<table x:str border=0 cellpadding=0 "
                        "cellspacing=0 width=1296 style='border-collapse:collapse;table-layout:fixed;width:972pt'>\n"),
              std::string::npos);
    // every style class, in order, and the GBK font name
    size_t pos = 0;
    // Each search starts where the previous class was found, which is what enforces the order. The
    // line end in the pattern makes the class name close its line.
    for (int i = 24; i <= 39; ++i) {
        const size_t p = page.find(".xl" + std::to_string(i) + "\n", pos);
        ASSERT_NE(p, std::string::npos) << i;
        pos = p;
    }
    EXPECT_NE(page.find("font-family:\xCB\xCE\xCC\xE5;"), std::string::npos);
    EXPECT_EQ(Count(page, "<x:ExcelWorksheet>"), 3u);
    EXPECT_EQ(TableBody(page), kWide + kWide + Row({"A", "B"}) + Row({"1", "2"}) + "</table>\n</body>\n</html>\n");
}

// What each broken report gives: the error, and whether a file is left with
// how many rows in it.
TEST(ReportExport, Failures) {
    struct Case {
        const char* szWhat;
        std::string xml;
        uint32_t uError;
        bool bFile;
        // Counts the title row as well, so 2 means the titles and one data row.
        size_t nRows;
    } cases[] = {
        {"unknown entity", "<GFTable>&bogus;</GFTable>", GF_ERROR_XML_PARSE_ERROR, false, 0},
        {"cut off", "<GFTable><tHead>", GF_ERROR_XML_PARSE_ERROR, false, 0},
        {"empty text", "", GF_ERROR_XML_CONTENT_ERROR, false, 0},
        {"no GFTable", "<Other/>", GF_ERROR_XML_CONTENT_ERROR, false, 0},
        {"no tHead", "<GFTable><tBody/></GFTable>", GF_ERROR_XML_CONTENT_ERROR, false, 0},
        {"no NameList", "<GFTable><tHead><a>A</a></tHead><tBody/></GFTable>", GF_ERROR_XML_CONTENT_ERROR, false, 0},
        {"empty NameList", "<GFTable><tHead><NameList/></tHead><tBody/></GFTable>", GF_ERROR_XML_CONTENT_ERROR, false,
         0},
        {"names without a word", "<GFTable><tHead><NameList> , </NameList></tHead><tBody/></GFTable>",
         GF_ERROR_XML_CONTENT_ERROR, false, 0},
        {"title missing", "<GFTable><tHead><NameList>a,b</NameList><a>A</a></tHead><tBody/></GFTable>",
         GF_ERROR_XML_CONTENT_ERROR, false, 0},
        {"no tBody", "<GFTable><tHead><NameList>a</NameList><a>A</a></tHead></GFTable>", GF_ERROR_XML_CONTENT_ERROR,
         true, 1},
        {"cell missing in the second item",
         "<GFTable><tHead><NameList>a,b</NameList><a>A</a><b>B</b></tHead><tBody>"
         "<tDataItem><a>1</a><b>2</b></tDataItem><tDataItem><a>3</a></tDataItem></tBody></GFTable>",
         GF_ERROR_XML_CONTENT_ERROR, true, 2},
    };
    // The table splits in two. Text that does not parse or a faulty head must leave no file, while
    // a fault in the body leaves a page with the rows completed before it. With the second item
    // lacking its b cell, the titles and the first item remain, and the call still returns -1.
    for (const Case& c : cases) {
        testpeers::CTempDir dir;
        const std::string strPath = dir.File("r.html");
        // Clears the code left by the previous case, which is often the same one and would
        // otherwise hide a call that sets no error.
        SetSDKLastError(0);
        EXPECT_EQ(GF_ExportReport(c.xml.c_str(), strPath.c_str(), REPORT_MODE_HTML), -1) << c.szWhat;
        EXPECT_EQ(GF_GetLastError(), static_cast<int32_t>(c.uError)) << c.szWhat;
        ASSERT_EQ(FileExists(strPath), c.bFile) << c.szWhat;
        if (c.bFile) {
            const std::string page = ReadFile(strPath);
            EXPECT_EQ(Count(page, kRowOpen), c.nRows) << c.szWhat;
            // Even after a failure in the body the page must be closed properly, not cut off after
            // its last row.
            EXPECT_NE(page.find("</html>\n"), std::string::npos) << c.szWhat;
        }
    }
}

TEST(ReportExport, ModesAndEmptyCells) {
    testpeers::CTempDir dir;
    const std::string x = ReportXml({"a", "b"}, {{"A", "B"}, {"1", ""}, {"x<y", "z"}});
    SetSDKLastError(0);
    // Mode 0 writes the columns and the title row but none of the data rows, and still succeeds.
    // The same report in mode 1 below gives all three rows, with the empty cell kept as an empty
    // td.
    EXPECT_EQ(GF_ExportReport(x.c_str(), dir.File("m0.html").c_str(), 0), 0);
    EXPECT_EQ(TableBody(ReadFile(dir.File("m0.html"))),
              kWide + kWide + Row({"A", "B"}) + "</table>\n</body>\n</html>\n");
    EXPECT_EQ(GF_ExportReport(x.c_str(), dir.File("m1.html").c_str(), 1), 0);
    EXPECT_EQ(TableBody(ReadFile(dir.File("m1.html"))),
              kWide + kWide + Row({"A", "B"}) + Row({"1", ""}) + Row({"x&lt;y", "z"}) + "</table>\n</body>\n</html>\n");
    // A report with titles and no items is not an error: the page holds the title row alone.
    const std::string none = ReportXml({"a"}, {{"A"}});
    EXPECT_EQ(GF_ExportReport(none.c_str(), dir.File("none.html").c_str(), 1), 0);
    EXPECT_EQ(Count(ReadFile(dir.File("none.html")), kRowOpen), 1u);
}

TEST(ReportExport, ArgumentsAndUnwritablePath) {
    const std::string x = ReportXml({"a"}, {{"A"}, {"1"}});
    SetSDKLastError(0);
    EXPECT_EQ(GF_ExportReport(nullptr, "/tmp/x.html", 1), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    SetSDKLastError(0);
    EXPECT_EQ(GF_ExportReport(x.c_str(), nullptr, 1), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    testpeers::CTempDir dir;
    SetSDKLastError(0);
    // The exporter is expected not to create missing folders, and to report a write error here
    // rather than the parameter error given for null arguments.
    EXPECT_EQ(GF_ExportReport(x.c_str(), dir.File("no/such/folder.html").c_str(), 1), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_FILE_WRITE_ERROR);
}

// A page that cannot be written whole (the file size limit is hit) fails and
// leaves no partial file.
TEST(ReportExport, PartialPageRemoved) {
    if (!exporttest::CanLimitFileSize()) {
        GTEST_SKIP() << "no file size limit for a process on this system, so no write can be made to fail part of "
                        "the way";
    }
    testpeers::CTempDir dir;
    const std::string strPath = dir.File("big.html");
    Rows rows = {{"A", "B"}};
    // Each row takes well over 200 bytes of markup, so 5000 of them come to more than 1,000,000
    // bytes, far past the limit of 65536. The write therefore fails after part of the page has
    // been accepted.
    for (int i = 0; i < 5000; ++i)
        rows.push_back({std::to_string(i), "some text of a row"});
    const std::string x = ReportXml({"a", "b"}, rows);
    bool bPassed = false;
    std::string strWhy;
    const bool bRan = exporttest::RunWithFileSizeLimit(
        65536,
        [&] {
            // The error is read straight after the export, before anything else can change it. The
            // checks are joined into one bool, since that is all the callback can hand back.
            const int32_t iResult = GF_ExportReport(x.c_str(), strPath.c_str(), 1);
            const int32_t iError = GF_GetLastError();
            return iResult == -1 && iError == GF_ERROR_FILE_WRITE_ERROR && !FileExists(strPath);
        },
        &bPassed, &strWhy);
    // Kept apart from bPassed: a false bRan means the limited run itself did not take place, and
    // strWhy says why.
    ASSERT_TRUE(bRan) << strWhy;
    EXPECT_TRUE(bPassed);
}

// The spreadsheet reads back every cell of the report, in English and in
// Chinese, with markup characters, commas, quotes and empty cells.
TEST(ReportExport, SpreadsheetReadsBackEveryCell) {
    struct Case {
        const char* szName;
        std::vector<std::string> names;
        Rows rows;
    } cases[] = {
        {"english",
         {"ch", "time", "value"},
         {{"Channel", "Time", "Value"},
          {"1", "2026-12-27 10:00:01", "motion <zone 1> & more"},
          {"2", "", "a, \"quoted\" text"},
          {"3", "2026-12-27 11:30:00", "007"}}},
        {"chinese",
         {"ch", "name"},
         {{"\xE9\x80\x9A\xE9\x81\x93", "\xE5\x90\x8D\xE7\xA7\xB0"},  // channel, name
          {"1", "\xE5\x89\x8D\xE9\x97\xA8"},
          {"2", "\xE5\x90\x8E\xE9\x99\xA2 & \xE8\xBD\xA6\xE5\xBA\x93"}}},
    };
    testpeers::CTempDir dir;
    // Filled in the order of the cases, so that sheets[i] below can be compared with cases[i].
    std::vector<std::string> pages;
    for (const Case& c : cases) {
        pages.push_back(dir.File(std::string(c.szName) + ".html"));
        ASSERT_EQ(GF_ExportReport(ReportXml(c.names, c.rows).c_str(), pages.back().c_str(), 1), 0) << c.szName;
    }
    std::vector<Rows> sheets;
    std::string strReason;
    if (!exporttest::ReadPagesAsSpreadsheets(pages, dir.Path(), &sheets, &strReason)) TESTPEER_UNAVAILABLE(strReason);
    for (size_t i = 0; i < sheets.size(); ++i) {
        const Rows& want = cases[i].rows;
        const Rows& got = sheets[i];
        // The size checks are ASSERTs because the loops index got by the sizes of want, and a
        // shorter sheet or row would be read past its end.
        ASSERT_EQ(got.size(), want.size()) << cases[i].szName;
        for (size_t r = 0; r < want.size(); ++r) {
            ASSERT_EQ(got[r].size(), want[r].size()) << cases[i].szName << " row " << r;
            for (size_t c = 0; c < want[r].size(); ++c)
                EXPECT_TRUE(exporttest::SameCell(want[r][c], got[r][c]))
                    << cases[i].szName << " row " << r << " col " << c << ": wrote '" << want[r][c] << "', read '"
                    << got[r][c] << "'";
        }
    }
}

}  // namespace
