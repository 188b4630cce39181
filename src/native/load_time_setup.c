/* Runs when the shared library is loaded, before the library or libcurl
   touches OpenSSL: OpenSSL's own exit handler would free its tables and
   locks while other threads of the host are still inside the library, and
   crash the host's exit. Without the handler nothing is freed at exit (the
   process ends anyway); the library runs no cleanup of its own there
   either. A host that initialised OpenSSL itself keeps its own choice. */
#include <openssl/crypto.h>

__attribute__((constructor)) static void ombrasil_keep_openssl_at_exit(void) {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, NULL);
}
