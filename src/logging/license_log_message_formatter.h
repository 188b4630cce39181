#pragma once
// Message templates: "{0}" is the first argument, "{1}" the second, ...;
// "{{" and "}}" are single braces. Arguments arrive already rendered as
// text, so the result never depends on the user's locale.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logging/license_logger.h"

namespace ombrasil {

class LicenseLogMessageFormatter {
 public:
  // A missing template counts as empty; with no arguments the template is
  // returned unchanged. An absent argument renders as the empty text. A
  // template that cannot be substituted (an index beyond the arguments, an
  // unbalanced brace, anything but digits between braces) gives the
  // template, a blank and the argument texts joined by single blanks.
  // Never throws except on memory exhaustion.
  static std::string Format(std::optional<std::string_view> message_template,
                            std::span<const LogArg> args);
  static std::string Format(std::optional<std::string_view> message_template,
                            std::initializer_list<LogArg> args) {
    return Format(message_template, std::span<const LogArg>(args.begin(), args.size()));
  }
  // A null pointer counts as a missing template.
  static std::string Format(const char* message_template, std::span<const LogArg> args) {
    return Format(message_template ? std::optional<std::string_view>(message_template)
                                   : std::nullopt,
                  args);
  }
  static std::string Format(const char* message_template, std::initializer_list<LogArg> args) {
    return Format(message_template, std::span<const LogArg>(args.begin(), args.size()));
  }
};

}  // namespace ombrasil
