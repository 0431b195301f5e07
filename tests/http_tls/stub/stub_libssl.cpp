// A libssl that has the start-up entries and nothing a connection needs.
extern "C" {
int OPENSSL_init_ssl(unsigned long long, const void*) { return 1; }
const void* TLS_client_method() {
    static const int kMethod = 0;
    return &kMethod;
}
}
