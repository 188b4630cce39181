#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#include "logging/log_line.h"

namespace ombrasil::logging {
namespace {

using std::chrono::milliseconds;
using std::chrono::sys_days;
using namespace std::chrono_literals;

std::chrono::system_clock::time_point At(std::chrono::year_month_day day,
                                         std::chrono::milliseconds since_midnight) {
  return std::chrono::system_clock::time_point(sys_days(day)) + since_midnight;
}

struct TimeCase {
  std::chrono::system_clock::time_point at;
  const char* timestamp;
  const char* date;
};

TEST(LogLineTest, TimestampAndDateAreUtcWithMilliseconds) {
  using std::chrono::year;
  const TimeCase cases[] = {
      {At(year(2025) / 3 / 7, 14h + 5min + 9s + 42ms), "2025-03-07 14:05:09.042", "20250307"},
      {At(year(1970) / 1 / 1, 0ms), "1970-01-01 00:00:00.000", "19700101"},
      {At(year(2024) / 2 / 29, 23h + 59min + 59s + 999ms), "2024-02-29 23:59:59.999",
       "20240229"},
      // Sub-millisecond parts are cut, never rounded into the next second.
      {At(year(2030) / 12 / 31, 23h + 59min + 59s + 999ms) + std::chrono::microseconds(999),
       "2030-12-31 23:59:59.999", "20301231"},
      {At(year(1970) / 1 / 1, 0ms) - 1ms, "1969-12-31 23:59:59.999", "19691231"},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(FormatLogTimestamp(c.at), c.timestamp);
    EXPECT_EQ(FormatLogDate(c.at), c.date);
  }
}

TEST(LogLineTest, LevelTextIsUpperCasePaddedToEleven) {
  const struct {
    LicenseLogLevel level;
    const char* text;
  } cases[] = {
      {LicenseLogLevel::Trace, "TRACE      "},
      {LicenseLogLevel::Debug, "DEBUG      "},
      {LicenseLogLevel::Information, "INFORMATION"},
      {LicenseLogLevel::Warning, "WARNING    "},
      {LicenseLogLevel::Error, "ERROR      "},
      {LicenseLogLevel::Critical, "CRITICAL   "},
      {static_cast<LicenseLogLevel>(7), "7          "},
  };
  for (const auto& c : cases) EXPECT_EQ(LevelText(c.level), c.text);
}

TEST(LogLineTest, ControlCharactersAreEscaped) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\u0009here"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\x01\x1b[31m\x1f", "\\u0001\\u001b[31m\\u001f"},
      {"caf\xC3\xA9 \x7f", "caf\xC3\xA9 \x7f"},  // UTF-8 and DEL untouched
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out);
}

TEST(LogLineTest, LogLineAndFailureLineShape) {
  EXPECT_EQ(LogLine("2025-03-07 14:05:09.042", LicenseLogLevel::Warning, "two\nlines"),
            "[2025-03-07 14:05:09.042] [WARNING    ] Ombrasil: two\\nlines");
  // Malformed UTF-8 becomes U+FFFD so the file stays UTF-8.
  EXPECT_EQ(LogLine("2025-03-07 14:05:09.042", LicenseLogLevel::Error, "x\xff\xc3y"),
            "[2025-03-07 14:05:09.042] [ERROR      ] Ombrasil: x\xEF\xBF\xBD\xEF\xBF\xBDy");
  const auto failure = std::make_exception_ptr(std::runtime_error("bad\r\nthing"));
  EXPECT_EQ(FailureLine("2025-03-07 14:05:09.042", LicenseLogLevel::Error, failure),
            "[2025-03-07 14:05:09.042] [ERROR      ] Exception: std::runtime_error: bad\\r\\nthing");
}

namespace custom {
struct QuotaProblem : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace custom

TEST(DescribeFailureTest, GivesKindAndMessage) {
  EXPECT_EQ(DescribeFailure(nullptr), "");
  EXPECT_EQ(DescribeFailure(std::make_exception_ptr(std::runtime_error("boom"))),
            "std::runtime_error: boom");
  EXPECT_EQ(DescribeFailure(std::make_exception_ptr(custom::QuotaProblem("over"))),
            "ombrasil::logging::(anonymous namespace)::custom::QuotaProblem: over");
  EXPECT_EQ(DescribeFailure(std::make_exception_ptr(42)), "int");
  const std::string sys = DescribeFailure(
      std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::timed_out))));
  EXPECT_EQ(sys.rfind("std::system_error: ", 0), 0u) << sys;
}

TEST(DescribeFailureTest, IncludesNestedFailures) {
  std::exception_ptr failure;
  try {
    try {
      throw std::runtime_error("inner");
    } catch (...) {
      std::throw_with_nested(std::logic_error("outer"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = DescribeFailure(failure);
  EXPECT_NE(text.find(": outer ---> std::runtime_error: inner"), std::string::npos) << text;
}

}  // namespace
}  // namespace ombrasil::logging
