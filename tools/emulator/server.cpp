#include "server.h"

#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "common/json.h"
#include "server_sockets.h"
#include "service.h"

namespace ombrasil::emulator {

namespace {

constexpr std::string_view kPrefix = "/api";
// A keep-alive connection holds a worker for its whole life; the library's
// connection cache keeps up to 64.
constexpr size_t kWorkers = 72;

std::string ErrorBody(std::string_view code, std::string_view message) {
  json::Writer w;
  w.StartObject();
  w.Key("success");
  w.Bool(false);
  w.Key("message");
  w.String(message);
  if (!code.empty()) {
    w.Key("errorCode");
    w.String(code);
  }
  w.Key("data");
  w.Null();
  w.Key("errors");
  w.StartArray();
  w.String(message);
  w.EndArray();
  w.EndObject();
  return w.Take();
}

bool Roll(double rate) {
  if (rate <= 0) return false;
  thread_local std::mt19937_64 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(random) < rate;
}

std::optional<std::string> Header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

std::optional<std::string> Param(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

}  // namespace

struct Server::Impl {
  Service service;
  Faults faults;
  httplib::Server http;
  std::string host;
  int port = 0;
  std::thread thread;

  std::mutex lock;
  std::condition_variable stopped;  // wakes the latency waits
  bool stopping = false;
  enum class Phase { Idle, Serving, Done } phase = Phase::Idle;

  Impl(Seed seed, Faults f) : service(std::move(seed)), faults(f) {}

  // Waits the configured latency; false when the server stops meanwhile.
  bool Delay() {
    if (faults.latency_ms <= 0) return true;
    std::unique_lock<std::mutex> guard(lock);
    return !stopped.wait_for(guard, std::chrono::milliseconds(faults.latency_ms),
                             [this] { return stopping; });
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    std::string_view path = req.path;
    if (path.substr(0, kPrefix.size()) != kPrefix ||
        (path.size() > kPrefix.size() && path[kPrefix.size()] != '/')) {
      res.status = 404;
      res.set_content(ErrorBody("NotFound", "The service is served under /api."), "application/json");
      return;
    }
    ServiceRequest request;
    request.method = req.method;
    request.path = std::string(path.substr(kPrefix.size()));
    request.api_key = Header(req, "X-API-KEY");
    request.license_key = Header(req, "X-License-Key");
    request.from = Param(req, "from");
    request.to = Param(req, "to");
    request.body = req.body;
    ServiceAnswer answer = service.Handle(request);
    if (Roll(faults.drop_rate)) {
      server_sockets::ShutDownConnections(port, req.remote_port);
      res.status = 500;  // never reaches the client
      return;
    }
    res.status = answer.status;
    res.set_content(answer.body, "application/json; charset=utf-8");
  }
};

Server::Server(Seed seed, Faults faults, bool log_requests)
    : impl_(std::make_unique<Impl>(std::move(seed), faults)) {
  httplib::Server& s = impl_->http;
  Impl* impl = impl_.get();
  s.set_payload_max_length(kMaxBodyBytes);
  s.set_tcp_nodelay(true);
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(5);

  s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    // A compressed body would be inflated past the body limit.
    if (req.has_header("Content-Encoding") &&
        !json::EqualsIgnoreCase(req.get_header_value("Content-Encoding"), "identity")) {
      res.status = 415;
      res.set_content(ErrorBody("UnsupportedMediaType", "Compressed request bodies are not accepted."),
                      "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!impl->Delay()) {
      res.status = 503;
      res.set_content(ErrorBody("", "The emulator is stopping."), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (Roll(impl->faults.fail_rate)) {
      // No error code: the status alone tells a client the failure may pass.
      res.status = 503;
      res.set_content(ErrorBody("", "The service is temporarily unavailable (injected failure)."),
                      "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Handle(req, res);
  };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);

  // Answers the server library makes itself (413, 400 for a malformed
  // request, ...) get the same envelope.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* code = "InvalidRequest";
    const char* text = "The request could not be read.";
    if (res.status == 413) {
      code = "PayloadTooLarge";
      text = "The request body is too large.";
    } else if (res.status == 404 || res.status == 405) {
      code = "MethodNotAllowed";
      text = "This method is not served here.";
    }
    res.set_content(ErrorBody(code, text), "application/json");
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(ErrorBody("InternalError", "The emulator failed on this request."),
                    "application/json");
  });
  if (log_requests) {
    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
  }
}

Server::~Server() {
  Stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int Server::Bind(const std::string& host, int port) {
  impl_->host = host;
  if (port == 0) {
    impl_->port = impl_->http.bind_to_any_port(host);
  } else {
    impl_->port = impl_->http.bind_to_port(host, port) ? port : -1;
  }
  if (impl_->port <= 0) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  }
  return impl_->port;
}

std::string Server::BaseEndpoint() const {
  const bool v6 = impl_->host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + impl_->host + "]" : impl_->host) + ":" +
         std::to_string(impl_->port) + std::string(kPrefix);
}

void Server::Run() {
  {
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (impl_->stopping) return;
    impl_->phase = Impl::Phase::Serving;
  }
  impl_->http.listen_after_bind();
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->phase = Impl::Phase::Done;
}

void Server::Start() {
  impl_->thread = std::thread([this] { Run(); });
}

void Server::Stop() {
  {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  // The server library's stop takes effect only once its accept loop runs,
  // so a Run that has begun is waited for; one that has not will not start.
  while (true) {
    {
      std::lock_guard<std::mutex> guard(impl_->lock);
      if (impl_->phase != Impl::Phase::Serving) break;
    }
    if (impl_->http.is_running()) {
      impl_->http.stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Idle keep-alive connections would hold their workers until they time out.
  if (impl_->port > 0) server_sockets::ShutDownConnections(impl_->port, -1);
}

}  // namespace ombrasil::emulator
