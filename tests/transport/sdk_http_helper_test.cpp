#include "transport/sdk_http_helper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/sdk_api_key.h"

namespace ombrasil {
namespace {

struct MaskCase {
  std::optional<std::string> key;
  std::string masked;
};

TEST(MaskKey, ShowsAtMostFourCharactersAtEachEndOfLongKeys) {
  const MaskCase cases[] = {
      {std::nullopt, "****"},
      {"", "****"},
      {"abcdefgh", "****"},
      // Nine to fifteen characters would show most of the key.
      {"abcdefghi", "****"},
      {"abcdefghijklmno", "****"},
      {"abcdefghijklmnop", "abcd...mnop"},
      {"LIC-1234-5678-9ABC-DEF0", "LIC-...DEF0"},
      // Characters, not bytes: a multi-byte letter is never cut in half,
      // and fifteen letters stay hidden however many bytes they take.
      {"\xC3\xA4" "bcdefghijklmno" "\xC3\xB6", "\xC3\xA4" "bcd...mno" "\xC3\xB6"},
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
       "****"},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.key.value_or("<absent>"));
    EXPECT_EQ(SdkHttpHelper::MaskKey(c.key), c.masked);
  }
}

struct FriendlyCase {
  const char* name;
  int status;
  std::optional<std::string> body;
  std::string message;
};

TEST(GetFriendlyError, PrefersTheServiceTextThenFallsBackToTheStatus) {
  const FriendlyCase cases[] = {
      {"blank message skipped, code used", 429, R"({"message":"  ","errorCode":"RateLimited"})",
       "RateLimited"},
      {"data message for 404", 404, R"({"data":{"message":"Wallet closed"}})", "Wallet closed"},
      {"data message for 500", 500, R"({"data":{"message":"Wallet closed"}})", "Wallet closed"},
      {"data message for 200", 200, R"({"data":{"message":"Wallet closed"}})", "Wallet closed"},
      {"error object is no text", 502, R"({"error":{"code":1}})",
       "Request failed with status: BadGateway"},
      {"not JSON, 500", 500, "<html>oops</html>", "The licensing server encountered an error."},
      {"service text beats fixed 401", 401, R"({"message":"Key revoked"})", "Key revoked"},
      {"empty body, 418", 418, "", "Request failed with status: 418"},
      {"absent body, 429", 429, std::nullopt, "Request failed with status: TooManyRequests"},
      {"400 fixed", 400, "", "The request was rejected by the server."},
      {"401 fixed", 401, "{}", "Authorization failed. Please check your API key."},
      {"403 fixed", 403, "[]", "Access denied."},
      {"404 fixed", 404, "null", "License not found."},
      {"503 fixed", 503, "   ", "The licensing server is temporarily unavailable."},
      {"409 named", 409, R"({"message":5})", "Request failed with status: Conflict"},
      {"message before Message", 400, R"({"Message":"B","message":"A"})", "A"},
      {"Message before error", 400, R"({"error":"C","Message":"B"})", "B"},
      {"error before data.message", 400, R"({"data":{"message":"D"},"error":"C"})", "C"},
      {"data.message before errorCode", 400, R"({"errorCode":"E","data":{"message":"D"}})", "D"},
      {"errorCode before data.errorCode", 400, R"({"data":{"errorCode":"F"},"errorCode":"E"})",
       "E"},
      {"data.errorCode last", 400, R"({"data":{"errorCode":"F"}})", "F"},
      {"data that is no object", 400, R"({"data":"G"})", "The request was rejected by the server."},
      {"text kept untrimmed", 400, R"({"message":"  spaced  "})", "  spaced  "},
      {"last duplicate counts", 400, R"({"message":"first","message":"second"})", "second"},
      {"blank last duplicate hides the first", 400, R"({"message":"first","message":" "})",
       "The request was rejected by the server."},
      {"names are case-sensitive", 400, R"({"MESSAGE":"x","ErrorCode":"y"})",
       "The request was rejected by the server."},
      {"trailing comma is not JSON", 400, R"({"message":"x",})",
       "The request was rejected by the server."},
  };
  for (const FriendlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SdkHttpHelper::GetFriendlyError(c.status, c.body, true), c.message);
  }
}

TEST(GetFriendlyError, PlainVariantUsesAnEmptyTextWhereTheStatusAllowsIt) {
  const FriendlyCase cases[] = {
      {"code first", 400, R"({"message":"m","errorCode":"Code"})", "Code"},
      {"empty code is present for 400", 400, R"({"errorCode":"","message":"m"})", ""},
      {"empty code is present for 418", 418, R"({"errorCode":""})", ""},
      {"but not for 401", 401, R"({"errorCode":""})",
       "Authorization failed. Please check your API key."},
      {"data is not looked into", 500, R"({"data":{"message":"D"}})",
       "The licensing server encountered an error."},
      {"non-string skipped", 403, R"({"errorCode":1,"error":"E"})", "E"},
  };
  for (const FriendlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SdkHttpHelper::GetFriendlyError(c.status, c.body, false), c.message);
  }
}

TEST(ServerText, ExtractionVariantsAgreeOnlyWhereTheyShould) {
  struct Case {
    std::optional<std::string> body;
    std::optional<std::string> core;
    std::optional<std::string> plain;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"\t\n", std::nullopt, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
      {R"("a string root")", std::nullopt, std::nullopt},
      {R"({"message":""})", std::nullopt, ""},
      {R"({"message":"m","errorCode":"c"})", "m", "c"},
      {R"({"data":{"errorCode":"c"}})", "c", std::nullopt},
      {R"({"message":null,"error":"e"})", "e", "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.value_or("<absent>"));
    EXPECT_EQ(SdkHttpHelper::TryExtractServerTextCore(c.body), c.core);
    EXPECT_EQ(SdkHttpHelper::TryExtractServerMessage(c.body), c.plain);
  }
}

TEST(StatusName, NamesKnownCodesAndNumbersTheRest) {
  const std::pair<int, const char*> cases[] = {
      {100, "Continue"}, {103, "EarlyHints"}, {200, "OK"}, {203, "NonAuthoritativeInformation"},
      {226, "IMUsed"}, {302, "Found"}, {306, "Unused"}, {308, "PermanentRedirect"},
      {400, "BadRequest"}, {402, "PaymentRequired"}, {407, "ProxyAuthenticationRequired"},
      {413, "RequestEntityTooLarge"}, {414, "RequestUriTooLong"},
      {416, "RequestedRangeNotSatisfiable"}, {421, "MisdirectedRequest"},
      {422, "UnprocessableEntity"}, {431, "RequestHeaderFieldsTooLarge"},
      {451, "UnavailableForLegalReasons"}, {500, "InternalServerError"}, {504, "GatewayTimeout"},
      {505, "HttpVersionNotSupported"}, {508, "LoopDetected"}, {510, "NotExtended"},
      {511, "NetworkAuthenticationRequired"},
      {418, "418"}, {425, "425"}, {509, "509"}, {599, "599"}, {0, "0"}, {-1, "-1"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(SdkHttpHelper::StatusName(code), name) << code;
  }
}

class AuthHeaderTest : public ::testing::Test {
 protected:
  void TearDown() override { SdkApiKey::Store(""); }

  static std::vector<std::pair<std::string, std::string>> Headers(const HttpRequest& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const HttpHeader& h : r.headers) out.emplace_back(h.name, h.value);
    return out;
  }
};

TEST_F(AuthHeaderTest, AddsTheKeyInForceAndABearerTokenWhenGiven) {
  using Headers_t = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string key;
    std::vector<HttpHeader> before;
    std::optional<std::string> bearer;
    Headers_t after;
  };
  const Case cases[] = {
      {"no key, no token", "", {}, std::nullopt, {}},
      {"key only", "k-1", {}, std::nullopt, {{"X-API-KEY", "k-1"}}},
      {"key kept as it stands", " k 1 ", {}, std::nullopt, {{"X-API-KEY", " k 1 "}}},
      {"key and token, key first", "k-1", {}, "tok", {{"X-API-KEY", "k-1"}, {"Authorization", "Bearer tok"}}},
      {"blank token ignored", "k-1", {}, " \t", {{"X-API-KEY", "k-1"}}},
      {"empty token ignored", "", {}, "", {}},
      {"token without key", "", {}, "tok", {{"Authorization", "Bearer tok"}}},
      {"existing key header kept", "k-1", {{"x-api-key", "mine"}}, std::nullopt, {{"x-api-key", "mine"}}},
      {"other headers stay in front", "k-1", {{"X-License-Key", "L"}}, std::nullopt,
       {{"X-License-Key", "L"}, {"X-API-KEY", "k-1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SdkApiKey::Store(c.key);
    HttpRequest request;
    request.headers = c.before;
    SdkHttpHelper::AddAuthHeader(request, c.bearer);
    EXPECT_EQ(Headers(request), c.after);
  }
}

TEST_F(AuthHeaderTest, ReadsTheKeyWhenTheHeadersAreBuilt) {
  SdkApiKey::Store("first");
  HttpRequest a;
  SdkHttpHelper::AddAuthHeader(a);
  SdkApiKey::Store("second");
  HttpRequest b;
  SdkHttpHelper::AddAuthHeader(b);
  ASSERT_EQ(a.headers.size(), 1u);
  ASSERT_EQ(b.headers.size(), 1u);
  EXPECT_EQ(a.headers[0].value, "first");
  EXPECT_EQ(b.headers[0].value, "second");
}

}  // namespace
}  // namespace ombrasil
