#include "config/settings_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/json.h"
#include "common/posix_file.h"

namespace ombrasil {
namespace {

[[noreturn]] void WrongType(std::string_view member, std::string_view expected) {
  throw SettingsFormatError("The settings member '" + std::string(member) + "' is not " +
                            std::string(expected) + ".");
}

}  // namespace

SdkSettings ParseSettingsText(std::string_view text) {
  json::Value root;
  json::ParseError error;
  if (!json::Parse(text, json::Syntax::Strict, root, error)) {
    throw SettingsFormatError("The settings file is not valid JSON: " + error.message);
  }
  if (!root.is_object()) throw SettingsFormatError("The root of the settings file is not a JSON object.");

  const json::Value* section = root.Find("Ombrasil");
  const json::Value& object = section != nullptr ? *section : root;
  SdkSettings settings;
  if (object.is_null()) return settings;
  if (!object.is_object()) throw SettingsFormatError("The settings object is not a JSON object.");

  // Every occurrence is read in order, so a repeated member takes its last
  // value and any occurrence of the wrong type spoils the file.
  for (const json::Member& m : object.members()) {
    const json::Value& v = m.value;
    if (json::EqualsIgnoreCase(m.name, "ServerBaseEndpoint")) {
      if (v.is_string()) settings.SetServerBaseEndpoint(v.text());
      else if (v.is_null()) settings.SetServerBaseEndpoint(std::nullopt);
      else WrongType("ServerBaseEndpoint", "a string");
    } else if (json::EqualsIgnoreCase(m.name, "EnableUsageTracking")) {
      if (!v.is_bool()) WrongType("EnableUsageTracking", "a boolean");
      settings.EnableUsageTracking = v.as_bool();
    } else if (json::EqualsIgnoreCase(m.name, "UsageSyncIntervalMinutes")) {
      const std::optional<int32_t> minutes = v.is_number() ? v.as_int32() : std::nullopt;
      if (!minutes) WrongType("UsageSyncIntervalMinutes", "a 32-bit integer");
      settings.UsageSyncIntervalMinutes = *minutes;
    }
  }
  return settings;
}

bool SettingsFileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         !S_ISDIR(st.st_mode);
}

std::string ReadWholeFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "Could not read " + path);
  }
  // O_NONBLOCK: a FIFO placed under a settings name must not hang the host.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "Could not read " + path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    throw std::system_error(errno, std::generic_category(), "Could not read " + path);
  }
  if (!S_ISREG(st.st_mode)) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "Could not read " + path + ": not a regular file");
  }
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Could not read " + path);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace ombrasil
