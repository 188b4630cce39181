/*
 * Runs a small CONNECT proxy with one accepting thread and one thread per client. A tunnel thread
 * reads the request head, records the target, dials it, answers 200 or 502, and then copies bytes
 * between the two sockets. The threads share an Impl whose mutex guards the target and thread
 * lists, and an atomic flag that the accept and relay loops check between polls of at most 100 ms.
 * Destruction sets that flag and joins the threads before the listener is closed.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "support/loopback_socket.h"

namespace ombrasil::test {
namespace {

// Splits at the last colon, so "localhost:8443" gives "localhost" and "8443". Resolves to IPv4
// only and tries just the first address found; -1 means failure.
int ConnectTo(const std::string& target) {
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  const std::string host = target.substr(0, colon), port = target.substr(colon + 1);
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

struct ConnectProxy::Impl {
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex lock;
  std::vector<std::string> targets;
  std::vector<std::thread> tunnels;

  void Tunnel(int client) {
    std::string head;
    char buf[16384];
    // The head may arrive in pieces, so reading goes on until its blank line or until 65536 bytes
    // are held.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(client);
        return;
      }
      head.append(buf, static_cast<size_t>(n));
    }
    std::string target;
    if (head.rfind("CONNECT ", 0) == 0) {
      // The target starts after the 8 characters of "CONNECT ". In "CONNECT localhost:8443
      // HTTP/1.1" the next space is at 22, so 14 characters are taken.
      const size_t end = head.find(' ', 8);
      if (end != std::string::npos) target = head.substr(8, end - 8);
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      // Recorded before dialling, so a target that then gets 502 is listed too. A request with
      // another method adds an empty string.
      targets.push_back(target);
    }
    const int upstream = target.empty() ? -1 : ConnectTo(target);
    if (upstream < 0) {
      static const char kRefused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      SendAll(client, kRefused, sizeof kRefused - 1);
      ::close(client);
      return;
    }
    static const char kOpened[] = "HTTP/1.1 200 Connection Established\r\n\r\n";
    bool ok = SendAll(client, kOpened, sizeof kOpened - 1);
    // Bytes the client sent after the request head belong to the tunnel.
    const std::string early = head.substr(head.find("\r\n\r\n") + 4);
    if (ok && !early.empty()) ok = SendAll(upstream, early.data(), early.size());
    struct pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    while (ok && !stopping.load()) {
      // The short timeout lets an idle tunnel notice `stopping`.
      const int ready = ::poll(fds, 2, 100);
      if (ready < 0 && errno != EINTR) break;
      for (int i = 0; i < 2 && ok; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        // Index 1 - i is the opposite socket. End of file or an error on one side ends the tunnel
        // for both.
        ok = n > 0 && SendAll(fds[1 - i].fd, buf, static_cast<size_t>(n));
      }
    }
    ::close(upstream);
    ::close(client);
  }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
  impl_->listener = ListenOnLoopback(64, &impl_->port);
  // Without a listener no acceptor starts, hence the joinable check in the destructor.
  if (impl_->listener < 0) return;
  impl_->acceptor = std::thread([impl = impl_.get()] {
    for (;;) {
      struct pollfd p = {impl->listener, POLLIN, 0};
      if (impl->stopping.load()) return;
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard<std::mutex> guard(impl->lock);
      impl->tunnels.emplace_back([impl, client] { impl->Tunnel(client); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  impl_->stopping.store(true);
  // The acceptor goes first, so that no tunnel can be added after the list is taken. The tunnels
  // are joined outside the lock because they need it to record their targets.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> tunnels;
  {
    std::lock_guard<std::mutex> guard(impl_->lock);
    tunnels.swap(impl_->tunnels);
  }
  for (std::thread& t : tunnels) t.join();
  if (impl_->listener >= 0) ::close(impl_->listener);
}

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> ConnectProxy::Targets() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->targets;
}

}  // namespace ombrasil::test
