/*
 * Exercises parse_json_text, which turns a text into a tree of Node values or into a fault message
 * with its position. The fault table covers syntax, strings, numbers and depth; the tests after it
 * read accepted texts and look at node kinds, decoded strings, member order and marks. Positions
 * are part of the contract throughout: lines count from 1, and the column is the number of bytes
 * read on that line, so it is 0 right after a newline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/wire.h"

namespace harbinet::wire {
namespace {

using Type = Node::Type;

struct FaultCase {
  std::string text;
  std::string fault;
  // googletest finds this by argument-dependent lookup when it prints a parameter. The cut at 40
  // bytes keeps the deep nesting cases, up to 642 bytes long, from flooding the output.
  friend void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text.substr(0, 40));
  }
};

class JsonTextFault : public testing::TestWithParam<FaultCase> {};

TEST_P(JsonTextFault, ReportsTheFaultWhereItWasFound) {
  auto r = parse_json_text(GetParam().text);
  // A text that is accepted by mistake stops here, before error() is asked for.
  ASSERT_FALSE(r.ok()) << GetParam().text;
  EXPECT_EQ(r.error(), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, JsonTextFault,
    testing::Values(
        FaultCase{"", "EOF while parsing a value at line 1 column 0"},
        FaultCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        FaultCase{"x", "expected value at line 1 column 1"},
        FaultCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        FaultCase{"{", "EOF while parsing an object at line 1 column 1"},
        FaultCase{"[", "EOF while parsing a list at line 1 column 1"},
        FaultCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        FaultCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        FaultCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        FaultCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        FaultCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        FaultCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        FaultCase{"{1:2}", "key must be a string at line 1 column 2"},
        FaultCase{"{\"a\":1,,}", "key must be a string at line 1 column 8"},
        FaultCase{"[,1]", "expected value at line 1 column 2"},
        FaultCase{"[1,]", "trailing comma at line 1 column 4"},
        FaultCase{"{\"a\":1 , }", "trailing comma at line 1 column 10"},
        FaultCase{"1 2", "trailing characters at line 1 column 3"},
        FaultCase{"{}}", "trailing characters at line 1 column 3"},
        FaultCase{"tru", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"nul1", "expected ident at line 1 column 4"},
        FaultCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        FaultCase{"\"a\\", "EOF while parsing a string at line 1 column 3"},
        FaultCase{"\"a\\x\"", "invalid escape at line 1 column 4"},
        FaultCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        FaultCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        FaultCase{"\"a\tb\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                  "column 3"},
        FaultCase{"\"a\nb\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                  "column 0"},
        FaultCase{"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        FaultCase{"\"\\ud800\\n\"", "lone leading surrogate in hex escape at line 1 column 9"},
        FaultCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        FaultCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        FaultCase{"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        FaultCase{"\"a\xC3\"", "invalid unicode code point at line 1 column 3"},
        FaultCase{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        FaultCase{"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        FaultCase{"01", "invalid number at line 1 column 2"},
        FaultCase{"-", "EOF while parsing a value at line 1 column 1"},
        FaultCase{"-x", "invalid number at line 1 column 2"},
        FaultCase{"+1", "expected value at line 1 column 1"},
        FaultCase{".5", "expected value at line 1 column 1"},
        FaultCase{"1.", "EOF while parsing a value at line 1 column 2"},
        FaultCase{"1.x", "invalid number at line 1 column 3"},
        FaultCase{"1e", "EOF while parsing a value at line 1 column 2"},
        FaultCase{"1e+x", "invalid number at line 1 column 4"},
        FaultCase{"[1e400]", "number out of range at line 1 column 6"},
        FaultCase{"-1e400", "number out of range at line 1 column 6"},
        FaultCase{"NaN", "expected value at line 1 column 1"},
        FaultCase{"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
        FaultCase{"[\r\n1\r\n,\r\n]", "trailing comma at line 4 column 1"},
        FaultCase{std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
        FaultCase{std::string(128, '[') + "{", "recursion limit exceeded at line 1 column 129"},
        FaultCase{[] {
                    // Objects and lists count towards the same limit. The 128 objects are
                    // accepted, and the list inside them is level 129.
                    std::string s;
                    for (int i = 0; i < 128; ++i) s += "{\"a\":";
                    // 128 levels of five bytes make 640, so the opening bracket of the list is
                    // byte 641, the column expected below.
                    return s + "[]";
                  }(),
                  "recursion limit exceeded at line 1 column 641"}));

// Complements the depth cases of the fault table, which spell the limit out as 128 and 129; if
// kMaxDepth changes, those literals have to change with it.
TEST(JsonText, NestingUpToTheLimitIsRead) {
  std::string deep = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  auto r = parse_json_text(deep);
  ASSERT_TRUE(r.ok()) << r.error();
  const Node* n = &*r;
  std::size_t levels = 0;
  // The level is counted before the check for an empty list, so the innermost list is included:
  // [[]] gives 2.
  while (n->type == Type::Seq) {
    ++levels;
    if (n->items.empty()) break;
    n = &n->items[0];
  }
  EXPECT_EQ(levels, kMaxDepth);
}

TEST(JsonText, NumbersTakeTheirKind) {
  // The integers sit on both sides of the 64-bit limits: 18446744073709551615 is the largest
  // unsigned value and -9223372036854775808 the smallest signed one. One step beyond either, the
  // number becomes a float instead of a fault.
  auto r = parse_json_text(
      "[0, 65535, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808, "
      "-9223372036854775809, -0, 1.0, 1e2, 2.5E-3, 1e-400]");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& v = r->items;
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0].type, Type::UInt);
  EXPECT_EQ(v[0].u, 0u);
  EXPECT_EQ(v[1].type, Type::UInt);
  EXPECT_EQ(v[1].u, 65535u);
  EXPECT_EQ(v[2].type, Type::UInt);
  EXPECT_EQ(v[2].u, 18446744073709551615u);
  EXPECT_EQ(v[3].type, Type::Float);
  EXPECT_DOUBLE_EQ(v[3].d, 18446744073709551616.0);
  EXPECT_EQ(v[4].type, Type::Int);
  EXPECT_EQ(v[4].i, -1);
  EXPECT_EQ(v[5].type, Type::Int);
  EXPECT_EQ(v[5].i, INT64_MIN);
  EXPECT_EQ(v[6].type, Type::Float);
  // As a double this rounds to -9223372036854775808, the same value as the element before it, so
  // only the type tells the two apart.
  EXPECT_DOUBLE_EQ(v[6].d, -9223372036854775809.0);
  // Minus zero has no integer form.
  EXPECT_EQ(v[7].type, Type::Float);
  EXPECT_TRUE(v[7].d == 0.0 && std::signbit(v[7].d));
  // A fraction or an exponent makes a float even when the value is whole.
  EXPECT_EQ(v[8].type, Type::Float);
  EXPECT_EQ(v[8].d, 1.0);
  EXPECT_EQ(v[9].type, Type::Float);
  EXPECT_EQ(v[9].d, 100.0);
  EXPECT_EQ(v[10].type, Type::Float);
  EXPECT_DOUBLE_EQ(v[10].d, 0.0025);
  EXPECT_EQ(v[11].type, Type::Float);
  // 1e-400 is too small for a double and reads as zero, whereas 1e400 in the fault table is
  // refused as out of range.
  EXPECT_EQ(v[11].d, 0.0);
  for (const Node& n : v) EXPECT_FALSE(n.yaml);
}

TEST(JsonText, StringsAreDecoded) {
  // The raw literal hands the JSON escapes to the parser untouched. The sixth string opens in it
  // and closes in the ordinary literal that follows, because \xC3 and the like become bytes only
  // outside a raw literal.
  auto r = parse_json_text(
      R"(["a\"b\\c\/d", "\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "\u0000", "caf)"
      "\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD\"]");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& v = r->items;
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].text, "a\"b\\c/d");
  EXPECT_EQ(v[1].text, "\b\f\n\r\t");
  EXPECT_EQ(v[2].text, "\xC3\xA9\xE2\x82\xAC");
  // The surrogate pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 is 0x1F600, four
  // bytes in UTF-8.
  EXPECT_EQ(v[3].text, "\xF0\x9F\x98\x80");
  // Built by length, since a plain "\0" literal would be taken as an empty string.
  EXPECT_EQ(v[4].text, std::string(1, '\0'));
  EXPECT_EQ(v[5].text, "caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD");
  for (const Node& n : v) EXPECT_EQ(n.type, Type::String);
}

TEST(JsonText, ObjectsKeepKeysInOrderWithRepeats) {
  auto r = parse_json_text(R"({"theme":"dark","b":[],"theme":"light","a":{}})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->type, Type::Map);
  const auto& m = r->members;
  // Four members, not three: the second theme neither replaces the first nor moves next to it, so
  // code that uses the tree can still see the repeat.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].key, "theme");
  EXPECT_EQ(m[0].value.text, "dark");
  EXPECT_EQ(m[1].key, "b");
  EXPECT_EQ(m[1].value.type, Type::Seq);
  EXPECT_EQ(m[2].key, "theme");
  EXPECT_EQ(m[2].value.text, "light");
  EXPECT_EQ(m[3].key, "a");
  EXPECT_EQ(m[3].value.type, Type::Map);
}

// Every mark is where the reader stands after the value's (or the key's)
// last byte: line from 1, column = bytes read on that line.
TEST(JsonText, MarksFollowTheLastByteRead) {
  const std::string text =
      "{\n"                         // 1
      "  \"theme\": \"dark\",\n"    // 2
      "  \"port\": 8899,\n"         // 3
      "  \"caf\xC3\xA9\": true,\n"  // 4
      "  \"list\": [\r\n"           // 5
      "    null, 1.5\n"             // 6
      "  ]\n"                       // 7
      "}\n\n";                      // 8
  auto r = parse_json_text(text);
  ASSERT_TRUE(r.ok()) << r.error();
  auto at = [](Mark m) { return std::to_string(m.line) + ":" + std::to_string(m.column); };
  const auto& m = r->members;
  ASSERT_EQ(m.size(), 4u);
  // The two newlines after the closing brace are accepted but do not move the root's mark.
  EXPECT_EQ(at(r->mark), "8:1");
  // Two spaces and the seven bytes of "theme" with its quotes make 9. The value ends eight bytes
  // later, at 17, and the comma after it is not counted.
  EXPECT_EQ(at(m[0].key_mark), "2:9");
  EXPECT_EQ(at(m[0].value.mark), "2:17");
  EXPECT_EQ(at(m[1].key_mark), "3:8");
  EXPECT_EQ(at(m[1].value.mark), "3:14");
  EXPECT_EQ(at(m[2].key_mark), "4:9");  // bytes, not characters
  EXPECT_EQ(at(m[2].value.mark), "4:15");
  EXPECT_EQ(at(m[3].key_mark), "5:8");
  EXPECT_EQ(at(m[3].value.mark), "7:3");
  ASSERT_EQ(m[3].value.items.size(), 2u);
  EXPECT_EQ(at(m[3].value.items[0].mark), "6:8");
  EXPECT_EQ(at(m[3].value.items[1].mark), "6:13");
}

TEST(JsonText, ScalarDocumentsAndSurroundingWhiteSpace) {
  auto r = parse_json_text(" \t\r\n \"x\" \n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->type, Type::String);
  EXPECT_EQ(r->text, "x");
  EXPECT_EQ(r->mark.line, 2u);
  EXPECT_EQ(r->mark.column, 4u);

  // The pairs are spelled out as std::pair because a nested braced list gives the loop no element
  // type to deduce.
  for (auto [text, type] : {std::pair{"null", Type::Null}, std::pair{"false", Type::Bool},
                            std::pair{"[]", Type::Seq}, std::pair{"{ }", Type::Map}}) {
    auto v = parse_json_text(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error();
    EXPECT_EQ(v->type, type) << text;
  }
}

}  // namespace
}  // namespace harbinet::wire
