#include "config/api_key_reader.h"

#include <utf8.h>

#include "common/text.h"
#include "config/sdk_folders.h"
#include "config/settings_file_reader.h"

namespace ombrasil {
namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One file's keys. A key met twice (ignoring case) spoils the file, as a
// configuration file may not say two things about one key.
class Flattener {
 public:
  explicit Flattener(LayeredConfiguration& out) : out_(out) {}

  bool Visit(const json::Value& v, const std::string& key) {
    switch (v.type()) {
      case json::Type::Object:
        if (v.members().empty()) return Put(key, std::nullopt);
        for (const json::Member& m : v.members()) {
          if (!Visit(m.value, key.empty() ? m.name : key + ":" + m.name)) return false;
        }
        return true;
      case json::Type::Array:
        if (v.items().empty()) return Put(key, std::nullopt);
        for (size_t i = 0; i < v.items().size(); ++i) {
          if (!Visit(v.items()[i], key + ":" + std::to_string(i))) return false;
        }
        return true;
      case json::Type::String:
      case json::Type::Number:
        return Put(key, v.text());
      case json::Type::Bool:
        return Put(key, std::string(v.as_bool() ? "true" : "false"));
      case json::Type::Null:
        return Put(key, std::nullopt);
    }
    return false;
  }

 private:
  bool Put(const std::string& key, std::optional<std::string> value) {
    return out_.emplace(key, std::move(value)).second;
  }
  LayeredConfiguration& out_;
};

}  // namespace

bool ConfigKeyLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

bool AddJsonConfigurationLayer(std::string_view text, LayeredConfiguration& into) {
  text = text::WithoutByteOrderMark(text);
  // A JSON text is UTF-8; anything else is not JSON.
  if (!utf8::is_valid(text.begin(), text.end())) return false;
  json::Value root;
  json::ParseError error;
  if (!json::Parse(text, json::Syntax::Lenient, root, error) || !root.is_object()) return false;
  LayeredConfiguration layer;
  Flattener flattener(layer);
  for (const json::Member& m : root.members()) {
    if (!flattener.Visit(m.value, m.name)) return false;
  }
  for (auto& [key, value] : layer) into.insert_or_assign(key, std::move(value));
  return true;
}

std::optional<LayeredConfiguration> ReadLayeredConfiguration(const std::vector<std::string>& paths) {
  try {
    LayeredConfiguration config;
    for (const std::string& path : paths) {
      if (!SettingsFileExists(path)) continue;
      if (!AddJsonConfigurationLayer(ReadWholeFile(path), config)) return std::nullopt;
    }
    return config;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<LayeredConfiguration> ReadSettingsFilesConfiguration() {
  try {
    // Without the executable's directory there is nowhere to look; the
    // working directory is not a stand-in.
    const std::optional<std::string> base = SdkFolders::BaseDirectory();
    if (!base) return std::nullopt;
    return ReadLayeredConfiguration(
        {*base + std::string(kSettingsFileName), *base + std::string(kAppSettingsFileName)});
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> ReadApiKeyFromSettingsFiles(std::string_view key) {
  try {
    std::optional<LayeredConfiguration> config = ReadSettingsFilesConfiguration();
    if (!config) return std::nullopt;
    const auto it = config->find(key);
    if (it == config->end()) return std::nullopt;
    return it->second;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ombrasil
