#include "common/date_time.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace ombrasil {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Ticks of a checked calendar date and time of day, counted from 0001-01-01.
int64_t ClockTicks(int year, int month, int day, int hour, int minute, int second,
                   int64_t fraction_ticks) {
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t seconds = days * 86'400 + hour * 3600 + minute * 60 + second;
  return seconds * DateTime::kTicksPerSecond + fraction_ticks + DateTime::kUnixEpochTicks;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

int64_t Clamp(int64_t ticks) { return std::clamp<int64_t>(ticks, 0, DateTime::kMaxTicks); }

bool InRange(int64_t ticks) { return ticks >= 0 && ticks <= DateTime::kMaxTicks; }

// Offset of a Local clock value: the offset in force at the instant it
// names. Around a change of offset the clock value may name no instant or
// two; the result is then one of the two offsets involved.
int ResolveLocalOffset(int64_t local_ticks) {
  const int first = LocalUtcOffsetMinutes(local_ticks);
  const int64_t guess = Clamp(local_ticks - first * DateTime::kTicksPerMinute);
  const int second = LocalUtcOffsetMinutes(guess);
  if (second == first) return first;
  const int64_t retry = Clamp(local_ticks - second * DateTime::kTicksPerMinute);
  return LocalUtcOffsetMinutes(retry) == second ? second : first;
}

void AppendDigits(std::string& out, int64_t value, int width) {
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 20);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

void AppendDateTimeToSeconds(std::string& out, const DateTime::Fields& f, char separator) {
  AppendDigits(out, f.year, 4);
  out.push_back('-');
  AppendDigits(out, f.month, 2);
  out.push_back('-');
  AppendDigits(out, f.day, 2);
  out.push_back(separator);
  AppendDigits(out, f.hour, 2);
  out.push_back(':');
  AppendDigits(out, f.minute, 2);
  out.push_back(':');
  AppendDigits(out, f.second, 2);
}

void AppendOffset(std::string& out, int minutes) {
  out.push_back(minutes < 0 ? '-' : '+');
  const int a = minutes < 0 ? -minutes : minutes;
  AppendDigits(out, a / 60, 2);
  out.push_back(':');
  AppendDigits(out, a % 60, 2);
}

// Reads exactly `count` digits at text[pos].
bool ReadDigits(std::string_view text, size_t& pos, int count, int& value) {
  if (pos + static_cast<size_t>(count) > text.size()) return false;
  int v = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + static_cast<size_t>(i)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += static_cast<size_t>(count);
  value = v;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

std::optional<IsoDateTimeText> ParseIsoCore(std::string_view text) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  int64_t fraction = 0;
  IsoDateTimeText result;
  if (pos < text.size()) {
    if (!Expect(text, pos, 'T') || !ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
        !ReadDigits(text, pos, 2, minute)) {
      return std::nullopt;
    }
    if (Expect(text, pos, ':')) {
      if (!ReadDigits(text, pos, 2, second)) return std::nullopt;
      if (Expect(text, pos, '.')) {
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          if (digits < 7) fraction = fraction * 10 + (text[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0) return std::nullopt;
        for (int i = digits; i < 7; ++i) fraction *= 10;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (Expect(text, pos, 'Z')) {
      result.zone = IsoDateTimeText::Zone::Utc;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      const bool west = text[pos++] == '-';
      int oh = 0, om = 0;
      if (!ReadDigits(text, pos, 2, oh)) return std::nullopt;
      if (pos < text.size()) {
        Expect(text, pos, ':');
        if (!ReadDigits(text, pos, 2, om)) return std::nullopt;
      }
      if (oh > 14 || om > 59 || (oh == 14 && om != 0)) return std::nullopt;
      result.zone = IsoDateTimeText::Zone::Offset;
      result.offset_minutes = (west ? -1 : 1) * (oh * 60 + om);
    }
    if (pos != text.size()) return std::nullopt;
  }
  result.clock_ticks = ClockTicks(year, month, day, hour, minute, second, fraction);
  return result;
}

void SetError(std::string* error, std::string_view text) {
  if (error == nullptr) return;
  *error = "The string '";
  *error += text;
  *error += "' was not recognized as a valid ISO 8601 date and time.";
}

void SetRangeError(std::string* error, std::string_view text) {
  if (error == nullptr) return;
  *error = "The date and time '";
  *error += text;
  *error += "' lies outside the years 1 to 9999 in UTC.";
}

}  // namespace

// ---- DateTime ----

std::optional<DateTime> DateTime::FromTicks(int64_t ticks, DateTimeKind kind) {
  if (!InRange(ticks)) return std::nullopt;
  DateTime t;
  t.ticks_ = ticks;
  t.kind_ = kind;
  if (kind == DateTimeKind::Local) t.offset_minutes_ = ResolveLocalOffset(ticks);
  return t;
}

std::optional<DateTime> DateTime::FromParts(int year, int month, int day, int hour, int minute,
                                            int second, int64_t fraction_ticks,
                                            DateTimeKind kind) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || fraction_ticks < 0 || fraction_ticks >= kTicksPerSecond) {
    return std::nullopt;
  }
  return FromTicks(ClockTicks(year, month, day, hour, minute, second, fraction_ticks), kind);
}

DateTime DateTime::UtcNow() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100 +
      kUnixEpochTicks;
  DateTime t;
  t.ticks_ = Clamp(ticks);
  t.kind_ = DateTimeKind::Utc;
  return t;
}

DateTime::Fields DateTime::fields() const {
  Fields f{};
  const int64_t since_epoch = ticks_ - kUnixEpochTicks;
  int64_t seconds = since_epoch / kTicksPerSecond;
  int64_t fraction = since_epoch % kTicksPerSecond;
  if (fraction < 0) {
    fraction += kTicksPerSecond;
    --seconds;
  }
  int64_t days = seconds / 86'400;
  int64_t in_day = seconds % 86'400;
  if (in_day < 0) {
    in_day += 86'400;
    --days;
  }
  CivilFromDays(days, f.year, f.month, f.day);
  f.hour = static_cast<int>(in_day / 3600);
  f.minute = static_cast<int>(in_day / 60 % 60);
  f.second = static_cast<int>(in_day % 60);
  f.fraction_ticks = fraction;
  return f;
}

DateTime DateTime::ToUtc() const {
  DateTime t;
  t.kind_ = DateTimeKind::Utc;
  t.ticks_ = kind_ == DateTimeKind::Local ? Clamp(ticks_ - offset_minutes_ * kTicksPerMinute)
                                          : ticks_;
  return t;
}

DateTime DateTime::ToLocal() const {
  if (kind_ == DateTimeKind::Local) return *this;
  DateTime t;
  t.kind_ = DateTimeKind::Local;
  t.offset_minutes_ = LocalUtcOffsetMinutes(ticks_);
  t.ticks_ = Clamp(ticks_ + t.offset_minutes_ * kTicksPerMinute);
  return t;
}

// ---- Reading ----

std::optional<IsoDateTimeText> ParseIso8601(std::string_view text, std::string* error) {
  auto parsed = ParseIsoCore(text);
  if (!parsed) SetError(error, text);
  return parsed;
}

std::optional<DateTime> ParseIso8601AsUtc(std::string_view text, std::string* error) {
  const auto parsed = ParseIso8601(text, error);
  if (!parsed) return std::nullopt;
  int64_t utc = parsed->clock_ticks;
  if (parsed->zone == IsoDateTimeText::Zone::Offset) {
    utc -= parsed->offset_minutes * DateTime::kTicksPerMinute;
  }
  auto t = DateTime::FromTicks(utc, DateTimeKind::Utc);
  if (!t) SetRangeError(error, text);
  return t;
}

std::optional<DateTime> ParseIso8601KeepingZone(std::string_view text, std::string* error) {
  const auto parsed = ParseIso8601(text, error);
  if (!parsed) return std::nullopt;
  switch (parsed->zone) {
    case IsoDateTimeText::Zone::None:
      return DateTime::FromTicks(parsed->clock_ticks, DateTimeKind::Unspecified);
    case IsoDateTimeText::Zone::Utc:
      return DateTime::FromTicks(parsed->clock_ticks, DateTimeKind::Utc);
    case IsoDateTimeText::Zone::Offset: break;
  }
  const auto utc = DateTime::FromTicks(
      parsed->clock_ticks - parsed->offset_minutes * DateTime::kTicksPerMinute, DateTimeKind::Utc);
  if (!utc) {
    SetRangeError(error, text);
    return std::nullopt;
  }
  return utc->ToLocal();
}

// ---- Writing ----

std::string FormatRoundTrip(const DateTime& t) {
  const DateTime::Fields f = t.fields();
  std::string out;
  out.reserve(33);
  AppendDateTimeToSeconds(out, f, 'T');
  out.push_back('.');
  AppendDigits(out, f.fraction_ticks, 7);
  switch (t.kind()) {
    case DateTimeKind::Utc: out.push_back('Z'); break;
    case DateTimeKind::Local: AppendOffset(out, t.utc_offset_minutes()); break;
    case DateTimeKind::Unspecified: break;
  }
  return out;
}

std::string FormatUtcTrimmed(const DateTime& t) {
  const DateTime::Fields f = t.ToUtc().fields();
  std::string out;
  out.reserve(28);
  AppendDateTimeToSeconds(out, f, 'T');
  if (f.fraction_ticks != 0) {
    std::string fraction;
    AppendDigits(fraction, f.fraction_ticks, 7);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out.push_back('.');
    out += fraction;
  }
  out.push_back('Z');
  return out;
}

std::string FormatLogStamp(const DateTime& t) {
  const DateTime::Fields f = t.fields();
  std::string out;
  out.reserve(23);
  AppendDateTimeToSeconds(out, f, ' ');
  out.push_back('.');
  AppendDigits(out, f.fraction_ticks / DateTime::kTicksPerMillisecond, 3);
  return out;
}

std::string FormatCompactDate(const DateTime& t) {
  const DateTime::Fields f = t.fields();
  std::string out;
  out.reserve(8);
  AppendDigits(out, f.year, 4);
  AppendDigits(out, f.month, 2);
  AppendDigits(out, f.day, 2);
  return out;
}

int LocalUtcOffsetMinutes(int64_t utc_ticks) {
  int64_t seconds = (utc_ticks - DateTime::kUnixEpochTicks) / DateTime::kTicksPerSecond;
  if ((utc_ticks - DateTime::kUnixEpochTicks) % DateTime::kTicksPerSecond < 0) --seconds;
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return 0;
  // Offsets are kept in whole minutes, as the round-trip text shows them.
  return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace ombrasil
