/*
 * Holds one process-wide user name and password behind a mutex, and the getters hand out copies
 * that a later change cannot touch.
 */
#include "services/usb/UsbAccountSettings.h"

#include <mutex>

namespace gafren {

namespace {
const char kDefaultUser[] = "admin";
const char kDefaultPassword[] = "70681";

std::mutex g_lock;
std::string g_strUser = kDefaultUser;
std::string g_strPassword = kDefaultPassword;
}  // namespace

CUsbAccountSettings& CUsbAccountSettings::GetInstance() {
    static CUsbAccountSettings s_settings;
    return s_settings;
}

CUsbAccountSettings::CUsbAccountSettings() = default;

bool CUsbAccountSettings::Set(const std::string& strUser, const std::string& strPassword) {
    // Both lengths are checked before either text is stored. Sizes leave out the terminator: 31
    // characters plus it fill 32 bytes.
    if (strUser.size() > USB_ACCOUNT_USER_MAX || strPassword.size() > USB_ACCOUNT_PASSWORD_MAX) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    g_strUser = strUser;
    g_strPassword = strPassword;
    return true;
}

// Takes no lock itself, since Set locks the non-recursive mutex.
void CUsbAccountSettings::Reset() { Set(kDefaultUser, kDefaultPassword); }

std::string CUsbAccountSettings::User() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_strUser;
}

std::string CUsbAccountSettings::Password() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_strPassword;
}

}  // namespace gafren
