/*
 * Parses IPv4 addresses and UTC timestamps from text without the C library's locale or time zone
 * functions. ReadNumber and Expect share one cursor that moves forward through the text, and a
 * parser gives up at the first piece that does not fit. Range checks follow before the numbers are
 * combined.
 */
#include "core/util/TextValues.h"

namespace gafren {

namespace {

enum : int32_t {
    IPV4_PARTS = 4,
    IPV4_PART_MAX = 255,
    SECONDS_PER_DAY = 86400,
    SECONDS_PER_HOUR = 3600,
    SECONDS_PER_MINUTE = 60,
};

// Reads an unsigned decimal number of 1..iMaxDigits digits.
bool ReadNumber(const char*& p, int32_t iMaxDigits, int32_t& iValue) {
    int32_t iDigits = 0;
    int32_t iResult = 0;
    while (*p >= '0' && *p <= '9') {
        // The limit is tested before the digit is added; with the limits used here, at most 4,
        // iResult cannot overflow.
        if (++iDigits > iMaxDigits) {
            return false;
        }
        iResult = iResult * 10 + (*p - '0');
        ++p;
    }
    if (iDigits == 0) {
        return false;
    }
    iValue = iResult;
    return true;
}

bool Expect(const char*& p, char c) {
    if (*p != c) {
        return false;
    }
    ++p;
    return true;
}

bool IsLeapYear(int64_t iYear) { return (iYear % 4 == 0 && iYear % 100 != 0) || iYear % 400 == 0; }

int32_t DaysInMonth(int64_t iYear, int32_t iMonth) {
    static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // iMonth must already be within 1 to 12, since it indexes the table.
    return iMonth == 2 && IsLeapYear(iYear) ? 29 : kDays[iMonth - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t iYear, int32_t iMonth, int32_t iDay) {
    // Counts years from March, so that January and February belong to the previous year and a leap
    // day falls at the year's end.
    iYear -= iMonth <= 2 ? 1 : 0;
    const int64_t iEra = (iYear >= 0 ? iYear : iYear - 399) / 400;
    const int64_t iYearOfEra = iYear - iEra * 400;
    // Yields 0 for 1 March and 306 for 1 January, following the month lengths without a table.
    const int64_t iDayOfYear = (153 * (iMonth + (iMonth > 2 ? -3 : 9)) + 2) / 5 + iDay - 1;
    const int64_t iDayOfEra = iYearOfEra * 365 + iYearOfEra / 4 - iYearOfEra / 100 + iDayOfYear;
    // A 400-year era has 146097 days. For 1970-01-01 the era is 4 and the day of era 135080, so
    // 584388 + 135080 - 719468 = 0.
    return iEra * 146097 + iDayOfEra - 719468;
}

}  // namespace

uint32_t ParseIPv4Address(const char* szText) {
    if (szText == nullptr) {
        return 0;
    }
    const char* p = szText;
    uint32_t uValue = 0;
    for (int32_t i = 0; i < IPV4_PARTS; ++i) {
        int32_t iPart = 0;
        if ((i > 0 && !Expect(p, '.')) || !ReadNumber(p, 3, iPart) || iPart > IPV4_PART_MAX) {
            return 0;
        }
        uValue |= static_cast<uint32_t>(iPart) << (8 * i);
    }
    return *p == '\0' ? uValue : 0;
}

int64_t ParseIsoTime(const char* szText) {
    if (szText == nullptr) {
        return -1;
    }
    const char* p = szText;
    int32_t iYear = 0, iMonth = 0, iDay = 0, iHour = 0, iMinute = 0, iSecond = 0;
    if (!ReadNumber(p, 4, iYear) || !Expect(p, '-') || !ReadNumber(p, 2, iMonth) || !Expect(p, '-') ||
        !ReadNumber(p, 2, iDay) || !Expect(p, 'T') || !ReadNumber(p, 2, iHour) || !Expect(p, ':') ||
        !ReadNumber(p, 2, iMinute) || !Expect(p, ':') || !ReadNumber(p, 2, iSecond) || !Expect(p, 'Z')) {
        return -1;
    }
    // The month is tested before DaysInMonth uses it. Second 60 is let through for leap seconds
    // and counts as the first second of the next minute.
    if (iYear < 1970 || iMonth < 1 || iMonth > 12 || iDay < 1 || iDay > DaysInMonth(iYear, iMonth) || iHour > 23 ||
        iMinute > 59 || iSecond > 60) {
        return -1;
    }
    return DaysFromCivil(iYear, iMonth, iDay) * SECONDS_PER_DAY + iHour * SECONDS_PER_HOUR +
           iMinute * SECONDS_PER_MINUTE + iSecond;
}

void StrToLowerInPlace(char* szText) {
    if (szText == nullptr) {
        return;
    }
    for (char* p = szText; *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') {
            *p = static_cast<char>(*p - 'A' + 'a');
        }
    }
}

}  // namespace gafren
