#include "transport/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/sdk_api_key.h"
#include "support/loopback_service.h"
#include "transport/sdk_http_helper.h"
#include "transport/sdk_json.h"

namespace ombrasil {
namespace {

using test::LoopbackService;
using test::RecordedRequest;
using test::ScriptedAnswer;
using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    HttpClient::SetTimeoutForTesting(0ms);
    HttpClient::TrustExtraCaForTesting("");
    SdkApiKey::Store("");
  }

  static HttpRequest Get(std::string url) {
    HttpRequest r;
    r.method = "GET";
    r.url = std::move(url);
    return r;
  }

  static HttpResponse Send(const HttpRequest& r) { return SdkHttpHelper::Client().Send(r); }

  LoopbackService service_;
};

TEST_F(HttpClientTest, SendsExactlyTheHeadersDueAndNoOthers) {
  struct Case {
    const char* name;
    std::string method;
    std::optional<std::string> body;
    std::string content_type;
    std::vector<HttpHeader> headers;
    std::string api_key;
    std::vector<std::string> expected_names;  // lower case, sorted
  };
  const Case cases[] = {
      {"GET without key", "GET", std::nullopt, "", {{"X-License-Key", "LIC-1"}}, "",
       {"host", "x-license-key"}},
      {"GET with key", "GET", std::nullopt, "", {{"X-License-Key", "LIC-1"}}, "api-1",
       {"host", "x-api-key", "x-license-key"}},
      {"POST JSON", "POST", R"({"a":1})", std::string(SdkJson::kContentType), {}, "api-1",
       {"content-length", "content-type", "host", "x-api-key"}},
      {"POST without body", "POST", std::nullopt, "", {}, "", {"content-length", "host"}},
      {"PUT with body", "PUT", "x", "text/plain", {}, "", {"content-length", "content-type", "host"}},
      {"DELETE", "DELETE", std::nullopt, "", {}, "", {"host"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.ClearRequests();
    SdkApiKey::Store(c.api_key);
    HttpRequest r;
    r.method = c.method;
    r.url = service_.Url("/meter/consume");
    r.headers = c.headers;
    r.body = c.body;
    r.content_type = c.content_type;
    SdkHttpHelper::AddAuthHeader(r);
    Send(r);
    ASSERT_EQ(service_.RequestCount(), 1u);
    const RecordedRequest got = service_.Requests()[0];
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.HeaderNames(), c.expected_names);
    EXPECT_EQ(got.body, c.body.value_or(""));
    if (!c.content_type.empty()) {
      EXPECT_EQ(got.Header("Content-Type"), c.content_type);
    }
    if (!c.api_key.empty()) {
      EXPECT_EQ(got.Header("X-API-KEY"), c.api_key);
    }
    for (const HttpHeader& h : c.headers) {
      EXPECT_EQ(got.Header(h.name), h.value);
    }
    if (c.body) {
      EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.body->size()));
    }
  }
}

// The loopback service's parser drops headers with empty values, so this case
// reads the request head straight off a socket.
TEST_F(HttpClientTest, HeaderWithEmptyValueIsStillSent) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof(a);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::string head;
  std::thread peer([&] {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const char answer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    send(c, answer, sizeof(answer) - 1, MSG_NOSIGNAL);
    close(c);
  });
  HttpRequest r = Get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x");
  r.AddHeader("X-License-Key", "");
  EXPECT_EQ(Send(r).status, 204);
  peer.join();
  close(listener);
  EXPECT_NE(head.find("\r\nX-License-Key:\r\n"), std::string::npos) << head;
}

TEST_F(HttpClientTest, AnyStatusIsAnAnswerWithItsBodyAndHeaders) {
  service_.Enqueue("GET", "/x",
                   ScriptedAnswer::Json(503, R"({"message":"down"})").WithHeader("Retry-After", "7"));
  service_.Enqueue("GET", "/x", ScriptedAnswer::Json(200, "\xEF\xBB\xBF{\"a\":1}"));
  service_.Enqueue("GET", "/x", ScriptedAnswer::Json(200, "bad \xFF byte"));

  const HttpResponse failed = Send(Get(service_.Url("/x")));
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body, R"({"message":"down"})");
  bool saw_retry_after = false;
  for (const HttpHeader& h : failed.headers) {
    if (h.name == "Retry-After") saw_retry_after = (h.value == "7");
  }
  EXPECT_TRUE(saw_retry_after);

  // The body is text: no byte-order mark, no malformed UTF-8.
  EXPECT_EQ(Send(Get(service_.Url("/x"))).body, "{\"a\":1}");
  EXPECT_EQ(Send(Get(service_.Url("/x"))).body, "bad \xEF\xBF\xBD byte");
}

TEST_F(HttpClientTest, TimeOutIsACancellationAndOtherFailuresAreNot) {
  HttpClient::SetTimeoutForTesting(300ms);
  service_.SetDefault("GET", "/slow", ScriptedAnswer::Status(200).WithDelay(5s));
  const auto start = std::chrono::steady_clock::now();
  try {
    Send(Get(service_.Url("/slow")));
    FAIL() << "no time-out";
  } catch (const HttpTimeoutError& e) {
    // curl's own clock may fire a fraction of a millisecond early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_NE(std::string(e.what()).find("time-out"), std::string::npos) << e.what();
  }
  EXPECT_THROW(Send(Get(service_.Url("/slow"))), OperationCanceledError)
      << "a time-out is caught as a cancellation";

  const std::string refused = "http://127.0.0.1:" + std::to_string(test::ClosedLoopbackPort()) + "/x";
  try {
    Send(Get(refused));
    FAIL() << "connection not refused";
  } catch (const OperationCanceledError&) {
    FAIL() << "a refused connection is no cancellation";
  } catch (const HttpRequestError& e) {
    EXPECT_NE(std::string(e.what()).find("onnect"), std::string::npos) << e.what();
  }

  service_.Enqueue("GET", "/drop", ScriptedAnswer::Dropped());
  EXPECT_THROW(Send(Get(service_.Url("/drop"))), HttpRequestError);
}

TEST_F(HttpClientTest, CancellingTheCallerEndsTheExchangeAsACancellation) {
  service_.Enqueue("GET", "/slow", ScriptedAnswer::Status(200).WithDelay(5s));
  std::stop_source stop;
  std::thread canceller([&] {
    service_.WaitForRequests(1);
    stop.request_stop();
  });
  try {
    SdkHttpHelper::Client().Send(Get(service_.Url("/slow")), stop.get_token());
    ADD_FAILURE() << "not cancelled";
  } catch (const HttpTimeoutError&) {
    ADD_FAILURE() << "cancelled, not timed out";
  } catch (const OperationCanceledError&) {
  }
  canceller.join();
}

TEST_F(HttpClientTest, RefusesAddressesThatAreNotAbsoluteHttp) {
  const std::string authority = "127.0.0.1:" + std::to_string(service_.port());
  const std::string urls[] = {
      "",
      "/meter/consume",
      authority + "/meter/consume",
      "ftp://" + authority + "/x",
      "file:///etc/hostname",
      "http://",
      "http://" + authority + "/a b",
      "http://" + authority + "/a\r\nX-Injected: 1",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    EXPECT_THROW(Send(Get(url)), HttpRequestError);
  }
  EXPECT_EQ(service_.RequestCount(), 0u);
}

TEST_F(HttpClientTest, HeaderValuesWithLineBreaksOrNulNeverReachTheWire) {
  const std::string values[] = {
      "LIC-1\r\nX-Injected: yes",
      "LIC-1\nX-Injected: yes",
      "LIC-1\rX",
      std::string("LIC-1\0X", 7),
  };
  for (const std::string& value : values) {
    HttpRequest r = Get(service_.Url("/meter/balance"));
    r.AddHeader("X-License-Key", value);
    try {
      Send(r);
      ADD_FAILURE() << "sent";
    } catch (const InvalidHeaderValueError& e) {
      EXPECT_EQ(e.header_name(), "X-License-Key");
      EXPECT_NE(std::string(e.what()).find("X-License-Key"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("LIC-1"), std::string::npos) << "value leaked";
    }
  }
  HttpRequest typed = Get(service_.Url("/meter/consume"));
  typed.method = "POST";
  typed.body = "{}";
  typed.content_type = "application/json\r\nX-Injected: yes";
  EXPECT_THROW(Send(typed), InvalidHeaderValueError);

  // A good request afterwards is the only one the service ever saw.
  Send(Get(service_.Url("/ok")));
  ASSERT_EQ(service_.RequestCount(), 1u);
  EXPECT_EQ(service_.Requests()[0].path, "/ok");
}

TEST_F(HttpClientTest, RedirectsComeBackAsTheyAre) {
  service_.Enqueue("GET", "/old",
                   ScriptedAnswer::Status(302).WithHeader("Location", service_.Url("/new")));
  service_.SetDefault("GET", "/new", ScriptedAnswer::Json(200, "{}"));
  const HttpResponse r = Send(Get(service_.Url("/old")));
  EXPECT_EQ(r.status, 302);
  ASSERT_EQ(service_.RequestCount(), 1u);
  EXPECT_EQ(service_.Requests()[0].path, "/old");
}

TEST_F(HttpClientTest, AnswerBodiesAreCappedAtEightMebibytes) {
  struct Case {
    const char* name;
    bool chunked;
    size_t size;
    bool fits;
  };
  const Case cases[] = {
      {"sized, at the cap", false, HttpClient::kMaxBodyBytes, true},
      {"sized, one byte over", false, HttpClient::kMaxBodyBytes + 1, false},
      {"chunked, at the cap", true, HttpClient::kMaxBodyBytes, true},
      {"chunked, one byte over", true, HttpClient::kMaxBodyBytes + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAnswer a = ScriptedAnswer::Json(200, std::string(c.size, 'x'));
    a.chunked = c.chunked;
    service_.Enqueue("GET", "/big", std::move(a));
    if (c.fits) {
      EXPECT_EQ(Send(Get(service_.Url("/big"))).body.size(), c.size);
    } else {
      EXPECT_THROW(Send(Get(service_.Url("/big"))), HttpRequestError);
    }
  }
  // The client is still fine afterwards.
  EXPECT_EQ(Send(Get(service_.Url("/after"))).status, 404);
}

TEST_F(HttpClientTest, SequentialRequestsShareOneConnection) {
  for (int i = 0; i < 6; ++i) {
    HttpRequest r = Get(service_.Url("/meter/balance"));
    if (i % 2 == 1) {
      r.method = "POST";
      r.SetContent(SdkJson::ContentFromJson(R"({"i":)" + std::to_string(i) + "}"));
    }
    EXPECT_EQ(Send(r).status, 404);
  }
  std::set<int> ports;
  for (const RecordedRequest& r : service_.Requests()) ports.insert(r.remote_port);
  EXPECT_EQ(service_.RequestCount(), 6u);
  EXPECT_EQ(ports.size(), 1u);
}

// More callers than curl's default cache of five connections: each keeps
// reusing a connection instead of reconnecting on nearly every request.
TEST_F(HttpClientTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  constexpr int kThreads = 12;
  constexpr int kEach = 10;
  for (int t = 0; t < kThreads; ++t) {
    const std::string path = "/t" + std::to_string(t);
    service_.SetDefault("POST", path, ScriptedAnswer::Json(200, path));
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string path = "/t" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        HttpRequest r = Get(service_.Url(path));
        r.method = "POST";
        r.SetContent(SdkJson::ContentFromJson("{}"));
        try {
          if (Send(r).body != path) ++wrong[t];
        } catch (...) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(service_.RequestCount(), static_cast<size_t>(kThreads * kEach));
  std::set<int> connections;
  for (const RecordedRequest& r : service_.Requests()) connections.insert(r.remote_port);
  EXPECT_LE(connections.size(), static_cast<size_t>(kThreads));
}

TEST(HttpsTest, SelfSignedServiceIsRefusedUntilTrusted) {
  LoopbackService tls(LoopbackService::Scheme::Https);
  HttpRequest r;
  r.url = tls.Url("/meter/balance");
  try {
    SdkHttpHelper::Client().Send(r);
    ADD_FAILURE() << "an unknown certificate was accepted";
  } catch (const OperationCanceledError&) {
    ADD_FAILURE() << "a refused certificate is no cancellation";
  } catch (const HttpRequestError&) {
  }
  EXPECT_EQ(tls.RequestCount(), 0u);

  HttpClient::TrustExtraCaForTesting(tls.CertificatePemPath());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SdkHttpHelper::Client().Send(r).status, 404);
  std::set<int> ports;
  for (const RecordedRequest& rec : tls.Requests()) ports.insert(rec.remote_port);
  EXPECT_EQ(ports.size(), 1u) << "TLS connections are reused too";

  // Trust ends with the seam, and never spreads to another certificate.
  LoopbackService other(LoopbackService::Scheme::Https);
  HttpRequest to_other;
  to_other.url = other.Url("/x");
  EXPECT_THROW(SdkHttpHelper::Client().Send(to_other), HttpRequestError);
  HttpClient::TrustExtraCaForTesting("");
  LoopbackService third(LoopbackService::Scheme::Https);
  HttpRequest to_third;
  to_third.url = third.Url("/x");
  EXPECT_THROW(SdkHttpHelper::Client().Send(to_third), HttpRequestError);
  EXPECT_EQ(other.RequestCount() + third.RequestCount(), 0u);
}

}  // namespace
}  // namespace ombrasil
