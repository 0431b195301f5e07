// Picture captures of a playing port: files that outside readers open with
// the reported size, the Base64 upload text, the refusals and what a failed
// capture leaves behind.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/codec/Base64.h"
#include "play/ports/CGafrenCapture.h"
#include "tests/common/TestEnv.h"
#include "tests/play/PlayTestSupport.h"

using namespace gafren;

using namespace playtest;

namespace {

// Takes pictures from a port that is really playing a served stream and checks them from outside,
// through the files on disk or the decoded upload text. The Capture fixture brings the port to the
// point where frames have been shown, and each of its tests then calls the capture functions on
// m_iIndex. WideCapture reuses that path with other player options. The size rules need no port
// and are tested as plain functions. Exists tells whether a capture left a file, and also looks
// for leftover ".part" files.
bool Exists(const std::string& strPath) {
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile) std::fclose(pFile);
    return pFile != nullptr;
}

class Capture : public PlayTest {
protected:
    // Options() is virtual and called from here, not from a constructor, so a derived fixture's
    // options are already in force when the player starts.
    void SetUp() override {
        // Read by the player stand-in at each call; set before any thread runs.
        testenv::SetEnv("GAFREN_STANDIN_OPTION", Options());
        PlayTest::SetUp();
        ASSERT_TRUE(Serve());
        m_iIndex = Play(RtspUrl("/live/channels/1"));
        // The first port of a fresh test is 0, which is why the refusal test can use 7 as an index
        // nobody plays on.
        ASSERT_EQ(m_iIndex, 0) << GF_GetLastError();
        // A capture needs a picture to take, so the tests start only once two frames have been
        // shown.
        ASSERT_TRUE(WaitUntil([&] { return FramesShown(m_iIndex) >= 2; }));
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion. The index is then still -1
        // if Play was not reached, and there is nothing to stop.
        if (m_iIndex >= 0) GF_Stop(m_iIndex);
        PlayTest::TearDown();
        testenv::UnsetEnv("GAFREN_STANDIN_OPTION");
    }
    virtual const char* Options() const { return "Kinemod_Engine3:1"; }
    std::string Path(const char* pszName) const { return m_dir.Path() + "/" + pszName; }

    gftest::CTempDir m_dir;
    int32_t m_iIndex = -1;
};

// Replaces the whole option text, so the picture becomes 704x288 and the engine option of the base
// fixture is gone as well. The display capture refusals depend on that second effect.
class WideCapture : public Capture {
protected:
    const char* Options() const override { return "Kinemod_PictureWidth:704,Kinemod_PictureHeight:288"; }
};

}  // namespace

// For 1920x1080 the rule gives 3110400 bytes for JPEG and 8294500 for a bitmap; a zero or negative
// side gives 0. The 46341 square is the smallest whose pixel count, 2147488281, no longer fits a
// signed 32-bit number. Its bitmap size cut to 32 bits would be a mere 18632 bytes, so 0 is
// expected instead.
TEST(CaptureSizes, BufferAndWidthRules) {
    struct Case {
        int32_t iWidth, iHeight;
        bool bJpeg;
        uint32_t uExpected;
    } const cases[] = {
        {1920, 1080, true, 1920u * 1080 * 3 / 2},
        {1920, 1080, false, 1920u * 1080 * 4 + 100},
        {0, 1080, true, 0},
        {-4, 1080, false, 0},
        {100000, 100000, true, 0},  // 64-bit product above the cap, not a wrapped small buffer
        {46341, 46341, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureBufferSize(c.iWidth, c.iHeight, c.bJpeg), c.uExpected) << c.iWidth << "x" << c.iHeight;
    struct Wide {
        int32_t iWidth, iHeight, iAfter;
    } const wides[] = {{704, 288, 1408}, {704, 240, 1408}, {704, 576, 704}, {352, 288, 352}};
    // The rule changes the width in place, hence the copy. 704 is doubled at heights 288 and 240
    // but not at 576, and 352 stays as it is at 288.
    for (const Wide& w : wides) {
        int32_t iWidth = w.iWidth;
        CaptureWidthRule(&iWidth, w.iHeight);
        EXPECT_EQ(iWidth, w.iAfter) << w.iWidth << "x" << w.iHeight;
    }
}

// ffprobe's and file's reading of a picture; the test is skipped (failed under
// CI) when they cannot be run.
#define READ_PICTURE(path, reading)                                                                                    \
    do {                                                                                                               \
        std::string strWhy_;                                                                                           \
        if (!testpeers::ReadPicture((path), &(reading), &strWhy_)) TESTPEER_UNAVAILABLE(strWhy_);                      \
    } while (0)

// The served picture is 64x48, so that size is expected unless both sides are given, as in the
// 320x240 row. For the display captures format 0 gives a JPEG, while 1 and 7 both give a bitmap.
TEST_F(Capture, FilesOpenWithThePictureSize) {
    struct Case {
        const char* pszName;
        int32_t (*fnCapture)(int32_t, const char*);
        const char* pszProbe;
        const char* pszFileSays;
    } const cases[] = {
        {"shot.jpg", &GF_JPEGCapture, "mjpeg,64,48", "JPEG image data"},
        {"shot.bmp", &GF_BMPCapture, "bmp,64,48", "PC bitmap"},
        {"d3d.jpg", [](int32_t i, const char* f) { return GF_D3DCapture(i, f, 0); }, "mjpeg,64,48", "JPEG image data"},
        {"d3d.bmp", [](int32_t i, const char* f) { return GF_D3DCapture(i, f, 7); }, "bmp,64,48", "PC bitmap"},
        {"wh.jpg", [](int32_t i, const char* f) { return GF_D3DCaptureWithWH(i, f, 0, 320, 240); }, "mjpeg,320,240",
         "JPEG image data"},
        // One side zero: both ignored, the picture's own size.
        {"wh0.bmp", [](int32_t i, const char* f) { return GF_D3DCaptureWithWH(i, f, 1, 0, 720); }, "bmp,64,48",
         "PC bitmap"},
    };
    // Two independent readers must agree on each file, so a wrong header cannot pass on its name
    // alone. The ".part" check shows that a successful capture leaves no partial file beside the
    // finished one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = Path(c.pszName);
        ASSERT_EQ(c.fnCapture(m_iIndex, strPath.c_str()), 0) << GF_GetLastError();
        testpeers::PictureReading r;
        READ_PICTURE(strPath, r);
        EXPECT_EQ(r.strProbe, c.pszProbe);
        EXPECT_NE(r.strFile.find(c.pszFileSays), std::string::npos) << r.strFile;
        EXPECT_FALSE(Exists(strPath + ".part"));
    }
    // An existing file is replaced by the new picture.
    const std::string strPath = Path("shot.jpg");
    // Three bytes that are no picture: if the capture left them or failed to replace them, the
    // probe below would not report a JPEG of the right size.
    testpeers::WriteFile(strPath, "old");
    ASSERT_EQ(GF_JPEGCapture(m_iIndex, strPath.c_str()), 0);
    testpeers::PictureReading r;
    READ_PICTURE(strPath, r);
    EXPECT_EQ(r.strProbe, "mjpeg,64,48");
}

// The probe still reports 704x288, so the doubled width affects the buffer and not the picture.
// The display capture is called with a null name on purpose: getting CAPTURE_NO_ENGINE and not the
// parameter failure proves that the engine is checked first.
TEST_F(WideCapture, DoubleWidthSizesTheBufferAndTheEngineIsRequired) {
    const std::string strPath = Path("wide.bmp");
    ASSERT_EQ(GF_BMPCapture(m_iIndex, strPath.c_str()), 0) << GF_GetLastError();
    testpeers::PictureReading r;
    READ_PICTURE(strPath, r);
    EXPECT_EQ(r.strProbe, "bmp,704,288");
    // Without display engine support the display capture is refused before anything else.
    EXPECT_EQ(GF_D3DCapture(m_iIndex, nullptr, 0), CAPTURE_NO_ENGINE);
    EXPECT_EQ(GF_D3DCaptureWithWH(m_iIndex, Path("x.jpg").c_str(), 0, 10, 10), CAPTURE_NO_ENGINE);
    EXPECT_FALSE(Exists(Path("x.jpg")));
}

TEST_F(Capture, UploadTextIsTheBase64OfAPicture) {
    for (int32_t iFormat : {0, 1}) {
        SCOPED_TRACE(iFormat);
        char* pText = nullptr;
        int32_t iLength = -1;
        ASSERT_EQ(GF_CaptureUpload(m_iIndex, iFormat, &pText, &iLength), 0) << GF_GetLastError();
        ASSERT_NE(pText, nullptr);
        // The reported length leaves out the terminator, and the text is one unbroken line.
        EXPECT_EQ(static_cast<size_t>(iLength), std::strlen(pText));
        EXPECT_EQ(std::strpbrk(pText, "\r\n"), nullptr);
        // The vector has the largest size the text could decode to, so the end of the picture is
        // found through iBytes and not through the vector's size.
        std::vector<unsigned char> picture(Base64DecodedMaxSize(iLength));
        const int iBytes = Base64Decode(picture.data(), picture.size(), pText);
        // Keeps the index iBytes - 2 below from running before the start of the buffer.
        ASSERT_GT(iBytes, 4);
        if (iFormat == 0) {
            // A JPEG begins with FF D8 and ends with FF D9; checking both ends shows that the
            // picture was not cut off.
            EXPECT_EQ(picture[0], 0xff);
            EXPECT_EQ(picture[1], 0xd8);
            EXPECT_EQ(picture[iBytes - 2], 0xff);
            EXPECT_EQ(picture[iBytes - 1], 0xd9);
        } else {
            EXPECT_EQ(std::string(picture.begin(), picture.begin() + 2), "BM");
            // 54 bytes of headers plus 64 * 48 * 3 = 9216 bytes of pixels make 9270. A row is 192
            // bytes, a multiple of 4, so no row padding is added.
            EXPECT_EQ(iBytes, 54 + 64 * 48 * 3);
        }
        // The text belongs to the caller after a successful upload call and is given back through
        // the library's own free function.
        EXPECT_EQ(GF_Data_Free(pText), 0);
    }
}

TEST_F(Capture, RefusalsSetTheirErrorsAndLeaveNoFile) {
    char* pText = nullptr;
    int32_t iLength = 0;
    // The folder "none" is not created, so opening the file must fail. Both strings outlive the
    // table, whose calls refer to them by reference.
    const std::string strNoFolder = Path("none/shot.jpg"), strIdx = Path("idx.bmp");
    struct Case {
        const char* pszWhat;
        std::function<int32_t()> fnCall;
        uint32_t uError;
    } const cases[] = {
        {"null jpeg name", [&] { return GF_JPEGCapture(m_iIndex, nullptr); }, GF_ERROR_PARAMETER_ERROR},
        {"null bmp name", [&] { return GF_BMPCapture(m_iIndex, nullptr); }, GF_ERROR_PARAMETER_ERROR},
        {"null d3d name", [&] { return GF_D3DCapture(m_iIndex, nullptr, 0); }, GF_ERROR_PARAMETER_ERROR},
        {"upload null text", [&] { return GF_CaptureUpload(m_iIndex, 0, nullptr, &iLength); },
         GF_ERROR_PARAMETER_ERROR},
        {"upload null length", [&] { return GF_CaptureUpload(m_iIndex, 0, &pText, nullptr); },
         GF_ERROR_PARAMETER_ERROR},
        {"no folder", [&] { return GF_JPEGCapture(m_iIndex, strNoFolder.c_str()); }, GF_ERROR_FILE_OPEN_ERROR},
        {"unused index", [&] { return GF_BMPCapture(7, strIdx.c_str()); }, GF_ERROR_PARAMETER_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fnCall(), -1) << c.pszWhat;
        // Read straight after the call, before another library call can store a different error
        // number.
        EXPECT_EQ(GF_GetLastError(), c.uError) << c.pszWhat;
    }
    EXPECT_FALSE(Exists(Path("idx.bmp")));
    // A player failure keeps the file of the last capture as it was.
    const std::string strPath = Path("keep.jpg");
    testpeers::WriteFile(strPath, "previous");
    // All three player entries fail, so neither the JPEG, the bitmap nor the display capture has
    // another way to a picture.
    StandinFail("Kinevo_GetJPEG,Kinevo_GetBMP,Kinevo_GetD3DCapture");
    EXPECT_EQ(GF_JPEGCapture(m_iIndex, strPath.c_str()), -1);
    // Player errors are numbered from a base, so the test accepts any code from there on and does
    // not depend on the exact one.
    EXPECT_GE(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PLAYER_BASE));
    EXPECT_EQ(GF_D3DCapture(m_iIndex, strPath.c_str(), 0), -1);
    EXPECT_EQ(GF_CaptureUpload(m_iIndex, 1, &pText, &iLength), -1);
    // No earlier call in this test succeeded in handing out a text, so a value here would mean
    // that a failed upload had set the pointer.
    EXPECT_EQ(pText, nullptr);
    EXPECT_EQ(testpeers::ReadFile(strPath), "previous");
    EXPECT_FALSE(Exists(strPath + ".part"));
}

TEST_F(Capture, ConvertToJpegFileReadsTheInputWhole) {
    const std::string strOut = Path("converted.jpg");
    // The output parameter is not const, hence the cast. A missing input file has to end in the
    // file open error.
    EXPECT_EQ(GF_ConvertToJpegFile(Path("missing.bmp").c_str(), nullptr, 64, 48, 0, const_cast<char*>(strOut.c_str())),
              -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_FILE_OPEN_ERROR));
    const std::string strIn = Path("in.bmp");
    // The input is a bitmap made by the library itself, so the conversion reads a real 64x48
    // picture.
    ASSERT_EQ(GF_BMPCapture(m_iIndex, strIn.c_str()), 0);
    ASSERT_EQ(GF_ConvertToJpegFile(strIn.c_str(), nullptr, 64, 48, 0, const_cast<char*>(strOut.c_str())), 0)
        << GF_GetLastError();
    testpeers::PictureReading r;
    READ_PICTURE(strOut, r);
    // Six characters cover the codec name and its comma; the picture size after it is not checked
    // here.
    EXPECT_EQ(r.strProbe.substr(0, 6), "mjpeg,");
}
