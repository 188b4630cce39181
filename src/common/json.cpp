#include "common/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <utf8.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/text.h"

namespace ombrasil::json {

namespace {

const std::vector<Value>& EmptyItems() {
  static const auto* empty = new std::vector<Value>();
  return *empty;
}

const std::vector<Member>& EmptyMembers() {
  static const auto* empty = new std::vector<Member>();
  return *empty;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number starting at text[pos], 0 when none starts there.
size_t NumberLength(std::string_view text, size_t pos, bool* has_exponent) {
  size_t i = pos;
  const size_t n = text.size();
  if (i < n && text[i] == '-') ++i;
  if (i >= n || !IsDigit(text[i])) return 0;
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < n && IsDigit(text[i])) ++i;
  }
  if (i < n && text[i] == '.') {
    size_t j = i + 1;
    if (j >= n || !IsDigit(text[j])) return i - pos;
    while (j < n && IsDigit(text[j])) ++j;
    i = j;
  }
  *has_exponent = false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    if (j >= n || !IsDigit(text[j])) return i - pos;
    while (j < n && IsDigit(text[j])) ++j;
    i = j;
    *has_exponent = true;
  }
  return i - pos;
}

bool IsNumberLiteral(std::string_view text) {
  bool exp = false;
  return !text.empty() && NumberLength(text, 0, &exp) == text.size();
}

// RapidJSON refuses number literals whose value overflows a double ("1e400",
// or several hundred integer digits) even when it is asked for the raw
// text. Such literals are swapped for "0" padded with blanks to the same
// length, so offsets in error messages stay true, and the handler gets the
// original text back by the literal's position in document order.
struct NumberSwap {
  std::string patched;  // empty when nothing was swapped
  std::vector<std::pair<size_t, std::string>> literals;  // ordinal, original
};

// Walks a swap in step with the parser's numbers: the original literal of
// the next number when that one was swapped, else null.
class SwappedNumbers {
 public:
  explicit SwappedNumbers(const NumberSwap& swap) : swap_(swap) {}
  const std::string* Next() {
    const size_t ordinal = ordinal_++;
    if (next_ < swap_.literals.size() && swap_.literals[next_].first == ordinal) {
      return &swap_.literals[next_++].second;
    }
    return nullptr;
  }

 private:
  const NumberSwap& swap_;
  size_t ordinal_ = 0;
  size_t next_ = 0;
};

// Whether the text may hold such a literal at all: one needs an exponent
// (a digit followed by 'e' or 'E') or more than 300 characters.
bool MayHoldOversizedNumber(std::string_view text) {
  if (text.size() > 300) return true;
  for (const char marker : {'e', 'E'}) {
    size_t at = text.find(marker, 1);
    while (at != std::string_view::npos) {
      if (IsDigit(text[at - 1])) return true;
      at = text.find(marker, at + 1);
    }
  }
  return false;
}

NumberSwap SwapOversizedNumbers(std::string_view text, bool comments) {
  NumberSwap swap;
  if (!MayHoldOversizedNumber(text)) return swap;
  size_t ordinal = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      ++i;
      while (i < n && text[i] != '"') i += (text[i] == '\\') ? 2 : 1;
      ++i;
    } else if (comments && c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
    } else if (comments && c == '/' && i + 1 < n && text[i + 1] == '*') {
      i += 2;
      while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/')) ++i;
      i += 2;
    } else if (c == '-' || IsDigit(c)) {
      bool exp = false;
      const size_t len = NumberLength(text, i, &exp);
      if (len == 0) {
        ++i;
        continue;
      }
      if (exp || len > 300) {
        if (swap.patched.empty()) swap.patched.assign(text);
        swap.literals.emplace_back(ordinal, std::string(text.substr(i, len)));
        swap.patched[i] = '0';
        for (size_t k = 1; k < len; ++k) swap.patched[i + k] = ' ';
      }
      ++ordinal;
      i += len;
    } else {
      ++i;
    }
  }
  return swap;
}

class TreeBuilder {
 public:
  explicit TreeBuilder(const NumberSwap& swap) : numbers_(swap) {}

  bool depth_exceeded() const { return depth_exceeded_; }
  Value TakeRoot() { return std::move(root_); }

  bool Null() { return Put(Value()); }
  bool Bool(bool b) { return Put(Value::Bool(b)); }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    if (const std::string* literal = numbers_.Next()) return Put(Value::Number(*literal));
    return Put(Value::Number(std::string(str, length)));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    return Put(Value::String(std::string(str, length)));
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    key_.assign(str, length);
    return true;
  }
  bool StartObject() { return Open(Value::Object()); }
  bool EndObject(rapidjson::SizeType) {
    stack_.pop_back();
    return true;
  }
  bool StartArray() { return Open(Value::Array()); }
  bool EndArray(rapidjson::SizeType) {
    stack_.pop_back();
    return true;
  }

 private:
  // Returns where the value now lives. Pointers into a parent stay valid
  // while a child is open: only the innermost container ever grows.
  Value* Place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (top->is_array()) {
      top->items().push_back(std::move(v));
      return &top->items().back();
    }
    top->members().push_back(Member{std::move(key_), std::move(v)});
    key_.clear();
    return &top->members().back().value;
  }

  bool Put(Value v) {
    Place(std::move(v));
    return true;
  }

  bool Open(Value v) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) {
      depth_exceeded_ = true;
      return false;
    }
    stack_.push_back(Place(std::move(v)));
    return true;
  }

  SwappedNumbers numbers_;
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  bool depth_exceeded_ = false;
};

// Hands the reader's events on, with the tree builder's depth limit and
// number literals.
class EventAdapter {
 public:
  EventAdapter(const NumberSwap& swap, Events& events) : numbers_(swap), events_(events) {}

  bool depth_exceeded() const { return depth_exceeded_; }

  bool Null() { return events_.Null(); }
  bool Bool(bool b) { return events_.Bool(b); }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    if (const std::string* literal = numbers_.Next()) return events_.Number(*literal);
    return events_.Number(std::string_view(str, length));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    return events_.String(std::string_view(str, length));
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    return events_.Key(std::string_view(str, length));
  }
  bool StartObject() { return Open() && events_.StartObject(); }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    return events_.EndObject();
  }
  bool StartArray() { return Open() && events_.StartArray(); }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    return events_.EndArray();
  }

 private:
  bool Open() {
    if (depth_ >= kMaxDepth) {
      depth_exceeded_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  SwappedNumbers numbers_;
  Events& events_;
  int depth_ = 0;
  bool depth_exceeded_ = false;
};

std::string AtOffset(std::string message, size_t offset) {
  message += " (at offset ";
  message += std::to_string(offset);
  message += ")";
  return message;
}

template <unsigned kFlags>
bool RunReader(std::string_view text, TreeBuilder& builder, ParseError& error) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (!result.IsError()) return true;
  error.offset = result.Offset();
  if (builder.depth_exceeded()) {
    error.message = AtOffset(
        "The nesting depth exceeds the limit of " + std::to_string(kMaxDepth) + ".", error.offset);
  } else {
    error.message = AtOffset(rapidjson::GetParseError_En(result.Code()), error.offset);
  }
  return false;
}

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  // Runs that need no escape, nearly all of a text, are appended whole.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void AppendString(std::string& out, std::string_view s) {
  // Plain printable ASCII, the usual case, goes in whole.
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
    ++i;
  }
  if (i == s.size()) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  if (text::IsValidUtf8(s)) {
    AppendEscaped(out, s);
  } else {
    AppendEscaped(out, text::SanitizeUtf8(s));
  }
}

}  // namespace

// ---- Value ----

Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::Bool;
  v.bool_ = b;
  return v;
}

Value Value::Number(std::string raw_text) {
  Value v;
  v.type_ = Type::Number;
  v.text_ = std::move(raw_text);
  return v;
}

Value Value::String(std::string text) {
  Value v;
  v.type_ = Type::String;
  v.text_ = std::move(text);
  return v;
}

Value Value::Array() {
  Value v;
  v.type_ = Type::Array;
  v.items_ = std::make_unique<std::vector<Value>>();
  return v;
}

Value Value::Object() {
  Value v;
  v.type_ = Type::Object;
  v.members_ = std::make_unique<std::vector<Member>>();
  return v;
}

Value::Value(Value&& o) noexcept
    : type_(o.type_),
      bool_(o.bool_),
      text_(std::move(o.text_)),
      items_(std::move(o.items_)),
      members_(std::move(o.members_)) {
  o.type_ = Type::Null;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    Value old(std::move(*this));  // freed iteratively by its destructor
    type_ = o.type_;
    bool_ = o.bool_;
    text_ = std::move(o.text_);
    items_ = std::move(o.items_);
    members_ = std::move(o.members_);
    o.type_ = Type::Null;
  }
  return *this;
}

Value::~Value() {
  if (!items_ && !members_) return;
  // Children with children of their own are moved onto a work list before
  // their container goes, so no destructor below this one recurses.
  std::vector<Value> pending;
  auto detach = [&pending](Value& v) {
    if (v.items_) {
      for (Value& child : *v.items_) {
        if (child.items_ || child.members_) pending.push_back(std::move(child));
      }
      v.items_.reset();
    }
    if (v.members_) {
      for (Member& m : *v.members_) {
        if (m.value.items_ || m.value.members_) pending.push_back(std::move(m.value));
      }
      v.members_.reset();
    }
  };
  detach(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    detach(v);
  }
}

std::optional<int64_t> Value::as_int64() const {
  if (type_ != Type::Number) return std::nullopt;
  return IntegerOfLiteral(text_);
}

std::optional<int64_t> IntegerOfLiteral(std::string_view s) {
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) i = 1;
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '0' && s.size() > i + 1) return std::nullopt;
  // Accumulate negatively so INT64_MIN is reachable.
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return std::nullopt;
    const int d = s[i] - '0';
    if (value < (INT64_MIN + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<int32_t> Value::as_int32() const {
  const auto v = as_int64();
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

const std::vector<Value>& Value::items() const { return items_ ? *items_ : EmptyItems(); }

const std::vector<Member>& Value::members() const {
  return members_ ? *members_ : EmptyMembers();
}

std::vector<Value>& Value::items() {
  if (!items_) throw std::logic_error("json: items() of a value that is not an array");
  return *items_;
}

std::vector<Member>& Value::members() {
  if (!members_) throw std::logic_error("json: members() of a value that is not an object");
  return *members_;
}

const Value* Value::Find(std::string_view name) const {
  if (!members_) return nullptr;
  for (auto it = members_->rbegin(); it != members_->rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

const Value* Value::FindIgnoreCase(std::string_view name) const {
  if (!members_) return nullptr;
  for (auto it = members_->rbegin(); it != members_->rend(); ++it) {
    if (EqualsIgnoreCase(it->name, name)) return &it->value;
  }
  return nullptr;
}

const std::string* Value::FindString(std::string_view name) const {
  const Value* v = Find(name);
  return (v != nullptr && v->is_string()) ? &v->text() : nullptr;
}

void Value::Append(Value v) { items().push_back(std::move(v)); }

void Value::Add(std::string name, Value v) {
  members().push_back(Member{std::move(name), std::move(v)});
}

// ---- Parse ----

bool Parse(std::string_view text, Syntax syntax, Value& out, ParseError& error) {
  out = Value();
  error = ParseError{};
  const bool lenient = syntax == Syntax::Lenient;
  const NumberSwap swap = SwapOversizedNumbers(text, lenient);
  const std::string_view input = swap.patched.empty() ? text : std::string_view(swap.patched);

  TreeBuilder builder(swap);
  constexpr unsigned kStrict = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  constexpr unsigned kLenient =
      kStrict | rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag;
  const bool ok = lenient ? RunReader<kLenient>(input, builder, error)
                          : RunReader<kStrict>(input, builder, error);

  // The reader takes a NUL byte for the end of the text; JSON has no place
  // for a raw NUL, so one that the reader stopped at is an error of its own.
  const void* nul = std::memchr(text.data(), '\0', text.size());
  if (nul != nullptr) {
    const size_t at = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    if (ok || error.offset >= at) {
      error.offset = at;
      error.message = AtOffset("Invalid NUL character.", at);
      return false;
    }
  }
  if (!ok) return false;
  out = builder.TakeRoot();
  return true;
}

bool ParseEvents(std::string_view text, Events& events, ParseError& error) {
  error = ParseError{};
  const NumberSwap swap = SwapOversizedNumbers(text, false);
  const std::string_view input = swap.patched.empty() ? text : std::string_view(swap.patched);
  EventAdapter adapter(swap, events);
  // Read in place from this thread's copy of the text, by a reader kept
  // with its stack: no allocation and no copying of strings once warm.
  // Events handlers do not parse, so neither is in use twice at once.
  thread_local rapidjson::Reader reader;
  thread_local std::string copy;
  copy.assign(input);
  rapidjson::InsituStringStream stream(copy.data());
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseInsituFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, adapter);
  const bool ok = !result.IsError();
  if (!ok) {
    error.offset = result.Offset();
    error.message =
        adapter.depth_exceeded()
            ? AtOffset("The nesting depth exceeds the limit of " + std::to_string(kMaxDepth) + ".",
                       error.offset)
            : AtOffset(rapidjson::GetParseError_En(result.Code()), error.offset);
  }
  // As in Parse: a raw NUL the reader stopped at is an error of its own.
  const void* nul = std::memchr(text.data(), '\0', text.size());
  if (nul != nullptr) {
    const size_t at = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    if (ok || error.offset >= at) {
      error.offset = at;
      error.message = AtOffset("Invalid NUL character.", at);
      return false;
    }
  }
  return ok;
}

// ---- Writer ----

struct Writer::Impl {
  std::string out;
  // One entry per open container: whether the next element is its first.
  std::vector<bool> first;
  bool after_key = false;

  void BeforeValue() {
    if (after_key) {
      after_key = false;
      return;
    }
    if (!first.empty()) {
      if (!first.back()) out.push_back(',');
      first.back() = false;
    }
  }
  void Open(char c) {
    BeforeValue();
    out.push_back(c);
    first.push_back(true);
  }
  void Close(char c) {
    if (first.empty()) throw std::logic_error("json: closing a container that is not open");
    first.pop_back();
    out.push_back(c);
  }
};

Writer::Writer() : impl_(std::make_unique<Impl>()) {}
Writer::~Writer() = default;

void Writer::StartObject() { impl_->Open('{'); }
void Writer::EndObject() { impl_->Close('}'); }
void Writer::StartArray() { impl_->Open('['); }
void Writer::EndArray() { impl_->Close(']'); }

void Writer::Key(std::string_view name) {
  impl_->BeforeValue();
  AppendString(impl_->out, name);
  impl_->out.push_back(':');
  impl_->after_key = true;
}

void Writer::String(std::string_view text) {
  impl_->BeforeValue();
  AppendString(impl_->out, text);
}

void Writer::OptionalString(const std::optional<std::string>& text) {
  if (text) {
    String(*text);
  } else {
    Null();
  }
}

void Writer::Bool(bool b) {
  impl_->BeforeValue();
  impl_->out += b ? "true" : "false";
}

void Writer::Null() {
  impl_->BeforeValue();
  impl_->out += "null";
}

void Writer::Int64(int64_t v) {
  impl_->BeforeValue();
  impl_->out += std::to_string(v);
}

void Writer::RawNumber(std::string_view literal) {
  // Checked so that no caller can make the output invalid JSON.
  if (!IsNumberLiteral(literal)) throw std::invalid_argument("json: not a JSON number literal");
  impl_->BeforeValue();
  impl_->out += literal;
}

void Writer::WriteValue(const Value& root) {
  struct Frame {
    const Value* v;
    size_t next;
  };
  std::vector<Frame> stack;
  auto emit = [this, &stack](const Value& v) {
    switch (v.type()) {
      case Type::Null: Null(); break;
      case Type::Bool: Bool(v.as_bool()); break;
      case Type::Number: RawNumber(v.text()); break;
      case Type::String: String(v.text()); break;
      case Type::Array:
        StartArray();
        stack.push_back({&v, 0});
        break;
      case Type::Object:
        StartObject();
        stack.push_back({&v, 0});
        break;
    }
  };
  emit(root);
  while (!stack.empty()) {
    const Value* v = stack.back().v;
    const size_t i = stack.back().next++;
    if (v->is_array()) {
      if (i < v->items().size()) {
        emit(v->items()[i]);
      } else {
        stack.pop_back();
        EndArray();
      }
    } else {
      if (i < v->members().size()) {
        const Member& m = v->members()[i];
        Key(m.name);
        emit(m.value);
      } else {
        stack.pop_back();
        EndObject();
      }
    }
  }
}

void AppendQuoted(std::string& out, std::string_view text) { AppendString(out, text); }

std::string Writer::Take() {
  impl_->first.clear();
  impl_->after_key = false;
  return std::exchange(impl_->out, std::string());
}

std::string Serialize(const Value& v) {
  Writer w;
  w.WriteValue(v);
  return w.Take();
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace ombrasil::json
