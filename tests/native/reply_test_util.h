#pragma once
// Helpers for reading the replies of the exported functions in tests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/json.h"
#include "ombrasil/ombrasil.h"

namespace ombrasil::test {

// Takes ownership of a reply, checks the envelope invariants every reply
// must keep, and returns its text.
inline std::string TakeReply(char* reply) {
  EXPECT_NE(reply, nullptr);
  if (reply == nullptr) return {};
  std::string text(reply);
  lp_free(reply);
  json::Value root;
  json::ParseError error;
  EXPECT_TRUE(json::Parse(text, json::Syntax::Strict, root, error)) << text << ": " << error.message;
  EXPECT_TRUE(root.is_object()) << text;
  if (root.is_object()) {
    EXPECT_FALSE(root.members().empty()) << text;
    if (!root.members().empty()) {
      EXPECT_EQ(root.members().front().name, "ok") << text;
      EXPECT_TRUE(root.members().front().value.is_bool()) << text;
    }
  }
  // Compact: no white space between tokens (strings here hold none).
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << "raw control character in " << text;
    } else if (c == '"') {
      in_string = true;
    } else {
      EXPECT_FALSE(c == ' ' || c == '\n' || c == '\r' || c == '\t') << "white space in " << text;
    }
  }
  return text;
}

inline json::Value ParseReply(const std::string& text) {
  json::Value root;
  json::ParseError error;
  json::Parse(text, json::Syntax::Strict, root, error);
  return root;
}

// Creates a client through the export; its handle, or 0 when none was given.
inline int64_t CreateClient(const char* options) {
  const json::Value reply = ParseReply(TakeReply(lp_client_create(options)));
  const json::Value* handle = reply.Find("handle");
  return handle ? handle->as_int64().value_or(0) : 0;
}

// Runs `body` in a new process of this test program (the current test
// alone), so process-wide state such as the handle counter starts fresh.
// A fork would inherit the state of the tests that ran before.
inline void InFreshProcess(const std::function<void()>& body) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const char* marker = std::getenv("OMBRASIL_FRESH_PROCESS_TEST");
  if (marker != nullptr && name == marker) {
    body();
    return;
  }
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    setenv("OMBRASIL_FRESH_PROCESS_TEST", name.c_str(), 1);
    const std::string filter = "--gtest_filter=" + name;
    execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child died";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "child reported failures";
}

}  // namespace ombrasil::test
