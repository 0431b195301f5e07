// The digest and text codings the stand-ins need for their own protocol
// work (Digest logins of the RTSP client): small and independent of both
// the library's codecs and any crypto library.
#pragma once

#include <string>

namespace standin {

std::string Md5Hex(const std::string& strData);  // 32 lower-case hex digits
std::string Base64Encode(const std::string& strData);
// "" for text that is not whole Base64 groups; white space is ignored.
std::string Base64Decode(const std::string& strText);

}  // namespace standin
