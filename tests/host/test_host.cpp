// gafren-host is run as the README runs it, on the demo script and on small
// scripts of its own; its exit status and output are what a user relies on.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/TestDirs.h"
#include "tests/host/HostRun.h"
#include "tools/host/HostCredential.h"

namespace {

// The -1 equals none of the statuses the tests expect (0, 1 or 2), so a host that crashed cannot
// pass for one that ended by itself.
struct RUN_RESULT {
    int iStatus = -1;  // exit status, -1 when the host did not exit normally
    std::string strOut;
    std::string strErr;
};

// googletest builds a new fixture object for each TEST_F, so each test gets its own temporary
// folder. Scripts are written there, and Run passes the same folder to the host for its work
// files.
class HostRun : public ::testing::Test {
protected:
    void SetUp() override {
        m_strBuild = gftest::BuildDir();
        m_strSource = gftest::SourceDir();
        m_pTemp = std::make_unique<gftest::CTempDir>("host");
        m_strTemp = m_pTemp->Path();
    }

    std::string TempFile(const std::string& strName) { return m_pTemp->File(strName); }

    // The unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before the host reads it.
    std::string WriteScript(const std::string& strName, const std::string& strText) {
        const std::string strPath = TempFile(strName);
        std::ofstream(strPath) << strText;
        return strPath;
    }

    // Runs gafren-host on a script with the library of this build; the
    // library's debug channel is on, so its lines are checked too.
    RUN_RESULT Run(const std::string& strScript) {
        // The two outputs stay separate (bMergeErr is false). With the debug channel on, merged
        // output would mix the library's lines into the standard output that the tests search and,
        // in one case, compare exactly.
        const testenv::PROGRAM_RUN run = hosttest::RunHost(strScript, m_strTemp, false, {"GAFREN_DEBUG=1"});
        RUN_RESULT result;
        result.iStatus = run.iStatus;
        result.strOut = run.strOut;
        result.strErr = run.strErr;
        return result;
    }

    std::string m_strBuild, m_strSource, m_strTemp;
    std::unique_ptr<gftest::CTempDir> m_pTemp;  // the test's files go with it
};

// Text that must never reach the output: the demo's passwords and every
// Base64 credential the host builds from them.
std::vector<std::string> DemoSecrets() {
    // The same login encodes differently with and without ":digest". "admin:Secret12" has 14
    // bytes, so its Base64 ends in the padded group "MTI=", while the digest form goes on with
    // "MTI6". Neither search would find the other, so both are listed.
    std::vector<std::string> vec = {"Secret12", "Wrong-Pass7"};
    for (const char* szPlain : {"admin:Secret12:digest", "admin:Wrong-Pass7:digest", "admin:Secret12"})
        vec.push_back(host::Base64EncodeText(szPlain));
    return vec;
}

// The text after the first line that starts with strHead, up to the next
// line that does not start with two spaces (the lines the command printed).
std::string Section(const std::string& strOut, const std::string& strHead) {
    // The newline in front ties the match to the start of a line. A heading on the very first line
    // of the output is therefore not found, and the result is then empty, as it is for a heading
    // that is absent.
    std::string::size_type n = strOut.find("\n" + strHead);
    if (n == std::string::npos) return std::string();
    std::istringstream lines(strOut.substr(n + 1));
    std::string strLine, strSection;
    std::getline(lines, strLine);
    // The heading line is part of the result; callers look for the call's arguments and return
    // value in it.
    strSection = strLine + "\n";
    while (std::getline(lines, strLine) && strLine.compare(0, 2, "  ") == 0)
        strSection += strLine + "\n";
    return strSection;
}

// The closing line of each watch: its frame count and whether the player's
// frame check found the stream intact.
struct WATCHED {
    // strLine is kept so that a failed check can print the line it came from.
    std::string strLine;
    uint32_t uFrames = 0;
    bool bIntact = false;
};

std::vector<WATCHED> Watched(const std::string& strOut) {
    std::vector<WATCHED> vec;
    std::istringstream lines(strOut);
    for (std::string strLine; std::getline(lines, strLine);) {
        // 10 is the length of "  watched "; the two must change together.
        if (strLine.compare(0, 10, "  watched ") != 0) continue;
        WATCHED w;
        w.strLine = strLine;
        // 11 is the length of " s: frames ", so strtoul starts at the number and stops at the
        // first character that is no digit. In "  watched 2.0 s: frames 25, lost 0" it reads 25.
        // Without the marker uFrames stays 0.
        const std::string::size_type n = strLine.find(" s: frames ");
        if (n != std::string::npos)
            w.uFrames = static_cast<uint32_t>(std::strtoul(strLine.c_str() + n + 11, nullptr, 10));
        // The three counts must be zero and stand together in this order. "lost 10" does not
        // match, because the character after "lost " must be 0. A change of the host's wording
        // turns the flag false instead of passing unnoticed.
        w.bIntact = strLine.find(", lost 0, duplicated 0, corrupted 0") != std::string::npos;
        vec.push_back(w);
    }
    return vec;
}

// One run of the demo script feeds the checks below. A status other than 0 ends the test at once,
// since the output of a script that stopped early would fail many later checks and hide the cause.
TEST_F(HostRun, DemoRunsToTheEndAgainstTheSimulator) {
    const RUN_RESULT r = Run(m_strSource + "/tools/host/demo.gfs");
    ASSERT_EQ(r.iStatus, 0) << r.strOut << r.strErr;
    EXPECT_NE(r.strOut.find("GF_InitLib(" + m_strBuild + "/standins) = 0"), std::string::npos) << r.strOut;

    // The section is cut at the first GET of the demo, so the status and body checked here belong
    // to that request and not to a later one.
    const std::string strGood = Section(r.strOut, "GF_SendHttpSynRequest(GET, http://127.0.0.1:");
    EXPECT_NE(strGood.find("digest admin:********) = 0"), std::string::npos) << strGood;
    EXPECT_NE(strGood.find("  status 200\n"), std::string::npos) << strGood;
    EXPECT_NE(strGood.find("<deviceName>devsim</deviceName>"), std::string::npos) << strGood;
    EXPECT_NE(r.strOut.find("login digest-sha256"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("  status 401\n"), std::string::npos) << r.strOut;

    // The error body is looked for in the section of this call alone; the same text printed
    // elsewhere in the output would not satisfy the check.
    const std::string strError = Section(r.strOut, "GF_GetHTTPErrorInfo() = 0");
    EXPECT_NE(strError.find("<subStatusCode>badParameters</subStatusCode>"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find(") = -1 (last error 16)"), std::string::npos) << r.strOut;

    // The play part: every stream reached the player intact, the playback
    // controls reached the device, the dropped stream was reported.
    EXPECT_NE(r.strOut.find("/SDK/Play/101/001, 2013, digest admin:********) = 0"), std::string::npos) << r.strOut;
    // Watches are addressed by position: 0 to 6 are the first road, 7 to 13 RTSP, 14 the capture
    // and 15 the recording. The size check must stay an ASSERT, because the indexes below would
    // otherwise run past the end. A watch added to the demo shifts those after it.
    const std::vector<WATCHED> watched = Watched(r.strOut);
    // Seven watches on each road: live, playback, paused, after the seek,
    // the dropped stream's start, until the drop, after the reconnect; then
    // the two of the capture and the recording.
    ASSERT_EQ(watched.size(), 16u) << r.strOut;
    // 50 frames in 5 s asks for 10 a second on average.
    EXPECT_GE(watched[15].uFrames, 50u) << "5 s recorded";
    EXPECT_NE(r.strOut.find("/picture.jpg) = 0"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("GF_StopSave(0) = 0"), std::string::npos) << r.strOut;
    // Kept until the end of the test, so that a missing ffprobe leaves out only the probe's own
    // lines.
    const bool bProbed = !hosttest::ProbeUnavailable(r.strOut);
    if (bProbed) {
        EXPECT_NE(r.strOut.find("ffprobe: stream|codec_name=mjpeg|width=64|height=48"), std::string::npos) << r.strOut;
        EXPECT_NE(r.strOut.find("/recording.bin: ffprobe exit status"), std::string::npos) << r.strOut;
    }
    // nRoad is the index of the road's first watch. With 7, nRoad + 6 is watch 13, the RTSP view
    // after the reconnect. Offsets 4 and 5, around the drop, have no frame minimum here; they are
    // covered by the loop over bIntact below.
    for (size_t nRoad : {0u, 7u}) {
        SCOPED_TRACE(nRoad ? "RTSP" : "private stream protocol");
        EXPECT_GE(watched[nRoad + 0].uFrames, 10u) << "live view";
        EXPECT_GT(watched[nRoad + 1].uFrames, 0u) << "playback, 1 s";
        // Paused must show exactly 0 frames, whereas the other watches have lower bounds only,
        // since their counts vary with timing.
        EXPECT_EQ(watched[nRoad + 2].uFrames, 0u) << "paused";
        EXPECT_GE(watched[nRoad + 3].uFrames, 25u) << "after the seek";
        EXPECT_GE(watched[nRoad + 6].uFrames, 25u) << "after the reconnect";
    }
    EXPECT_NE(r.strOut.find("GF_Play(rtsp://127.0.0.1:"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("; requests: DESCRIBE "), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("GF_Pause(0) = 0"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("GF_Fast(0) = 0"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("  scale 2\n"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("GF_SetTime(0, 20240102T050607Z, -) = 0"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("seek 1, start play 1"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("message: index 0 code 1 (reconnecting)"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("GF_SetReconnectInfo(0, digest admin:********) = 0"), std::string::npos) << r.strOut;
    for (const WATCHED& w : watched)
        EXPECT_TRUE(w.bIntact) << w.strLine;

    // The debug channel was on, so the library's lines were there to leak.
    EXPECT_NE(r.strErr.find("Marbolent:"), std::string::npos) << r.strErr;
    // Both outputs are searched, for the plain passwords as well as their encoded forms, because a
    // log line could carry either.
    for (const std::string& strSecret : DemoSecrets()) {
        EXPECT_EQ(r.strOut.find(strSecret), std::string::npos) << strSecret << " printed";
        EXPECT_EQ(r.strErr.find(strSecret), std::string::npos) << strSecret << " in the debug output";
    }
    // The skip comes last because GTEST_SKIP returns from the test; placed earlier it would cut
    // off the checks above.
    if (!bProbed) GTEST_SKIP() << "the demo ran; its probe lines were not checked: ffprobe cannot be run here";
}

// A null pointer means that the check is not made. szNot is held against the standard output only,
// so a text may be forbidden there and still be expected in szErr.
struct SCRIPT_CASE {
    const char* szName;
    const char* szScript;
    int iStatus;
    const char* szOut;  // expected in the standard output, or null
    const char* szErr;  // expected in the error output, or null
    const char* szNot;  // must not be in the standard output, or null
};

// The ${...} names are written to the script unchanged, and the host fills them in. Status 0 means
// that the script ran through, even where it expects an error, as "expect -1 401" does; status 1
// means that a command or an expectation failed. "echo not reached" after a failing line proves
// that the script stopped there. The deadline case can still expect "1000 frames not reached"
// because that message goes to the error output.
const SCRIPT_CASE kScripts[] = {
    {"basic login on a basic device",
     "init ${LIBDIR}/standins\ndevsim viewer pass:word basic\n"
     "http GET ${DEVSIM}/ZEDRA/System/deviceInfo basic:viewer:pass:word\n"
     "expect 0\nexpectstatus 200\ndevsim requests\n",
     0, "  device got GET /ZEDRA/System/deviceInfo: login basic", nullptr, "pass:word"},
    {"a wrong status stops the script",
     "init ${LIBDIR}/standins\ndevsim admin Secret12\n"
     "http GET ${DEVSIM}/ZEDRA/System/deviceInfo digest:admin:Wrong-Pass7\n"
     "expectstatus 200\necho not reached\n",
     1, "  status 401", "expected status 200, got 401", "not reached"},
    {"missing text in the body",
     "init ${LIBDIR}/standins\ndevsim admin Secret12\n"
     "http POST ${DEVSIM}/ZEDRA/Test/echo digest:admin:Secret12 <a>one two</a>\n"
     "expecttext <a>three</a>\n",
     1, "  | <a>one two</a>", "expected the text \"<a>three</a>\"", nullptr},
    {"a failed request sets the result and error for expect",
     "init ${LIBDIR}/standins\ndevsim admin Secret12\ndevsim stop\n"
     "http GET ${DEVSIM}/ZEDRA/System/deviceInfo -\nexpect 0\n",
     1, ", none) = -1 (last error 16)", "expected 0, got -1 error 16", nullptr},
    {"an unknown credential form", "http GET http://127.0.0.1:9/ZEDRA/System/deviceInfo admin:Secret12\n", 1, nullptr,
     "unknown credential form", nullptr},
    {"an unknown method", "http FETCH http://127.0.0.1:9/ZEDRA/System/deviceInfo -\n", 1, nullptr,
     "http <GET|POST|HEAD|PUT|DELETE>", nullptr},
    {"a token in the URL is masked",
     "init ${LIBDIR}/standins\ndevsim admin Secret12\n"
     "http GET ${DEVSIM}/ZEDRA/System/deviceInfo?token=T0ken99&x=1 digest:admin:Secret12\n"
     "expectstatus 200\ndevsim requests\n",
     0, "?token=********&x=1", nullptr, "T0ken99"},
    {"requests without a simulator", "devsim requests\n", 1, nullptr, "the device simulator is not running", nullptr},
    {"a playback plays out to its end message",
     "init ${LIBDIR}/standins\ndevsim admin Secret12\ndevsim stream playback 1 end\n"
     "play ${DEVSIM_STREAM}/sdk/playback/101 shttp digest:admin:Secret12 0 20240102T030405Z 20240102T235958Z\n"
     "expect 0\nwatch 10 until message 2\nwatch 0\nstop ${PLAY}\nexpect 0\nfini\n",
     0, "message: index 0 code 2 (playback end)", nullptr, nullptr},
    {"a wrong stream password is refused with the device's status",
     "init ${LIBDIR}/standins\ndevsim admin Secret12\n"
     "play ${DEVSIM_STREAM}/SDK/Play/101/001 shttp digest:admin:Wrong-Pass7 1\nexpect -1 401\nfini\n",
     0, "digest admin:********) = -1 (last error 401)", nullptr, "Wrong-Pass7"},
    {"a play index that is not playing", "init ${LIBDIR}/standins\npause 7\nexpect -1 5\nfini\n", 0,
     "GF_Pause(7) = -1 (last error 5)", nullptr, nullptr},
    {"frames that never come end the script at the deadline",
     "init ${LIBDIR}/standins\ndevsim admin Secret12\ndevsim stream live 1\n"
     "play ${DEVSIM_STREAM}/SDK/Play/101/001 shttp digest:admin:Secret12 0\n"
     "watch 2 until frames 1000\necho not reached\n",
     // how many of the 25 frames the paced player shows within 2 s depends on the machine's load
     1, "  watched 2.0 s: frames ", "1000 frames not reached within 2 s", "not reached"},
    {"a message that never comes ends the script",
     "init ${LIBDIR}/standins\ndevsim admin Secret12\n"
     "play ${DEVSIM_STREAM}/SDK/Play/101/001 shttp digest:admin:Secret12 0\nwatch 1 until message 1\n",
     1, nullptr, "message 1 x1 not reached within 1 s", nullptr},
    {"a live stream cannot seek", "devsim admin Secret12\ndevsim stream live 2 seek\n", 1, nullptr,
     "a live stream has no seek", nullptr},
    {"a stream without a simulator", "devsim stream live 2\n", 1, nullptr, "the device simulator is not running",
     nullptr},
    {"a play without its seconds", "play http://127.0.0.1:9/SDK/Play/101/001 shttp -\n", 1, nullptr,
     "play <url> <link type>", nullptr},
    {"an RTSP playback the device ends",
     "init ${LIBDIR}/standins\ndevsim admin Secret12 basic\ndevsim rtsp end 10\n"
     "play ${DEVSIM_RTSP}/playback/tracks/101 2 basic:admin:Secret12 0 20240102T030405Z 20240102T235958Z\n"
     "expect 0\nwatch 10 until message 2\nstop ${PLAY}\nexpect 0\nfini\n",
     0, "message: index 0 code 2 (playback end)", nullptr, "code 0 (play exception)"},
    {"an unknown RTSP action", "devsim admin Secret12\ndevsim rtsp explode 3\n", 1, nullptr, "devsim rtsp <normal|drop",
     nullptr},
    {"a control without a play index", "fast x1\n", 1, nullptr, "fast <play index>", nullptr},
    {"fisheye views of an RTSP stream",
     "init ${LIBDIR}/standins\ndevsim admin Secret12 basic\n"
     "fisheye ${DEVSIM_RTSP}/live/channels/1 2 basic:admin:Secret12 3 1\nexpect 0\n"
     "fisheyeview ${PLAY} 2 3 0.5\nexpect 0\nstop ${PLAY}\nexpect 0\nfini\n",
     0, "GF_FEC_Play(0, window 2) = 2", nullptr, "view 2: 0 draws"},
    {"a fisheye view of an unused index", "init ${LIBDIR}/standins\nfisheyeview 7 0 1 0.5\nexpect -1 5\nfini\n", 0,
     "GF_FEC_SetViewParam(7, 0, 1, 0.5) = -1 (last error 5)", nullptr, nullptr},
    {"fisheye views out of range", "fisheye rtsp://127.0.0.1:9/live 2 - 10 1\n", 1, nullptr,
     "fisheye <url> <link type>", nullptr},
    {"the sound goes to one port at a time",
     "init ${LIBDIR}/standins\ndevsim admin Secret12 basic\ndevsim rtsp normal 0\n"
     "play ${DEVSIM_RTSP}/live/channels/101 2 basic:admin:Secret12 0\nexpect 0\n"
     "play ${DEVSIM_RTSP}/live/channels/102 2 basic:admin:Secret12 0\nexpect 1\n"
     "sound open 0\nexpect 0\nsound open 1\nexpect -1 14\nsound volume 0 50\nexpect 0\n"
     "sound close\nexpect 0\nsound open 1\nexpect 0\nstop 0\nstop 1\nfini\n",
     0, "  volume 32767", nullptr, nullptr},
    {"a sound command without its play index", "sound volume 50\n", 1, nullptr, "sound open <play index>", nullptr},
};

// The scripts share one temporary folder, so the running number gives each its own file. The
// checks are EXPECTs: a failing case does not keep the rest from running, and SCOPED_TRACE names
// the case in the message.
TEST_F(HostRun, ScriptsEndWithTheirStatus) {
    int i = 0;
    for (const SCRIPT_CASE& c : kScripts) {
        SCOPED_TRACE(c.szName);
        const RUN_RESULT r = Run(WriteScript("script-" + std::to_string(i++) + ".gfs", c.szScript));
        EXPECT_EQ(r.iStatus, c.iStatus) << r.strOut << r.strErr;
        // The null checks must come before find, which is undefined for a null pointer.
        if (c.szOut) {
            EXPECT_NE(r.strOut.find(c.szOut), std::string::npos) << r.strOut;
        }
        if (c.szErr) {
            EXPECT_NE(r.strErr.find(c.szErr), std::string::npos) << r.strErr;
        }
        if (c.szNot) {
            EXPECT_EQ(r.strOut.find(c.szNot), std::string::npos) << r.strOut;
        }
        // This password is searched for in each case, whatever the row says. Rows with another
        // secret, such as "T0ken99" or "pass:word", name it in szNot.
        EXPECT_EQ(r.strOut.find("Secret12"), std::string::npos) << r.strOut;
        EXPECT_EQ(r.strErr.find("Secret12"), std::string::npos) << r.strErr;
        // Applies to scripts that are meant to fail as well: a watch that ends at its deadline
        // must still have lost no frame. Output without a watch line gives an empty list and
        // passes.
        for (const WATCHED& w : Watched(r.strOut))
            EXPECT_TRUE(w.bIntact) << w.strLine;
        // A sanitizer's report would pass for a script's own status 1.
        EXPECT_EQ(r.strErr.find("Sanitizer"), std::string::npos) << r.strErr;
        // The undefined behaviour sanitizer marks its findings with "runtime error:" and may let
        // the program go on to its normal status, so the search for "Sanitizer" alone would not be
        // enough.
        EXPECT_EQ(r.strErr.find("runtime error:"), std::string::npos) << r.strErr;
    }
}

// Status 2 sets a script that could not be read apart from one that was read and failed, which
// gives 1.
TEST_F(HostRun, UnreadableScriptIsAUsageError) { EXPECT_EQ(Run(m_strTemp + "/no-such-script.gfs").iStatus, 2); }

// The script's path reaches the host as one argument, blanks and all.
TEST_F(HostRun, AScriptPathWithBlanksIsOneArgument) {
    // The two blanks in a row matter: a path that was split at blanks and joined again with single
    // ones would name another folder.
    const std::string strDir = TempFile("a folder with  blanks");
    // create_directory returns false for a folder that already exists, so this also shows that the
    // name was unused.
    ASSERT_TRUE(std::filesystem::create_directory(strDir));
    const std::string strScript = strDir + "/the script.gfs";
    std::ofstream(strScript) << "echo the script ran\n";
    const RUN_RESULT r = Run(strScript);
    EXPECT_EQ(r.iStatus, 0) << r.strErr;
    // The whole output is compared, so an extra line on the standard output fails the test even
    // though the debug channel is on.
    EXPECT_EQ(r.strOut, "the script ran\n");
}

// RunHost relies on bStarted to tell a program that could not be started from one that ran and
// failed, so the flag is tested here by itself.
TEST(HostProgramRun, AProgramThatIsNotThereIsNotStarted) {
    const testenv::PROGRAM_RUN run = testenv::RunProgram({"gafren-no-such-program", "x"});
    EXPECT_FALSE(run.bStarted);
}

TEST(HostCredential, FormsAndMasks) {
    // The first colon after the user name ends it and the rest is the password:
    // "digest:admin:pa:ss" gives user admin and password pa:ss, encoded from "admin:pa:ss:digest".
    // A row with bOk set needs szPlain or szBase64, because std::string cannot be built from a
    // null pointer. Rejected rows never get that far.
    struct {
        const char* szSpec;
        bool bOk;
        const char* szPlain;  // decoded credential, null for none / raw
        const char* szBase64;
        const char* szMasked;
    } const kCases[] = {
        {"-", true, nullptr, "", "none"},
        {"basic:admin:Secret12", true, "admin:Secret12", nullptr, "basic admin:********"},
        {"digest:admin:pa:ss", true, "admin:pa:ss:digest", nullptr, "digest admin:********"},
        {"session:c00k1e", true, "::c00k1e", nullptr, "session ********"},
        {"raw:YWJjOmRlZg==", true, nullptr, "YWJjOmRlZg==", "raw ********"},
        {"digest:admin", false, nullptr, "", ""},
        {"basic::nouser", false, nullptr, "", ""},
        {"raw:", false, nullptr, "", ""},
        {"admin:Secret12", false, nullptr, "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szSpec);
        host::HOST_CREDENTIAL credential;
        std::string strError;
        // An ASSERT, because a row whose parse result is wrong has no credential worth comparing.
        ASSERT_EQ(host::ParseHostCredential(c.szSpec, credential, strError), c.bOk);
        if (!c.bOk) {
            // A rejected form must come with a text, as the host has nothing else to tell the user
            // what was wrong.
            EXPECT_FALSE(strError.empty());
            continue;
        }
        EXPECT_EQ(credential.strBase64, c.szPlain ? host::Base64EncodeText(c.szPlain) : std::string(c.szBase64));
        EXPECT_EQ(credential.strMasked, c.szMasked);
    }
}

// The inputs of one to four bytes cover the three padding cases: two signs, one and none. The
// bytes ff fe 80 split into the six-bit values 63, 63, 58 and 0, hence "//6A"; an encoder that
// treated them as signed chars could get this wrong.
TEST(HostCredential, Base64MatchesTheStandardAlphabetAndPadding) {
    const char* const kCases[][2] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"\xff\xfe\x80", "//6A"},
        {"admin:Secret12", "YWVpzV83S4RrewL3TQE="},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(host::Base64EncodeText(c[0]), c[1]) << c[0];
}

// Parameter names are compared whole, so "mytoken" keeps its value while "token" and "key" lose
// theirs. An empty value is masked too, which hides that it was empty. The text after the value,
// from '&' or '#', stays, and a user without a password is left as it is.
TEST(HostCredential, MaskUrlHidesSecretsOnly) {
    const char* const kCases[][2] = {
        {"http://h/ZEDRA/a", "http://h/ZEDRA/a"},
        {"http://h/a?token=abc", "http://h/a?token=********"},
        {"http://h/a?x=1&token=abc&y=2", "http://h/a?x=1&token=********&y=2"},
        {"http://h/a?mytoken=abc&key=0011#frag", "http://h/a?mytoken=abc&key=********#frag"},
        {"http://u:pw@h:80/a?b=1", "http://u:********@h:80/a?b=1"},
        {"http://u@h/a", "http://u@h/a"},
        {"/ZEDRA/a?password=x&token=", "/ZEDRA/a?password=********&token=********"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(host::MaskUrl(c[0]), c[1]) << c[0];
}

}  // namespace
