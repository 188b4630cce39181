// Built into every test program; read by ThreadSanitizer at start-up and
// ignored by the other builds. Child processes that tests re-execute get the
// same settings without any environment.

extern "C" {

// A race report must fail the test that met it, not only print.
__attribute__((visibility("default"))) const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }

// The loopback service finds its idle keep-alive sockets among the
// process's descriptors and shuts them down while httplib's workers may be
// closing them. It only touches a socket whose local port is the service's,
// which a reused descriptor of anyone else cannot have, so the race is
// harmless and confined to the test service.
// httplib comes as a shared library built without ThreadSanitizer, so the
// locks of its worker pool are invisible and its own workers look racy.
__attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:ShutDownConnections\n"
         "race:libcpp-httplib.so\n"
#ifdef OMBRASIL_TSAN_LIBCRYPTO_EXIT
         // Hosts that test their exit amid HTTPS work: ThreadSanitizer sees
         // libcrypto's own reference counting (not instrumented) as a race
         // between a handshake and the exit.
         "race:libcrypto.so\n"
#endif
      ;
}

}  // extern "C"
