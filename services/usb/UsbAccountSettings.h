// The default USB account: used by the default-device login and by a device
// login whose record asks for it. A setting with the built-in defaults; the
// password never reaches a log line.
#pragma once

#include <string>

namespace gafren {

enum : size_t {
    USB_ACCOUNT_USER_MAX = 31,      // fits the login record's 32-byte field
    USB_ACCOUNT_PASSWORD_MAX = 15,  // fits its 16-byte field
};

class CUsbAccountSettings {
public:
    static CUsbAccountSettings& GetInstance();

    // False, leaving the setting as it was, when a text does not fit its field.
    bool Set(const std::string& strUser, const std::string& strPassword);
    void Reset();  // back to the built-in defaults
    std::string User();
    std::string Password();

private:
    CUsbAccountSettings();
};

}  // namespace gafren
