#pragma once
// Time stamps as the service's platform keeps them: a clock reading in
// 100-ns ticks with a zone mark, read from and written as ISO 8601 text.
// Everything here is locale-independent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrasil {

enum class DateTimeKind {
  Unspecified,  // no zone: a clock reading of unknown zone
  Utc,
  Local,  // local time of this machine
};

// A clock reading from 0001-01-01T00:00:00 to 9999-12-31T23:59:59.9999999
// (proleptic Gregorian), counted in 100-ns ticks since the first instant.
// A Local reading also carries the machine's UTC offset in force at that
// instant, so it can be written with its offset and turned back into UTC
// exactly, also in the repeated hour when clocks go back.
class DateTime {
 public:
  static constexpr int64_t kTicksPerMillisecond = 10'000;
  static constexpr int64_t kTicksPerSecond = 10'000'000;
  static constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
  static constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
  static constexpr int64_t kMaxTicks = 3'155'378'975'999'999'999;
  static constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;  // 1970-01-01

  constexpr DateTime() = default;  // 0001-01-01T00:00:00, Unspecified

  // nullopt when outside the range above. A Local reading made from a
  // clock value gets the machine's offset for that local time.
  static std::optional<DateTime> FromTicks(int64_t ticks, DateTimeKind kind);
  static std::optional<DateTime> FromParts(int year, int month, int day, int hour = 0,
                                           int minute = 0, int second = 0,
                                           int64_t fraction_ticks = 0,
                                           DateTimeKind kind = DateTimeKind::Unspecified);
  static DateTime UtcNow();

  int64_t ticks() const { return ticks_; }
  DateTimeKind kind() const { return kind_; }
  // Offset of a Local reading from UTC in minutes, east positive; 0 for the
  // other kinds.
  int utc_offset_minutes() const { return offset_minutes_; }

  struct Fields {
    int year, month, day, hour, minute, second;
    int64_t fraction_ticks;  // 0..9'999'999
  };
  Fields fields() const;

  // Utc stays as it is; Local becomes the same instant in UTC; Unspecified
  // is taken as UTC already and only marked so (clock value unchanged).
  // Results beyond the range are clamped to its ends.
  DateTime ToUtc() const;
  // The same instant in this machine's local time (Unspecified is taken as
  // UTC). Clamped like ToUtc.
  DateTime ToLocal() const;

  // Same clock value, kind and offset.
  friend bool operator==(const DateTime&, const DateTime&) = default;

 private:
  int64_t ticks_ = 0;
  DateTimeKind kind_ = DateTimeKind::Unspecified;
  int32_t offset_minutes_ = 0;
};

// ISO 8601 extended text as written: "yyyy-MM-dd", optionally followed by
// "T" and "HH:mm", optionally ":ss", optionally "." and one or more digits
// of fraction (digits past the seventh are dropped), then optionally "Z" or
// an offset "+hh:mm", "-hh:mm", "+hhmm" or "+hh" of at most 14 hours.
// Nothing else, no surrounding white space.
struct IsoDateTimeText {
  enum class Zone { None, Utc, Offset };
  int64_t clock_ticks = 0;  // the clock value as written
  Zone zone = Zone::None;
  int offset_minutes = 0;   // for Offset: east positive
};
// On failure `error` (when given) gets a description naming the text.
std::optional<IsoDateTimeText> ParseIso8601(std::string_view text, std::string* error = nullptr);

// For dates handed in by callers: no zone counts as UTC, "Z" is UTC, an
// offset is converted to UTC. The result is marked Utc.
std::optional<DateTime> ParseIso8601AsUtc(std::string_view text, std::string* error = nullptr);
// For dates in service answers: "Z" gives Utc; an offset gives the same
// instant in this machine's local time, marked Local; no zone gives
// Unspecified with the clock value as written.
std::optional<DateTime> ParseIso8601KeepingZone(std::string_view text,
                                                std::string* error = nullptr);

// "yyyy-MM-ddTHH:mm:ss.fffffff" then "Z" (Utc), "+hh:mm"/"-hh:mm" (Local)
// or nothing (Unspecified).
std::string FormatRoundTrip(const DateTime& t);
// The instant t.ToUtc() as "yyyy-MM-ddTHH:mm:ss", then "." and one to seven
// digits without trailing zeros only when the fraction is not zero, then "Z".
std::string FormatUtcTrimmed(const DateTime& t);
// "yyyy-MM-dd HH:mm:ss.fff" of the clock value (milliseconds truncated).
std::string FormatLogStamp(const DateTime& t);
// "yyyyMMdd" of the clock value.
std::string FormatCompactDate(const DateTime& t);

// This machine's UTC offset at a UTC instant, in whole minutes east of UTC
// (from the C library's time zone rules; 0 when they cannot tell).
int LocalUtcOffsetMinutes(int64_t utc_ticks);

}  // namespace ombrasil
