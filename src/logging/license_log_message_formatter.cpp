#include "logging/license_log_message_formatter.h"

#include <cstddef>

namespace ombrasil {
namespace {

std::string_view ArgText(const LogArg& arg) {
  return arg.text ? std::string_view(*arg.text) : std::string_view();
}

// Appends the substituted template to `out`; false when it cannot be done.
bool Substitute(std::string_view tmpl, std::span<const LogArg> args, std::string& out) {
  const std::size_t n = tmpl.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = tmpl[i];
    if (c == '}') {
      if (i + 1 < n && tmpl[i + 1] == '}') {
        out.push_back('}');
        ++i;
        continue;
      }
      return false;
    }
    if (c != '{') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < n && tmpl[i + 1] == '{') {
      out.push_back('{');
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t index = 0;
    while (j < n && tmpl[j] >= '0' && tmpl[j] <= '9') {
      index = index * 10 + static_cast<std::size_t>(tmpl[j] - '0');
      if (index >= args.size()) {
        // Past every argument already; more digits only grow it.
        index = args.size();
      }
      ++j;
    }
    if (j == i + 1 || j >= n || tmpl[j] != '}' || index >= args.size()) return false;
    out += ArgText(args[index]);
    i = j;
  }
  return true;
}

}  // namespace

std::string LicenseLogMessageFormatter::Format(std::optional<std::string_view> message_template,
                                               std::span<const LogArg> args) {
  const std::string_view tmpl = message_template.value_or(std::string_view());
  if (args.empty()) return std::string(tmpl);
  std::string out;
  out.reserve(tmpl.size() + 16 * args.size());
  if (Substitute(tmpl, args, out)) return out;
  out.assign(tmpl);
  for (const LogArg& arg : args) {
    out.push_back(' ');
    out += ArgText(arg);
  }
  return out;
}

}  // namespace ombrasil
