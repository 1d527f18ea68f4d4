// The commands' JSON reader and writer, checked against nlohmann's parser as the reference.
#include "lib/json_bytes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

namespace qvn::json {
namespace {

// `accept` reports bad input as false, where `parse` would throw.
bool nlohmann_accepts(std::string_view text) {
  return nlohmann::json::accept(text.begin(), text.end());
}

// Good and bad texts are mixed without an expected result, because nlohmann supplies it. A new
// case is simply added to the list, unless it holds a NUL that nlohmann would stop at; those
// belong in the next test.
TEST(JsonBytes, AcceptsExactlyWhatNlohmannAccepts) {
  // The range of a number is judged by its value, not by its exponent: 0.0001e310 is 1e306 and
  // fits, and 0e99999 is zero, while 1e309 is too large. The first written-out number has 17
  // digits and 292 zeros, 309 digits in all, which is 1.7976931348623157e308.
  const std::vector<std::string> texts = {
      "{}", " { } ", "[]", "0", "-0", "1.5e-3", "\"x\"", "true", "null", "{\"a\":[1,{\"b\":[]}]}",
      "\xEF\xBB\xBF{}",  // byte-order mark
      "{\"a\":1,}", "{,}", "[1,]", "[,1]", "{\"a\" 1}", "{\"a\":}", "{1:2}", "{'a':1}", "01", "-",
      "1.", ".5", "1e", "1e+", "+1", "NaN", "Infinity", "tru", "nul", "falsey", "\"\\u12\"",
      "\"\\x\"", "\"a\nb\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"\\ud83d\\ude00\"", "\"\xC3\xA9\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"", "\"\xF0\x9F\x98\x80\"", "{\"a\":1} {}", "{\"a\":1}x", "",
      " ", "[[[[[[[[[[]]]]]]]]]]", "[[[[[[[[[[]]]]]]]]]", "{\"a\":\"\\/\\b\\f\\n\\r\\t\"}",
      std::string("{\"a\":\0}", 7), "\t\r\n{}\t\r\n", "\f{}", "[1 2]", "{\"a\":1 \"b\":2}",
      // numbers beyond the largest double are refused, tiny ones become zero
      "1e308", "1e309", "-1e400", "1.7976931348623157e308", "1.7976931348623159e308",
      "17976931348623157" + std::string(292, '0'),  // the largest double, written out
      "17976931348623157" + std::string(303, '0'),  // eleven digits past it
      "1e-400", "0e99999", "0.0001e310", "[1, 12345678901234567890123]"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    bool ours = validate(text).has_value();
    EXPECT_EQ(ours, nlohmann_accepts(text));
    // `object_members` must agree even for texts that are no object: "[]" gives a result, and
    // failure is kept for invalid JSON.
    EXPECT_EQ(object_members(text).has_value(), ours);
  }
}

TEST(JsonBytes, ARawNulIsNeverJson) {
  // nlohmann stops reading at a NUL and accepts what came before; a NUL outside a string is no
  // JSON, and inside one it must be escaped.
  for (std::string text :
       {std::string("{}\0", 3), std::string("1\0garbage", 9), std::string("\"a\0b\"", 5)}) {
    // The explicit lengths above carry the NUL into the text, so the reader has to go by length
    // and not stop early.
    EXPECT_FALSE(validate(text));
  }
  EXPECT_TRUE(validate("\"a\\u0000b\""));
}

// A reader that called itself for each level would need a million stack frames here.
TEST(JsonBytes, DeepNestingNeedsNoStack) {
  std::string deep(1'000'000, '[');
  deep += std::string(1'000'000, ']');
  EXPECT_TRUE(validate(deep));
  // One closing bracket fewer leaves a single array open, so the depth has to be counted exactly.
  deep.pop_back();
  EXPECT_FALSE(validate(deep));
}

// Members come back as they stand in the text: keys without their quotes and with escapes
// undecoded, values without the blanks around them but with the quotes of a string.
TEST(JsonBytes, MembersKeepTheirOrderAndSpans) {
  auto doc = object_members(R"( {"id" : 7 , "x\u0041" :{"n":[1, 2]}, "s":"t"} )");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->is_object);
  ASSERT_EQ(doc->members.size(), 3u);
  EXPECT_EQ(doc->members[0].key, "id");
  EXPECT_EQ(doc->members[0].value, "7");
  EXPECT_EQ(doc->members[1].key, "x\\u0041");
  // The flag tells a caller that the raw key differs from its decoded form and cannot be compared
  // directly.
  EXPECT_TRUE(doc->members[1].key_has_escape);
  EXPECT_EQ(decode_string_content(doc->members[1].key), "xA");
  EXPECT_EQ(doc->members[1].value, R"({"n":[1, 2]})");
  EXPECT_EQ(doc->members[2].value, R"("t")");
  auto array = object_members("[1]");
  ASSERT_TRUE(array);
  // An array is valid JSON, so there is a result, and callers have to check `is_object` before
  // they use the members.
  EXPECT_FALSE(array->is_object);
}

TEST(JsonBytes, StringsDecodeAsNlohmannDecodesThem) {
  for (std::string token :
       {R"("plain")", R"("a\"b\\c\/d")", R"("\b\f\n\r\t")", R"("\u0000x")", R"("\u00e9\u6771")",
        R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80 ok\"", R"("")"}) {
    SCOPED_TRACE(token);
    ASSERT_TRUE(validate(token));
    EXPECT_EQ(decode_string(token), nlohmann::json::parse(token).get<std::string>());
  }
}

TEST(JsonBytes, IntegersAreWholeNumbersInTheSigned64BitRange) {
  struct Case {
    std::string text;
    // Empty means that `to_int64` must refuse the text.
    std::optional<std::int64_t> value;
  };
  // The two limits differ by one: 9223372036854775808 is accepted with a minus sign and refused
  // without. 1.0 and 1e3 are refused for their form, although their values are whole.
  for (const Case& c : std::vector<Case>{{"0", 0},
                                         {"-0", 0},
                                         {"42", 42},
                                         {"-42", -42},
                                         {"9223372036854775807", INT64_MAX},
                                         {"-9223372036854775808", INT64_MIN},
                                         {"9223372036854775808", std::nullopt},
                                         {"-9223372036854775809", std::nullopt},
                                         {"1.0", std::nullopt},
                                         {"1e3", std::nullopt},
                                         {"1E3", std::nullopt},
                                         {"\"1\"", std::nullopt},
                                         {"null", std::nullopt},
                                         {"[1]", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    auto v = to_int64(c.text);
    EXPECT_EQ(v.has_value(), c.value.has_value());
    if (v && c.value) {
      EXPECT_EQ(*v, *c.value);
    }
  }
}

TEST(JsonBytes, ByteArraysRoundTripAndTheirLengthIsExact) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (std::size_t n : {0u, 1u, 2u, 9u, 100u, 65537u}) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::string text;
    append_byte_array(text, bytes);
    // The length is exact, not an upper bound: the bytes 7 and 200 make "[7,200]", four digits,
    // one comma and two brackets, 7 characters.
    EXPECT_EQ(text.size(), byte_array_length(bytes));
    EXPECT_EQ(nlohmann::json::parse(text).get<std::vector<std::uint8_t>>(), bytes);
    auto back = to_byte_array(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), std::string(bytes.begin(), bytes.end()));
  }
  auto spaced = to_byte_array("[ 1 ,\n2\t, 255 ]");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, std::string("\x01\x02\xFF", 3));
  auto empty = to_byte_array("[ ]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(JsonBytes, APieceByPieceByteArrayNeverMovesInItsReservedBuffer) {
  std::vector<std::uint8_t> bytes(10'000);
  // Gives the values 200 to 255, three digits each, the longest form a byte can take.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(200 + i % 56);
  std::string text;
  text.reserve(ByteArrayWriter::max_length(bytes.size()));
  // Taken after `reserve`, so a later reallocation would show as a different address.
  const char* buffer = text.data();
  ByteArrayWriter writer(text);
  // Ten pieces of 999 bytes and a last one of 10, so commas also have to be right where two pieces
  // meet. The finished text has 30,000 digits, 9,999 commas and two brackets, 40,001 characters.
  for (std::size_t at = 0; at < bytes.size(); at += 999) {
    writer.append(std::span(bytes).subspan(at, std::min<std::size_t>(999, bytes.size() - at)));
  }
  writer.finish();
  EXPECT_EQ(text.data(), buffer);  // all three-digit bytes: the worst case still fits
  std::string whole;
  append_byte_array(whole, bytes);
  EXPECT_EQ(text, whole);
}

TEST(JsonBytes, WrittenStringsParseBackToTheirText) {
  for (std::string text : {std::string("plain"), std::string("quote\" back\\ slash"),
                           std::string("\x01\x1f\x7f\b\f\n\r\t"), std::string("\0nul", 4),
                           std::string("\u00e9\u2014\U0001F600")}) {
    std::string out;
    append_string(out, text);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), text);
    EXPECT_EQ(out, nlohmann::json(text).dump());  // the same compact form
  }
  std::string out;
  // The literal is split because a hex escape takes in any hex digits that follow: `\xFFb` would
  // be read as one escape. E2 82 is the start of a three-byte character, and the two bytes
  // together give one U+FFFD, not two.
  append_string(out,
                "a\xFF"
                "b\xE2\x82"
                "c");  // ill-formed: each broken part becomes U+FFFD
  EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), "a\uFFFDb\uFFFDc");
}

TEST(JsonBytes, ObjectWriterWritesMembersInTheGivenOrder) {
  std::string out;
  // Members appear in call order, b before a, and `close` ends the object. The last value is
  // beyond the signed range, so it needs `unum`.
  ObjectWriter(out).num("b", -1).str("a", "x").boolean("c", false).unum("d", UINT64_MAX).close();
  EXPECT_EQ(out, R"({"b":-1,"a":"x","c":false,"d":18446744073709551615})");
}

}  // namespace
}  // namespace qvn::json
