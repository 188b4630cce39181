#pragma once
// Socket helpers of the local HTTP servers built around the library (the
// service emulator and the tests' loopback service).

namespace ombrasil::server_sockets {

// Shuts down the server's end of the accepted connections on `local_port`
// whose peer is on `remote_port` (every one of them when remote_port < 0).
// The server library does not hand its handlers the socket, so the
// connection is found among the process's descriptors by its two ports.
// shutdown (not close) leaves the descriptor to the library, which then
// sees a dead connection and closes it.
void ShutDownConnections(int local_port, int remote_port);

}  // namespace ombrasil::server_sockets
