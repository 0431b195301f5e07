// Zip bytes searched for a package and extracted, through a temporary file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "services/upgrade/FirmPackage.h"

using namespace gafren;

// Writes each input to in.zip in a directory made once per process, then takes it through two
// paths of one CFirmPackage. The first checks the zip, unpacks it and checks the result; the
// second, after a Reset, extracts just the first file. Whatever either path extracted is deleted
// before the next step.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string s_strDir = [] {
        char szTemplate[] = "/tmp/fuzz_firm_zip.XXXXXX";
        const char* szDir = mkdtemp(szTemplate);
        return std::string(szDir ? szDir : "/tmp");
    }();
    const std::string strZip = s_strDir + "/in.zip";
    FILE* f = std::fopen(strZip.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes, so the package code reads the whole input.
    std::fclose(f);
    CFirmPackage package;
    package.Reset(strZip, FIRM_FIRST_CHUNK_DEFAULT, false);
    if (package.CheckZipPackage(strZip, "DS-9000") == 0 && package.Decompression() == 0) {
        package.CheckFirmPackage(package.PackagePath(), "DS-9000");
        package.DeleteTempFile();
    }
    package.Reset(strZip, FIRM_FIRST_CHUNK_DEFAULT, false);
    if (package.GetFirstFileInZip(strZip) == 0) package.DeleteTempFile();
    return 0;
}
