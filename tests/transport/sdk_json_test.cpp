#include "transport/sdk_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrasil {
namespace {

// A record with one field of every kind the reader offers.
struct Nested {
  bool flag = false;
};
void ReadJson(JsonRecordReader& r, Nested& n) { r.Bool("flag", n.flag); }

struct Sample {
  bool flag = false;
  std::optional<bool> maybe_flag;
  std::optional<std::string> name;
  int64_t count = 0;
  std::optional<int64_t> maybe_count;
  int32_t small = 0;
  std::string amount = "0";
  std::optional<std::string> maybe_amount;
  std::optional<std::vector<std::optional<std::string>>> list;
  std::optional<Nested> nested;
  std::optional<std::string> code;  // upper-case letters only
};

void ReadJson(JsonRecordReader& r, Sample& s) {
  r.Bool("flag", s.flag);
  r.Bool("maybeFlag", s.maybe_flag);
  r.String("name", s.name);
  r.Int64("count", s.count);
  r.Int64("maybeCount", s.maybe_count);
  r.Int32("small", s.small);
  r.Number("amount", s.amount);
  r.Number("maybeAmount", s.maybe_amount);
  r.StringList("list", s.list);
  r.Record("nested", s.nested);
  r.Parsed("code", s.code, [](const json::Value& v) -> std::optional<std::string> {
    if (!v.is_string() || v.text().empty()) return std::nullopt;
    for (char c : v.text()) {
      if (c < 'A' || c > 'Z') return std::nullopt;
    }
    return v.text();
  });
}

TEST(SdkJsonRead, NamesIgnoreCaseAndUnknownMembersAreSkipped) {
  const std::optional<Sample> s = SdkJson::Deserialize<Sample>(
      R"({"FLAG":true,"MaybeFlag":false,"nAmE":"x","Count":-9223372036854775808,)"
      R"("maybecount":7,"SMALL":2147483647,"amount":12.50,"maybeAmount":-1e3,)"
      R"("list":["a",null],"Nested":{"Flag":true,"extra":[1]},"code":"ABC",)"
      R"("unknown":{"deep":[{"x":null}]},"other":"y"})");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->maybe_flag, false);
  EXPECT_EQ(s->name, "x");
  EXPECT_EQ(s->count, INT64_MIN);
  EXPECT_EQ(s->maybe_count, 7);
  EXPECT_EQ(s->small, INT32_MAX);
  EXPECT_EQ(s->amount, "12.50") << "the literal keeps its scale";
  EXPECT_EQ(s->maybe_amount, "-1e3");
  ASSERT_TRUE(s->list.has_value());
  EXPECT_EQ(*s->list, (std::vector<std::optional<std::string>>{"a", std::nullopt}));
  ASSERT_TRUE(s->nested.has_value());
  EXPECT_TRUE(s->nested->flag);
  EXPECT_EQ(s->code, "ABC");
}

TEST(SdkJsonRead, MissingMembersKeepDefaultsAndNullEmptiesOptionals) {
  const std::optional<Sample> empty = SdkJson::Deserialize<Sample>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->flag);
  EXPECT_EQ(empty->amount, "0");
  EXPECT_FALSE(empty->name.has_value());

  const std::optional<Sample> nulls = SdkJson::Deserialize<Sample>(
      R"({"maybeFlag":null,"name":null,"maybeCount":null,"maybeAmount":null,)"
      R"("list":null,"nested":null,"code":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->maybe_flag.has_value());
  EXPECT_FALSE(nulls->name.has_value());
  EXPECT_FALSE(nulls->maybe_count.has_value());
  EXPECT_FALSE(nulls->maybe_amount.has_value());
  EXPECT_FALSE(nulls->list.has_value());
  EXPECT_FALSE(nulls->nested.has_value());
  EXPECT_FALSE(nulls->code.has_value());

  const std::optional<Sample> dup = SdkJson::Deserialize<Sample>(R"({"name":"a","NAME":"b"})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->name, "b") << "the last of duplicates wins";
}

TEST(SdkJsonRead, AMemberOfTheWrongTypeMakesTheWholeTextUnreadable) {
  const char* texts[] = {
      // wrong JSON type
      R"({"flag":"true"})", R"({"flag":1})", R"({"maybeFlag":0})", R"({"name":5})",
      R"({"name":{}})", R"({"count":"1"})", R"({"amount":"12.5"})", R"({"list":"a"})",
      R"({"list":["a",1]})", R"({"list":[["a"]]})", R"({"nested":[]})", R"({"nested":true})",
      R"({"nested":{"flag":"yes"}})", R"({"code":"abc"})", R"({"code":5})",
      // null where the field cannot be empty
      R"({"flag":null})", R"({"count":null})", R"({"small":null})", R"({"amount":null})",
      // numbers that are no integer of the field's size
      R"({"count":1.0})", R"({"count":1e3})", R"({"count":9223372036854775808})",
      R"({"small":2147483648})", R"({"maybeCount":0.5})",
      // a fault in an unknown member's neighbour is still a fault
      R"({"unknown":1,"Flag":"x"})",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(SdkJson::Deserialize<Sample>(text).has_value()) << text;
  }
}

TEST(SdkJsonRead, OnlyOneStrictJsonObjectIsReadable) {
  const char* texts[] = {
      "", "   ", "null", "[]", "[{}]", "\"x\"", "5", "true",
      R"({"flag":true,})", R"({"flag":true} // note)", R"(/* c */ {"flag":true})",
      R"({"flag":true} {})", R"({'flag':true})", R"({"flag":true)",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(SdkJson::Deserialize<Sample>(text).has_value()) << text;
  }
  EXPECT_TRUE(SdkJson::Deserialize<Sample>(" \r\n{\"flag\":true}\t").has_value());
}

struct Payload {
  std::optional<std::string> code;
};
void ReadJson(JsonRecordReader& r, Payload& p) { r.String("errorCode", p.code); }

TEST(ApiEnvelopeRead, ReadsTheFourMembersInAnyCase) {
  using Envelope = ApiEnvelope<Payload>;
  const std::optional<Envelope> full = SdkJson::Deserialize<Envelope>(
      R"({"Success":true,"MESSAGE":"done","Data":{"ErrorCode":"X"},"errors":["a",null]})");
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->success);
  EXPECT_EQ(full->message, "done");
  ASSERT_TRUE(full->data.has_value());
  EXPECT_EQ(full->data->code, "X");
  ASSERT_TRUE(full->errors.has_value());
  EXPECT_EQ(full->errors->size(), 2u);

  const std::optional<Envelope> bare = SdkJson::Deserialize<Envelope>(R"({"data":null})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->success);
  EXPECT_FALSE(bare->message.has_value());
  EXPECT_FALSE(bare->data.has_value());
  EXPECT_FALSE(bare->errors.has_value());

  for (const char* bad : {R"({"success":null})", R"({"success":"true"})", R"({"message":1})",
                          R"({"data":"x"})", R"({"data":{"errorCode":1}})", R"({"errors":[1]})",
                          R"({"errors":"e"})"}) {
    EXPECT_FALSE(SdkJson::Deserialize<Envelope>(bad).has_value()) << bad;
  }
}

struct Outgoing {
  std::string name;
  std::optional<std::string> missing;
  int64_t count = 0;
};
void WriteJson(json::Writer& w, const Outgoing& o) {
  w.StartObject();
  w.Key("name");
  w.String(o.name);
  w.Key("missing");
  w.OptionalString(o.missing);
  w.Key("count");
  w.Int64(o.count);
  w.EndObject();
}

TEST(SdkJsonWrite, ContentIsCompactJsonWithAbsentMembersAsNull) {
  const Outgoing o{"say \"hi\"", std::nullopt, -3};
  const std::string expected = R"({"name":"say \"hi\"","missing":null,"count":-3})";
  EXPECT_EQ(SdkJson::Serialize(o), expected);
  const HttpContent content = SdkJson::Content(o);
  EXPECT_EQ(content.body, expected);
  EXPECT_EQ(content.content_type, "application/json; charset=utf-8");

  HttpRequest r;
  r.SetContent(SdkJson::Content(o));
  EXPECT_EQ(r.body, expected);
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
}

}  // namespace
}  // namespace ombrasil
