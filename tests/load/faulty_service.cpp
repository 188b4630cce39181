#include "load/faulty_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace ombrasil::test {
namespace {

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Content-Length of a request head, ignoring the case of the name; 0 when absent.
size_t ContentLength(const std::string& head) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    static const char kName[] = "content-length:";
    bool match = head.size() - pos >= sizeof kName - 1;
    for (size_t i = 0; match && i < sizeof kName - 1; ++i) {
      match = std::tolower(static_cast<unsigned char>(head[pos + i])) == kName[i];
    }
    if (match) return std::strtoul(head.c_str() + pos + sizeof kName - 1, nullptr, 10);
  }
  return 0;
}

}  // namespace

struct FaultyService::Impl {
  Handler handler;
  int drop_every = 0;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> accepted{0};
  std::atomic<int> dropped_before_read{0};
  std::thread acceptor;
  std::mutex lock;
  std::set<int> open;  // connection sockets, for Stop
  std::vector<std::thread> connections;
  bool stopped = false;

  // Waits up to `d`, cut short by Stop.
  std::condition_variable wake;
  void Sleep(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> guard(lock);
    wake.wait_for(guard, d, [&] { return stopping.load(); });
  }

  void Close(int fd) {
    {
      std::lock_guard<std::mutex> guard(lock);
      open.erase(fd);
    }
    ::close(fd);
  }

  void Serve(int fd) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
      size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Close(fd);
        buffer.append(chunk, static_cast<size_t>(n));
      }
      const std::string head = buffer.substr(0, head_end + 2);
      const size_t length = ContentLength(head);
      while (buffer.size() < head_end + 4 + length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Close(fd);
        buffer.append(chunk, static_cast<size_t>(n));
      }
      FaultyRequest request;
      const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      request.method = head.substr(0, sp1);
      request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      request.body = buffer.substr(head_end + 4, length);
      buffer.erase(0, head_end + 4 + length);

      const FaultyAnswer answer = handler(request);
      if (answer.delay.count() > 0) Sleep(answer.delay);
      if (answer.drop || stopping.load()) return Close(fd);
      std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) +
                        "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
      if (!answer.body.empty()) out += "Content-Type: application/json; charset=utf-8\r\n";
      out += "\r\n" + answer.body;
      if (!SendAll(fd, out.data(), out.size())) return Close(fd);
    }
  }
};

FaultyService::FaultyService(Handler handler, int drop_before_read_every)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->drop_every = drop_before_read_every;
  impl_->listener = ListenOnLoopback(256, &impl_->port);
  if (impl_->listener < 0) std::abort();
  impl_->acceptor = std::thread([impl = impl_.get()] {
    while (!impl->stopping.load()) {
      struct pollfd p = {impl->listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int n = impl->accepted.fetch_add(1) + 1;
      if (impl->drop_every > 0 && n % impl->drop_every == 0) {
        impl->dropped_before_read.fetch_add(1);
        ::close(fd);
        continue;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> guard(impl->lock);
      if (impl->stopping.load()) {  // Stop has shut the others down already
        ::close(fd);
        continue;
      }
      impl->open.insert(fd);
      impl->connections.emplace_back([impl, fd] { impl->Serve(fd); });
    }
  });
}

FaultyService::~FaultyService() { Stop(); }

void FaultyService::Stop() {
  {
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->stopping.store(true);
    for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->wake.notify_all();
  impl_->acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> guard(impl_->lock);
    connections.swap(impl_->connections);
  }
  for (std::thread& t : connections) t.join();
  ::close(impl_->listener);
}

int FaultyService::port() const { return impl_->port; }
std::string FaultyService::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
int FaultyService::DroppedBeforeRead() const { return impl_->dropped_before_read.load(); }

}  // namespace ombrasil::test
