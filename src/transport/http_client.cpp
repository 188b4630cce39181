#include "transport/http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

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
// connection cache, DNS cache and TLS sessions) for short moments only.
struct HttpClient::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;  // guarded by pool_mutex

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<size_t>(data)].unlock();
  }

  CURL* Acquire() {
    {
      std::lock_guard<std::mutex> lock(pool_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (h == nullptr) throw HttpRequestError("The HTTP client could not make a request handle.");
    return h;
  }

  void Release(CURL* h) {
    // Options go, connections stay in the shared cache.
    curl_easy_reset(h);
    {
      std::lock_guard<std::mutex> lock(pool_mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

HttpClient::HttpClient() : impl_(new Impl) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    delete impl_;
    throw HttpRequestError("The HTTP client library could not be initialised.");
  }
  impl_->share = curl_share_init();
  if (impl_->share == nullptr) {
    delete impl_;
    throw HttpRequestError("The HTTP client could not make its shared caches.");
  }
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient& HttpClient::Shared() {
  // Thread-safe one-time construction; never destroyed (see header).
  static HttpClient* const client = new HttpClient();
  return *client;
}

void HttpClient::SetTimeoutForTesting(std::chrono::milliseconds timeout) {
  g_timeout_override_ms.store(timeout.count() > 0 ? timeout.count() : 0);
}

void HttpClient::TrustExtraCaForTesting(const std::string& pem_path) {
  if (pem_path.empty()) {
    ExtraTrustSlot().store(nullptr);
    return;
  }
  auto trust = std::make_shared<ExtraTrust>();
  FILE* f = std::fopen(pem_path.c_str(), "rb");
  if (f == nullptr) throw HttpRequestError("Cannot open the certificate file " + pem_path);
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) trust->certs.push_back(cert);
  std::fclose(f);
  if (trust->certs.empty()) throw HttpRequestError("No certificate in " + pem_path);
  ExtraTrustSlot().store(std::move(trust));
}

HttpResponse HttpClient::Send(const HttpRequest& request, std::stop_token cancel) {
  // Everything that can be refused is refused before a byte is sent.
  if (!IsToken(request.method)) throw HttpRequestError("The request method is not valid.");
  for (const HttpHeader& h : request.headers) {
    if (!IsToken(h.name)) throw HttpRequestError("A request header name is not valid.");
    if (HoldsLineBreakOrNul(h.value)) throw InvalidHeaderValueError(h.name);
  }
  if (request.body && HoldsLineBreakOrNul(request.content_type)) {
    throw InvalidHeaderValueError("Content-Type");
  }
  CheckAddress(request.url);
  if (cancel.stop_requested()) throw OperationCanceledError();

  HeaderList headers;
  for (const HttpHeader& h : request.headers) {
    // "Name:" would tell curl to drop the header; "Name;" sends it empty.
    headers.Add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  if (!request.HasHeader("Accept")) headers.Add("Accept:");
  if (!request.HasHeader("Expect")) headers.Add("Expect:");
  const bool sends_body = request.body.has_value() || request.method == "POST";
  if (sends_body && !request.HasHeader("Content-Type")) {
    // Without a type of our own curl would claim a form post.
    headers.Add(request.content_type.empty() ? std::string("Content-Type:")
                                             : "Content-Type: " + request.content_type);
  }

  const int64_t override_ms = g_timeout_override_ms.load();
  const std::chrono::milliseconds timeout =
      override_ms > 0 ? std::chrono::milliseconds(override_ms) : kTimeout;
  const std::shared_ptr<const ExtraTrust> trust = ExtraTrustSlot().load();

  Exchange ex;
  ex.cancel = cancel;
  char error_text[CURL_ERROR_SIZE] = {0};

  CURL* h = impl_->Acquire();
  struct Returner {
    Impl* impl;
    CURL* h;
    ~Returner() { impl->Release(h); }
  } returner{impl_, h};

  Set(h, CURLOPT_SHARE, impl_->share);
  Set(h, CURLOPT_MAXCONNECTS, kMaxCachedConnections);
  Set(h, CURLOPT_NOSIGNAL, 1L);
  Set(h, CURLOPT_URL, request.url.c_str());
  Set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  Set(h, CURLOPT_FOLLOWLOCATION, 0L);
  // HTTP/1.1 keeps one request per connection, which the shared connection
  // cache hands from handle to handle without surprises.
  Set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  Set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  Set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  Set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  Set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  Set(h, CURLOPT_ERRORBUFFER, error_text);
  Set(h, CURLOPT_WRITEFUNCTION, &OnBody);
  Set(h, CURLOPT_WRITEDATA, &ex);
  Set(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  Set(h, CURLOPT_HEADERDATA, &ex);
  if (cancel.stop_possible()) {
    Set(h, CURLOPT_NOPROGRESS, 0L);
    Set(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    Set(h, CURLOPT_XFERINFODATA, &ex);
  }
  if (trust) {
    // A fresh store per connection, so the extra certificate never lands in
    // curl's cached copy of the system roots.
    Set(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    Set(h, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    Set(h, CURLOPT_SSL_CTX_DATA, const_cast<ExtraTrust*>(trust.get()));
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

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (rc == CURLE_OPERATION_TIMEDOUT) throw HttpTimeoutError(DescribeTimeout(timeout));
    if (rc == CURLE_ABORTED_BY_CALLBACK && cancel.stop_requested()) throw OperationCanceledError();
    if (ex.body_too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      throw HttpRequestError("The answer body is larger than " + std::to_string(kMaxBodyBytes) +
                             " bytes.");
    }
    if (ex.headers_too_large) throw HttpRequestError("The answer headers are too large.");
    std::string message = curl_easy_strerror(rc);
    if (error_text[0] != '\0') message += std::string(" (") + error_text + ")";
    throw HttpRequestError(message);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  ex.response.status = static_cast<int>(status);
  ex.response.body = TextOfBody(ex.response.body);
  return std::move(ex.response);
}

}  // namespace ombrasil
