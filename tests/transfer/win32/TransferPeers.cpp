// The transfer peers of the Windows build: started on the Linux side by the
// peer host, their folders reached here through wine's drive of the Linux
// file system.
#include "tests/transfer/transfer_peers.h"

namespace transfertest {

bool CNginxFiles::Start(std::string* pReason) { return Launch({"NGINXFILES"}, "nginx", pReason); }

bool CLighttpdDav::Start(const std::string& strUser, const std::string& strPassword, std::string* pReason) {
    return Launch({"LIGHTTPDDAV", strUser, strPassword}, "lighttpd", pReason);
}

bool CFormCgi::Start(std::string* pReason) { return Launch({"FORMCGI"}, "apache2", pReason); }

}  // namespace transfertest
