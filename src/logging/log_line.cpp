#include "logging/log_line.h"

#include <ctime>

namespace ombrasil::logging {
namespace {

struct UtcParts {
  int year, month, day, hour, minute, second, millisecond;
};

UtcParts SplitUtc(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(at);
  const auto secs = floor<seconds>(ms);
  const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {1970, 1, 1, 0, 0, 0, 0};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>((ms - secs).count())};
}

// Fixed-width decimal, independent of any locale.
void AppendDigits(std::string& out, int value, int width) {
  char buf[16];
  int n = 0;
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 15);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

std::string FormatLogTimestamp(std::chrono::system_clock::time_point at) {
  const UtcParts p = SplitUtc(at);
  std::string out;
  out.reserve(23);
  AppendDigits(out, p.year, 4);
  out.push_back('-');
  AppendDigits(out, p.month, 2);
  out.push_back('-');
  AppendDigits(out, p.day, 2);
  out.push_back(' ');
  AppendDigits(out, p.hour, 2);
  out.push_back(':');
  AppendDigits(out, p.minute, 2);
  out.push_back(':');
  AppendDigits(out, p.second, 2);
  out.push_back('.');
  AppendDigits(out, p.millisecond, 3);
  return out;
}

std::string FormatLogDate(std::chrono::system_clock::time_point at) {
  const UtcParts p = SplitUtc(at);
  std::string out;
  AppendDigits(out, p.year, 4);
  AppendDigits(out, p.month, 2);
  AppendDigits(out, p.day, 2);
  return out;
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
  line += EscapeControls(message);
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
  line += EscapeControls(DescribeFailure(failure));
  return line;
}

}  // namespace ombrasil::logging
