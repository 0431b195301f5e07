/* A program built against an installed Gafren: it starts the library on the
 * folder of sibling libraries given to it, stops it, and checks the results. */
#include <stdio.h>

#include <gafren.h>

static int Check(const char* szCall, int32_t iResult, int32_t iExpected) {
    printf("%s = %d (last error %d)\n", szCall, (int)iResult, (int)GF_GetLastError());
    if (iResult != iExpected) {
        fprintf(stderr, "consumer: %s returned %d, expected %d\n", szCall, (int)iResult, (int)iExpected);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    int iFailed = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: consumer <folder of the sibling libraries>\n");
        return 2;
    }
    iFailed |= Check("GF_GetLastError()", GF_GetLastError(), GF_ERROR_NONE);
    iFailed |= Check("GF_InitLib(folder)", GF_InitLib(argv[1]), 0);
    iFailed |= Check("GF_FiniLib()", GF_FiniLib(), 0);
    /* a second stop finds nothing started */
    iFailed |= Check("GF_FiniLib()", GF_FiniLib(), -1);
    return iFailed;
}
