#pragma once
// A forward proxy on 127.0.0.1 for tests that speaks only CONNECT: each
// tunnel is opened to the host and port asked for and then relays bytes
// both ways until either side closes. Records every CONNECT target.
#include <memory>
#include <string>
#include <vector>

namespace ombrasil::test {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>", for https_proxy.
  std::string Url() const;
  // "host:port" of every CONNECT received, in arrival order.
  std::vector<std::string> Targets() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrasil::test
