// The frame every export shares: reply envelope, guard, argument decoding.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "native/exports.h"
#include "native/native_api.h"
#include "reply_test_util.h"

namespace ombrasil {
namespace {

using test::CreateClient;
using test::TakeReply;

// Arguments no export may crash on.
std::vector<std::string> HostileArguments() {
  // Covers blank text, broken JSON, roots that are not objects, and byte sequences that are not
  // valid UTF-8. The runs of 1 << 20 opening brackets would exhaust the stack of a parser that
  // recursed without a limit.
  std::vector<std::string> args = {
      "", "   \t\n", "{", "}", "[]", "42", "\"text\"", "null", "{\"a\":1,}", "{} trailing",
      std::string("{\"feature\":\"\xff\xfe\",\"operationId\":\"\xc3\x28\"}"),
      std::string(1 << 20, '['),
      std::string(1 << 20, '{'),
  };
  // Nested 64 deep but properly closed, so this one is valid JSON, unlike the long runs above.
  std::string deep_valid;
  for (int i = 0; i < 64; ++i) deep_valid += "[";
  for (int i = 0; i < 64; ++i) deep_valid += "]";
  args.push_back(deep_valid);
  return args;
}

// Reply texts are not compared, since what matters is that the calls come back with a reply for
// each mix of bad argument and bad handle.
TEST(ExportsTest, EveryExportRepliesWithAnEnvelopeToHostileInput) {
  const int64_t handle = CreateClient(nullptr);
  ASSERT_GT(handle, 0);
  for (const std::string& arg : HostileArguments()) {
    // Some arguments are a megabyte long, so the trace shows only their first 40 characters.
    SCOPED_TRACE(arg.substr(0, 40));
    TakeReply(lp_client_create(arg.c_str()));
    TakeReply(lp_client_report_usage(handle, arg.c_str()));
    TakeReply(lp_client_usage(handle, arg.c_str()));
    TakeReply(lp_client_meter_consume(handle, arg.c_str()));
    TakeReply(lp_client_report_usage(-7, arg.c_str()));
  }
  // Pairs a live handle, zero, a negative one and both ends of the range with null arguments.
  for (int64_t h : {handle, int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX}) {
    TakeReply(lp_client_meter_balance(h));
    TakeReply(lp_client_report_usage(h, nullptr));
    TakeReply(lp_client_usage(h, nullptr));
    TakeReply(lp_client_meter_consume(h, nullptr));
  }
  TakeReply(lp_version());
  TakeReply(lp_hardware_id());
  TakeReply(lp_client_dispose(handle));
  // The second disposal meets a handle that is already gone.
  TakeReply(lp_client_dispose(handle));
}

TEST(ExportsTest, HugeArgumentIsAnOrdinaryInvalidArgument) {
  // 100 MiB of blanks before a lone brace: the parser must get through all of it to find the
  // error, and size alone must not change the kind of reply.
  std::string huge(100u << 20, ' ');
  huge += "{";
  const std::string reply = TakeReply(lp_client_create(huge.c_str()));
  EXPECT_EQ(reply.rfind("{\"ok\":false,\"error\":{\"code\":\"InvalidArgument\",\"message\":\"Invalid client options: ", 0), 0u) << reply;
}

TEST(ExportsTest, ReplyBufferHoldsTheTextAndExactlyOneTerminator) {
  char* reply = lp_version();
  ASSERT_NE(reply, nullptr);
  const size_t n = std::strlen(reply);
  // The version is spelled out, so this line has to change together with the library's version.
  EXPECT_EQ(std::string(reply, n), "{\"ok\":true,\"version\":\"1.19.1\"}");
  // Embedded NULs are copied; the terminator follows the last byte.
  char* copy = Exports::ToBuffer(std::string("a\0b", 3));
  ASSERT_NE(copy, nullptr);
  // Compares four bytes with memcmp because string functions would stop at the embedded NUL and
  // miss both the "b" and the terminator.
  EXPECT_EQ(std::memcmp(copy, "a\0b\0", 4), 0);
  lp_free(copy);
  lp_free(reply);
  lp_free(nullptr);
}

// All five exports that take a handle give the same text for an unknown one, whatever the request.
// INT64_MIN is included because it has no positive counterpart, so printing it by negating first
// would overflow.
TEST(ExportsTest, InvalidHandleTexts) {
  struct Case { int64_t handle; const char* message; };
  const Case cases[] = {
      {0, "No client with handle 0."},
      {-3, "No client with handle -3."},
      {INT64_MIN, "No client with handle -9223372036854775808."},
      {INT64_MAX, "No client with handle 9223372036854775807."},
  };
  for (const Case& c : cases) {
    const std::string expected =
        std::string("{\"ok\":false,\"error\":{\"code\":\"InvalidHandle\",\"message\":\"") + c.message + "\"}}";
    EXPECT_EQ(TakeReply(lp_client_meter_balance(c.handle)), expected);
    EXPECT_EQ(TakeReply(lp_client_meter_consume(c.handle, "{}")), expected);
    EXPECT_EQ(TakeReply(lp_client_report_usage(c.handle, "{}")), expected);
    EXPECT_EQ(TakeReply(lp_client_usage(c.handle, "{}")), expected);
    EXPECT_EQ(TakeReply(lp_client_dispose(c.handle)), expected);
  }
}

TEST(NativeApiTest, EnvelopeShapes) {
  EXPECT_EQ(NativeApi::Ok(), "{\"ok\":true}");
  EXPECT_EQ(NativeApi::Ok([](json::Writer& w) { w.Key("handle"); w.Int64(7); }),
            "{\"ok\":true,\"handle\":7}");
  // A missing message is written as null; the member is not left out.
  EXPECT_EQ(NativeApi::Error(std::string("X"), std::nullopt),
            "{\"ok\":false,\"error\":{\"code\":\"X\",\"message\":null}}");
  // A line feed or NUL in a message must not cut the C string short.
  const std::string reply = NativeApi::Error(std::string("X"), std::string("a\nb\0c\x01", 6));
  // The message is six bytes long, and the explicit length is needed because the literal alone
  // would end at its NUL, after "a\nb". Control characters come out as escapes, so the reply holds
  // no raw NUL.
  EXPECT_EQ(reply, "{\"ok\":false,\"error\":{\"code\":\"X\",\"message\":\"a\\nb\\u0000c\\u0001\"}}");
}

// Run turns whatever the operation throws into a reply: the what() text for standard exceptions, a
// fixed sentence for anything else, such as a thrown int.
TEST(NativeApiTest, RunTurnsEveryFailureIntoTheExceptionReply) {
  struct Case {
    const char* name;
    std::function<std::string()> operation;
    std::string expected;
  };
  const Case cases[] = {
      {"runtime_error", [] () -> std::string { throw std::runtime_error("boom \"quoted\""); },
       "{\"ok\":false,\"error\":{\"code\":\"Exception\",\"message\":\"boom \\\"quoted\\\"\"}}"},
      {"bad_alloc", [] () -> std::string { throw std::bad_alloc(); },
       "{\"ok\":false,\"error\":{\"code\":\"Exception\",\"message\":\"std::bad_alloc\"}}"},
      {"not an exception", [] () -> std::string { throw 42; },
       "{\"ok\":false,\"error\":{\"code\":\"Exception\",\"message\":\"An unknown failure occurred.\"}}"},
      {"payload writer fails", [] {
         // Fails after a key has been written; the half-built object must be dropped whole, not
         // sent ahead of the error.
         return NativeApi::Ok([](json::Writer& w) { w.Key("half"); throw std::runtime_error("late"); });
       }, "{\"ok\":false,\"error\":{\"code\":\"Exception\",\"message\":\"late\"}}"},
      {"success", [] { return NativeApi::Ok(); }, "{\"ok\":true}"},
  };
  for (const Case& c : cases) EXPECT_EQ(NativeApi::Run(c.operation), c.expected) << c.name;
}

// Reply sits one layer further out than Run: a failure that reaches it becomes a null pointer
// instead of an exception crossing the C boundary. Callers of the exports therefore have to allow
// for null.
TEST(ExportsTest, EscapingFailureGivesNullNeverUnwinds) {
  char* reply = Exports::Reply([]() -> std::string { throw std::bad_alloc(); });
  EXPECT_EQ(reply, nullptr);
  reply = Exports::Reply([]() -> std::string { throw "anything"; });
  EXPECT_EQ(reply, nullptr);
}

// Null stays distinct from empty text, and valid UTF-8 passes through unchanged.
TEST(ExportsTest, DecodeReplacesMalformedUtf8) {
  EXPECT_EQ(Exports::Decode(nullptr), std::nullopt);
  EXPECT_EQ(Exports::Decode(""), std::string());
  EXPECT_EQ(Exports::Decode("caf\xc3\xa9"), std::string("caf\xc3\xa9"));
  // The literal is split because "\xffb" would be read as a single hex escape. The bad byte
  // becomes U+FFFD, the bytes ef bf bd, and its neighbours survive.
  EXPECT_EQ(Exports::Decode("a\xff" "b"), std::string("a\xef\xbf\xbd" "b"));
  // A sequence cut off at the end of the text also yields one replacement character.
  EXPECT_EQ(Exports::Decode("\xc3"), std::string("\xef\xbf\xbd"));
}

// A later duplicate hides an earlier one even when it is not a string, so "a" followed by 1 gives
// nothing, not "a". An empty string is still a value and differs from an absent member.
TEST(NativeApiTest, TextReadsOnlyStringMembersByExactName) {
  struct Case { const char* json; const char* name; std::optional<std::string> expected; };
  const Case cases[] = {
      {"{\"k\":\"v\"}", "k", "v"},
      {"{\"k\":\"a\",\"k\":\"b\"}", "k", "b"},
      {"{\"k\":\"a\",\"k\":1}", "k", std::nullopt},
      {"{\"K\":\"v\"}", "k", std::nullopt},
      {"{\"k\":null}", "k", std::nullopt},
      {"{\"k\":1}", "k", std::nullopt},
      {"{\"k\":true}", "k", std::nullopt},
      {"{\"k\":[\"v\"]}", "k", std::nullopt},
      {"{\"k\":{}}", "k", std::nullopt},
      {"[\"k\"]", "k", std::nullopt},
      {"\"k\"", "k", std::nullopt},
      {"{\"k\":\"\"}", "k", ""},
  };
  for (const Case& c : cases) {
    json::Value v;
    json::ParseError e;
    // Strict syntax accepts repeated names, so the duplicate cases get as far as Text.
    ASSERT_TRUE(json::Parse(c.json, json::Syntax::Strict, v, e)) << c.json;
    EXPECT_EQ(NativeApi::Text(v, c.name), c.expected) << c.json;
  }
}

}  // namespace
}  // namespace ombrasil
