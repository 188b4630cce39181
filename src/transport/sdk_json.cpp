#include "transport/sdk_json.h"

namespace ombrasil {
namespace {

// Each gives nothing for a value of another JSON type; the reader then
// marks the record unreadable.
std::optional<bool> AsBool(const json::Value& v) {
  return v.is_bool() ? std::optional<bool>(v.as_bool()) : std::nullopt;
}
std::optional<std::string> AsString(const json::Value& v) {
  return v.is_string() ? std::optional<std::string>(v.text()) : std::nullopt;
}
std::optional<int64_t> AsInt64(const json::Value& v) {
  return v.is_number() ? v.as_int64() : std::nullopt;
}
std::optional<int32_t> AsInt32(const json::Value& v) {
  return v.is_number() ? v.as_int32() : std::nullopt;
}
std::optional<std::string> AsNumberText(const json::Value& v) {
  return v.is_number() ? std::optional<std::string>(v.text()) : std::nullopt;
}

}  // namespace

JsonRecordReader::JsonRecordReader(const json::Value& object)
    : object_(object.is_object() ? &object : nullptr), ok_(object.is_object()) {}

const json::Value* JsonRecordReader::Find(std::string_view name) const {
  return object_ != nullptr ? object_->FindIgnoreCase(name) : nullptr;
}

void JsonRecordReader::Bool(std::string_view name, bool& out) { Parsed(name, out, AsBool); }
void JsonRecordReader::Bool(std::string_view name, std::optional<bool>& out) {
  Parsed(name, out, AsBool);
}

void JsonRecordReader::String(std::string_view name, std::optional<std::string>& out) {
  Parsed(name, out, AsString);
}

void JsonRecordReader::Int64(std::string_view name, int64_t& out) { Parsed(name, out, AsInt64); }
void JsonRecordReader::Int64(std::string_view name, std::optional<int64_t>& out) {
  Parsed(name, out, AsInt64);
}

void JsonRecordReader::Int32(std::string_view name, int32_t& out) { Parsed(name, out, AsInt32); }
void JsonRecordReader::Int32(std::string_view name, std::optional<int32_t>& out) {
  Parsed(name, out, AsInt32);
}

void JsonRecordReader::Number(std::string_view name, std::string& literal) {
  Parsed(name, literal, AsNumberText);
}
void JsonRecordReader::Number(std::string_view name, std::optional<std::string>& literal) {
  Parsed(name, literal, AsNumberText);
}

void JsonRecordReader::StringList(std::string_view name,
                                  std::optional<std::vector<std::optional<std::string>>>& out) {
  using List = std::vector<std::optional<std::string>>;
  Parsed(name, out, [](const json::Value& v) -> std::optional<List> {
    if (!v.is_array()) return std::nullopt;
    List list;
    list.reserve(v.items().size());
    for (const json::Value& item : v.items()) {
      if (item.is_null()) {
        list.emplace_back();
      } else if (item.is_string()) {
        list.emplace_back(item.text());
      } else {
        return std::nullopt;
      }
    }
    return list;
  });
}

HttpContent SdkJson::ContentFromJson(std::string json_text) {
  return HttpContent{std::move(json_text), std::string(kContentType)};
}

bool SdkJson::ParseStrict(std::string_view text, json::Value& out) {
  json::ParseError error;
  return json::Parse(text, json::Syntax::Strict, out, error);
}

}  // namespace ombrasil
