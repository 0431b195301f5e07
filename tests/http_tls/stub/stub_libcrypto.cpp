// A libcrypto without the AES and BIO entries.
extern "C" {
void ERR_clear_error() {}
}
