#include "metering/meter_answer_reader.h"

#include <array>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "common/uuid.h"

namespace ombrasil {
namespace {

// The last value seen for one known member; a container is kept as its
// type only (no payload member takes one).
struct Slot {
  bool present = false;
  json::Type type = json::Type::Null;
  bool boolean = false;
  std::string text;  // a string's text or a number's literal

  void Set(json::Type t) {
    present = true;
    type = t;
    text.clear();
  }
};

// How the last occurrence of a member that holds no payload member read.
enum class Outcome { Absent, Value, Unreadable };

template <size_t N>
class EnvelopeReader final : public json::Events {
 public:
  explicit EnvelopeReader(const std::array<std::string_view, N>& names) : names_(names) {}

  // Whether the envelope's own members read; the payload's are judged by
  // the caller from slots().
  bool readable() const {
    return root_done_ && success_ != Outcome::Unreadable && message_ != Outcome::Unreadable &&
           data_ != Outcome::Unreadable && errors_ != Outcome::Unreadable;
  }
  bool success() const { return success_value_; }
  std::optional<std::string> message() const {
    return message_ == Outcome::Value ? std::optional<std::string>(message_text_) : std::nullopt;
  }
  bool has_data() const { return data_ == Outcome::Value; }
  std::array<Slot, N>& slots() { return slots_; }
  std::optional<std::vector<std::optional<std::string>>> errors() {
    if (errors_ != Outcome::Value) return std::nullopt;
    return std::move(errors_list_);
  }

  bool Null() override { return Scalar(json::Type::Null, false, {}); }
  bool Bool(bool b) override { return Scalar(json::Type::Bool, b, {}); }
  bool Number(std::string_view literal) override {
    return Scalar(json::Type::Number, false, literal);
  }
  bool String(std::string_view text) override { return Scalar(json::Type::String, false, text); }

  bool Key(std::string_view name) override {
    if (skip_ > 0) return true;
    if (where_ == Where::Envelope) {
      member_ = Member::Unknown;
      if (json::EqualsIgnoreCase(name, "success")) member_ = Member::Success;
      else if (json::EqualsIgnoreCase(name, "message")) member_ = Member::Message;
      else if (json::EqualsIgnoreCase(name, "data")) member_ = Member::Data;
      else if (json::EqualsIgnoreCase(name, "errors")) member_ = Member::Errors;
    } else if (where_ == Where::Data) {
      field_ = N;
      // The last matching name is the one that counts, as in a tree lookup;
      // the names of one record differ, so the first match is the only one.
      for (size_t i = 0; i < N; ++i) {
        if (json::EqualsIgnoreCase(name, names_[i])) {
          field_ = i;
          break;
        }
      }
    }
    return true;
  }

  bool StartObject() override { return Open(json::Type::Object); }
  bool StartArray() override { return Open(json::Type::Array); }
  bool EndObject() override { return Close(); }
  bool EndArray() override { return Close(); }

 private:
  enum class Where { Root, Envelope, Data, Errors, Done };
  enum class Member { Unknown, Success, Message, Data, Errors };

  bool Scalar(json::Type type, bool b, std::string_view text) {
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::Root:  // a root that is not an object: unreadable
      case Where::Done:
        return true;
      case Where::Envelope:
        EnvelopeScalar(type, b, text);
        return true;
      case Where::Data:
        if (field_ < N) {
          Slot& slot = slots_[field_];
          slot.Set(type);
          slot.boolean = b;
          slot.text.assign(text);
        }
        return true;
      case Where::Errors:
        if (type == json::Type::String) errors_list_.emplace_back(std::string(text));
        else if (type == json::Type::Null) errors_list_.emplace_back();
        else errors_ = Outcome::Unreadable;
        return true;
    }
    return true;
  }

  void EnvelopeScalar(json::Type type, bool b, std::string_view text) {
    switch (member_) {
      case Member::Unknown:
        break;
      case Member::Success:
        // A flag that cannot be "nothing": null does not fit either.
        if (type == json::Type::Bool) {
          success_ = Outcome::Value;
          success_value_ = b;
        } else {
          success_ = Outcome::Unreadable;
        }
        break;
      case Member::Message:
        if (type == json::Type::String) {
          message_ = Outcome::Value;
          message_text_.assign(text);
        } else {
          message_ = type == json::Type::Null ? Outcome::Absent : Outcome::Unreadable;
        }
        break;
      case Member::Data:
      case Member::Errors: {
        Outcome& outcome = member_ == Member::Data ? data_ : errors_;
        outcome = type == json::Type::Null ? Outcome::Absent : Outcome::Unreadable;
        break;
      }
    }
  }

  bool Open(json::Type type) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (where_) {
      case Where::Root:
        // A root that is not an object is unreadable; it is still read
        // through, as the handlers never stop the reader.
        if (type != json::Type::Object) {
          skip_ = 1;
          return true;
        }
        where_ = Where::Envelope;
        return true;
      case Where::Done:
        return true;
      case Where::Envelope:
        if (member_ == Member::Data && type == json::Type::Object) {
          // A later "data" replaces an earlier one whole.
          for (Slot& slot : slots_) slot.present = false;
          data_ = Outcome::Value;
          where_ = Where::Data;
          return true;
        }
        if (member_ == Member::Errors && type == json::Type::Array) {
          errors_list_.clear();
          errors_ = Outcome::Value;
          where_ = Where::Errors;
          return true;
        }
        if (member_ != Member::Unknown) EnvelopeScalar(type, false, {});
        skip_ = 1;
        return true;
      case Where::Data:
        if (field_ < N) slots_[field_].Set(type);
        skip_ = 1;
        return true;
      case Where::Errors:
        errors_ = Outcome::Unreadable;
        skip_ = 1;
        return true;
    }
    return true;
  }

  bool Close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    switch (where_) {
      case Where::Envelope:
        where_ = Where::Done;
        root_done_ = true;
        return true;
      case Where::Data:
      case Where::Errors:
        where_ = Where::Envelope;
        return true;
      default:
        return true;
    }
  }

  const std::array<std::string_view, N>& names_;
  std::array<Slot, N> slots_;
  Where where_ = Where::Root;
  Member member_ = Member::Unknown;
  size_t field_ = N;
  int skip_ = 0;  // depth inside a value that is being skipped
  bool root_done_ = false;
  Outcome success_ = Outcome::Absent;
  bool success_value_ = false;
  Outcome message_ = Outcome::Absent;
  std::string message_text_;
  Outcome data_ = Outcome::Absent;
  Outcome errors_ = Outcome::Absent;
  std::vector<std::optional<std::string>> errors_list_;
};

// Field converters, with the record readers' rules: an absent member
// leaves the field; a plain field refuses null; an optional one takes null
// as absent.
bool Flag(const Slot& s, bool& out) {
  if (!s.present) return true;
  if (s.type != json::Type::Bool) return false;
  out = s.boolean;
  return true;
}

bool Text(Slot& s, std::optional<std::string>& out) {
  if (!s.present) return true;
  if (s.type == json::Type::Null) {
    out.reset();
    return true;
  }
  if (s.type != json::Type::String) return false;
  out = std::move(s.text);
  return true;
}

bool Amount(const Slot& s, Decimal& out) {
  if (!s.present) return true;
  if (s.type != json::Type::Number) return false;
  const std::optional<Decimal> d = Decimal::Parse(s.text);
  if (d) out = *d;
  return d.has_value();
}

bool Amount(const Slot& s, std::optional<Decimal>& out) {
  if (!s.present) return true;
  if (s.type == json::Type::Null) {
    out.reset();
    return true;
  }
  if (s.type != json::Type::Number) return false;
  out = Decimal::Parse(s.text);
  return out.has_value();
}

bool Date(const Slot& s, std::optional<DateTime>& out) {
  if (!s.present) return true;
  if (s.type == json::Type::Null) {
    out.reset();
    return true;
  }
  if (s.type != json::Type::String) return false;
  out = ParseIso8601KeepingZone(s.text);
  return out.has_value();
}

// Null is as unreadable as a malformed identifier here.
bool Guid(Slot& s, std::optional<std::string>& out) {
  if (!s.present) return true;
  if (s.type != json::Type::String || !IsUuidText(s.text)) return false;
  out = std::move(s.text);
  return true;
}

template <class Payload, size_t N, class Fill>
std::optional<ApiEnvelope<Payload>> Read(std::string_view text,
                                         const std::array<std::string_view, N>& names, Fill fill) {
  if (text::IsBlank(text)) return std::nullopt;
  EnvelopeReader<N> reader(names);
  json::ParseError error;
  if (!json::ParseEvents(text, reader, error) || !reader.readable()) return std::nullopt;
  ApiEnvelope<Payload> envelope;
  envelope.success = reader.success();
  envelope.message = reader.message();
  envelope.errors = reader.errors();
  if (reader.has_data()) {
    Payload payload{};
    if (!fill(reader.slots(), payload)) return std::nullopt;
    envelope.data = std::move(payload);
  }
  return envelope;
}

constexpr std::array<std::string_view, 7> kConsumeNames = {
    "Success", "Message", "ErrorCode", "Balance", "MeteringMode", "CostApplied",
    "IdempotentReplay"};

constexpr std::array<std::string_view, 13> kBalanceNames = {
    "LicenseId",       "LicenseKey",         "MeteringMode",   "Balance",
    "LowBalanceThreshold", "BalanceUnitLabel", "PlanName",     "AllowanceAmount",
    "AllowancePeriod", "AllowanceUsed",      "AllowanceRemaining", "PeriodStart",
    "NextRenewalAt"};

}  // namespace

std::optional<ApiEnvelope<ConsumePayload>> ReadConsumeAnswer(std::string_view text) {
  return Read<ConsumePayload>(text, kConsumeNames, [](std::array<Slot, 7>& s, ConsumePayload& p) {
    return Flag(s[0], p.Success) && Text(s[1], p.Message) && Text(s[2], p.ErrorCode) &&
           Amount(s[3], p.Balance) && Text(s[4], p.MeteringMode) &&
           Amount(s[5], p.CostApplied) && Flag(s[6], p.IdempotentReplay);
  });
}

std::optional<ApiEnvelope<BalancePayload>> ReadBalanceAnswer(std::string_view text) {
  return Read<BalancePayload>(text, kBalanceNames, [](std::array<Slot, 13>& s, BalancePayload& p) {
    return Guid(s[0], p.LicenseId) && Text(s[1], p.LicenseKey) && Text(s[2], p.MeteringMode) &&
           Amount(s[3], p.Balance) && Amount(s[4], p.LowBalanceThreshold) &&
           Text(s[5], p.BalanceUnitLabel) && Text(s[6], p.PlanName) &&
           Amount(s[7], p.AllowanceAmount) && Text(s[8], p.AllowancePeriod) &&
           Amount(s[9], p.AllowanceUsed) && Amount(s[10], p.AllowanceRemaining) &&
           Date(s[11], p.PeriodStart) && Date(s[12], p.NextRenewalAt);
  });
}

}  // namespace ombrasil
