// The public header as C and C++ see it, and the export list it declares.
#include "gafren.h"

#include "header_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string and no error, so callers must notice the
// emptiness themselves. Binary mode keeps the bytes as they are on disk.
std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The environment variable wins over the path compiled in, so a built test can be pointed at
// another source tree.
std::string SourceDir() {
    const char* szDir = std::getenv("GAFREN_SOURCE_DIR");
    return szDir ? szDir : GAFREN_TEST_SOURCE_DIR;
}

// The header's text with /* */ and // comments removed.
std::string HeaderCode() {
    const std::string strText = ReadFile(SourceDir() + "/include/gafren.h");
    std::string strCode;
    for (size_t i = 0; i < strText.size();) {
        if (strText.compare(i, 2, "/*") == 0) {
            size_t uEnd = strText.find("*/", i + 2);
            i = uEnd == std::string::npos ? strText.size() : uEnd + 2;
            strCode += ' ';
        } else if (strText.compare(i, 2, "//") == 0) {
            // i stops on the newline and not behind it, so the next pass copies the newline and
            // the words of two lines do not run together.
            i = strText.find('\n', i);
            if (i == std::string::npos) i = strText.size();
        } else {
            strCode += strText[i++];
        }
    }
    return strCode;
}

// The cast is needed because isalnum is undefined for a negative char other than EOF, which a
// non-ASCII byte can be where char is signed.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The identifiers of the code, in order.
std::vector<std::string> Identifiers(const std::string& strCode) {
    std::vector<std::string> words;
    // A word is the longest run of identifier characters, so numbers such as "0x10" come out as
    // words too.
    for (size_t i = 0; i < strCode.size();) {
        if (!IsIdentChar(strCode[i])) {
            ++i;
            continue;
        }
        size_t uStart = i;
        while (i < strCode.size() && IsIdentChar(strCode[i]))
            ++i;
        words.push_back(strCode.substr(uStart, i - uStart));
    }
    return words;
}

// Names of the functions declared with GF_API: the identifier before the
// first '(' after each GF_API that begins a declaration.
std::set<std::string> DeclaredExports(const std::string& strCode, int* pDeclCount) {
    std::set<std::string> names;
    int iCount = 0;
    // The step of 6 is the length of "GF_API". The continue statements below still run it, so a
    // rejected match cannot be found again.
    for (size_t uPos = strCode.find("GF_API"); uPos != std::string::npos; uPos = strCode.find("GF_API", uPos + 6)) {
        // Skips a match that is only the tail of a longer identifier, such as "MY_GF_API".
        if (uPos > 0 && IsIdentChar(strCode[uPos - 1])) continue;
        size_t uParen = strCode.find('(', uPos);
        size_t uSemi = strCode.find(';', uPos);
        if (uParen == std::string::npos || uSemi < uParen) continue;  // the macro's own definition
        // Walks back from the parenthesis. For "GF_API int GF_Foo (int a);" uEnd first steps over
        // the blank, then uStart moves back to the G, which gives "GF_Foo".
        size_t uEnd = uParen;
        while (uEnd > uPos && std::isspace(static_cast<unsigned char>(strCode[uEnd - 1])))
            --uEnd;
        size_t uStart = uEnd;
        while (uStart > uPos && IsIdentChar(strCode[uStart - 1]))
            --uStart;
        std::string strName = strCode.substr(uStart, uEnd - uStart);
        // Drops words that are no export name. If the macro expands to "__attribute__((...))", for
        // example, the word before the parenthesis is "__attribute__".
        if (strName.rfind("GF_", 0) != 0 || strName == "GF_API") continue;
        names.insert(strName);
        // The set folds repeated names while the count does not, so a count above names.size()
        // tells the caller of a double declaration.
        ++iCount;
    }
    *pDeclCount = iCount;
    return names;
}

// api/exports.txt: "<name> built" or "<name> -" lines under "== <family>" lines.
struct EXPORT_LIST {
    // built is a subset of all. iLines counts name lines, repeats included, and exceeds all.size()
    // as soon as a name is listed twice.
    std::set<std::string> all;
    std::set<std::string> built;
    int iLines = 0;
};

EXPORT_LIST ListedExports() {
    EXPORT_LIST list;
    std::istringstream in(ReadFile(SourceDir() + "/api/exports.txt"));
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.empty() || strLine[0] == '#' || strLine.rfind("== ", 0) == 0) continue;
        std::istringstream line(strLine);
        std::string strName, strMark;
        line >> strName >> strMark;
        ++list.iLines;
        list.all.insert(strName);
        // Any mark other than exactly "built" leaves the name in all only.
        if (strMark == "built") list.built.insert(strName);
    }
    return list;
}

// The names the shared library exports, by nm.
std::set<std::string> LibraryExports(bool* pOk) {
    const char* szBuild = std::getenv("GAFREN_BUILD_DIR");
    // popen hands the command to a shell; the single quotes keep a build path with blanks together
    // as one argument.
    const std::string strCommand =
        "nm -D --defined-only '" + std::string(szBuild ? szBuild : GAFREN_TEST_BUILD_DIR) + "/libgafren.so.1'";
    std::set<std::string> names;
    std::FILE* pPipe = popen(strCommand.c_str(), "r");
    // A null pipe means that the shell could not be launched. A missing nm or an unreadable
    // library shows only later, in the exit status that pclose returns.
    if (!pPipe) {
        *pOk = false;
        return names;
    }
    char szLine[512];
    // nm prints address, type and name. Undefined symbols would lack the address and shift the
    // columns, but --defined-only leaves them out.
    while (std::fgets(szLine, sizeof(szLine), pPipe)) {
        std::istringstream line(szLine);
        std::string strAddress, strType, strName;
        line >> strAddress >> strType >> strName;
        if (strType != "A")  // "A" is a version node, not a symbol
            names.insert(strName);
    }
    *pOk = pclose(pPipe) == 0;
    return names;
}

// Names in a but not in b.
std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
    // The tests call this in both directions, since one direction alone would miss the names that
    // only the other set has.
    std::set<std::string> out;
    for (const auto& s : a)
        if (!b.count(s)) out.insert(s);
    return out;
}

// An empty set gives "", so comparing the result with "" passes on no difference and otherwise
// prints the offending names.
std::string Join(const std::set<std::string>& names) {
    std::string strOut;
    for (const auto& s : names)
        strOut += s + " ";
    return strOut;
}

}  // namespace

// The list must be non-empty before anything is compared, because ReadFile reports a missing file
// only as empty text. A missing header needs no such check: each listed name would then appear as
// not declared.
TEST(HeaderExports, DeclaredNamesEqualTheListedExports) {
    const EXPORT_LIST listed = ListedExports();
    ASSERT_FALSE(listed.all.empty()) << "api/exports.txt not found under " << SourceDir();
    EXPECT_EQ(static_cast<size_t>(listed.iLines), listed.all.size()) << "an export is listed twice";
    int iDecls = 0;
    std::set<std::string> declared = DeclaredExports(HeaderCode(), &iDecls);
    EXPECT_EQ(Join(Minus(listed.all, declared)), "") << "listed but not declared";
    EXPECT_EQ(Join(Minus(declared, listed.all)), "") << "declared but not listed";
    EXPECT_EQ(static_cast<size_t>(iDecls), declared.size()) << "an export is declared twice";
}

// Equality is checked both ways, so an internal symbol that becomes visible in the library fails
// the test just as a missing export does.
TEST(HeaderExports, LibraryExportsExactlyTheBuiltNames) {
    if (!GAFREN_TEST_HAVE_NM)
        GTEST_SKIP() << "no nm for this platform's library; CI compares Gafren.dll's export table with the Linux "
                        "library's (scripts/check-dll-exports.sh)";
    const EXPORT_LIST listed = ListedExports();
    ASSERT_FALSE(listed.built.empty());
    bool bOk = false;
    const std::set<std::string> exported = LibraryExports(&bOk);
    ASSERT_TRUE(bOk) << "nm cannot read libgafren.so.1 in GAFREN_BUILD_DIR";
    EXPECT_EQ(Join(Minus(listed.built, exported)), "") << "marked built but not exported";
    EXPECT_EQ(Join(Minus(exported, listed.built)), "") << "exported but not marked built";
}

// The width of long differs between 64-bit Windows (32 bits) and 64-bit Linux (64 bits), so a
// record using it would change its layout. Comments are stripped first and whole words compared,
// so prose and longer identifiers do not trip the check.
TEST(HeaderExports, UsesOnlyFixedWidthIntegers) {
    for (const std::string& strWord : Identifiers(HeaderCode())) {
        EXPECT_NE(strWord, "long");
        EXPECT_NE(strWord, "unsigned");
        EXPECT_NE(strWord, "short");
    }
}

// uCppSize is what this C++ translation unit computes; uExpected is written by hand and does not
// follow a change of the header.
struct RecordCase {
    int32_t iRecord;
    const char* szName;
    size_t uCppSize;
    size_t uExpected;
};

// Two comparisons pin the layout: C against C++, then C++ against the fixed number. The first
// alone would pass if a field were added, as both sides would grow together. GF_MESSAGE_RECORD
// depends on the pointer size: 16 bytes with 8-byte pointers, 8 with 4-byte ones.
TEST(HeaderRecords, SameLayoutInCAndCppAndTheFixedSizes) {
    const RecordCase cases[] = {
        {HEADER_CHECK_FORM_UPLOAD, "FormUploadInfo", sizeof(FormUploadInfo), 4096},
        {HEADER_CHECK_USB_LOGIN, "GF_USB_LOGIN_INFO", sizeof(GF_USB_LOGIN_INFO), 372},
        {HEADER_CHECK_SR_PARAM, "GF_SR_PARAM", sizeof(GF_SR_PARAM), 12},
        {HEADER_CHECK_TRANSCODE, "GF_TRANSCODE_PARAM", sizeof(GF_TRANSCODE_PARAM), 28},
        {HEADER_CHECK_SYSTEM_TIME, "GF_SYSTEM_TIME", sizeof(GF_SYSTEM_TIME), 14},
        {HEADER_CHECK_OSD_TIME, "GF_OSD_TIME", sizeof(GF_OSD_TIME), 24},
        {HEADER_CHECK_OVERLAY, "GF_PIC_OVERLAY_INFO", sizeof(GF_PIC_OVERLAY_INFO), 48},
        {HEADER_CHECK_REALTIME_EVENT, "RealTimeEvent", sizeof(RealTimeEvent), 8},
        {HEADER_CHECK_MESSAGE_RECORD, "GF_MESSAGE_RECORD", sizeof(GF_MESSAGE_RECORD), 2 * sizeof(void*)},
        {HEADER_CHECK_RECT, "GF_RECT", sizeof(GF_RECT), 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HeaderCheck_CSizeOf(c.iRecord), c.uCppSize) << c.szName << ": C and C++ differ";
        EXPECT_EQ(c.uCppSize, c.uExpected) << c.szName;
    }
}

// Offsets catch what sizes cannot: two fields of equal size that trade places leave sizeof
// unchanged but move each other.
TEST(HeaderRecords, FieldOffsetsTheCallersRelyOn) {
    struct {
        int32_t iField;
        size_t uCpp;
        size_t uExpected;
        const char* szName;
    } cases[] = {
        {HEADER_CHECK_FORM_FILE_PATH, offsetof(FormUploadInfo, szFilePath), 3072, "szFilePath"},
        {HEADER_CHECK_USB_USE_DEFAULT, offsetof(GF_USB_LOGIN_INFO, byUseDefaultAccount), 116, "byUseDefaultAccount"},
        {HEADER_CHECK_USB_PASSWORD, offsetof(GF_USB_LOGIN_INFO, szPassword), 52, "szPassword"},
        {HEADER_CHECK_OVERLAY_TOPLEFTX, offsetof(GF_PIC_OVERLAY_INFO, fTopLeftX), 28, "fTopLeftX"},
        {HEADER_CHECK_MESSAGE_USER, offsetof(GF_MESSAGE_RECORD, pUser), sizeof(void*), "pUser"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HeaderCheck_COffsetOf(c.iField), c.uCpp) << c.szName << ": C and C++ differ";
        EXPECT_EQ(c.uCpp, c.uExpected) << c.szName;
    }
}
