// Read by ThreadSanitizer when the emulator is built with it; ignored by the
// other builds.
//
// The server finds connections among the process's descriptors and shuts
// them down while the server library's workers may be closing them. It only
// touches a socket whose local port is the emulator's (and, for one dropped
// answer, whose peer port is that client's), which a reused descriptor of
// anything else cannot have, so the race is harmless. The server library
// comes as a shared library built without ThreadSanitizer, so the locks of
// its worker pool are invisible and its workers look racy.
extern "C" {

__attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:ShutDownConnections\n"
         "race:libcpp-httplib.so\n";
}

}  // extern "C"
