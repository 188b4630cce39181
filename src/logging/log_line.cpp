#include "logging/log_line.h"

#include <optional>

#include "common/date_time.h"
#include "common/text.h"

namespace ombrasil::logging {
namespace {

std::optional<DateTime> ToDateTime(std::chrono::system_clock::time_point at) {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  const int64_t since_epoch = std::chrono::floor<Ticks>(at.time_since_epoch()).count();
  return DateTime::FromTicks(DateTime::kUnixEpochTicks + since_epoch, DateTimeKind::Utc);
}

// Valid UTF-8 on one line.
std::string LineSafe(std::string_view raw) { return EscapeControls(text::SanitizeUtf8(raw)); }

}  // namespace

std::string FormatLogTimestamp(std::chrono::system_clock::time_point at) {
  const std::optional<DateTime> t = ToDateTime(at);
  return t ? FormatLogStamp(*t) : std::string("0001-01-01 00:00:00.000");
}

std::string FormatLogDate(std::chrono::system_clock::time_point at) {
  const std::optional<DateTime> t = ToDateTime(at);
  return t ? FormatCompactDate(*t) : std::string("00010101");
}

std::string LevelText(LicenseLogLevel level) {
  std::string text(LevelName(level));
  if (text.empty()) {
    text = std::to_string(static_cast<int32_t>(level));
  } else {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (text.size() < 11) text.append(11 - text.size(), ' ');
  return text;
}

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20) {
      out.push_back(ch);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

std::string LogLine(std::string_view timestamp, LicenseLogLevel level, std::string_view message) {
  std::string line;
  line.reserve(timestamp.size() + message.size() + 32);
  line += '[';
  line += timestamp;
  line += "] [";
  line += LevelText(level);
  line += "] Ombrasil: ";
  line += LineSafe(message);
  return line;
}

std::string FailureLine(std::string_view timestamp, LicenseLogLevel level,
                        const std::exception_ptr& failure) {
  std::string line;
  line += '[';
  line += timestamp;
  line += "] [";
  line += LevelText(level);
  line += "] Exception: ";
  line += LineSafe(DescribeFailure(failure));
  return line;
}

}  // namespace ombrasil::logging
