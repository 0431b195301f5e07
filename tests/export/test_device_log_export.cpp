/*
 * Tests GF_ExportDeviceLog, which turns a device's XML log search result into a text table or an
 * HTML page. LogXml builds the XML from titles and entries, and the mode argument picks the form:
 * 0 and 2 are used for text, 1 for the page. Text output is compared byte for byte with lines laid
 * out by Line. Pages are converted to CSV by a spreadsheet program and compared cell by cell, so
 * those checks do not depend on the markup.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/state/LastError.h"
#include "gafren.h"
#include "tests/common/testpeers.h"
#include "tests/export/SpreadsheetReader.h"

using namespace gafren;

namespace {

using exporttest::Rows;
using testpeers::ReadFile;

// The titles and the fields of an entry have different element names but share one column order:
// index i in this table and in kFieldNames is the same column, and also position i of an Entry.
const char* const kTitleNames[] = {"No",           "laLogTime",       "laLogMajorType", "laLogMinorType",
                                   "laLogChannel", "laLogRemoteUser", "laLogRemoteIP",  "laLogAdditionInfo"};
const char* const kFieldNames[] = {"No",        "LogTime",  "MajorType",     "MinorType",
                                   "ChannelId", "UserName", "RemoteAddress", "AdditionInfo"};

// Escapes for element text only, as quotes are left alone. Each character is replaced once on its
// way to the output, so the & of an added "&lt;" is not escaped again: a<b>&c becomes
// a&lt;b&gt;&amp;c.
std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s)
        out += c == '<'   ? std::string("&lt;")
               : c == '>' ? std::string("&gt;")
               : c == '&' ? std::string("&amp;")
                          : std::string(1, c);
    return out;
}

// One log entry or the titles: the eight texts in column order; a null
// pointer leaves the element out.
using Entry = std::vector<const char*>;

// Texts go in as they are, so a caller with markup characters has to pass them through XmlEscape
// first. An Entry may hold fewer than eight texts but not more, since the name tables end there.
// With bMatchList false the list element is missing altogether, which is not the same as a list
// without entries.
std::string LogXml(const Entry& titles, const std::vector<Entry>& entries, bool bMatchList = true) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CMSearchResult>";
    for (size_t i = 0; i < titles.size(); ++i) {
        if (titles[i]) x += std::string("<") + kTitleNames[i] + ">" + titles[i] + "</" + kTitleNames[i] + ">";
    }
    if (bMatchList) {
        x += "<matchList>";
        for (const Entry& e : entries) {
            x += "<searchMatchItem>";
            for (size_t i = 0; i < e.size(); ++i) {
                if (e[i]) x += std::string("<") + kFieldNames[i] + ">" + e[i] + "</" + kFieldNames[i] + ">";
            }
            x += "</searchMatchItem>";
        }
        x += "</matchList>";
    }
    return x + "</CMSearchResult>";
}

// A text line padded as the table lays it out: widths of the columns.
std::string Line(const std::vector<std::string>& cells) {
    // One width per column, so a line takes at most eight cells. "No" gets 8 spaces to reach 10,
    // while a cell as wide as its column or wider gets none and is not cut.
    static const size_t kWidths[] = {10, 30, 25, 25, 20, 35, 30, 40};
    std::string s;
    for (size_t i = 0; i < cells.size(); ++i) {
        s += cells[i];
        if (cells[i].size() < kWidths[i]) s.append(kWidths[i] - cells[i].size(), ' ');
    }
    return s + "\r\n";
}

// Seven titles; the null leaves out the eighth, though an entry under them may still carry its
// additional text.
const Entry kTitles7 = {"No", "Time", "Major", "Minor", "Channel", "User", "Address", nullptr};

TEST(DeviceLogText, NumberedLinesOfSevenAndEightColumns) {
    testpeers::CTempDir dir;
    const std::string strPath = dir.File("log.txt");
    const std::vector<Entry> entries = {
        {"17", "2026-12-27 10:00:00", "Alarm", "Motion", "1", "admin", "10.0.0.1", nullptr},
        {"5", "2026-12-27 10:01:00", "Operation", "Login", nullptr, "op", "10.0.0.2", "from the web page"},
        {nullptr, "2026-12-27 10:02:00", "Event", "", "3", nullptr, "", nullptr},
    };
    // The numbers in the entries, 17, 5 and none, are not kept: the lines are numbered 1, 2, 3 by
    // position. A missing channel or user still takes its column as blanks, so the cells after it
    // stay in place. Only a missing last text shortens the line, to seven columns.
    ASSERT_EQ(GF_ExportDeviceLog(LogXml(kTitles7, entries).c_str(), strPath.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(strPath),
              Line({"No", "Time", "Major", "Minor", "Channel", "User", "Address"}) +
                  Line({"1", "2026-12-27 10:00:00", "Alarm", "Motion", "1", "admin", "10.0.0.1"}) +
                  Line({"2", "2026-12-27 10:01:00", "Operation", "Login", "", "op", "10.0.0.2", "from the web page"}) +
                  Line({"3", "2026-12-27 10:02:00", "Event", "", "3", "", ""}));
}

TEST(DeviceLogText, HeaderOfEightColumnsAndEmptyNumberTitle) {
    testpeers::CTempDir dir;
    const std::string strPath = dir.File("log.txt");
    const Entry titles = {"", "Time", "Major", "Minor", "Channel", "User", "Address", "Info"};
    // With no entries the file holds just the header line.
    ASSERT_EQ(GF_ExportDeviceLog(LogXml(titles, {}).c_str(), strPath.c_str(), 2), 0);
    // An empty number title is expected as one space, which the padding then brings to the
    // column's 10.
    EXPECT_EQ(ReadFile(strPath), Line({" ", "Time", "Major", "Minor", "Channel", "User", "Address", "Info"}));
}

TEST(DeviceLogText, LongCellsAreWrittenWhole) {
    testpeers::CTempDir dir;
    const std::string strPath = dir.File("log.txt");
    // Far wider than the column's 40, so neither the column nor a buffer of moderate size may cut
    // the text.
    const std::string strLong(300000, 'x');
    const std::vector<Entry> entries = {{"1", "t", "M", "m", "1", "u", "a", strLong.c_str()}};
    ASSERT_EQ(GF_ExportDeviceLog(LogXml(kTitles7, entries).c_str(), strPath.c_str(), 0), 0);
    // The line end follows the text directly, because a cell beyond its width gets no padding.
    EXPECT_NE(ReadFile(strPath).find(strLong + "\r\n"), std::string::npos);
}

TEST(DeviceLog, Failures) {
    // bFile says whether a file remains after the failure. Missing titles are found before
    // anything is left on disk, but without a matchList the file stays and holds the titles.
    struct Case {
        const char* szWhat;
        std::string xml;
        int32_t iMode;
        uint32_t uError;
        bool bFile;
    } cases[] = {
        {"does not parse", "<CMSearchResult>&x;</CMSearchResult>", 0, GF_ERROR_XML_PARSE_ERROR, false},
        {"no CMSearchResult", "<Other/>", 0, GF_ERROR_XML_CONTENT_ERROR, false},
        {"no time title", LogXml({"No", nullptr, "Major", "Minor"}, {}), 0, GF_ERROR_XML_CONTENT_ERROR, false},
        {"no minor title", LogXml({"No", "Time", "Major", nullptr}, {}), 1, GF_ERROR_XML_CONTENT_ERROR, false},
        {"no matchList (text)", LogXml(kTitles7, {}, false), 0, GF_ERROR_XML_CONTENT_ERROR, true},
        {"no matchList (page)", LogXml(kTitles7, {}, false), 1, GF_ERROR_XML_CONTENT_ERROR, true},
        // an executable image is never left behind
        {"starts as an executable", LogXml({"MZ", "Time", "Major", "Minor"}, {{"1", "2", "3", "4"}}), 0,
         GF_ERROR_XML_PARSE_ERROR, false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so the check for a remaining file sees only what this call
        // left.
        testpeers::CTempDir dir;
        const std::string strPath = dir.File("log.out");
        SetSDKLastError(0);
        EXPECT_EQ(GF_ExportDeviceLog(c.xml.c_str(), strPath.c_str(), c.iMode), -1) << c.szWhat;
        EXPECT_EQ(GF_GetLastError(), static_cast<int32_t>(c.uError)) << c.szWhat;
        EXPECT_EQ(std::filesystem::exists(strPath), c.bFile) << c.szWhat;
        if (c.bFile) {
            // "Major" is one of the titles in kTitles7, so finding it shows that the header was
            // written before the call failed.
            EXPECT_NE(ReadFile(strPath).find("Major"), std::string::npos) << c.szWhat;
        }
    }
    testpeers::CTempDir dir;
    const std::string xml = LogXml(kTitles7, {});
    SetSDKLastError(0);
    // The folder "no" does not exist. The same cause gives an open error for text and, in the page
    // call below, a write error.
    EXPECT_EQ(GF_ExportDeviceLog(xml.c_str(), dir.File("no/folder.txt").c_str(), 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_FILE_OPEN_ERROR);
    SetSDKLastError(0);
    EXPECT_EQ(GF_ExportDeviceLog(xml.c_str(), dir.File("no/folder.html").c_str(), 1), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_FILE_WRITE_ERROR);
    SetSDKLastError(0);
    EXPECT_EQ(GF_ExportDeviceLog(nullptr, dir.File("x").c_str(), 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
}

// The pages of device logs read back cell for cell: seven and eight
// columns, an entry without a channel (one cell fewer), device texts with
// markup characters, English and Chinese titles.
TEST(DeviceLogPage, SpreadsheetReadsBackEveryCell) {
    // want holds the rows as the spreadsheet shows them. Where an entry has no channel, the page
    // leaves the cell out and the later ones move left, so "a<b>&c" stands in the fifth column;
    // the text form keeps a blank there.
    struct Case {
        const char* szName;
        Entry titles;
        std::vector<Entry> entries;
        Rows want;
    } cases[] = {
        {"english",
         kTitles7,
         {{"1", "2026-12-27 10:00:00", "Alarm", "Motion", "2", "admin", "10.0.0.1", nullptr},
          {"2", "2026-12-27 10:05:00", "Operation", "Remote", nullptr, "a<b>&c", "10.0.0.9", nullptr},
          {"3", "2026-12-27 10:06:00", "Information", "Upgrade", "1", "op", "10.0.0.2", "version 5.2 <ok>"}},
         {{"No", "Time", "Major", "Minor", "Channel", "User", "Address"},
          {"1", "2026-12-27 10:00:00", "Alarm", "Motion", "2", "admin", "10.0.0.1"},
          {"2", "2026-12-27 10:05:00", "Operation", "Remote", "a<b>&c", "10.0.0.9"},
          {"3", "2026-12-27 10:06:00", "Information", "Upgrade", "1", "op", "10.0.0.2", "version 5.2 <ok>"}}},
        {"chinese",
         {"\xE5\xBA\x8F\xE5\x8F\xB7", "\xE6\x97\xB6\xE9\x97\xB4", "\xE4\xB8\xBB\xE7\xB1\xBB\xE5\x9E\x8B",
          "\xE6\xAC\xA1\xE7\xB1\xBB\xE5\x9E\x8B", "\xE9\x80\x9A\xE9\x81\x93", "\xE7\x94\xA8\xE6\x88\xB7",
          "\xE5\x9C\xB0\xE5\x9D\x80", "\xE9\x99\x84\xE5\x8A\xA0"},
         {{"1", "2026-12-27 09:00:00", "\xE6\x8A\xA5\xE8\xAD\xA6", "\xE7\xA7\xBB\xE5\x8A\xA8", "1",
           "\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98", "10.0.0.3", "\xE5\x89\x8D\xE9\x97\xA8"}},
         {{"\xE5\xBA\x8F\xE5\x8F\xB7", "\xE6\x97\xB6\xE9\x97\xB4", "\xE4\xB8\xBB\xE7\xB1\xBB\xE5\x9E\x8B",
           "\xE6\xAC\xA1\xE7\xB1\xBB\xE5\x9E\x8B", "\xE9\x80\x9A\xE9\x81\x93", "\xE7\x94\xA8\xE6\x88\xB7",
           "\xE5\x9C\xB0\xE5\x9D\x80", "\xE9\x99\x84\xE5\x8A\xA0"},
          {"1", "2026-12-27 09:00:00", "\xE6\x8A\xA5\xE8\xAD\xA6", "\xE7\xA7\xBB\xE5\x8A\xA8", "1",
           "\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98", "10.0.0.3", "\xE5\x89\x8D\xE9\x97\xA8"}}},
    };
    testpeers::CTempDir dir;
    std::vector<std::string> pages;
    for (const Case& c : cases) {
        // the rows hold plain texts; the document carries them escaped
        std::vector<std::vector<std::string>> store;
        for (const Entry& e : c.entries) {
            std::vector<std::string> escaped;
            // A null text gets an empty string in store, so the indexes still match those of
            // c.entries.
            for (const char* t : e)
                escaped.push_back(XmlEscape(t ? t : ""));
            store.push_back(escaped);
        }
        // The pointers are taken only after store is complete, as a string that moves while its
        // row grows can leave an earlier c_str() dangling. store also has to outlive the LogXml
        // call that reads them.
        std::vector<Entry> entries;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            Entry e;
            // A null stays null here, so LogXml leaves the element out and does not write an empty
            // one.
            for (size_t k = 0; k < c.entries[i].size(); ++k)
                e.push_back(c.entries[i][k] ? store[i][k].c_str() : nullptr);
            entries.push_back(e);
        }
        // The names must differ between cases, because the converter names each CSV after its
        // page: log_english.html gives log_english.csv.
        pages.push_back(dir.File(std::string("log_") + c.szName + ".html"));
        ASSERT_EQ(GF_ExportDeviceLog(LogXml(c.titles, entries).c_str(), pages.back().c_str(), 1), 0) << c.szName;
    }
    std::vector<Rows> sheets;
    std::string strReason;
    // All pages are written first and converted in one call, which keeps to a single start of the
    // slow program.
    if (!exporttest::ReadPagesAsSpreadsheets(pages, dir.Path(), &sheets, &strReason)) TESTPEER_UNAVAILABLE(strReason);
    // The sheets come back in the order of pages, which is the order of cases, so one index serves
    // both.
    for (size_t i = 0; i < sheets.size(); ++i) {
        const Rows& want = cases[i].want;
        const Rows& got = sheets[i];
        // ASSERT and not EXPECT, since the loop below indexes got by the rows of want.
        ASSERT_EQ(got.size(), want.size()) << cases[i].szName;
        for (size_t r = 0; r < want.size(); ++r) {
            // a sheet's rows are as wide as its widest row
            ASSERT_GE(got[r].size(), want[r].size()) << cases[i].szName << " row " << r;
            for (size_t c = 0; c < got[r].size(); ++c) {
                // Cells beyond the wanted row must be empty. In the English case the widest row
                // has 8 cells, so the row without a channel, which has 6, is compared with two
                // empty ones at its end.
                const std::string strWant = c < want[r].size() ? want[r][c] : std::string();
                // SameCell also accepts equal numbers, as the spreadsheet may write a number in
                // another form than the page did.
                EXPECT_TRUE(exporttest::SameCell(strWant, got[r][c]))
                    << cases[i].szName << " row " << r << " col " << c << ": wrote '" << strWant << "', read '"
                    << got[r][c] << "'";
            }
        }
    }
}

}  // namespace
