#include "native/consume_request.h"

#include <limits>

#include "common/json.h"

namespace ombrasil {
namespace {

class RequestReader final : public json::Events {
 public:
  explicit RequestReader(ConsumeRequestArgs& out) : out_(out) {}

  bool root_is_object() const { return root_is_object_; }
  bool feature_found() const { return feature_; }
  bool operation_id_found() const { return operation_id_; }
  // The last "quantity" member: absent, a number (its literal) or another type.
  enum class Quantity { Absent, Number, Other };
  Quantity quantity() const { return quantity_; }
  const std::string& quantity_literal() const { return quantity_literal_; }

  bool Null() override { return Value(json::Type::Null, {}); }
  bool Bool(bool) override { return Value(json::Type::Bool, {}); }
  bool Number(std::string_view literal) override { return Value(json::Type::Number, literal); }
  bool String(std::string_view text) override { return Value(json::Type::String, text); }
  bool Key(std::string_view name) override {
    if (depth_ == 1) {
      key_ = Name::Other;
      if (name == "feature") key_ = Name::Feature;
      else if (name == "operationId") key_ = Name::OperationId;
      else if (name == "quantity") key_ = Name::Quantity;
    }
    return true;
  }
  bool StartObject() override { return Open(json::Type::Object); }
  bool StartArray() override { return Open(json::Type::Array); }
  bool EndObject() override { return Close(); }
  bool EndArray() override { return Close(); }

 private:
  enum class Name { Other, Feature, OperationId, Quantity };

  bool Value(json::Type type, std::string_view text) {
    if (depth_ != 1) return true;  // the root itself, or deeper
    switch (key_) {
      case Name::Feature:
        feature_ = type == json::Type::String;
        if (feature_) out_.feature.assign(text);
        break;
      case Name::OperationId:
        operation_id_ = type == json::Type::String;
        if (operation_id_) out_.operation_id.assign(text);
        break;
      case Name::Quantity:
        quantity_ = type == json::Type::Number ? Quantity::Number : Quantity::Other;
        if (type == json::Type::Number) quantity_literal_.assign(text);
        break;
      case Name::Other:
        break;
    }
    return true;
  }

  bool Open(json::Type type) {
    if (depth_ == 0) root_is_object_ = type == json::Type::Object;
    else Value(type, {});
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  ConsumeRequestArgs& out_;
  int depth_ = 0;
  Name key_ = Name::Other;
  bool root_is_object_ = false;
  bool feature_ = false;
  bool operation_id_ = false;
  Quantity quantity_ = Quantity::Absent;
  std::string quantity_literal_;
};

}  // namespace

std::optional<std::string> ReadConsumeRequest(std::string_view text, ConsumeRequestArgs& out) {
  out = ConsumeRequestArgs{};
  RequestReader reader(out);
  json::ParseError error;
  if (!json::ParseEvents(text, reader, error)) return error.message;
  if (!reader.root_is_object()) return std::string("The request must be a JSON object.");
  if (!reader.feature_found()) out.feature.clear();
  if (!reader.operation_id_found()) out.operation_id.clear();
  if (reader.quantity() == RequestReader::Quantity::Number) {
    // Read from the literal, so 1.0 is refused rather than taken as 1.
    const std::optional<int64_t> value = json::IntegerOfLiteral(reader.quantity_literal());
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max()) {
      return std::string(
          "The value of \"quantity\" is not a whole number within the 32-bit signed range.");
    }
    out.quantity = static_cast<int32_t>(*value);
  }
  return std::nullopt;
}

}  // namespace ombrasil
