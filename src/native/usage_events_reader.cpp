/*
 * Reads usage events from JSON text in two ways. TryReadStreaming fills the events straight from
 * parser callbacks, without building a tree, and gives up on whatever it cannot settle; ReadTree
 * parses the whole document first and supplies the error descriptions. Both take either a root
 * array or an object with an "events" array, and share the field table and CountOf. Events
 * returned by the streaming form must equal those ReadTree would give, so a rule changed in one
 * has to change in the other.
 */
#include "native/usage_events_reader.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/json.h"

namespace ombrasil::usage_events {
namespace {

constexpr std::string_view kNoEventsArray = "expected an object with an events array";
constexpr std::string_view kEventNotObject = "each event must be an object";

// The order matters: kNames is indexed by these values, and the counts must stay contiguous from
// kInput to kQuantity for IsCount and the loop in ReadEvent. kUnknown equals kFields, one past the
// last name, so it must not be used as an index.
enum Field { kEventId, kMeter, kModel, kInput, kOutput, kCachedInput, kCacheWrite, kReasoning,
             kQuantity, kOccurredAt, kFields, kUnknown = kFields };
constexpr std::string_view kNames[kFields] = {
    "eventId",           "meter",            "model",           "inputTokens", "outputTokens",
    "cachedInputTokens", "cacheWriteTokens", "reasoningTokens", "quantity",    "occurredAt"};

// Names match exactly, including case: "EventId" is an unknown member and is ignored.
Field FieldNamed(std::string_view name) {
  for (int f = 0; f < kFields; ++f) {
    if (name == kNames[f]) return static_cast<Field>(f);
  }
  return kUnknown;
}

// Call it with count fields only; any other field falls to the default and would hand out
// Quantity.
int64_t& CountOf(UsageEvent& e, Field f) {
  switch (f) {
    case kInput: return e.InputTokens;
    case kOutput: return e.OutputTokens;
    case kCachedInput: return e.CachedInputTokens;
    case kCacheWrite: return e.CacheWriteTokens;
    case kReasoning: return e.ReasoningTokens;
    default: return e.Quantity;
  }
}

bool IsCount(Field f) { return f >= kInput && f <= kQuantity; }

// ---- tree form ----

void ReadCount(const json::Value* v, Field f, UsageEvent& e) {
  if (v == nullptr || !v->is_number()) return;
  const std::optional<int64_t> n = v->as_int64();
  // No value means a number that cannot be kept exactly, such as 1.5 or 9223372036854775808, which
  // is one above the signed 64-bit maximum. It is refused rather than rounded.
  if (!n) {
    throw std::invalid_argument("The value " + v->text() + " of \"" + std::string(kNames[f]) +
                                "\" is not a whole number in plain notation within the signed "
                                "64-bit range.");
  }
  CountOf(e, f) = *n;
}

const std::string* StringOf(const json::Value* v) {
  return v != nullptr && v->is_string() ? &v->text() : nullptr;
}

// One pass over the members; a later occurrence of a key replaces an
// earlier one before anything is read from it.
UsageEvent ReadEvent(const json::Value& object) {
  // These point into the parsed tree, so the tree must stay alive while the event is read. An
  // entry left null keeps the default of UsageEvent.
  const json::Value* found[kFields] = {};
  for (const json::Member& m : object.members()) {
    const Field f = FieldNamed(m.name);
    if (f != kUnknown) found[f] = &m.value;
  }
  UsageEvent e;
  if (const std::string* s = StringOf(found[kEventId])) e.EventId = *s;
  if (const std::string* s = StringOf(found[kMeter])) e.Meter = *s;
  if (const std::string* s = StringOf(found[kModel])) e.Model = *s;
  for (int f = kInput; f <= kQuantity; ++f) ReadCount(found[f], static_cast<Field>(f), e);
  if (const std::string* s = StringOf(found[kOccurredAt]); s != nullptr && !s->empty()) {
    std::string error;
    std::optional<DateTime> at = ParseIso8601AsUtc(*s, &error);
    if (!at) throw std::invalid_argument(error);
    e.OccurredAt = *at;
  }
  return e;
}

// ---- streaming form ----

// Every callback returns false to give up; the parse then stops at once.
class StreamingReader {
 public:
  std::vector<UsageEvent>& events() { return events_; }
  bool done() const { return state_ == State::kDone; }

  bool Null() { return Scalar(); }
  bool Bool(bool) { return Scalar(); }
  // Numbers arrive through RawNumber because of the parse flag set in TryReadStreaming; the typed
  // callbacks only complete the handler interface.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }

  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    if (state_ == State::kEventValue && IsCount(field_)) {
      const std::optional<int64_t> n = json::IntegerOfLiteral(std::string_view(str, length));
      // Giving up is not yet an error, as a later duplicate may still replace the value. With
      // {"quantity":1.5,"quantity":2} the reading stops here, and ReadTree then returns 2.
      if (!n) return false;
      CountOf(event_, field_) = *n;
      state_ = State::kEvent;
      return true;
    }
    // A number given for a text field, such as "model":5, is treated as a value of the wrong type.
    return Scalar();
  }

  bool String(const char* str, rapidjson::SizeType length, bool) {
    if (state_ != State::kEventValue) return Scalar();
    const std::string_view text(str, length);
    switch (field_) {
      case kEventId: event_.EventId.assign(text); break;
      case kMeter: event_.Meter.assign(text); break;
      case kModel: event_.Model.assign(text); break;
      case kOccurredAt:
        if (text.empty()) {
          // An empty date also clears one set by an earlier occurrence of the key, as the last
          // occurrence counts.
          event_.OccurredAt.reset();
        } else {
          event_.OccurredAt = ParseIso8601AsUtc(text);
          // No error text is collected here; ReadTree parses the date again and describes the
          // failure.
          if (!event_.OccurredAt) return false;
        }
        break;
      case kUnknown: break;
      default: CountOf(event_, field_) = 0; break;  // a count given as text
    }
    state_ = State::kEvent;
    return true;
  }

  bool Key(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view name(str, length);
    if (state_ == State::kTop) {
      if (name != "events") {
        state_ = State::kTopValue;
        return true;
      }
      if (seen_events_) return false;  // the tree form knows which one counts
      seen_events_ = true;
      state_ = State::kEventsValue;
      return true;
    }
    if (state_ == State::kEvent) {
      field_ = FieldNamed(name);
      state_ = State::kEventValue;
      return true;
    }
    // Keys inside a skipped container have no meaning, whatever their names; in any other state a
    // key is unexpected.
    return state_ == State::kSkip;
  }

  bool StartObject() {
    // Counted before the state is looked at, so skipped containers count towards the depth limit
    // too. EndObject and EndArray undo it.
    if (!Open()) return false;
    switch (state_) {
      case State::kStart: state_ = State::kTop; return true;
      case State::kEvents:
        event_ = UsageEvent();
        state_ = State::kEvent;
        return true;
      case State::kTopValue: return Skip(State::kTop);
      case State::kEventValue:
        // The reset comes before the skip, so an object in place of a text or count wipes the
        // value of an earlier occurrence.
        ResetField();
        return Skip(State::kEvent);
      case State::kSkip: return true;
      default: return false;
    }
  }

  bool EndObject(rapidjson::SizeType) {
    --depth_;
    switch (state_) {
      case State::kTop:
        state_ = State::kDone;
        // A root object without "events" gives up here, leaving it to ReadTree to report the
        // missing array.
        return seen_events_;
      case State::kEvent:
        // event_ is left moved-from; StartObject assigns a new UsageEvent before the next one is
        // filled.
        events_.push_back(std::move(event_));
        state_ = State::kEvents;
        return true;
      case State::kSkip: return EndSkip();
      default: return false;
    }
  }

  bool StartArray() {
    if (!Open()) return false;
    switch (state_) {
      case State::kStart:
        root_is_array_ = true;
        state_ = State::kEvents;
        return true;
      case State::kEventsValue: state_ = State::kEvents; return true;
      case State::kTopValue: return Skip(State::kTop);
      case State::kEventValue:
        ResetField();
        return Skip(State::kEvent);
      case State::kSkip: return true;
      default: return false;
    }
  }

  bool EndArray(rapidjson::SizeType) {
    --depth_;
    switch (state_) {
      case State::kEvents:
        // The end of the events array ends the document only when that array is the root;
        // otherwise further root members may follow.
        state_ = root_is_array_ ? State::kDone : State::kTop;
        return true;
      case State::kSkip: return EndSkip();
      default: return false;
    }
  }

 private:
  enum class State {
    kStart,        // before the root value
    kTop,          // in the root object, between members
    kTopValue,     // the value of a root member other than "events"
    kEventsValue,  // the value of "events"
    kEvents,       // in the events array, between events
    kEvent,        // in an event, between members
    kEventValue,   // the value of an event member
    kSkip,         // inside a container nobody reads
    kDone,
  };

  bool Open() { return ++depth_ <= json::kMaxDepth; }

  bool Skip(State resume) {
    resume_ = resume;
    // Records the depth of the skipped container itself, already counted by Open, so this must run
    // after it.
    skip_depth_ = depth_;
    state_ = State::kSkip;
    return true;
  }

  bool EndSkip() {
    // Only the end of the outermost skipped container resumes reading. For a root array holding an
    // event with "model":{"a":[1]}, the model object opens at depth 3 and the inner array at 4.
    // Closing the array gives 3, which is not below 3; closing the object gives 2, and the event
    // goes on.
    if (depth_ < skip_depth_) state_ = resume_;
    return true;
  }

  // A scalar wherever one is allowed and not read.
  bool Scalar() {
    switch (state_) {
      case State::kTopValue: state_ = State::kTop; return true;
      case State::kEventValue:
        ResetField();
        state_ = State::kEvent;
        return true;
      case State::kSkip: return true;
      default: return false;  // a root scalar, an event that is no object, ...
    }
  }

  // A value of the wrong type counts as missing, also after an earlier
  // occurrence of the key that had the right one.
  void ResetField() {
    switch (field_) {
      case kEventId: event_.EventId.clear(); break;
      // Has to equal the default of UsageEvent::Meter, which ReadEvent leaves in place for a meter
      // of the wrong type.
      case kMeter: event_.Meter = "llm"; break;
      case kModel: event_.Model.clear(); break;
      case kOccurredAt: event_.OccurredAt.reset(); break;
      case kUnknown: break;
      default: CountOf(event_, field_) = 0; break;
    }
  }

  State state_ = State::kStart;
  State resume_ = State::kStart;
  int depth_ = 0;
  int skip_depth_ = 0;
  bool root_is_array_ = false;
  bool seen_events_ = false;
  Field field_ = kUnknown;
  UsageEvent event_;
  std::vector<UsageEvent> events_;
};

}  // namespace

std::vector<UsageEvent> ReadTree(std::string_view text) {
  json::Value root;
  json::ParseError error;
  if (!json::Parse(text, json::Syntax::Strict, root, error)) {
    throw std::invalid_argument(error.message);
  }
  const json::Value* events = &root;
  if (!root.is_array()) {
    events = root.is_object() ? root.Find("events") : nullptr;
    // A blank argument ends here too, since it was replaced by "{}".
    if (events == nullptr || !events->is_array()) {
      throw std::invalid_argument(std::string(kNoEventsArray));
    }
  }
  std::vector<UsageEvent> out;
  out.reserve(events->items().size());
  for (const json::Value& item : events->items()) {
    // One entry that is not an object refuses the whole list; the events read before it are
    // dropped.
    if (!item.is_object()) throw std::invalid_argument(std::string(kEventNotObject));
    out.push_back(ReadEvent(item));
  }
  return out;
}

std::optional<std::vector<UsageEvent>> TryReadStreaming(std::string_view text) {
  // The parser stops at a NUL as at the end of the text.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return std::nullopt;
  StreamingReader handler;
  // The stream is bounded by the given length, so the text needs no terminating NUL.
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  // Iterative parsing keeps deep nesting off the call stack, and numbers kept as strings let a
  // count be read from its literal without passing through a double. Content after the root value
  // is still a parse error, as no flag tells the parser to stop there.
  constexpr unsigned kStrict = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (reader.Parse<kStrict>(stream, handler).IsError() || !handler.done()) return std::nullopt;
  return std::move(handler.events());
}

}  // namespace ombrasil::usage_events
