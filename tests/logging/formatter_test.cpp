#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "logging/license_log_message_formatter.h"
#include "logging/license_logger.h"

namespace ombrasil {
namespace {

struct FormatCase {
  const char* name;
  std::optional<std::string> tmpl;
  std::vector<LogArg> args;
  std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, Formats) {
  const FormatCase& c = GetParam();
  std::optional<std::string_view> tmpl;
  if (c.tmpl) tmpl = *c.tmpl;
  EXPECT_EQ(LicenseLogMessageFormatter::Format(tmpl, std::span<const LogArg>(c.args)),
            c.expected);
}

const FormatCase kFormatCases[] = {
    {"NoArgsKeepsBraces", "a {0} b", {}, "a {0} b"},
    {"NoArgsKeepsUnbalanced", "{ }} {{", {}, "{ }} {{"},
    {"MissingTemplateNoArgs", std::nullopt, {}, ""},
    {"MissingTemplateWithArgs", std::nullopt, {"x"}, ""},
    {"Percent", "{0}%", {5}, "5%"},
    {"TwoInOrder", "{0} and {1}", {"a", "b"}, "a and b"},
    {"Reordered", "{1}{0}{1}", {"a", "b"}, "bab"},
    {"LeadingZeroIndex", "{00}", {"a"}, "a"},
    {"ArgumentsUnused", "plain", {"a"}, "plain"},
    {"EscapedBraces", "{{0}}", {"a"}, "{0}"},
    {"EscapedAroundPlaceholder", "{{{0}}}", {"a"}, "{a}"},
    {"ArgumentTextNotReparsed", "{0}", {"{1}}"}, "{1}}"},
    {"AbsentArgumentIsEmpty", "[{0}] [{1}]", {std::nullopt, "b"}, "[] [b]"},
    {"NullCStringIsEmpty", "[{0}]", {static_cast<const char*>(nullptr)}, "[]"},
    {"NegativeNumber", "{0}", {-12}, "-12"},
    {"LargeNumberUngrouped", "{0}", {1234567890123LL}, "1234567890123"},
    {"IndexBeyondArgs", "Sent {2}", {5, 7}, "Sent {2} 5 7"},
    {"IndexBeyondWithAbsentArg", "Sent {2}", {std::nullopt, 7}, "Sent {2}  7"},
    {"HugeIndex", "{99999999999999999999999999}", {"a"}, "{99999999999999999999999999} a"},
    {"LoneOpen", "{", {"x"}, "{ x"},
    {"LoneClose", "}", {"x"}, "} x"},
    {"UnclosedPlaceholder", "{0", {"a"}, "{0 a"},
    {"EmptyPlaceholder", "{}", {"a"}, "{} a"},
    {"NamedPlaceholder", "{name}", {"a"}, "{name} a"},
    {"FormatSpecifierNotSupported", "{0:N2}", {"a"}, "{0:N2} a"},
    {"BlankInsidePlaceholder", "{ 0}", {"a"}, "{ 0} a"},
    {"FailureAfterGoodPlaceholder", "{0} {", {"a", "b"}, "{0} { a b"},
};

INSTANTIATE_TEST_SUITE_P(Table, FormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatTest, NullCStringTemplateCountsAsMissing) {
  EXPECT_EQ(LicenseLogMessageFormatter::Format(static_cast<const char*>(nullptr), {}), "");
  EXPECT_EQ(LicenseLogMessageFormatter::Format(static_cast<const char*>(nullptr), {"a"}), "");
}

// Records what reaches the virtual Log, to see what the template forms and
// the shorthands pass on.
class RecordingLogger : public ILicenseLogger {
 public:
  struct Entry {
    LicenseLogLevel level;
    std::string message;
    std::exception_ptr failure;
  };
  explicit RecordingLogger(LicenseLogLevel minimum) : minimum_(minimum) {}
  void Log(LicenseLogLevel level, std::string_view message,
           const std::exception_ptr& failure) override {
    entries.push_back({level, std::string(message), failure});
  }
  using ILicenseLogger::Log;
  bool IsEnabled(LicenseLogLevel level) const override { return level >= minimum_; }
  std::vector<Entry> entries;

 private:
  LicenseLogLevel minimum_;
};

TEST(TemplateLogTest, FormatsEnabledEntriesAndSkipsDisabledOnes) {
  RecordingLogger logger(LicenseLogLevel::Information);
  logger.Log(LicenseLogLevel::Debug, "dropped {0}", {"x"});
  logger.Log(LicenseLogLevel::Information, "SDK initialized. Endpoint: {0}", {"X"});
  LogWarning(logger, "retry {0} of {1}", {2, 3});
  LogError(logger, "bad {", {"arg"});
  LogWarning(logger, "no args {0}");
  ASSERT_EQ(logger.entries.size(), 4u);
  EXPECT_EQ(logger.entries[0].level, LicenseLogLevel::Information);
  EXPECT_EQ(logger.entries[0].message, "SDK initialized. Endpoint: X");
  EXPECT_EQ(logger.entries[1].level, LicenseLogLevel::Warning);
  EXPECT_EQ(logger.entries[1].message, "retry 2 of 3");
  EXPECT_EQ(logger.entries[2].level, LicenseLogLevel::Error);
  EXPECT_EQ(logger.entries[2].message, "bad { arg");
  EXPECT_EQ(logger.entries[3].message, "no args {0}");
  for (const auto& e : logger.entries) EXPECT_FALSE(e.failure);
}

TEST(TemplateLogTest, LogErrorWithFailurePassesItOn) {
  RecordingLogger logger(LicenseLogLevel::Trace);
  const auto failure = std::make_exception_ptr(std::runtime_error("boom"));
  LogError(logger, failure, "it failed {0}");
  ASSERT_EQ(logger.entries.size(), 1u);
  EXPECT_EQ(logger.entries[0].level, LicenseLogLevel::Error);
  EXPECT_EQ(logger.entries[0].message, "it failed {0}");  // a message, not a template
  EXPECT_EQ(logger.entries[0].failure, failure);
}

class ThrowingLogger : public ILicenseLogger {
 public:
  void Log(LicenseLogLevel, std::string_view, const std::exception_ptr&) override {
    throw std::runtime_error("sink broke");
  }
  using ILicenseLogger::Log;
};

TEST(TemplateLogTest, FailuresOfTheSinkDoNotReachTheCaller) {
  ThrowingLogger logger;
  EXPECT_NO_THROW(logger.Log(LicenseLogLevel::Error, "x {0}", {"y"}));
  EXPECT_NO_THROW(LogWarning(logger, "x"));
  EXPECT_NO_THROW(LogError(logger, std::make_exception_ptr(std::logic_error("e")), "m"));
}

}  // namespace
}  // namespace ombrasil
