#pragma once
// The text of log entries, shared by the console and the file logger.
//
// Every entry stays one line per part: CR, LF and the other C0 controls in
// a message or a failure description are written as escapes, so a message
// built from outside input cannot forge extra lines in a log.
#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "logging/license_logger.h"

namespace ombrasil::logging {

// "2025-03-07 14:05:09.042" (UTC, milliseconds truncated).
std::string FormatLogTimestamp(std::chrono::system_clock::time_point at);

// "20250307" (UTC date).
std::string FormatLogDate(std::chrono::system_clock::time_point at);

// The level name in upper case padded with blanks to 11 characters; a value
// outside the enumeration is written as its number.
std::string LevelText(LicenseLogLevel level);

// \n, \r and \u00XX for the other C0 controls; everything else unchanged.
std::string EscapeControls(std::string_view text);

// The lines below also replace malformed UTF-8 with U+FFFD, so the file
// stays UTF-8 whatever bytes a message carries.

// "[ts] [LEVEL      ] Ombrasil: message"; no line feed.
std::string LogLine(std::string_view timestamp, LicenseLogLevel level, std::string_view message);

// "[ts] [LEVEL      ] Exception: description"; no line feed.
std::string FailureLine(std::string_view timestamp, LicenseLogLevel level,
                        const std::exception_ptr& failure);

}  // namespace ombrasil::logging
