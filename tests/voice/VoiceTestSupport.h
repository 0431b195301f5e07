// Test support of voice talk and audio: the library started on the
// stand-ins, the intercom stand-in's dumps, the page's messages.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gafren.h"
#include "tests/common/PageMessages.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "tests/common/Wait.h"

namespace voicetest {

// Base64 of "admin:Secret12" (Basic) and "admin:Secret12:digest".
const char kBasicCredential[] = "YWRtaW46U2VjcmV0MTI=";
const char kDigestCredential[] = "YWRtaW46U2VjcmV0MTI6ZGlnZXN0";

inline std::vector<uint8_t> ReadBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using CMessages = gftest::CPageMessages;

// Starts the library on the stand-ins with the intercom stand-in dumping
// into a folder of the test's own; every test leaves the library stopped.
class VoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // set before any thread runs; later failures go through the control file
        testenv::UnsetEnv("GAFREN_STANDIN_FAIL");
        testenv::UnsetEnv("GAFREN_STANDIN_OPTION");
        testenv::UnsetEnv("GAFREN_SONMERE_LEVELS");
        testenv::UnsetEnv("GAFREN_SONMERE_CAPTURE_WAV");
        testenv::SetEnv("GAFREN_SONMERE_DUMP", m_dump.Path().c_str());
        testenv::SetEnv("GAFREN_STANDIN_CONTROL", m_dump.File("control").c_str());
        testenv::SetEnv("GAFREN_STANDIN_LOG", m_dump.File("calls.log").c_str());
        ASSERT_EQ(GF_InitLib(gftest::StandinDir().c_str()), 0) << GF_GetLastError();
        GF_SetMessageHandler(&CMessages::Handler, &m_messages);
    }
    void TearDown() override {
        m_messages.SetHook(nullptr);
        GF_FiniLib();
        GF_SetMessageHandler(nullptr, nullptr);
        testenv::UnsetEnv("GAFREN_STANDIN_CONTROL");
        testenv::UnsetEnv("GAFREN_STANDIN_LOG");
        testenv::UnsetEnv("GAFREN_SONMERE_DUMP");
        testenv::UnsetEnv("GAFREN_STANDIN_OPTION");
    }

    void StandinFail(const char* pszEntries) {
        const std::string strNew = m_dump.File("control.new");
        {
            std::ofstream out(strNew, std::ios::trunc);
            out << pszEntries;
        }
        // A system that refuses to replace a file a stand-in reads just then
        // gets it again a moment later.
        std::error_code ec;
        ASSERT_TRUE(gftest::WaitUntil([&] {
            std::filesystem::rename(strNew, m_dump.File("control"), ec);
            return !ec;
        })) << ec.message();
    }

    // The dump files of one kind ("capture-*.out", "play-*.in"...), by name.
    std::vector<std::string> Dumps(const std::string& strPrefix, const std::string& strExt) const {
        std::vector<std::string> files;
        DIR* d = opendir(m_dump.Path().c_str());
        if (!d) return files;
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.compare(0, strPrefix.size(), strPrefix) == 0 && n.size() > strExt.size() &&
                n.compare(n.size() - strExt.size(), strExt.size(), strExt) == 0)
                files.push_back(m_dump.File(n));
        }
        closedir(d);
        return files;
    }
    std::vector<uint8_t> OnlyDump(const std::string& strPrefix, const std::string& strExt) const {
        const std::vector<std::string> files = Dumps(strPrefix, strExt);
        return files.size() == 1 ? ReadBytes(files[0]) : std::vector<uint8_t>();
    }
    size_t DumpSize(const std::string& strPrefix, const std::string& strExt) const {
        return OnlyDump(strPrefix, strExt).size();
    }

    // Calls of the stand-ins whose line holds the text.
    size_t Calls(const std::string& strText) const {
        std::ifstream in(m_dump.File("calls.log"));
        std::string line;
        size_t n = 0;
        while (std::getline(in, line))
            n += line.find(strText) != std::string::npos ? 1 : 0;
        return n;
    }
    // Every intercom handle created was released again.
    void ExpectHandlesReleased() const {
        EXPECT_EQ(Calls("SONMR_CreateCaptureHandle("), Calls("SONMR_ReleaseCaptureHandle("));
        EXPECT_EQ(Calls("SONMR_CreatePlayHandle("), Calls("SONMR_ReleasePlayHandle("));
        EXPECT_EQ(Calls("SONMR_CreateInterComHandle("), Calls("SONMR_ReleaseInterComHandle("));
    }

    gftest::CTempDir m_dump{"voice"};
    CMessages m_messages;
};

}  // namespace voicetest
