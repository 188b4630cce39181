#pragma once
// How request bodies are written and service answers are read.
//
// Writing: a record type T provides, found by argument-dependent lookup,
//   void WriteJson(json::Writer& writer, const T& record);
// writing its wire form as one object, absent members as null.
//
// Reading: a record type T (default-constructible) provides
//   void ReadJson(JsonRecordReader& reader, T& record);
// calling one field reader per member it knows. Member names are matched
// ignoring ASCII case (the last of duplicates wins), unknown members are
// ignored, and a member whose JSON type does not fit its field makes the
// whole text unreadable. The text itself is read strictly.
//
// Everything here is stateless and may be called from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "transport/http_client.h"

namespace ombrasil {

class JsonRecordReader {
 public:
  // `object` must outlive the reader; anything but an object is unreadable.
  explicit JsonRecordReader(const json::Value& object);

  bool ok() const { return ok_; }
  // For checks a field reader cannot make (for example a number that does
  // not fit the record's decimal type).
  void MarkUnreadable() { ok_ = false; }

  // The member of that name, ignoring case; nullptr when absent.
  const json::Value* Find(std::string_view name) const;

  // Field readers. An absent member leaves the field as it is. Fields that
  // cannot hold "nothing" refuse null; optional fields take null as absent.
  void Bool(std::string_view name, bool& out);
  void Bool(std::string_view name, std::optional<bool>& out);
  void String(std::string_view name, std::optional<std::string>& out);  // string or null
  // Integers: a plain integer literal in range ("1.0" and "1e3" do not fit).
  void Int64(std::string_view name, int64_t& out);
  void Int64(std::string_view name, std::optional<int64_t>& out);
  void Int32(std::string_view name, int32_t& out);
  void Int32(std::string_view name, std::optional<int32_t>& out);
  // Any JSON number, as its literal text (exact decimals are parsed by the
  // record's own type; see Parsed).
  void Number(std::string_view name, std::string& literal);
  void Number(std::string_view name, std::optional<std::string>& literal);
  // An array of strings (null elements kept as absent), or null.
  void StringList(std::string_view name,
                  std::optional<std::vector<std::optional<std::string>>>& out);

  // A member converted by `parse` (const json::Value& -> std::optional<T>,
  // nullopt meaning "does not fit"), for amounts, dates and identifiers.
  // The plain form refuses null; the optional form takes it as absent.
  template <class T, class Parse>
  void Parsed(std::string_view name, T& out, Parse parse) {
    const json::Value* v = Find(name);
    if (v == nullptr) return;
    std::optional<T> parsed = v->is_null() ? std::nullopt : parse(*v);
    if (parsed) out = std::move(*parsed); else ok_ = false;
  }
  template <class T, class Parse>
  void Parsed(std::string_view name, std::optional<T>& out, Parse parse) {
    const json::Value* v = Find(name);
    if (v == nullptr) return;
    if (v->is_null()) { out.reset(); return; }
    std::optional<T> parsed = parse(*v);
    if (parsed) out = std::move(parsed); else ok_ = false;
  }

  // A nested record: an object read with its ReadJson, or null (absent).
  template <class T>
  void Record(std::string_view name, std::optional<T>& out) {
    const json::Value* v = Find(name);
    if (v == nullptr) return;
    if (v->is_null()) { out.reset(); return; }
    if (!v->is_object()) { ok_ = false; return; }
    JsonRecordReader nested(*v);
    T record{};
    ReadJson(nested, record);
    if (!nested.ok()) { ok_ = false; return; }
    out = std::move(record);
  }

 private:
  const json::Value* object_;  // null when the value is not an object
  bool ok_;
};

// The service's answer object. `Payload` is the operation's record.
template <class Payload>
struct ApiEnvelope {
  bool success = false;
  std::optional<std::string> message;
  std::optional<Payload> data;
  std::optional<std::vector<std::optional<std::string>>> errors;
};

template <class Payload>
void ReadJson(JsonRecordReader& reader, ApiEnvelope<Payload>& envelope) {
  reader.Bool("success", envelope.success);
  reader.String("message", envelope.message);
  reader.Record("data", envelope.data);
  reader.StringList("errors", envelope.errors);
}

class SdkJson {
 public:
  static constexpr std::string_view kContentType = "application/json; charset=utf-8";

  // Compact UTF-8 JSON of the record's wire form.
  template <class T>
  static std::string Serialize(const T& record) {
    json::Writer writer;
    WriteJson(writer, record);
    return writer.Take();
  }

  // The request body for a record: its JSON with the JSON media type.
  template <class T>
  static HttpContent Content(const T& record) {
    return ContentFromJson(Serialize(record));
  }
  static HttpContent ContentFromJson(std::string json_text);

  // Reads `text` as one T; nullopt when the text is not strict JSON, its
  // root is not an object, or a known member has a type that does not fit.
  template <class T>
  static std::optional<T> Deserialize(std::string_view text) {
    json::Value root;
    if (!ParseStrict(text, root) || !root.is_object()) return std::nullopt;
    JsonRecordReader reader(root);
    T record{};
    ReadJson(reader, record);
    if (!reader.ok()) return std::nullopt;
    return record;
  }

  // Strict parse of one JSON text; false on any syntax fault.
  static bool ParseStrict(std::string_view text, json::Value& out);
};

}  // namespace ombrasil
