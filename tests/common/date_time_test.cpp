#include "common/date_time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace ombrasil {
namespace {

using ::testing::HasSubstr;

// Fixes the machine's time zone for one test with a POSIX rule (no zone
// database needed) and puts the previous one back afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void UseZone(const char* rule) {
    setenv("TZ", rule, 1);
    tzset();
  }
  void SetUp() override {
    const char* old = std::getenv("TZ");
    if (old != nullptr) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

DateTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int64_t f = 0) {
  return *DateTime::FromParts(y, mo, d, h, mi, s, f, DateTimeKind::Utc);
}

struct UtcCase {
  std::string text;
  std::optional<std::string> round_trip;  // nullopt: refused
};

TEST(DateTimeParse, CallerDatesBecomeUtc) {
  const std::vector<UtcCase> cases = {
      {"2025-03-01T12:00:00+02:00", "2025-03-01T10:00:00.0000000Z"},
      {"2025-03-01T12:00:00", "2025-03-01T12:00:00.0000000Z"},
      {"2025-03-01T12:00:00Z", "2025-03-01T12:00:00.0000000Z"},
      {"2025-03-01", "2025-03-01T00:00:00.0000000Z"},
      {"2025-03-01T09:15:00.25Z", "2025-03-01T09:15:00.2500000Z"},
      {"2025-03-01T09:15Z", "2025-03-01T09:15:00.0000000Z"},
      {"2025-03-01T09:15", "2025-03-01T09:15:00.0000000Z"},
      {"2025-03-01T00:30:00+01:00", "2025-02-28T23:30:00.0000000Z"},
      {"2024-02-29T23:00:00-02:00", "2024-03-01T01:00:00.0000000Z"},
      {"2025-03-01T12:00:00.123456789Z", "2025-03-01T12:00:00.1234567Z"},
      {"2025-03-01T12:00:00.0000001Z", "2025-03-01T12:00:00.0000001Z"},
      {"2025-03-01T12:00:00+0530", "2025-03-01T06:30:00.0000000Z"},
      {"2025-03-01T12:00:00-05", "2025-03-01T17:00:00.0000000Z"},
      {"2025-03-01T12:00:00+14:00", "2025-02-28T22:00:00.0000000Z"},
      {"2025-03-01T12:00:00-14:00", "2025-03-02T02:00:00.0000000Z"},
      {"2025-03-01T12:00:00+00:00", "2025-03-01T12:00:00.0000000Z"},
      {"2025-03-01T12:00:00-00:00", "2025-03-01T12:00:00.0000000Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.0000000Z"},
      {"9999-12-31T23:59:59.9999999Z", "9999-12-31T23:59:59.9999999Z"},
      {"9999-12-31T23:59:59.99999999999Z", "9999-12-31T23:59:59.9999999Z"},
      {"2000-02-29", "2000-02-29T00:00:00.0000000Z"},
      // Refused.
      {"0001-01-01T00:00:00+00:01", std::nullopt},
      {"9999-12-31T23:59:59-00:01", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {" 2025-03-01", std::nullopt},
      {"2025-03-01 ", std::nullopt},
      {"2025-3-1", std::nullopt},
      {"20250301", std::nullopt},
      {"2025-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2025-04-31", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-00-10", std::nullopt},
      {"2025-01-00", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"2025-03-01T24:00:00", std::nullopt},
      {"2025-03-01T12:60", std::nullopt},
      {"2025-03-01T12:00:60", std::nullopt},
      {"2025-03-01T12", std::nullopt},
      {"2025-03-01T", std::nullopt},
      {"2025-03-01T12:00:00.", std::nullopt},
      {"2025-03-01T12:00:00.Z", std::nullopt},
      {"2025-03-01T12:00:00Zjunk", std::nullopt},
      {"2025-03-01T12:00:00ZZ", std::nullopt},
      {"2025-03-01Z", std::nullopt},
      {"2025-03-01t12:00:00", std::nullopt},
      {"2025-03-01T12:00:00+2:00", std::nullopt},
      {"2025-03-01T12:00:00+02:", std::nullopt},
      {"2025-03-01T12:00:00+02:00:00", std::nullopt},
      {"2025-03-01T12:00:00+14:01", std::nullopt},
      {"2025-03-01T12:00:00+15:00", std::nullopt},
      {"2025-03-01T12:00:00+02:60", std::nullopt},
      {"2025-03-01T12:00:00 +02:00", std::nullopt},
      {"+2025-03-01", std::nullopt},
      {"2025-03-01T12:00:00\xEF\xBC\xBA", std::nullopt},
      {std::string("2025-03-01\0", 11), std::nullopt},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto t = ParseIso8601AsUtc(c.text, &error);
    ASSERT_EQ(t.has_value(), c.round_trip.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(t->kind(), DateTimeKind::Utc) << c.text;
      EXPECT_EQ(FormatRoundTrip(*t), *c.round_trip) << c.text;
    } else {
      EXPECT_THAT(error, HasSubstr("'" + c.text + "'")) << c.text;
    }
  }
}

TEST(DateTimeParse, ParsedTextKeepsItsZoneDesignation) {
  const auto none = ParseIso8601("2025-03-01T12:00:00");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->zone, IsoDateTimeText::Zone::None);
  const auto z = ParseIso8601("2025-03-01T12:00:00Z");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->zone, IsoDateTimeText::Zone::Utc);
  const auto off = ParseIso8601("2025-03-01T12:00:00-03:30");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->zone, IsoDateTimeText::Zone::Offset);
  EXPECT_EQ(off->offset_minutes, -210);
  EXPECT_EQ(off->clock_ticks, none->clock_ticks);
  EXPECT_EQ(none->clock_ticks, Utc(2025, 3, 1, 12).ticks());
}

struct ZoneCase {
  const char* zone;
  std::string text;
  DateTimeKind kind;
  std::string round_trip;
};

TEST_F(ZoneTest, ServiceDatesKeepUtcUnmarkedOrBecomeLocal) {
  const std::vector<ZoneCase> cases = {
      {kBerlin, "2025-03-01T12:00:00Z", DateTimeKind::Utc, "2025-03-01T12:00:00.0000000Z"},
      {kBerlin, "2025-03-01T12:00:00", DateTimeKind::Unspecified, "2025-03-01T12:00:00.0000000"},
      {kBerlin, "2025-03-01", DateTimeKind::Unspecified, "2025-03-01T00:00:00.0000000"},
      {kBerlin, "2025-03-01T12:00:00+05:00", DateTimeKind::Local,
       "2025-03-01T08:00:00.0000000+01:00"},
      {kBerlin, "2025-07-01T12:00:00.5-04:00", DateTimeKind::Local,
       "2025-07-01T18:00:00.5000000+02:00"},
      {kNewYork, "2025-01-15T12:00:00+00:00", DateTimeKind::Local,
       "2025-01-15T07:00:00.0000000-05:00"},
      {kNewYork, "2025-07-15T12:00:00+00:00", DateTimeKind::Local,
       "2025-07-15T08:00:00.0000000-04:00"},
      {"UTC0", "2025-07-15T12:00:00+03:00", DateTimeKind::Local,
       "2025-07-15T09:00:00.0000000+00:00"},
      {"<-0330>3:30", "2025-07-15T12:00:00Z", DateTimeKind::Utc, "2025-07-15T12:00:00.0000000Z"},
      {"<-0330>3:30", "2025-07-15T12:00:00+00:00", DateTimeKind::Local,
       "2025-07-15T08:30:00.0000000-03:30"},
      {"<+0545>-5:45", "2025-07-15T12:00:00+00:00", DateTimeKind::Local,
       "2025-07-15T17:45:00.0000000+05:45"},
  };
  for (const auto& c : cases) {
    UseZone(c.zone);
    const auto t = ParseIso8601KeepingZone(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->kind(), c.kind) << c.zone << " " << c.text;
    EXPECT_EQ(FormatRoundTrip(*t), c.round_trip) << c.zone << " " << c.text;
  }
  UseZone(kBerlin);
  EXPECT_FALSE(ParseIso8601KeepingZone("soon"));
  EXPECT_FALSE(ParseIso8601KeepingZone("0001-01-01T00:00:00+01:00"));
}

TEST_F(ZoneTest, ToUtcFollowsTheZoneMark) {
  UseZone(kBerlin);
  const auto unmarked = *DateTime::FromParts(2025, 3, 1, 12, 0, 0, 0, DateTimeKind::Unspecified);
  EXPECT_EQ(unmarked.ToUtc(), Utc(2025, 3, 1, 12));
  EXPECT_EQ(Utc(2025, 3, 1, 12).ToUtc(), Utc(2025, 3, 1, 12));
  const auto winter = *DateTime::FromParts(2025, 1, 10, 12, 0, 0, 0, DateTimeKind::Local);
  EXPECT_EQ(winter.utc_offset_minutes(), 60);
  EXPECT_EQ(winter.ToUtc(), Utc(2025, 1, 10, 11));
  const auto summer = *DateTime::FromParts(2025, 7, 10, 12, 0, 0, 0, DateTimeKind::Local);
  EXPECT_EQ(summer.utc_offset_minutes(), 120);
  EXPECT_EQ(summer.ToUtc(), Utc(2025, 7, 10, 10));
  EXPECT_EQ(FormatRoundTrip(summer), "2025-07-10T12:00:00.0000000+02:00");
  // Unspecified is taken as UTC on the way to local time too.
  EXPECT_EQ(FormatRoundTrip(unmarked.ToLocal()), "2025-03-01T13:00:00.0000000+01:00");
}

TEST_F(ZoneTest, RepeatedHourWhenClocksGoBackRoundTrips) {
  UseZone(kBerlin);
  // 00:30Z and 01:30Z on 2025-10-26 are both 02:30 on Berlin's clocks.
  const DateTime first = Utc(2025, 10, 26, 0, 30);
  const DateTime second = Utc(2025, 10, 26, 1, 30);
  EXPECT_EQ(FormatRoundTrip(first.ToLocal()), "2025-10-26T02:30:00.0000000+02:00");
  EXPECT_EQ(FormatRoundTrip(second.ToLocal()), "2025-10-26T02:30:00.0000000+01:00");
  EXPECT_EQ(first.ToLocal().ToUtc(), first);
  EXPECT_EQ(second.ToLocal().ToUtc(), second);
  const auto parsed = ParseIso8601KeepingZone("2025-10-26T01:30:00Z");
  EXPECT_EQ(FormatRoundTrip(*parsed), "2025-10-26T01:30:00.0000000Z");
}

TEST_F(ZoneTest, ConversionsClampAtTheEndsOfTheRange) {
  UseZone(kNewYork);
  EXPECT_EQ(DateTime().ToLocal().ticks(), 0);
  UseZone(kBerlin);
  const auto max = *DateTime::FromTicks(DateTime::kMaxTicks, DateTimeKind::Utc);
  EXPECT_EQ(max.ToLocal().ticks(), DateTime::kMaxTicks);
  const auto local_min = *DateTime::FromTicks(0, DateTimeKind::Local);
  EXPECT_EQ(local_min.ToUtc().ticks(), 0);
}

TEST_F(ZoneTest, LocalOffsetFollowsTheRules) {
  UseZone(kNewYork);
  EXPECT_EQ(LocalUtcOffsetMinutes(Utc(2025, 1, 15).ticks()), -300);
  EXPECT_EQ(LocalUtcOffsetMinutes(Utc(2025, 7, 15).ticks()), -240);
  UseZone("UTC0");
  EXPECT_EQ(LocalUtcOffsetMinutes(Utc(2025, 7, 15).ticks()), 0);
  EXPECT_EQ(LocalUtcOffsetMinutes(0), 0);
  EXPECT_EQ(LocalUtcOffsetMinutes(DateTime::kMaxTicks), 0);
}

TEST(DateTimeFormat, TrimmedUtcForm) {
  const std::vector<std::pair<DateTime, std::string>> cases = {
      {Utc(2025, 3, 1, 9, 15, 0, 2'500'000), "2025-03-01T09:15:00.25Z"},
      {Utc(2025, 3, 1, 10), "2025-03-01T10:00:00Z"},
      {Utc(2025, 3, 1, 10, 0, 0, 1), "2025-03-01T10:00:00.0000001Z"},
      {Utc(2025, 3, 1, 10, 0, 0, 1'234'567), "2025-03-01T10:00:00.1234567Z"},
      {Utc(2025, 3, 1, 10, 0, 0, 1'000'000), "2025-03-01T10:00:00.1Z"},
      {*DateTime::FromParts(2025, 3, 1, 12, 0, 0, 0, DateTimeKind::Unspecified),
       "2025-03-01T12:00:00Z"},
      {DateTime(), "0001-01-01T00:00:00Z"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(FormatUtcTrimmed(t), text);
}

TEST(DateTimeFormat, LogStampAndCompactDate) {
  const DateTime t = Utc(2025, 3, 7, 14, 5, 9, 429'999);
  EXPECT_EQ(FormatLogStamp(t), "2025-03-07 14:05:09.042");
  EXPECT_EQ(FormatCompactDate(t), "20250307");
  EXPECT_EQ(FormatLogStamp(Utc(2025, 12, 31, 23, 59, 59, 9'999'999)), "2025-12-31 23:59:59.999");
  EXPECT_EQ(FormatLogStamp(DateTime()), "0001-01-01 00:00:00.000");
  EXPECT_EQ(FormatCompactDate(DateTime()), "00010101");
  EXPECT_EQ(FormatRoundTrip(DateTime()), "0001-01-01T00:00:00.0000000");
}

TEST(DateTimeValue, FieldsAndTicksAgree) {
  struct Case {
    int y, mo, d, h, mi, s;
    int64_t f;
  };
  const std::vector<Case> cases = {
      {1, 1, 1, 0, 0, 0, 0},         {1970, 1, 1, 0, 0, 0, 0},     {1969, 12, 31, 23, 59, 59, 9'999'999},
      {2000, 2, 29, 12, 0, 0, 0},     {2024, 2, 29, 23, 59, 59, 1}, {2100, 3, 1, 0, 0, 0, 0},
      {9999, 12, 31, 23, 59, 59, 9'999'999}, {1600, 2, 29, 1, 2, 3, 4}};
  for (const auto& c : cases) {
    const auto t = DateTime::FromParts(c.y, c.mo, c.d, c.h, c.mi, c.s, c.f, DateTimeKind::Utc);
    ASSERT_TRUE(t) << c.y << "-" << c.mo << "-" << c.d;
    const auto f = t->fields();
    EXPECT_EQ(std::vector<int64_t>({f.year, f.month, f.day, f.hour, f.minute, f.second, f.fraction_ticks}),
              std::vector<int64_t>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.f}));
  }
  EXPECT_EQ(Utc(1, 1, 1).ticks(), 0);
  EXPECT_EQ(Utc(1970, 1, 1).ticks(), DateTime::kUnixEpochTicks);
  EXPECT_EQ(Utc(9999, 12, 31, 23, 59, 59, 9'999'999).ticks(), DateTime::kMaxTicks);
  EXPECT_EQ(Utc(2025, 3, 1).ticks() - Utc(2025, 2, 28).ticks(), DateTime::kTicksPerDay);
}

TEST(DateTimeValue, OutOfRangeIsRefused) {
  EXPECT_FALSE(DateTime::FromTicks(-1, DateTimeKind::Utc));
  EXPECT_FALSE(DateTime::FromTicks(DateTime::kMaxTicks + 1, DateTimeKind::Utc));
  EXPECT_FALSE(DateTime::FromParts(0, 1, 1));
  EXPECT_FALSE(DateTime::FromParts(10000, 1, 1));
  EXPECT_FALSE(DateTime::FromParts(2025, 2, 29));
  EXPECT_FALSE(DateTime::FromParts(2025, 1, 1, 24));
  EXPECT_FALSE(DateTime::FromParts(2025, 1, 1, 0, 0, 0, DateTime::kTicksPerSecond));
  EXPECT_FALSE(DateTime::FromParts(2025, 1, 1, 0, 0, 0, -1));
}

TEST(DateTimeValue, UtcNowIsUtcAndCurrent) {
  const auto before = std::time(nullptr);
  const DateTime now = DateTime::UtcNow();
  const auto after = std::time(nullptr);
  EXPECT_EQ(now.kind(), DateTimeKind::Utc);
  const int64_t seconds = (now.ticks() - DateTime::kUnixEpochTicks) / DateTime::kTicksPerSecond;
  EXPECT_GE(seconds, static_cast<int64_t>(before) - 1);
  EXPECT_LE(seconds, static_cast<int64_t>(after) + 1);
}

}  // namespace
}  // namespace ombrasil
