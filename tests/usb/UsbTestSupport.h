// Test support of the USB tests: the library started on the stand-ins, in a
// working folder of the test's own (the USB library writes its log there).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "gafren.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/TestDirs.h"
#include "tests/libs/LibsTestSupport.h"

namespace usbtest {

// The stand-ins' options, undone at scope end.
class COptions {
public:
    explicit COptions(const std::string& strList) { setenv("GAFREN_STANDIN_OPTION", strList.c_str(), 1); }
    ~COptions() { unsetenv("GAFREN_STANDIN_OPTION"); }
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
        char szCwd[4096];
        ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
        m_strOldCwd = szCwd;
        ASSERT_EQ(chdir(m_work.Path().c_str()), 0);
        ASSERT_EQ(GF_InitLib(m_strFolder.c_str()), 0);
    }
    void TearDown() override {
        GF_FiniLib();
        unsetenv("GAFREN_STANDIN_FAIL");
        unsetenv("GAFREN_STANDIN_OPTION");
        ASSERT_EQ(chdir(m_strOldCwd.c_str()), 0);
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
    std::string m_strOldCwd;
};

}  // namespace usbtest
