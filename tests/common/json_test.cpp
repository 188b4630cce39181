#include "common/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrasil::json {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

bool Accepts(std::string_view text, Syntax syntax) {
  Value v;
  ParseError e;
  return Parse(text, syntax, v, e);
}

Value MustParse(std::string_view text, Syntax syntax = Syntax::Strict) {
  Value v;
  ParseError e;
  EXPECT_TRUE(Parse(text, syntax, v, e)) << text << ": " << e.message;
  return v;
}

std::string Nested(int depth, char open, char close) {
  return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
}

std::string NestedObjects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  for (int i = 0; i < depth; ++i) s += "}";
  return s;
}

// ---- acceptance ----

struct SyntaxCase {
  std::string text;
  bool strict;
  bool lenient;
};

TEST(JsonParse, StrictAndLenientAcceptance) {
  const std::vector<SyntaxCase> cases = {
      {"{}", true, true},
      {"[]", true, true},
      {" \t\r\n{\"a\":1} \n", true, true},
      {"\"text\"", true, true},
      {"0", true, true},
      {"null", true, true},
      {"[true,false,null,-1.5e+3,\"x\",{}]", true, true},
      {"{\"a\":1,}", false, true},
      {"[1,2,]", false, true},
      {"[1,2,],", false, false},
      {"[1,,2]", false, false},
      {"[,]", false, false},
      {"{,}", false, false},
      {"// comment\n{}", false, true},
      {"{/* c */\"a\"/* c */:/* c */1}", false, true},
      {"{} // tail", false, true},
      {"{} /* tail */", false, true},
      {"{} /* unterminated", false, false},
      {"{} /", false, false},
      {"{} x", false, false},
      {"{}{}", false, false},
      {"[1] [2]", false, false},
      {"", false, false},
      {"   ", false, false},
      {"// only a comment", false, false},
      {"{'a':1}", false, false},
      {"{a:1}", false, false},
      {"{\"a\" 1}", false, false},
      {"{\"a\":}", false, false},
      {"NaN", false, false},
      {"Infinity", false, false},
      {"[01]", false, false},
      {"[1.]", false, false},
      {"[.5]", false, false},
      {"[-]", false, false},
      {"[+1]", false, false},
      {"[1e]", false, false},
      {"[0x10]", false, false},
      {"tru", false, false},
      {"nul", false, false},
      {"[\"a\nb\"]", false, false},
      {"[\"\\x\"]", false, false},
      {"[\"unterminated]", false, false},
      {"\"\\uD800\"", false, false},
      {"\"\\uD83D\\uDE00\"", true, true},
      {"\"\\u0000\"", true, true},
      {"[1e400,-1E-400,1e+999999999999]", true, true},
      {std::string("{}\0", 3), false, false},
      {std::string("[1,\0 2]", 7), false, false},
      {std::string("[\"a\0b\"]", 7), false, false},
      {"\xEF\xBB\xBF{}", false, false},  // no byte order mark
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Accepts(c.text, Syntax::Strict), c.strict) << "strict: " << c.text;
    EXPECT_EQ(Accepts(c.text, Syntax::Lenient), c.lenient) << "lenient: " << c.text;
  }
}

TEST(JsonParse, FailureLeavesNullAndSuccessFillsOut) {
  Value v = Value::Array();
  ParseError e;
  ASSERT_FALSE(Parse("[1,", Syntax::Strict, v, e));
  EXPECT_TRUE(v.is_null());
  ASSERT_TRUE(Parse("{\"k\":[1]}", Syntax::Strict, v, e));
  ASSERT_TRUE(v.is_object());
  EXPECT_TRUE(e.message.empty());
}

// ---- depth ----

TEST(JsonParse, DepthLimitIsSixtyFourInBothSyntaxes) {
  for (const Syntax syntax : {Syntax::Strict, Syntax::Lenient}) {
    EXPECT_TRUE(Accepts(Nested(kMaxDepth, '[', ']'), syntax));
    EXPECT_TRUE(Accepts(NestedObjects(kMaxDepth), syntax));
    for (const std::string& deep : {Nested(kMaxDepth + 1, '[', ']'), NestedObjects(kMaxDepth + 1)}) {
      Value v;
      ParseError e;
      ASSERT_FALSE(Parse(deep, syntax, v, e));
      EXPECT_THAT(e.message, HasSubstr("nesting depth"));
      EXPECT_THAT(e.message, HasSubstr("64"));
      EXPECT_TRUE(v.is_null());
    }
  }
}

TEST(JsonParse, MixedNestingCountsEveryContainer) {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "[{\"a\":";
  s += "[0]";
  for (int i = 0; i < 32; ++i) s += "}]";
  EXPECT_FALSE(Accepts(s, Syntax::Strict));  // 65 levels
  std::string ok;
  for (int i = 0; i < 32; ++i) ok += "[{\"a\":";
  ok += "0";
  for (int i = 0; i < 32; ++i) ok += "}]";
  EXPECT_TRUE(Accepts(ok, Syntax::Strict));  // 64 levels
}

TEST(JsonParse, MegabyteOfOpenBracketsFailsWithoutCrash) {
  for (const char open : {'[', '{'}) {
    const std::string hostile(1 << 20, open);
    for (const Syntax syntax : {Syntax::Strict, Syntax::Lenient}) {
      Value v;
      ParseError e;
      EXPECT_FALSE(Parse(hostile, syntax, v, e));
      EXPECT_FALSE(e.message.empty());
    }
  }
  const std::string arrays(1 << 20, '[');
  Value v;
  ParseError e;
  ASSERT_FALSE(Parse(arrays, Syntax::Strict, v, e));
  EXPECT_THAT(e.message, HasSubstr("nesting depth"));
}

// ---- error messages ----

struct ErrorCase {
  std::string text;
  size_t offset;
  std::string starts_with;
};

TEST(JsonParse, ErrorSaysWhatAndWhere) {
  const std::vector<ErrorCase> cases = {
      {"", 0, "The document is empty."},
      {"[1 2]", 3, "Missing a comma or ']'"},
      {"{} x", 3, "The document root must not be followed by other values."},
      {"{\"a\":1,}", 7, "Missing a name for object member."},
      {"[1,]", 3, "Invalid value."},
      {"{\"a\" 1}", 5, "Missing a colon after a name of object member."},
      {"// c\n{}", 0, "Invalid value."},
      {std::string("{}\0", 3), 2, "Invalid NUL character."},
      {std::string("[1\0]", 4), 2, "Invalid NUL character."},
  };
  for (const auto& c : cases) {
    Value v;
    ParseError e;
    ASSERT_FALSE(Parse(c.text, Syntax::Strict, v, e)) << c.text;
    EXPECT_EQ(e.offset, c.offset) << c.text << " -> " << e.message;
    EXPECT_THAT(e.message, StartsWith(c.starts_with)) << c.text;
    EXPECT_THAT(e.message, HasSubstr("(at offset " + std::to_string(c.offset) + ")")) << c.text;
  }
}

TEST(JsonParse, ErrorOffsetUnaffectedByHugeNumbersBeforeIt) {
  Value v;
  ParseError e;
  ASSERT_FALSE(Parse("[1e400 2]", Syntax::Strict, v, e));
  EXPECT_EQ(e.offset, 7u);
  EXPECT_THAT(e.message, StartsWith("Missing a comma"));
}

// ---- objects ----

TEST(JsonObject, MembersKeepOrderAndDuplicates) {
  const Value v = MustParse("{\"b\":1,\"a\":2,\"b\":3,\"B\":4}");
  ASSERT_EQ(v.members().size(), 4u);
  std::vector<std::string> names;
  for (const auto& m : v.members()) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "b", "B"}));
}

struct LookupCase {
  std::string name;
  std::optional<std::string> exact;
  std::optional<std::string> ignore_case;
};

TEST(JsonObject, LookupTakesLastOccurrence) {
  const Value v = MustParse(
      "{\"Balance\":\"1\",\"balance\":\"2\",\"Balance\":\"3\",\"x\":\"4\",\"\xC3\x89t\xC3\xA9\":\"5\","
      "\"\":\"6\"}");
  const std::vector<LookupCase> cases = {
      {"Balance", "3", "3"},
      {"balance", "2", "3"},
      {"BALANCE", std::nullopt, "3"},
      {"x", "4", "4"},
      {"X", std::nullopt, "4"},
      {"\xC3\x89t\xC3\xA9", "5", "5"},
      {"\xC3\xA9t\xC3\xA9", std::nullopt, std::nullopt},  // no folding beyond ASCII
      {"", "6", "6"},
      {"missing", std::nullopt, std::nullopt},
      {"Balanc", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Value* exact = v.Find(c.name);
    const Value* folded = v.FindIgnoreCase(c.name);
    EXPECT_EQ(exact ? std::optional<std::string>(exact->text()) : std::nullopt, c.exact) << c.name;
    EXPECT_EQ(folded ? std::optional<std::string>(folded->text()) : std::nullopt, c.ignore_case)
        << c.name;
  }
}

TEST(JsonObject, LookupOnOtherTypesFindsNothing) {
  for (const char* text : {"[]", "null", "1", "\"a\"", "[{\"a\":1}]"}) {
    const Value v = MustParse(text);
    EXPECT_EQ(v.Find("a"), nullptr) << text;
    EXPECT_EQ(v.FindIgnoreCase("a"), nullptr) << text;
    EXPECT_TRUE(v.members().empty()) << text;
  }
}

TEST(JsonObject, EqualsIgnoreCaseIsAsciiOnly) {
  EXPECT_TRUE(EqualsIgnoreCase("ErrorCode", "errorcode"));
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
  EXPECT_FALSE(EqualsIgnoreCase("a", "ab"));
  EXPECT_FALSE(EqualsIgnoreCase("@", "`"));  // 0x40 / 0x60 differ only in the case bit
  EXPECT_FALSE(EqualsIgnoreCase("[", "{"));
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\x89", "\xC3\xA9"));
}

// ---- strings and numbers ----

TEST(JsonValue, StringsKeepEmbeddedNulAndDecodeEscapes) {
  const Value v = MustParse("[\"a\\u0000b\",\"\\\"\\\\\\/\\b\\f\\n\\r\\t\",\"\\u00e9\\uD83D\\uDE00\"]");
  ASSERT_EQ(v.items().size(), 3u);
  EXPECT_EQ(v.items()[0].text(), std::string("a\0b", 3));
  EXPECT_EQ(v.items()[1].text(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(v.items()[2].text(), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonValue, InvalidUtf8InStringsIsNotAParseError) {
  const Value v = MustParse("[\"\xFF\xFE\"]");
  EXPECT_EQ(v.items()[0].text(), "\xFF\xFE");
}

TEST(JsonValue, NumbersKeepTheirLiteral) {
  const std::vector<std::string> literals = {
      "10.50", "-0", "0", "-0.0", "1e400", "-1E-400", "1E+2", "0.000",
      "123456789012345678901234567890", "79228162514264337593543950336", "1e+999999999999",
      std::string(400, '9'), "1" + std::string(500, '0') + "e10"};
  for (const auto& lit : literals) {
    for (const std::string& doc : {lit, "[" + lit + "]", "{\"n\":" + lit + "}",
                                   "[\"1e400\"," + lit + ",1e5,2]"}) {
      const Value v = MustParse(doc);
      const Value* n = v.is_number() ? &v
                       : v.is_object() ? v.Find("n")
                       : v.items().size() == 1 ? &v.items()[0]
                                               : &v.items()[1];
      ASSERT_NE(n, nullptr);
      EXPECT_TRUE(n->is_number()) << doc;
      EXPECT_EQ(n->text(), lit) << doc;
    }
  }
}

TEST(JsonValue, HugeNumbersNextToCommentsAndStringsInLenientText) {
  const Value v = MustParse(
      "// 1e999 in a comment\n{\"a\":1e400/*2e500*/, \"s\":\"3e600\", \"b\":[-5E-700,],}",
      Syntax::Lenient);
  EXPECT_EQ(v.Find("a")->text(), "1e400");
  EXPECT_TRUE(v.Find("s")->is_string());
  EXPECT_EQ(v.Find("s")->text(), "3e600");
  EXPECT_EQ(v.Find("b")->items().at(0).text(), "-5E-700");
  EXPECT_EQ(Serialize(v), "{\"a\":1e400,\"s\":\"3e600\",\"b\":[-5E-700]}");
}

struct IntCase {
  std::string literal;
  std::optional<int64_t> i64;
  std::optional<int32_t> i32;
};

TEST(JsonValue, IntegerReadingFromTheLiteral) {
  const std::vector<IntCase> cases = {
      {"0", 0, 0},
      {"-0", 0, 0},
      {"7", 7, 7},
      {"-5", -5, -5},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", -2147483648LL, INT32_MIN},
      {"2147483648", 2147483648LL, std::nullopt},
      {"-2147483649", -2147483649LL, std::nullopt},
      {"3000000000", 3000000000LL, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"2.5", std::nullopt, std::nullopt},
      {"12.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"1E0", std::nullopt, std::nullopt},
      {"0e0", std::nullopt, std::nullopt},
      {"1e400", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Value v = MustParse("[" + c.literal + "]");
    EXPECT_EQ(v.items()[0].as_int64(), c.i64) << c.literal;
    EXPECT_EQ(v.items()[0].as_int32(), c.i32) << c.literal;
  }
  for (const char* other : {"\"5\"", "true", "null", "[]", "{}"}) {
    const Value v = MustParse(other);
    EXPECT_EQ(v.as_int64(), std::nullopt) << other;
    EXPECT_EQ(v.as_int32(), std::nullopt) << other;
  }
}

TEST(JsonValue, TypesOfParsedValues) {
  const Value v = MustParse("[null,true,false,1,\"s\",[],{}]");
  const std::vector<Type> types = {Type::Null,   Type::Bool,  Type::Bool,  Type::Number,
                                   Type::String, Type::Array, Type::Object};
  ASSERT_EQ(v.items().size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(v.items()[i].type(), types[i]) << i;
  EXPECT_TRUE(v.items()[1].as_bool());
  EXPECT_FALSE(v.items()[2].as_bool());
  EXPECT_TRUE(v.items()[0].text().empty());
}

// ---- writer ----

struct EscapeCase {
  std::string in;
  std::string out;  // the JSON string literal written
};

TEST(JsonWriter, EscapesQuotesBackslashesAndEveryControlCharacter) {
  const std::vector<EscapeCase> cases = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"/", "\"/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x01\x1F", "\"\\u0001\\u001F\""},
      {"\x1B[0m", "\"\\u001B[0m\""},
      {"\x7F", "\"\x7F\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
      {"<&>'", "\"<&>'\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\""},  // an encoded surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\""},      // overlong '/'
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\""},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    Writer w;
    w.String(c.in);
    EXPECT_EQ(w.Take(), c.out) << c.in;
    Writer k;
    k.StartObject();
    k.Key(c.in);
    k.Int64(1);
    k.EndObject();
    EXPECT_EQ(k.Take(), "{" + c.out + ":1}") << c.in;
  }
}

TEST(JsonWriter, OutputOfAnyByteStringParsesBackToItsSanitisedText) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  Writer w;
  w.String(all);
  const std::string out = w.Take();
  EXPECT_EQ(out.find('\0'), std::string::npos);
  for (const char c : out) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
  const Value back = MustParse(out);
  ASSERT_TRUE(back.is_string());
  EXPECT_EQ(back.text().substr(0, 128), all.substr(0, 128));
}

TEST(JsonWriter, CompactStructure) {
  Writer w;
  w.StartObject();
  w.Key("ok");
  w.Bool(true);
  w.Key("list");
  w.StartArray();
  w.Int64(INT64_MIN);
  w.Int64(INT64_MAX);
  w.RawNumber("10.50");
  w.Null();
  w.OptionalString(std::nullopt);
  w.OptionalString(std::string("x"));
  w.StartObject();
  w.EndObject();
  w.StartArray();
  w.EndArray();
  w.EndArray();
  w.Key("f");
  w.Bool(false);
  w.EndObject();
  EXPECT_EQ(w.Take(),
            "{\"ok\":true,\"list\":[-9223372036854775808,9223372036854775807,10.50,null,null,"
            "\"x\",{},[]],\"f\":false}");
}

TEST(JsonWriter, RefusesTextThatIsNotANumberLiteral) {
  for (const char* bad : {"", "1.", ".5", "01", "1e", "+1", "NaN", "1,2", "1 ", "\"1\"", "1]"}) {
    Writer w;
    EXPECT_THROW(w.RawNumber(bad), std::invalid_argument) << bad;
  }
}

TEST(JsonWriter, RoundTripIsCompactAndKeepsEverything) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{ \"a\" : [ 1 , 2.50 , -0 , 1e400 ] ,\n \"b\" : { } , \"a\" : null }",
       "{\"a\":[1,2.50,-0,1e400],\"b\":{},\"a\":null}"},
      {"[\"\\u0000\\u001f\\n\", true, false, \"\\u00e9\"]", "[\"\\u0000\\u001F\\n\",true,false,\"\xC3\xA9\"]"},
      {"\"\\/\"", "\"/\""},
      {"[[[[]]],{\"\":{\"\":[]}}]", "[[[[]]],{\"\":{\"\":[]}}]"},
  };
  for (const auto& [in, out] : cases) {
    const Value v = MustParse(in);
    EXPECT_EQ(Serialize(v), out);
    EXPECT_EQ(Serialize(MustParse(out)), out);
  }
  const Value lenient = MustParse("/*x*/{\"a\":[1,2,],// y\n\"b\":3,}", Syntax::Lenient);
  EXPECT_EQ(Serialize(lenient), "{\"a\":[1,2],\"b\":3}");
}

// ---- building and freeing deep trees ----

TEST(JsonValue, MillionDeepTreeIsWrittenAndFreedWithoutRecursion) {
  constexpr int kDepth = 1'000'000;
  Value arrays = Value::Array();
  for (int i = 1; i < kDepth; ++i) {
    Value outer = Value::Array();
    outer.Append(std::move(arrays));
    arrays = std::move(outer);
  }
  const std::string text = Serialize(arrays);
  ASSERT_EQ(text.size(), 2u * kDepth);
  EXPECT_EQ(text.substr(0, 3), "[[[");
  EXPECT_EQ(text.substr(text.size() - 3), "]]]");

  Value objects = Value::Object();
  for (int i = 1; i < kDepth; ++i) {
    Value outer = Value::Object();
    outer.Add("k", std::move(objects));
    objects = std::move(outer);
  }
  // Overwriting a deep tree frees it too.
  objects = Value::Null();
  EXPECT_TRUE(objects.is_null());
}  // `arrays` freed here

TEST(JsonValue, MovingAChildOverItsParent) {
  Value v = MustParse("[[1,[2]],3]");
  v = std::move(v.items()[0]);
  EXPECT_EQ(Serialize(v), "[1,[2]]");
  v = std::move(v.items()[1]);
  EXPECT_EQ(Serialize(v), "[2]");
}

TEST(JsonValue, BuildingChecksTheContainerType) {
  Value s = Value::String("x");
  EXPECT_THROW(s.Append(Value()), std::logic_error);
  EXPECT_THROW(s.Add("a", Value()), std::logic_error);
  Value a = Value::Array();
  EXPECT_THROW(a.Add("a", Value()), std::logic_error);
  Value o = Value::Object();
  EXPECT_THROW(o.Append(Value()), std::logic_error);
  o.Add("n", Value::Number("1"));
  o.Add("n", Value::Number("2"));
  EXPECT_EQ(o.Find("n")->text(), "2");
  EXPECT_EQ(Serialize(o), "{\"n\":1,\"n\":2}");
}

}  // namespace
}  // namespace ombrasil::json
