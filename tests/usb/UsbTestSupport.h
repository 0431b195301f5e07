// Test support of the USB tests: the library started on the stand-ins, in a
// working folder of the test's own (the USB library writes its log there).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "gafren.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "tests/libs/LibsTestSupport.h"

namespace usbtest {

// The stand-ins' options, undone at scope end.
class COptions {
public:
    explicit COptions(const std::string& strList) { testenv::SetEnv("GAFREN_STANDIN_OPTION", strList.c_str()); }
    ~COptions() { testenv::UnsetEnv("GAFREN_STANDIN_OPTION"); }
};

// FNV-1a, as the USB stand-in logs a password.
inline uint32_t TextHash(const std::string& str) {
    uint32_t h = 2166136261u;
    for (unsigned char c : str)
        h = (h ^ c) * 16777619u;
    return h;
}

class UsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        m_oldCwd = std::filesystem::current_path(ec);
        ASSERT_FALSE(ec) << ec.message();
        // The build folder is named whole before the working folder moves: a
        // path from the root would then be read on another drive on Windows.
        m_strOldBuildDir = gftest::BuildDir();
        ASSERT_TRUE(
            testenv::SetEnv("GAFREN_BUILD_DIR", std::filesystem::absolute(m_strOldBuildDir).generic_string().c_str()));
        m_strFolder = gftest::StandinDir();
        std::filesystem::current_path(m_work.Path(), ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_EQ(GF_InitLib(m_strFolder.c_str()), 0);
    }
    void TearDown() override {
        GF_FiniLib();
        testenv::UnsetEnv("GAFREN_STANDIN_FAIL");
        testenv::UnsetEnv("GAFREN_STANDIN_OPTION");
        std::error_code ec;
        std::filesystem::current_path(m_oldCwd, ec);
        testenv::SetEnv("GAFREN_BUILD_DIR", m_strOldBuildDir.c_str());
        ASSERT_FALSE(ec) << ec.message();
    }
    // A login record asking for the default account or carrying its own.
    static GF_USB_LOGIN_INFO LoginRecord(bool bDefault, const char* pszUser = "", const char* pszPassword = "") {
        GF_USB_LOGIN_INFO login{};
        login.dwTimeout = 3000;
        login.dwDeviceValue[0] = 0x1000;
        snprintf(login.szUserName, sizeof(login.szUserName), "%s", pszUser);
        snprintf(login.szPassword, sizeof(login.szPassword), "%s", pszPassword);
        login.byUseDefaultAccount = bDefault ? 1 : 0;
        return login;
    }

    std::string m_strFolder = gftest::StandinDir();
    gftest::CTempDir m_work{"usb"};
    libstest::CCallLog m_calls;
    std::filesystem::path m_oldCwd;
    std::string m_strOldBuildDir;
};

}  // namespace usbtest
