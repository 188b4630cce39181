#pragma once
// Plain sockets of the test servers that speak raw bytes rather than
// through cpp-httplib.
#include <cstddef>

namespace ombrasil::test {

// A socket listening on 127.0.0.1 at a port the kernel picks, with room for
// `backlog` waiting connections; `*port` is set to that port. -1 when any
// step fails (nothing is left open).
int ListenOnLoopback(int backlog, int* port);

// Sends all `size` bytes (never raising SIGPIPE); false once the peer is gone.
bool SendAll(int fd, const char* data, size_t size);

}  // namespace ombrasil::test
