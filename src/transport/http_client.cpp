#include "transport/http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/configuration_epoch.h"
#include "common/fork_safety.h"
#include "common/json.h"
#include "common/shared_slot.h"
#include "common/text.h"

namespace ombrasil {

namespace {

// Enough for the threads of a busy host; beyond them handles are made and
// dropped per request.
constexpr size_t kMaxIdleHandles = 64;
// curl's default of 5 would make the shared cache close a connection as soon
// as a sixth thread returns one, so six concurrent callers would reconnect
// on nearly every request.
constexpr long kMaxCachedConnections = 64;
// curl bounds each header line; this bounds the whole header block.
constexpr size_t kMaxHeaderBytes = 256u * 1024u;

std::atomic<int64_t> g_timeout_override_ms{0};

// Certificates trusted besides the system's roots (test seam only).
struct ExtraTrust {
  std::vector<X509*> certs;
  ExtraTrust() = default;
  ExtraTrust(const ExtraTrust&) = delete;
  ExtraTrust& operator=(const ExtraTrust&) = delete;
  ~ExtraTrust() {
    for (X509* c : certs) X509_free(c);
  }
};
// Leaked on purpose: requests still running at exit may read it.
SharedSlot<const ExtraTrust>& ExtraTrustSlot() {
  static auto* slot = new SharedSlot<const ExtraTrust>();
  return *slot;
}

bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool HoldsLineBreakOrNul(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Only absolute http and https addresses: curl would otherwise guess a
// scheme for "host/path" and accept other protocols (file, ftp, ...).
void CheckAddress(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) {
      throw HttpRequestError("The request address is not a valid absolute http or https address.");
    }
  }
  CURLU* u = curl_url();
  if (u == nullptr) throw HttpRequestError("Out of memory while checking the request address.");
  bool valid = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0') {
      valid = json::EqualsIgnoreCase(scheme, "http") || json::EqualsIgnoreCase(scheme, "https");
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  if (!valid) {
    throw HttpRequestError("The request address is not a valid absolute http or https address.");
  }
}

std::string DescribeTimeout(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) {
    return "The request was canceled because the time-out of " + std::to_string(t.count() / 1000) +
           " seconds elapsed.";
  }
  return "The request was canceled because the time-out of " + std::to_string(t.count()) +
         " milliseconds elapsed.";
}

struct Exchange {
  HttpResponse response;
  size_t header_bytes = 0;
  bool body_too_large = false;
  bool headers_too_large = false;
  std::stop_token cancel;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (ex->response.body.size() + n > HttpClient::kMaxBodyBytes) {
    ex->body_too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  ex->response.body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->header_bytes += n;
  if (ex->header_bytes > kMaxHeaderBytes) {
    ex->headers_too_large = true;
    return 0;
  }
  std::string_view line(data, n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim 1xx answer came first; keep only the last.
    ex->response.headers.clear();
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  ex->response.headers.push_back(
      HttpHeader{std::string(line.substr(0, colon)), std::string(TrimOws(line.substr(colon + 1)))});
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->cancel.stop_requested() ? 1 : 0;
}

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  auto* trust = static_cast<const ExtraTrust*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* cert : trust->certs) {
    X509_STORE_add_cert(store, cert);  // a duplicate is harmless
  }
  return CURLE_OK;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) throw HttpRequestError("Out of memory while building the request headers.");
    list = next;
  }
};

// Sets an option whose failure means curl cannot carry out the request.
template <class T>
void Set(CURL* h, CURLoption option, T value) {
  const CURLcode rc = curl_easy_setopt(h, option, value);
  if (rc != CURLE_OK) {
    throw HttpRequestError(std::string("The HTTP client could not be set up: ") +
                           curl_easy_strerror(rc));
  }
}

std::string TextOfBody(std::string_view bytes) {
  return text::SanitizeUtf8(text::WithoutByteOrderMark(bytes));
}

std::chrono::milliseconds TimeoutInForce() {
  const int64_t override_ms = g_timeout_override_ms.load();
  return override_ms > 0 ? std::chrono::milliseconds(override_ms) : HttpClient::kTimeout;
}

// One easy handle in a multi handle of its own. The exchange runs as curl's
// easy interface would run it (perform, then poll until done), but the
// library's own loop does the waiting, outside any ForkSafety section: every
// step that may enter OpenSSL or touch a shared cache is a short section,
// the wait for the network is not.
struct EasyInMulti {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

EasyInMulti MakeEasyInMulti() {
  const ForkSafety::Section in_curl;
  EasyInMulti h{curl_easy_init(), curl_multi_init()};
  if (h.easy == nullptr || h.multi == nullptr) {
    if (h.easy != nullptr) curl_easy_cleanup(h.easy);
    if (h.multi != nullptr) curl_multi_cleanup(h.multi);
    throw HttpRequestError("The HTTP client could not make a request handle.");
  }
  // The cap of the connection cache in use, the shared one included.
  curl_multi_setopt(h.multi, CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
  return h;
}

// Only ever for handles of this process (see the fork note in the header).
void Destroy(EasyInMulti h) {
  const ForkSafety::Section in_curl;
  curl_multi_cleanup(h.multi);
  curl_easy_cleanup(h.easy);
}

struct Wake {
  CURLM* multi;
  void operator()() const noexcept { curl_multi_wakeup(multi); }
};

CURLcode Drive(const EasyInMulti& h, const std::stop_token& cancel) {
  {
    const ForkSafety::Section in_curl;
    if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  }
  std::optional<std::stop_callback<Wake>> wake;
  if (cancel.stop_possible()) wake.emplace(cancel, Wake{h.multi});
  CURLcode result = CURLE_OK;
  for (;;) {
    {
      const ForkSafety::Section in_curl;
      int running = 0;
      const CURLMcode mc = curl_multi_perform(h.multi, &running);
      if (mc != CURLM_OK) {
        result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(h.multi, &queued)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy) result = msg->data.result;
        }
        break;
      }
    }
    if (cancel.stop_requested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  wake.reset();
  const ForkSafety::Section in_curl;
  curl_multi_remove_handle(h.multi, h.easy);
  return result;
}

[[noreturn]] void ThrowFailure(CURLcode rc, std::chrono::milliseconds timeout,
                               const std::stop_token& cancel, bool body_too_large,
                               bool headers_too_large, const char* error_text) {
  if (rc == CURLE_OPERATION_TIMEDOUT) throw HttpTimeoutError(DescribeTimeout(timeout));
  if (rc == CURLE_ABORTED_BY_CALLBACK && cancel.stop_requested()) throw OperationCanceledError();
  if (body_too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    throw HttpRequestError("The answer body is larger than " +
                           std::to_string(HttpClient::kMaxBodyBytes) + " bytes.");
  }
  if (headers_too_large) throw HttpRequestError("The answer headers are too large.");
  std::string message = curl_easy_strerror(rc);
  if (error_text[0] != '\0') message += std::string(" (") + error_text + ")";
  throw HttpRequestError(message);
}

// What Send refuses before a byte is sent, in its order; the cancellation
// check that follows is the caller's.
void CheckRequest(const HttpRequest& request) {
  if (!IsToken(request.method)) throw HttpRequestError("The request method is not valid.");
  for (const HttpHeader& h : request.headers) {
    if (!IsToken(h.name)) throw HttpRequestError("A request header name is not valid.");
    if (HoldsLineBreakOrNul(h.value)) throw InvalidHeaderValueError(h.name);
  }
  if (request.body && HoldsLineBreakOrNul(request.content_type)) {
    throw InvalidHeaderValueError("Content-Type");
  }
  CheckAddress(request.url);
}

void BuildHeaders(const HttpRequest& request, bool sends_body, HeaderList& headers) {
  for (const HttpHeader& h : request.headers) {
    // "Name:" would tell curl to drop the header; "Name;" sends it empty.
    headers.Add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  if (!request.HasHeader("Accept")) headers.Add("Accept:");
  if (!request.HasHeader("Expect")) headers.Add("Expect:");
  if (sends_body && !request.HasHeader("Content-Type")) {
    // Without a type of our own curl would claim a form post.
    headers.Add(request.content_type.empty() ? std::string("Content-Type:")
                                             : "Content-Type: " + request.content_type);
  }
}

// The options every request carries.
void SetCommon(CURL* h, std::chrono::milliseconds timeout, const ExtraTrust* trust,
               char* error_text) {
  Set(h, CURLOPT_NOSIGNAL, 1L);
  Set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  Set(h, CURLOPT_FOLLOWLOCATION, 0L);
  // HTTP/1.1 keeps one request per connection, which the shared connection
  // cache hands from handle to handle without surprises.
  Set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  Set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  Set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  Set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  Set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(HttpClient::kMaxBodyBytes));
  Set(h, CURLOPT_ERRORBUFFER, error_text);
  if (trust != nullptr) {
    // A fresh store per connection, so the extra certificate never lands in
    // curl's cached copy of the system roots.
    Set(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    Set(h, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    Set(h, CURLOPT_SSL_CTX_DATA, const_cast<ExtraTrust*>(trust));
  }
}

}  // namespace

bool HttpRequest::HasHeader(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (json::EqualsIgnoreCase(h.name, name)) return true;
  }
  return false;
}

void HttpRequest::AddHeader(std::string name, std::string value) {
  headers.push_back(HttpHeader{std::move(name), std::move(value)});
}

void HttpRequest::SetContent(HttpContent content) {
  body = std::move(content.body);
  content_type = std::move(content.content_type);
}

// Locks and pool. curl takes one share lock per kind of shared data (the
// connection cache, DNS cache and TLS sessions) for short moments only,
// always inside a ForkSafety section.
struct HttpClient::Impl {
  uint64_t generation = ForkSafety::Generation();
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_mutex;
  std::vector<EasyInMulti> idle;       // guarded by pool_mutex; for Send
  std::vector<EasyInMulti> prepared;   // guarded by pool_mutex; for Prepare

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<size_t>(data)].unlock();
  }

  Impl() {
    const ForkSafety::Section in_curl;
    share = curl_share_init();
    if (share == nullptr) throw HttpRequestError("The HTTP client could not make its shared caches.");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  EasyInMulti Take(std::vector<EasyInMulti>& from) {
    {
      std::lock_guard<std::mutex> lock(pool_mutex);
      if (!from.empty()) {
        EasyInMulti h = from.back();
        from.pop_back();
        return h;
      }
    }
    return MakeEasyInMulti();
  }

  void Give(std::vector<EasyInMulti>& to, EasyInMulti h) {
    {
      // Options go, connections stay (in the shared cache for Send's
      // handles, in the handle's own multi for prepared ones).
      const ForkSafety::Section in_curl;
      curl_easy_reset(h.easy);
    }
    {
      std::lock_guard<std::mutex> lock(pool_mutex);
      if (to.size() < kMaxIdleHandles) {
        to.push_back(h);
        return;
      }
    }
    Destroy(h);
  }
};

HttpClient::HttpClient() : impl_(nullptr) {
  {
    const ForkSafety::Section in_curl;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw HttpRequestError("The HTTP client library could not be initialised.");
    }
  }
  impl_.store(new Impl());
}

HttpClient::Impl& HttpClient::impl() {
  Impl* current = impl_.load(std::memory_order_acquire);
  if (current->generation == ForkSafety::Generation()) return *current;
  // The first use in the child of a fork: fresh handles, caches and locks.
  // The parent's are leaked, never cleaned up from here.
  auto* fresh = new Impl();
  if (impl_.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return *fresh;
  // Another thread of the child was first; `fresh` is this process's own.
  {
    const ForkSafety::Section in_curl;
    curl_share_cleanup(fresh->share);
  }
  delete fresh;
  return *current;

}

HttpClient& HttpClient::Shared() {
  // Made once and never destroyed (see header). No function-local static:
  // a fork while another thread ran its constructor would leave the child
  // waiting on the static's guard for ever.
  // The maker works inside a section, so a fork never finds it half done.
  static std::atomic<HttpClient*> client{nullptr};
  static std::atomic<bool> making{false};
  for (;;) {
    if (HttpClient* c = client.load(std::memory_order_acquire)) return *c;
    const ForkSafety::Section in_curl;
    bool expected = false;
    if (making.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      try {
        client.store(new HttpClient(), std::memory_order_release);
      } catch (...) {
        making.store(false, std::memory_order_release);
        throw;
      }
      return *client.load(std::memory_order_acquire);
    }
    std::this_thread::yield();
  }
}

void HttpClient::SetTimeoutForTesting(std::chrono::milliseconds timeout) {
  g_timeout_override_ms.store(timeout.count() > 0 ? timeout.count() : 0);
  ConfigurationEpoch::Advance();
}

void HttpClient::TrustExtraCaForTesting(const std::string& pem_path) {
  if (pem_path.empty()) {
    ExtraTrustSlot().store(nullptr);
    ConfigurationEpoch::Advance();
    return;
  }
  auto trust = std::make_shared<ExtraTrust>();
  FILE* f = std::fopen(pem_path.c_str(), "rb");
  if (f == nullptr) throw HttpRequestError("Cannot open the certificate file " + pem_path);
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) trust->certs.push_back(cert);
  std::fclose(f);
  if (trust->certs.empty()) throw HttpRequestError("No certificate in " + pem_path);
  ExtraTrustSlot().store(std::move(trust));
  ConfigurationEpoch::Advance();
}

HttpResponse HttpClient::Send(const HttpRequest& request, std::stop_token cancel) {
  // Everything that can be refused is refused before a byte is sent.
  CheckRequest(request);
  if (cancel.stop_requested()) throw OperationCanceledError();

  HeaderList headers;
  const bool sends_body = request.body.has_value() || request.method == "POST";
  BuildHeaders(request, sends_body, headers);

  const std::chrono::milliseconds timeout = TimeoutInForce();
  const std::shared_ptr<const ExtraTrust> trust = ExtraTrustSlot().load();

  Exchange ex;
  ex.cancel = cancel;
  char error_text[CURL_ERROR_SIZE] = {0};

  Impl& impl = this->impl();
  const EasyInMulti handle = impl.Take(impl.idle);
  CURL* h = handle.easy;
  struct Returner {
    Impl& impl;
    EasyInMulti handle;
    ~Returner() { impl.Give(impl.idle, handle); }
  } returner{impl, handle};

  {
    // Attaching the share takes its lock.
    const ForkSafety::Section in_curl;
    Set(h, CURLOPT_SHARE, impl.share);
  }
  Set(h, CURLOPT_URL, request.url.c_str());
  SetCommon(h, timeout, trust.get(), error_text);
  Set(h, CURLOPT_WRITEFUNCTION, &OnBody);
  Set(h, CURLOPT_WRITEDATA, &ex);
  Set(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  Set(h, CURLOPT_HEADERDATA, &ex);
  if (cancel.stop_possible()) {
    Set(h, CURLOPT_NOPROGRESS, 0L);
    Set(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    Set(h, CURLOPT_XFERINFODATA, &ex);
  }

  if (request.method == "GET" && !request.body) {
    Set(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !request.body) {
    Set(h, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    // curl reads the body in place during perform; `request` outlives it.
    static const char kNoBody[] = "";
    Set(h, CURLOPT_POST, 1L);
    Set(h, CURLOPT_POSTFIELDSIZE_LARGE,
        static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    Set(h, CURLOPT_POSTFIELDS, request.body ? request.body->data() : kNoBody);
    if (request.method != "POST") Set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    Set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  Set(h, CURLOPT_HTTPHEADER, headers.list);

  const CURLcode rc = Drive(handle, cancel);
  if (rc != CURLE_OK) {
    ThrowFailure(rc, timeout, cancel, ex.body_too_large, ex.headers_too_large, error_text);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  ex.response.status = static_cast<int>(status);
  ex.response.body = TextOfBody(ex.response.body);
  return std::move(ex.response);
}

// ---- Prepared requests ----

struct PreparedRequest::State {
  HttpClient::Impl* impl = nullptr;  // where the handle goes back to
  EasyInMulti handle;
  HeaderList headers;
  std::string url;
  std::string method;
  bool is_get = false;
  std::chrono::milliseconds timeout{0};
  std::shared_ptr<const ExtraTrust> trust;  // read by the handle's TLS set-up
  // Per send.
  std::string answer;
  size_t header_bytes = 0;
  bool body_too_large = false;
  bool headers_too_large = false;
  const std::stop_token* cancel = nullptr;
  char error_text[CURL_ERROR_SIZE] = {0};
};

namespace {

size_t OnPreparedBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<PreparedRequest::State*>(user);
  const size_t n = size * count;
  if (st->answer.size() + n > HttpClient::kMaxBodyBytes) {
    st->body_too_large = true;
    return 0;
  }
  st->answer.append(data, n);
  return n;
}

// The answer's headers are not kept; only their size is bounded.
size_t OnPreparedHeader(char*, size_t size, size_t count, void* user) {
  auto* st = static_cast<PreparedRequest::State*>(user);
  const size_t n = size * count;
  st->header_bytes += n;
  if (st->header_bytes > kMaxHeaderBytes) {
    st->headers_too_large = true;
    return 0;
  }
  return n;
}

int OnPreparedProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<PreparedRequest::State*>(user);
  return st->cancel != nullptr && st->cancel->stop_requested() ? 1 : 0;
}

}  // namespace

std::unique_ptr<PreparedRequest> HttpClient::Prepare(const HttpRequest& request) {
  CheckRequest(request);
  const uint64_t generation = ForkSafety::Generation();
  auto st = std::make_unique<PreparedRequest::State>();
  const bool sends_body = request.body.has_value() || request.method == "POST";
  BuildHeaders(request, sends_body, st->headers);
  st->url = request.url;
  st->method = request.method;
  st->is_get = request.method == "GET" && !request.body;
  st->timeout = TimeoutInForce();
  st->trust = ExtraTrustSlot().load();

  Impl& impl = this->impl();
  st->impl = &impl;
  st->handle = impl.Take(impl.prepared);
  CURL* h = st->handle.easy;
  try {
    Set(h, CURLOPT_URL, st->url.c_str());
    SetCommon(h, st->timeout, st->trust.get(), st->error_text);
    Set(h, CURLOPT_WRITEFUNCTION, &OnPreparedBody);
    Set(h, CURLOPT_WRITEDATA, st.get());
    Set(h, CURLOPT_HEADERFUNCTION, &OnPreparedHeader);
    Set(h, CURLOPT_HEADERDATA, st.get());
    if (st->is_get) {
      Set(h, CURLOPT_HTTPGET, 1L);
    } else if (sends_body) {
      Set(h, CURLOPT_POST, 1L);
      if (request.method != "POST") Set(h, CURLOPT_CUSTOMREQUEST, st->method.c_str());
    } else {
      Set(h, CURLOPT_CUSTOMREQUEST, st->method.c_str());
    }
    Set(h, CURLOPT_HTTPHEADER, st->headers.list);
  } catch (...) {
    impl.Give(impl.prepared, st->handle);
    throw;
  }
  return std::unique_ptr<PreparedRequest>(new PreparedRequest(st.release(), generation));
}

PreparedRequest::~PreparedRequest() {
  // In the child of a fork the handle is the parent's: left alone.
  if (generation_ == ForkSafety::Generation()) {
    state_->impl->Give(state_->impl->prepared, state_->handle);
    delete state_;
  }
}

const std::string& PreparedRequest::answer() const { return state_->answer; }

int PreparedRequest::Send(std::string_view body, std::stop_token cancel) {
  State& st = *state_;
  if (cancel.stop_requested()) throw OperationCanceledError();
  CURL* h = st.handle.easy;
  st.answer.clear();
  st.header_bytes = 0;
  st.body_too_large = false;
  st.headers_too_large = false;
  st.error_text[0] = '\0';
  st.cancel = &cancel;
  if (!st.is_get) {
    // curl reads the body in place during the exchange; `body` outlives it.
    static const char kNoBody[] = "";
    Set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    Set(h, CURLOPT_POSTFIELDS, body.empty() ? kNoBody : body.data());
  }
  if (cancel.stop_possible()) {
    Set(h, CURLOPT_NOPROGRESS, 0L);
    Set(h, CURLOPT_XFERINFOFUNCTION, &OnPreparedProgress);
    Set(h, CURLOPT_XFERINFODATA, state_);
  } else {
    Set(h, CURLOPT_NOPROGRESS, 1L);
  }
  const CURLcode rc = Drive(st.handle, cancel);
  st.cancel = nullptr;
  if (rc != CURLE_OK) {
    ThrowFailure(rc, st.timeout, cancel, st.body_too_large, st.headers_too_large, st.error_text);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

std::string_view PreparedRequest::AnswerText(std::string& scratch) const {
  const std::string_view raw = text::WithoutByteOrderMark(state_->answer);
  if (text::IsValidUtf8(raw)) return raw;
  scratch = text::SanitizeUtf8(raw);
  return scratch;
}

}  // namespace ombrasil
