#pragma once
// The reader of lp_client_report_usage's events argument, in two forms
// that give the same events.
//
// The tree form is the reference: the whole text is parsed into a document
// first, so a syntax fault anywhere wins over a fault of an event, and the
// events are then read in order. The streaming form reads the events
// straight from the parser, each text copied once, and gives up (nullopt)
// at the first thing it does not expect: a fault of any kind, a repeated
// "events" key, a number that does not fit, a NUL byte. The caller then
// runs the tree form, which decides. Both are pure and thread-safe.
#include <optional>
#include <string_view>
#include <vector>

#include "usage/usage_event.h"

namespace ombrasil::usage_events {

// Throws std::invalid_argument with the description of the fault.
std::vector<UsageEvent> ReadTree(std::string_view text);

// The events when the text is well-formed and every event reads cleanly;
// nullopt otherwise (never a wrong answer).
std::optional<std::vector<UsageEvent>> TryReadStreaming(std::string_view text);

}  // namespace ombrasil::usage_events
