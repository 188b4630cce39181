#pragma once
// The service's consume and balance answers read in one SAX pass straight
// into their records, without a document tree. The rules are exactly those
// of SdkJson::Deserialize for ApiEnvelope<ConsumePayload> and
// ApiEnvelope<BalancePayload>: strict JSON, a root object, member names
// matched ignoring ASCII case with the last of duplicates winning, unknown
// members skipped, a known member of the wrong type (at its last
// occurrence) making the whole text unreadable, numbers read from their
// literal. Stateless; any thread.
#include <optional>
#include <string_view>

#include "metering/meter_records.h"

namespace ombrasil {

// nullopt when the text does not read as that shape (also for a blank one).
std::optional<ApiEnvelope<ConsumePayload>> ReadConsumeAnswer(std::string_view text);
std::optional<ApiEnvelope<BalancePayload>> ReadBalanceAnswer(std::string_view text);

}  // namespace ombrasil
