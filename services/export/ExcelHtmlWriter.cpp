/*
 * Writes a worksheet as an HTML page through a buffered file stream. A page is made in a fixed
 * order: head, column declarations, then for each row a start, its cells and an end, and last the
 * tail that closes the tags and the file. The stream carries the state that all the writers share:
 * the file handle, the pending bytes and a failure flag. The row and cell writers return nothing,
 * so a failure is learned from that flag, which stays set until the next Open. The head text is
 * the same for each page and is built once per process.
 */
#include "services/export/ExcelHtmlWriter.h"

#include <cstdio>

namespace gafren {

namespace {

// Serves twice: as the fill level at which Write empties the buffer, and as the largest piece
// given to one file write.
enum : size_t { EXCEL_STREAM_BUFFER = 65536 };

// The font name SimSun in GBK, as the spreadsheet's own pages spell it.
#define EXCEL_FONT "\xCB\xCE\xCC\xE5"

// The page pieces are arrays and not pointers, so that sizeof(...) - 1 gives their length without
// the terminator.
const char kHtmlOpen[] = "<html xmlns:v=\"urn:schemas-microsoft-com:vml\"\n"
                         "xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
                         "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
                         "xmlns=\"http://www.w3.org/TR/REC-html40\">\n";

// Starts with line breaks because the head block ends at its closing tag without one.
const char kBodyOpen[] = "\n\n<body link=blue vlink=purple>\n\n";
// The two widths state the same size: 1296 pixels at 96 per inch are 13.5 inches, and 13.5 times
// 72 is 972pt. Change them together.
const char kTableOpen[] = "<table x:str border=0 cellpadding=0 cellspacing=0 width=1296 "
                          "style='border-collapse:collapse;table-layout:fixed;width:972pt'>\n";
// Closes table, body and html, the reverse of the order in which WriteExcelHtmlHead opens them.
const char kPageClose[] = "</table>\n</body>\n</html>\n";

// Properties shared by the classes .xl25 to .xl29, before the background.
std::string Xl25Like(const char* szBorderBottom, const char* szBackground) {
    // The text starts with a tab and brings its own closing brace, but the caller supplies the
    // selector and the opening brace. The "\@" number format is the spreadsheet's text format,
    // which keeps digits as typed, such as the leading zeros of 007.
    std::string s = "\tmso-style-parent:style0;\n\tcolor:black;\n\tfont-size:9.0pt;\n"
                    "\tmso-number-format:\"\\@\";\n\ttext-align:center;\n\tborder-top:none;\n"
                    "\tborder-right:.5pt solid windowtext;\n\tborder-bottom:";
    s += szBorderBottom;
    s += ";\n\tborder-left:none;\n\tbackground:";
    s += szBackground;
    s += ";\n\tmso-pattern:auto none;\n\twhite-space:nowrap;\n\tmso-text-control:shrinktofit;}\n";
    return s;
}

// Bold white text on a dark blue ground for the heading classes .xl30 and .xl31, which differ only
// in the right border. It follows the same convention as Xl25Like: leading tab, closing brace
// included.
std::string Xl30Like(const char* szBorderRight) {
    std::string s = "\tmso-style-parent:style0;\n\tcolor:white;\n\tfont-size:16.0pt;\n\tfont-weight:700;\n"
                    "\tmso-number-format:\"\\@\";\n\ttext-align:center;\n\tborder-top:none;\n"
                    "\tborder-right:";
    s += szBorderRight;
    s += ";\n\tborder-bottom:.5pt solid black;\n\tborder-left:none;\n\tbackground:#333399;\n"
         "\tmso-pattern:auto none;\n\twhite-space:nowrap;\n\tmso-text-control:shrinktofit;}\n";
    return s;
}

// A bordered class: size, weight (empty for none), the four borders.
std::string BorderClass(const char* szSize, const char* szWeight, const char* szTop, const char* szRight,
                        const char* szBottom, const char* szLeft) {
    std::string s = "\tmso-style-parent:style0;\n\tfont-size:";
    s += szSize;
    s += ";\n";
    // Without a weight the declaration is left out altogether, since an empty value would not be
    // valid CSS. The .xl37 to .xl39 classes use this.
    if (*szWeight) {
        s += "\tfont-weight:";
        s += szWeight;
        s += ";\n";
    }
    // The borders go out in the CSS order top, right, bottom, left, which is also the parameter
    // order. Four strings in a row are easy to swap without the compiler noticing.
    s += "\ttext-align:center;\n\tborder-top:";
    s += szTop;
    s += ";\n\tborder-right:";
    s += szRight;
    s += ";\n\tborder-bottom:";
    s += szBottom;
    s += ";\n\tborder-left:";
    s += szLeft;
    s += ";\n\twhite-space:normal;}\n";
    return s;
}

// Joins the fixed head text with the generated cell classes and three sheet descriptions. The
// style rules sit inside an HTML comment and the workbook settings inside conditional comments, so
// the opening and closing marks must stay paired when a piece is edited.
std::string BuildHeadBlock() {
    const char* const kLine = ".5pt solid windowtext";
    const char* const kBlack = ".5pt solid black";
    std::string s = "<head>\n"
                    "<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">\n"
                    "<meta name=ProgId content=Excel.Sheet>\n"
                    "<meta name=Generator content=\"Microsoft Excel 11\">\n"
                    "<!--[if gte mso 9]><xml>\n"
                    " <o:DocumentProperties>\n"
                    "  <o:Author></o:Author>\n"
                    "  <o:LastAuthor></o:LastAuthor>\n"
                    "  <o:Created></o:Created>\n"
                    "  <o:LastSaved></o:LastSaved>\n"
                    "  <o:Company></o:Company>\n"
                    "  <o:Version></o:Version>\n"
                    " </o:DocumentProperties>\n"
                    "</xml><![endif]-->\n"
                    "<style>\n"
                    "<!--table\n"
                    "\t{mso-displayed-decimal-separator:\"\\.\";\n"
                    "\tmso-displayed-thousand-separator:\"\\,\";}\n"
                    "@page\n"
                    "\t{margin:1.0in .75in 1.0in .75in;\n"
                    "\tmso-header-margin:.5in;\n"
                    "\tmso-footer-margin:.5in;}\n"
                    "tr\n"
                    "\t{mso-height-source:auto;\n"
                    "\tmso-ruby-visibility:none;}\n"
                    "col\n"
                    "\t{mso-width-source:auto;\n"
                    "\tmso-ruby-visibility:none;}\n"
                    "br\n"
                    "\t{mso-data-placement:same-cell;}\n"
                    ".style0\n"
                    "\t{mso-number-format:General;\n"
                    "\ttext-align:general;\n"
                    "\tvertical-align:middle;\n"
                    "\twhite-space:nowrap;\n"
                    "\tmso-rotate:0;\n"
                    "\tmso-background-source:auto;\n"
                    "\tmso-pattern:auto;\n"
                    "\tcolor:windowtext;\n"
                    "\tfont-size:12.0pt;\n"
                    "\tfont-weight:400;\n"
                    "\tfont-style:normal;\n"
                    "\ttext-decoration:none;\n"
                    "\tfont-family:" EXCEL_FONT ";\n"
                    "\tmso-generic-font-family:auto;\n"
                    "\tmso-font-charset:134;\n"
                    "\tborder:none;\n"
                    "\tmso-protection:locked visible;\n"
                    "\tmso-style-name:" EXCEL_FONT ";\n"
                    "\tmso-style-id:0;}\n"
                    "td\n"
                    "\t{mso-style-parent:style0;\n"
                    "\tpadding-top:1px;\n"
                    "\tpadding-right:1px;\n"
                    "\tpadding-left:1px;\n"
                    "\tmso-ignore:padding;\n"
                    "\tcolor:windowtext;\n"
                    "\tfont-size:12.0pt;\n"
                    "\tfont-weight:400;\n"
                    "\tfont-style:normal;\n"
                    "\ttext-decoration:none;\n"
                    "\tfont-family:" EXCEL_FONT ";\n"
                    "\tmso-generic-font-family:auto;\n"
                    "\tmso-font-charset:134;\n"
                    "\tmso-number-format:General;\n"
                    "\ttext-align:general;\n"
                    "\tvertical-align:middle;\n"
                    "\tborder:none;\n"
                    "\tmso-background-source:auto;\n"
                    "\tmso-pattern:auto;\n"
                    "\tmso-protection:locked visible;\n"
                    "\twhite-space:nowrap;\n"
                    "\tmso-rotate:0;}\n"
                    ".xl24\n"
                    "\t{mso-style-parent:style0;\n"
                    "\tfont-size:9.0pt;\n"
                    "\ttext-align:center;\n"
                    "\tborder-top:none;\n"
                    "\tborder-right:.5pt solid windowtext;\n"
                    "\tborder-bottom:.5pt solid black;\n"
                    "\tborder-left:none;\n"
                    "\twhite-space:normal;}\n";
    // Each helper's text starts with a tab, while the selector part already ends in a tab and a
    // brace. Thus substr(1) drops that first tab, and the brace is followed directly by
    // mso-style-parent.
    s += ".xl25\n\t{" + Xl25Like(kBlack, "#CCFFCC").substr(1);
    s += ".xl26\n\t{" + Xl25Like(kBlack, "#CCFFFF").substr(1);
    s += ".xl27\n\t{" + Xl25Like(kBlack, "#FF99CC").substr(1);
    // .xl28 and .xl29 swap the thin bottom line for a double one of 2.0pt.
    s += ".xl28\n\t{" + Xl25Like("2.0pt double black", "#CCFFCC").substr(1);
    s += ".xl29\n\t{" + Xl25Like("2.0pt double black", "#FFCC99").substr(1);
    s += ".xl30\n\t{" + Xl30Like("none").substr(1);
    s += ".xl31\n\t{" + Xl30Like(kLine).substr(1);
    // .xl32 has no bottom border and .xl33 no top border, so one above the other they look like a
    // single box.
    s += ".xl32\n\t{" + BorderClass("9.0pt", "700", kBlack, kLine, "none", kLine).substr(1);
    s += ".xl33\n\t{" + BorderClass("9.0pt", "700", "none", kLine, kBlack, kLine).substr(1);
    // The same idea sideways: .xl34 lacks the right border, .xl35 both side borders and .xl36 the
    // left one, so the three make one frame from left to right.
    s += ".xl34\n\t{" + BorderClass("9.0pt", "700", kBlack, "none", kBlack, kLine).substr(1);
    s += ".xl35\n\t{" + BorderClass("9.0pt", "700", kBlack, "none", kBlack, "none").substr(1);
    s += ".xl36\n\t{" + BorderClass("9.0pt", "700", kBlack, kLine, kBlack, "none").substr(1);
    s += ".xl37\n\t{" + BorderClass("11.0pt", "", "none", kLine, "none", kLine).substr(1);
    s += ".xl38\n\t{" + BorderClass("11.0pt", "", kBlack, kLine, "none", kLine).substr(1);
    s += ".xl39\n\t{" + BorderClass("11.0pt", "", "none", kLine, "2.0pt double black", kLine).substr(1);
    s += "ruby\n"
         "\t{ruby-align:left;}\n"
         "rt\n"
         "\t{color:windowtext;\n"
         "\tfont-size:9.0pt;\n"
         "\tfont-weight:400;\n"
         "\tfont-style:normal;\n"
         "\ttext-decoration:none;\n"
         "\tfont-family:" EXCEL_FONT ";\n"
         "\tmso-generic-font-family:auto;\n"
         "\tmso-font-charset:134;\n"
         "\tmso-char-type:none;\n"
         "\tdisplay:none;}\n"
         "-->\n"
         "</style>\n"
         "<!--[if gte mso 9]><xml>\n"
         " <x:ExcelWorkbook>\n"
         "  <x:ExcelWorksheets>\n";
    // Names the sheets Sheet1 to Sheet3. The digit is made by adding i to '0', which holds only up
    // to 9.
    for (int i = 1; i <= 3; ++i) {
        s += "   <x:ExcelWorksheet>\n    <x:Name>Sheet";
        s += static_cast<char>('0' + i);
        s += "</x:Name>\n    <x:WorksheetOptions>\n     <x:DefaultRowHeight>285</x:DefaultRowHeight>\n";
        // Only the first sheet is marked as selected and carries a pane with an active cell.
        if (i == 1) {
            s += "     <x:Selected/>\n"
                 "     <x:Panes>\n"
                 "      <x:Pane>\n"
                 "       <x:Number>3</x:Number>\n"
                 "       <x:ActiveRow>22</x:ActiveRow>\n"
                 "       <x:ActiveCol>11</x:ActiveCol>\n"
                 "      </x:Pane>\n"
                 "     </x:Panes>\n";
        }
        s += "     <x:ProtectContents>False</x:ProtectContents>\n"
             "     <x:ProtectObjects>False</x:ProtectObjects>\n"
             "     <x:ProtectScenarios>False</x:ProtectScenarios>\n"
             "    </x:WorksheetOptions>\n"
             "   </x:ExcelWorksheet>\n";
    }
    s += "  </x:ExcelWorksheets>\n"
         "  <x:WindowHeight>12690</x:WindowHeight>\n"
         "  <x:WindowWidth>18195</x:WindowWidth>\n"
         "  <x:WindowTopX>480</x:WindowTopX>\n"
         "  <x:WindowTopY>60</x:WindowTopY>\n"
         "  <x:ProtectStructure>False</x:ProtectStructure>\n"
         "  <x:ProtectWindows>False</x:ProtectWindows>\n"
         " </x:ExcelWorkbook>\n"
         "</xml><![endif]--><!--[if gte mso 9]><xml>\n"
         " <o:shapedefaults v:ext=\"edit\" spidmax=\"1025\"/>\n"
         "</xml><![endif]-->\n"
         "</head>";
    return s;
}

}  // namespace

// The block is built on the first call and kept in a function static, whose initialisation the
// language makes thread-safe. Callers get a reference to that one string, so no page copies it.
const std::string& ExcelHtmlHeadBlock() {
    static const std::string s_strHead = BuildHeadBlock();
    return s_strHead;
}

// Reuses the stream for a new page, cutting an existing file to zero length. The result is that of
// the handle alone, as nothing has been written yet.
bool CExcelHtmlStream::Open(const char* szPath) {
    Close();
    // Must come after Close, whose flush can set the flag: an error of the earlier page would
    // otherwise count against the new one.
    m_bFailed = false;
    m_hFile = MOX_OpenFile(szPath, MOX_FILE_READ | MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
    return IsOpen();
}

// Collects bytes and empties the whole buffer once it reaches the limit. With 65000 bytes pending,
// a write of 1000 makes 66000, which Flush sends as 65536 and then 464.
void CExcelHtmlStream::Write(const char* pData, size_t nLen) {
    if (!IsOpen()) {
        // A write without an open file counts as a failure, so the lost text shows up in Failed().
        m_bFailed = true;
        return;
    }
    m_strBuffer.append(pData, nLen);
    if (m_strBuffer.size() >= EXCEL_STREAM_BUFFER) Flush();
}

// Sends the pending bytes in pieces and moves on by the count really written, so a short write is
// continued from where it stopped. It stops at the first failure and does nothing but drop the
// buffer while the flag is set.
void CExcelHtmlStream::Flush() {
    size_t nDone = 0;
    while (nDone < m_strBuffer.size() && !m_bFailed) {
        const size_t nLeft = m_strBuffer.size() - nDone;
        // Capped at the buffer size, so the cast to 32 bits cannot lose anything even when one
        // large Write made the buffer much longer.
        const uint32_t uChunk =
            static_cast<uint32_t>(nLeft > size_t(EXCEL_STREAM_BUFFER) ? size_t(EXCEL_STREAM_BUFFER) : nLeft);
        uint32_t uWritten = 0;
        // Zero bytes written counts as a failure even with a success code, because nDone would
        // stand still and the loop would never end.
        if (MOX_WriteFile(m_hFile, m_strBuffer.data() + nDone, uChunk, &uWritten) != 0 || uWritten == 0)
            m_bFailed = true;
        nDone += uWritten;
    }
    // Cleared after a failure too: the rest of a broken page is dropped, and the buffer cannot
    // grow without end while the caller goes on writing.
    m_strBuffer.clear();
}

// May be called again, as the destructor does: a closed stream just repeats the result of its last
// page, and one that was never used gives true.
bool CExcelHtmlStream::Close() {
    if (!IsOpen()) return !m_bFailed;
    Flush();
    // The flush above needs the handle, so it comes first. A failing close also marks the page as
    // not written whole.
    if (MOX_CloseFile(m_hFile) != 0) m_bFailed = true;
    m_hFile = MOX_INVALID_FILE;
    return !m_bFailed;
}

// On EXCEL_HTML_HEAD_FAILED the stream is still open and the caller has to close it.
int32_t WriteExcelHtmlHead(CExcelHtmlStream& stream, const char* szPath) {
    if (!stream.Open(szPath)) return EXCEL_HTML_OPEN_FAILED;
    stream.Write(kHtmlOpen, sizeof(kHtmlOpen) - 1);
    stream.Write(ExcelHtmlHeadBlock());
    stream.Write(kBodyOpen, sizeof(kBodyOpen) - 1);
    stream.Write(kTableOpen, sizeof(kTableOpen) - 1);
    // The pieces above stay far below the buffer limit and are still in memory here, so a disk
    // error shows only at a later flush or at Close.
    return stream.Failed() ? EXCEL_HTML_HEAD_FAILED : EXCEL_HTML_OK;
}

// The result tells only whether a page was open. Whether its bytes reached the file is read from
// stream.Failed() afterwards, as the flag outlives Close.
int32_t WriteExcelHtmlTail(CExcelHtmlStream& stream) {
    if (!stream.IsOpen()) return EXCEL_HTML_NO_STREAM;
    stream.Write(kPageClose, sizeof(kPageClose) - 1);
    stream.Close();
    return EXCEL_HTML_OK;
}

// Belongs between the head and the first row, once per column in column order. The second number
// is 32 times the pixel width: 200 gives 6400 and 100 gives 3200.
void WriteExcelColumn(CExcelHtmlStream& stream, bool bWide) {
    char szLine[96];
    const int n =
        std::snprintf(szLine, sizeof(szLine), " <col width=%d style='mso-width-source:userset;mso-width-alt:%d'>\n",
                      bWide ? EXCEL_COL_WIDE : EXCEL_COL_NARROW, bWide ? EXCEL_COL_WIDE_ALT : EXCEL_COL_NARROW_ALT);
    // n is used as the length without a check, so the line must stay below 96 characters. The wide
    // form takes 69.
    stream.Write(szLine, static_cast<size_t>(n));
}

// Opens a row of fixed height. Each call needs its WriteExcelRowEnd before the next row starts.
void WriteExcelRowStart(CExcelHtmlStream& stream) {
    static const char kRow[] = " <tr style='mso-height-source:userset;height:18.00pt'>\n";
    stream.Write(kRow, sizeof(kRow) - 1);
}

void WriteExcelRowEnd(CExcelHtmlStream& stream) {
    static const char kEnd[] = " </tr>\n";
    stream.Write(kEnd, sizeof(kEnd) - 1);
}

// The text goes into the page unchanged, so a raw '<' would be read as markup. Text from outside
// is passed through EscapeExcelCellText first.
void WriteExcelCell(CExcelHtmlStream& stream, const std::string& strText) {
    static const char kCell[] =
        "  <td rowspan=1 class=xl20  style='border-bottom:0.5pt solid black;border-top:none;' >\n";
    static const char kCellEnd[] = "</td>\n";
    stream.Write(kCell, sizeof(kCell) - 1);
    stream.Write(strText);
    stream.Write(kCellEnd, sizeof(kCellEnd) - 1);
}

// Copies in a single pass, so the '&' of an entity just added is not replaced again. Quotes are
// left alone, which makes the result fit for element text but not for an attribute value. Null
// gives an empty string.
std::string EscapeExcelCellText(const char* szText) {
    std::string strOut;
    if (!szText) return strOut;
    for (const char* p = szText; *p; ++p) {
        switch (*p) {
        case '<': strOut += "&lt;"; break;
        case '>': strOut += "&gt;"; break;
        case '&': strOut += "&amp;"; break;
        // Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so
        // none matches a case and the character passes unchanged.
        default: strOut += *p; break;
        }
    }
    return strOut;
}

}  // namespace gafren
