// The HTTP error text, the kept response body and the other page texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/state/LastError.h"
#include "core/state/CPageText.h"
#include "gafren.h"
#include "tests/common/DebugCapture.h"

using namespace gafren;

namespace {

// Fills the buffers before each call, so a byte that was not written can be told from a terminator
// or text.
const char kFill = '#';

// One call of GF_GetHTTPErrorInfo: the text stored before it, the size passed in, and the result
// and buffer expected after it.
struct HttpInfoCase {
    const char* szName;
    const char* szStored;
    int32_t iSize;
    int32_t iResult;
    std::string strExpected;  // the buffer's bytes afterwards, of 16
};

// Takes the length explicitly, so zero bytes are kept and compared instead of ending the string.
std::string Bytes(const char* p, size_t n) { return std::string(p, n); }

}  // namespace

TEST(HttpErrorInfo, CopiesATerminatedPrefixAndNeverWritesPastTheSize) {
    const std::string strUntouched(16, kFill);
    // A size of 4 leaves room for three characters and the terminator, so "123" and a zero are
    // written and 12 fill bytes remain. The expected strings give their length because a plain
    // literal would stop at the zero. Where the result is -1, nothing at all is written.
    const HttpInfoCase cases[] = {
        {"cut to size - 1, terminated", "123456789", 4, 0, std::string("123\0", 4) + std::string(12, kFill)},
        {"one short of the terminator", "123456789", 9, 0, std::string("12345678\0", 9) + std::string(7, kFill)},
        {"text and terminator fit", "123456789", 10, 0, std::string("123456789\0", 10) + std::string(6, kFill)},
        {"room left: terminated", "123456789", 12, 0, std::string("123456789\0", 10) + std::string(6, kFill)},
        {"size 1: only the terminator", "123456789", 1, 0, std::string("\0", 1) + std::string(15, kFill)},
        {"empty text", "", 16, -1, strUntouched},
        {"size 0", "123456789", 0, -1, strUntouched},
        {"negative size", "123456789", -3, -1, strUntouched},
    };
    for (const auto& c : cases) {
        SetHTTPLastError(c.szStored);
        // Set just before the call, so the check below shows that even a refused call stores no
        // error number.
        SetSDKLastError(GF_ERROR_NONE);
        char buf[16];
        memset(buf, kFill, sizeof(buf));
        EXPECT_EQ(GF_GetHTTPErrorInfo(buf, c.iSize), c.iResult) << c.szName;
        EXPECT_EQ(Bytes(buf, sizeof(buf)), c.strExpected) << c.szName;
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_NONE) << c.szName;
    }
    SetHTTPLastError("abc");
    // There is a text to copy at this point, so the null buffer alone causes the refusal.
    EXPECT_EQ(GF_GetHTTPErrorInfo(nullptr, 16), -1);
}

TEST(HttpErrorInfo, ShorterTextReplacesLongerOneAndIsLogged) {
    SetHTTPLastError("a much longer error text");
    // Starts after the first store, so only the line of the second one is captured.
    gftest::CDebugCapture capture;
    SetHTTPLastError("ok");
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Marbolent:SetHTTPLastError: ok\n"});
    EXPECT_EQ(g_HTTPLastError.Get(), "ok");
    char buf[8];
    memset(buf, kFill, sizeof(buf));
    // A size of 3 is exactly "ok" and its terminator. The fourth byte must keep its fill, so
    // nothing of the longer text may follow.
    ASSERT_EQ(GF_GetHTTPErrorInfo(buf, 3), 0);
    EXPECT_EQ(Bytes(buf, 4), std::string("ok\0", 3) + kFill);
}

TEST(HttpErrorInfo, OverlongTextIsKeptCutAndTerminated) {
    std::string strLong(GF_HTTP_ERROR_INFO_SIZE + 100, 'e');
    strLong[GF_HTTP_ERROR_INFO_SIZE - 2] = 'L';  // the last character that fits
    SetHTTPLastError(strLong.c_str());
    std::string strKept = g_HTTPLastError.Get();
    // One place of the buffer is kept for the terminator, so the text ends with the L set above
    // and the rest is dropped.
    ASSERT_EQ(strKept.size(), static_cast<size_t>(GF_HTTP_ERROR_INFO_SIZE - 1));
    EXPECT_EQ(strKept.back(), 'L');
    // A null text clears the stored one instead of being ignored.
    SetHTTPLastError(nullptr);
    EXPECT_TRUE(g_HTTPLastError.IsEmpty());
}

// Unlike GF_GetHTTPErrorInfo, this copy writes a terminator for an empty text too. A size of 5 for
// "hello" gives "hell" and a zero.
TEST(PageText, CopyTerminatedStaysWithinTheBuffer) {
    struct {
        const char* szStored;
        size_t uSize;
        std::string strExpected;
    } cases[] = {
        {"hello", 16, std::string("hello\0", 6) + std::string(10, kFill)},
        {"hello", 5, std::string("hell\0", 5) + std::string(11, kFill)},
        {"hello", 1, std::string("\0", 1) + std::string(15, kFill)},
        {"", 16, std::string("\0", 1) + std::string(15, kFill)},
    };
    for (const auto& c : cases) {
        CPageText text(GF_FORM_UPLOAD_ERROR_SIZE);
        text.Set(c.szStored);
        char buf[16];
        memset(buf, kFill, sizeof(buf));
        text.CopyTerminated(buf, c.uSize);
        EXPECT_EQ(Bytes(buf, sizeof(buf)), c.strExpected) << c.szStored << " " << c.uSize;
    }
}

TEST(PageText, WritersAndReadersOnManyThreadsSeeWholeTexts) {
    CPageText text(64);
    // The two texts differ in both length and letter, so a reader that caught half of each would
    // see a string that matches neither.
    std::thread writer([&text] {
        for (int i = 0; i < 2000; ++i)
            text.Set(i % 2 ? "AAAAAAAAAAAAAAAAAAAA" : "BBBBB");
    });
    for (int i = 0; i < 2000; ++i) {
        char buf[64];
        text.CopyTerminated(buf, sizeof(buf));
        std::string strSeen(buf);
        // Empty is allowed because the reader may come before the first Set.
        EXPECT_TRUE(strSeen.empty() || strSeen == "AAAAAAAAAAAAAAAAAAAA" || strSeen == "BBBBB") << strSeen;
    }
    writer.join();
}

TEST(ResponseBodyXml, NeedsRoomForTheTerminator) {
    // The percent sign shows that the body is copied as plain text and not used as a format.
    const std::string strBody = "<ResponseStatus>100%s ok</ResponseStatus>";
    SetLastResponseBodyXml(strBody);
    // The 8 spare bytes show whether anything is written beyond the terminator.
    std::vector<char> buf(strBody.size() + 8, kFill);

    SetSDKLastError(GF_ERROR_NONE);
    // The size equals the text without its terminator, one byte too few. This call refuses rather
    // than cuts: it stores an error number and leaves the buffer alone.
    EXPECT_EQ(GF_GetZedraResponseBodyXml(buf.data(), static_cast<uint32_t>(strBody.size())), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_BUFFER_SMALL_ERROR);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(buf.size(), kFill)) << "nothing written";

    SetSDKLastError(GF_ERROR_NONE);
    ASSERT_EQ(GF_GetZedraResponseBodyXml(buf.data(), static_cast<uint32_t>(strBody.size() + 1)), 0);
    EXPECT_EQ(std::string(buf.data()), strBody);
    // The first byte after the terminator, which must be untouched.
    EXPECT_EQ(buf[strBody.size() + 1], kFill);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NONE);

    EXPECT_EQ(GF_GetZedraResponseBodyXml(nullptr, 100), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NONE) << "a null buffer stores no number";
}

TEST(ResponseBodyXml, EmptyBodyCopiesTheTerminatorOnly) {
    SetLastResponseBodyXml("");
    char buf[4];
    memset(buf, kFill, sizeof(buf));
    // Even an empty body needs one byte for its terminator, so size 1 succeeds and size 0 below
    // fails as too small.
    ASSERT_EQ(GF_GetZedraResponseBodyXml(buf, 1), 0);
    EXPECT_EQ(Bytes(buf, 2), std::string("\0", 1) + kFill);
    SetSDKLastError(GF_ERROR_NONE);
    EXPECT_EQ(GF_GetZedraResponseBodyXml(buf, 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_BUFFER_SMALL_ERROR);
}
