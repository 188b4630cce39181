#pragma once
// A small JSON document model built on RapidJSON's SAX reader.
//
// Why not rapidjson::Document: objects here keep every member in order,
// duplicates included (lookups take the last one), and numbers keep their
// raw text so exact decimals keep their scale and integer checks read the
// literal, never a double. Parsing is bounded by a nesting depth limit and
// the tree is freed without recursion, so hostile input cannot overflow the
// stack.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrasil::json {

// Deeper text fails to parse like any other malformed text.
inline constexpr int kMaxDepth = 64;

enum class Type { Null, Bool, Number, String, Array, Object };

class Value;
struct Member;

class Value {
 public:
  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Number(std::string raw_text);  // raw_text must be a JSON number
  static Value String(std::string text);
  static Value Array();
  static Value Object();

  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();  // iterative: a deep tree never recurses

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_number() const { return type_ == Type::Number; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }

  bool as_bool() const { return bool_; }
  // String value, or the raw literal of a number; empty for other types.
  const std::string& text() const { return text_; }

  // Integer reading from the literal: only a plain integer literal in range
  // qualifies ("1.0", "1e3" and out-of-range literals give nullopt).
  std::optional<int64_t> as_int64() const;
  std::optional<int32_t> as_int32() const;

  // Arrays: elements in order. Objects: members in order, duplicates kept.
  const std::vector<Value>& items() const;
  const std::vector<Member>& members() const;
  std::vector<Value>& items();
  std::vector<Member>& members();

  // Object lookups; nullptr when absent or when this is not an object.
  // The last occurrence of a duplicated name wins.
  const Value* Find(std::string_view name) const;             // exact, ordinal
  const Value* FindIgnoreCase(std::string_view name) const;   // ASCII case folded
  // The text of Find(name) when that is a string; null otherwise.
  const std::string* FindString(std::string_view name) const;

  // Building.
  void Append(Value v);                       // arrays
  void Add(std::string name, Value v);        // objects

 private:
  Type type_ = Type::Null;
  bool bool_ = false;
  std::string text_;
  std::unique_ptr<std::vector<Value>> items_;
  std::unique_ptr<std::vector<Member>> members_;
};

struct Member {
  std::string name;
  Value value;
};

enum class Syntax {
  Strict,   // RFC 8259: no comments, no trailing commas, nothing after the value
  Lenient,  // also /* */ and // comments and trailing commas (settings files)
};

struct ParseError {
  // What is wrong and where, e.g. "Missing a comma or ']' after an array
  // element. (at offset 7)".
  std::string message;
  size_t offset = 0;
};

// Parses one complete JSON text. Invalid UTF-8 inside strings is not an
// error: callers sanitise their input first where it matters.
// Returns false and fills `error` on failure; `out` is then null.
bool Parse(std::string_view text, Syntax syntax, Value& out, ParseError& error);

// A SAX reading of one JSON text, for readers that fill a record directly
// instead of building a tree. Exactly the syntax, depth limit and number
// literals of Parse: the events are those a tree of the same text would
// be built from. Returning false from a handler stops the reading, which
// then fails with a description of its own.
class Events {
 public:
  virtual ~Events() = default;
  virtual bool Null() = 0;
  virtual bool Bool(bool b) = 0;
  virtual bool Number(std::string_view literal) = 0;  // the raw text
  virtual bool String(std::string_view text) = 0;
  virtual bool Key(std::string_view name) = 0;
  virtual bool StartObject() = 0;
  virtual bool EndObject() = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray() = 0;
};
// True when the whole text is valid JSON (Strict syntax) and no handler
// refused; otherwise false with `error` filled as Parse fills it.
bool ParseEvents(std::string_view text, Events& events, ParseError& error);

// Appends `text` as a JSON string, escaped as Writer::String escapes it.
void AppendQuoted(std::string& out, std::string_view text);

// Compact writer (no whitespace). Strings are escaped so that control
// characters never appear raw; the output never holds a NUL byte.
class Writer {
 public:
  Writer();
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  void Key(std::string_view name);
  void String(std::string_view text);
  void OptionalString(const std::optional<std::string>& text);  // null when absent
  void Bool(bool b);
  void Null();
  void Int64(int64_t v);
  void RawNumber(std::string_view literal);  // a valid JSON number literal
  void WriteValue(const Value& v);           // whole subtree, iterative

  // The finished text; valid once every container is closed.
  std::string Take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Convenience: a string written as one compact JSON value.
std::string Serialize(const Value& v);

// The rule of Value::as_int64 for a number literal: only a plain integer
// literal in range.
std::optional<int64_t> IntegerOfLiteral(std::string_view literal);

// ASCII case-insensitive comparison of member names and codes.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace ombrasil::json
