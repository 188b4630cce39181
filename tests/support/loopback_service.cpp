#include "support/loopback_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server_sockets.h"
#include "support/temp_dir.h"

namespace ombrasil::test {

namespace {

// Changes ASCII letters only and ignores the locale, which is enough for header names.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

// httplib reports the peer's and its own address as if they were headers.
bool IsServerPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

constexpr size_t kWorkers = 48;

// Owns both objects. OpenSSL's free functions accept null, so a half-filled pair is released
// correctly when `MakeSelfSigned` throws.
struct KeyAndCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~KeyAndCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself; the key
  // identifier extensions are worked out from this context.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // X509_add_ext stores a copy, so `ext` is still ours to free on both paths.
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
    X509_EXTENSION_free(ext);
    throw std::runtime_error("cannot add a certificate extension");
  }
  X509_EXTENSION_free(ext);
}

// A fresh key and self-signed certificate for 127.0.0.1 and localhost.
std::unique_ptr<KeyAndCert> MakeSelfSigned() {
  auto kc = std::make_unique<KeyAndCert>();
  kc->key = EVP_EC_gen("P-256");
  kc->cert = X509_new();
  if (kc->key == nullptr || kc->cert == nullptr) throw std::runtime_error("cannot make a key");
  X509* x = kc->cert;
  // Version numbers count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof(serial));
  // Clearing the top bit (0xf3 becomes 0x73) keeps the serial within 16 bytes in DER, which would
  // otherwise put a zero byte in front to keep it positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  // Valid from an hour ago, which leaves room for small clock differences, until seven days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
  X509_set_pubkey(x, kc->key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("ombrasil tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject is what makes the certificate self-issued, so a client can use it as
  // its own trust anchor.
  X509_set_issuer_name(x, name);
  AddExtension(x, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(x, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(x, NID_ext_key_usage, "serverAuth");
  // Clients that connect by address compare it with an IP entry, not with a DNS name, so both
  // kinds are listed.
  AddExtension(x, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // Hashes the public key, so the key must be set by now. It must also come before the authority
  // identifier, which copies this value from the issuer, here the same certificate.
  AddExtension(x, NID_subject_key_identifier, "hash");
  AddExtension(x, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers the fields and extensions set above. The
  // result is the signature's length, with 0 for failure.
  if (X509_sign(x, kc->key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign");
  return kc;
}

// Writes the certificate alone; the private key stays in memory.
void WritePem(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  const int ok = PEM_write_X509(f, cert);
  std::fclose(f);
  if (ok != 1) throw std::runtime_error("cannot write " + path.string());
}

// Answers for one method and path. `Handle` tries the queue first, then the responder, then the
// default, so queued answers can override a standing one for a few requests.
struct Route {
  std::deque<ScriptedAnswer> queue;
  std::optional<ScriptedAnswer> default_answer;
  LoopbackService::Responder responder;
};

}  // namespace

ScriptedAnswer ScriptedAnswer::Json(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

ScriptedAnswer ScriptedAnswer::Status(int status) {
  ScriptedAnswer a;
  a.status = status;
  return a;
}

ScriptedAnswer ScriptedAnswer::Dropped() {
  ScriptedAnswer a;
  a.drop = true;
  return a;
}

// Ignores case and returns the first match when a header was sent more than once.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  const std::string wanted = LowerText(name);
  for (const auto& [n, v] : headers) {
    if (LowerText(n) == wanted) return v;
  }
  return std::nullopt;
}

// Lower-cased and sorted so that tests can compare the list whatever the order sent; repeated
// headers stay repeated.
std::vector<std::string> RecordedRequest::HeaderNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(LowerText(h.first));
  std::sort(names.begin(), names.end());
  return names;
}

struct LoopbackService::Impl {
  Scheme scheme = Scheme::Http;
  std::unique_ptr<TempDir> dir;
  std::string pem_path;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  // Guards the members below it. `port`, `server` and `pem_path` are set up in the constructor and
  // read without it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request arrived, or stopping
  std::map<std::pair<std::string, std::string>, Route> routes;
  ScriptedAnswer fallback = ScriptedAnswer::Status(404);
  std::vector<RecordedRequest> requests;
  bool stopping = false;
  bool hold_open = false;

  // Runs on the server's worker threads, several at once. The choice of an answer is made under
  // the lock, while the responder call and the filling of `res` happen outside it.
  void Handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.body = req.body;
    rec.remote_port = req.remote_port;
    for (const auto& [name, value] : req.headers) {
      if (!IsServerPseudoHeader(name)) rec.headers.emplace_back(name, value);
    }

    ScriptedAnswer answer;
    // Called without the lock, so that a responder may ask the service.
    LoopbackService::Responder responder;
    RecordedRequest for_responder;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Stored before the answer is chosen or waited for, so `WaitForRequests` can see a request
      // whose answer is still held back.
      requests.push_back(std::move(rec));
      changed.notify_all();
      // HEAD uses the answers set for GET, so a route registered under "HEAD" is not looked up.
      auto it = routes.find({req.method == "HEAD" ? std::string("GET") : req.method, req.path});
      if (it != routes.end() && !it->second.queue.empty()) {
        answer = std::move(it->second.queue.front());
        it->second.queue.pop_front();
      } else if (it != routes.end() && it->second.responder) {
        responder = it->second.responder;
        // The lock has been held since the push, so the last entry is still this request; `rec`
        // itself was moved from. The copy stays valid if the list changes later.
        for_responder = requests.back();
      } else if (it != routes.end() && it->second.default_answer) {
        answer = *it->second.default_answer;
      } else {
        answer = fallback;
      }
      if (answer.delay.count() > 0) {
        // Waiting releases the mutex, so other requests and the test go on meanwhile. Shutdown
        // ends the delay early.
        changed.wait_for(lock, answer.delay, [this] { return stopping; });
      }
      // Waits until `OpenHold` or shutdown. The predicate is tested first, so once the hold is
      // open later held answers pass straight through.
      if (answer.held) changed.wait(lock, [this] { return stopping || hold_open; });
    }

    if (responder) answer = responder(for_responder);
    if (answer.drop) {
      // With TLS the socket can be reached through the SSL object. A plain request carries no
      // handle to its socket, so the connection is picked out by the client's port.
      if (req.ssl != nullptr) {
        shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      } else {
        server_sockets::ShutDownConnections(port, req.remote_port);
      }
      res.status = 500;  // never reaches the client
      return;
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.chunked) {
      // httplib calls the provider after this handler has returned, so the body is moved into
      // shared ownership that the lambda keeps alive.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      res.set_chunked_content_provider(
          answer.content_type, [body](size_t offset, httplib::DataSink& sink) {
            constexpr size_t kChunk = 64 * 1024;
            // Sends at most 64 KiB per call: a body of 150000 bytes goes out as 65536, 65536 and
            // 18928. The call after that finds the offset at the end and finishes the stream, as
            // the first call does for an empty body.
            if (offset < body->size()) {
              return sink.write(body->data() + offset, std::min(kChunk, body->size() - offset));
            }
            sink.done();
            return true;
          });
    } else if (!answer.body.empty()) {
      res.set_content(answer.body, answer.content_type.c_str());
    }
  }
};

LoopbackService::LoopbackService(Scheme scheme) : impl_(std::make_unique<Impl>()) {
  // A dropped TLS connection makes OpenSSL write into a dead socket.
  static const bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;

  impl_->scheme = scheme;
  if (scheme == Scheme::Https) {
    // Held by Impl so that the PEM file exists as long as the service does.
    impl_->dir = std::make_unique<TempDir>("ombrasil-loopback");
    std::unique_ptr<KeyAndCert> kc = MakeSelfSigned();
    const std::filesystem::path pem = impl_->dir->path() / "loopback-cert.pem";
    WritePem(pem, kc->cert);
    impl_->pem_path = pem.string();
    // The server takes its own references to the certificate and key.
    impl_->server = std::make_unique<httplib::SSLServer>(kc->cert, kc->key);
    if (!impl_->server->is_valid()) throw std::runtime_error("TLS server set-up failed");
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *impl_->server;
  // httplib writes an answer's head and body apart; with Nagle on, the body
  // waits for the client's delayed ACK, some 40 ms per exchange.
  s.set_tcp_nodelay(true);
  // A keep-alive connection holds a worker for its whole life, so the pool
  // must outnumber the connections that tests and benchmarks keep open.
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  s.set_keep_alive_max_count(100000);
  s.set_keep_alive_timeout(30);
  // The handlers and the thread keep this plain pointer, which works because the destructor joins
  // the thread before Impl is freed.
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Handle(req, res);
  };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);

  impl_->port = s.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("loopback service cannot bind");
  // Connections wait in the listen backlog until the accept loop runs.
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  // stop() only takes effect once the accept loop has started, so a service
  // destroyed at once would otherwise leave its thread in accept() for good.
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters. Delayed and held handlers are woken first, since they occupy workers that the
// server thread must see finish before it can be joined.
LoopbackService::~LoopbackService() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Set under the mutex so that a handler between testing its predicate and going to sleep
    // cannot miss the notification.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  // Idle keep-alive connections would hold the server's workers for their
  // whole keep-alive time.
  server_sockets::ShutDownConnections(impl_->port, -1);
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackService::port() const { return impl_->port; }

std::string LoopbackService::BaseUrl() const {
  return std::string(impl_->scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(impl_->port);
}

// Empty for a plain HTTP service, which makes no certificate.
std::string LoopbackService::CertificatePemPath() const { return impl_->pem_path; }

// Creates the route if needed. Each queued answer serves one request, in the order added.
void LoopbackService::Enqueue(std::string_view method, std::string_view path,
                              ScriptedAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes[{std::string(method), std::string(path)}].queue.push_back(std::move(answer));
}

// Stays in place for repeated use, since `Handle` copies it; a second call replaces it.
void LoopbackService::SetDefault(std::string_view method, std::string_view path,
                                 ScriptedAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes[{std::string(method), std::string(path)}].default_answer = std::move(answer);
}

void LoopbackService::SetResponder(std::string_view method, std::string_view path,
                                   Responder responder) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes[{std::string(method), std::string(path)}].responder = std::move(responder);
}

std::vector<RecordedRequest> LoopbackService::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

size_t LoopbackService::RequestCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests.size();
}

// Counts requests already recorded, so it returns true at once when enough have arrived, and false
// if the timeout passes first. `ClearRequests` starts the count again from zero.
bool LoopbackService::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout,
                                 [&] { return impl_->requests.size() >= count; });
}

// Forgets the recorded requests only; routes, queued answers and the hold stay as they are.
void LoopbackService::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->requests.clear();
}

// Releases every waiting handler at once and leaves the hold open for the rest of the service's
// life.
void LoopbackService::OpenHold() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->hold_open = true;
  }
  impl_->changed.notify_all();
}

int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket for a closed port");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 from the zeroed address asks the kernel to pick a free port, and getsockname then reads
  // which one. The socket never listens, so the port accepts no connection through it.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace ombrasil::test
