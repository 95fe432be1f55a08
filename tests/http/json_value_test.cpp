/*
 * Runs parse_json_body and render_json_value against fixed texts. A table of body and rendered
 * pairs passes through both functions in turn, so a mismatch can come from either step. The other
 * tests feed the parser texts it must refuse, nesting at and just past kMaxJsonDepth, and 20 MiB
 * bodies so deep that a parser recursing without a limit could run out of stack.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/http/json_value.h"

namespace harbinet {
namespace {

struct RenderCase {
  std::string body;
  std::string rendered;
};

class RenderJsonValue : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderJsonValue, WritesTheEngineTextForm) {
  auto doc = parse_json_body(GetParam().body);
  // Ends this case when parsing fails, because the next line dereferences the result.
  ASSERT_TRUE(doc) << GetParam().body;
  EXPECT_EQ(render_json_value(*doc), GetParam().rendered) << GetParam().body;
}

INSTANTIATE_TEST_SUITE_P(
    Values, RenderJsonValue,
    testing::Values(
        RenderCase{"null", "null"}, RenderCase{"true", "true"}, RenderCase{"false", "false"},
        // Integers that fit 64 bits stay integers.
        RenderCase{"7", "7"}, RenderCase{"-42", "-42"},
        RenderCase{"18446744073709551615", "18446744073709551615"},
        RenderCase{"-9223372036854775808", "-9223372036854775808"},
        // Every other number is a double in its shortest round-trip text.
        RenderCase{"1.0", "1.0"}, RenderCase{"1e2", "100.0"}, RenderCase{"0.1", "0.1"},
        RenderCase{"1e16", "1e16"}, RenderCase{"1.5e-7", "1.5e-7"},
        RenderCase{"18446744073709551616", "1.8446744073709552e19"},
        // Strings without quotes and with their escapes decoded.
        RenderCase{R"("abc")", "abc"}, RenderCase{R"("a\"b\\c\n\u00e9")", "a\"b\\c\n\xC3\xA9"},
        RenderCase{R"("")", ""},
        // Containers as compact JSON, keys ascending, strings quoted inside.
        RenderCase{R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        RenderCase{R"( { "z" : [ 1 , "x\ty" , null , 2.5 ] , "a" : { } } )",
                   R"({"a":{},"z":[1,"x\ty",null,2.5]})"},
        RenderCase{R"({"a":1,"a":2})", R"({"a":2})"},
        RenderCase{R"({"k\"ey":"\u0001"})", R"({"k\"ey":"\u0001"})"},
        RenderCase{"[]", "[]"}, RenderCase{"[[],[[]]]", "[[],[[]]]"}));

TEST(ParseJsonBody, RejectsWhatIsNotOneJsonDocument) {
  // Among the reasons for refusal are a leading byte order mark, a second document after the
  // first, a comment, a byte that is not UTF-8, and 1e400, which is beyond the range of a double.
  for (const char* body : {"", "  ", "{", "[1,]", "{\"a\":1}x", "{} {}", "nul", "'a'",
                           "\xEF\xBB\xBF{}", "[1e400]", "// c\n{}", "\"\xFF\""}) {
    EXPECT_FALSE(parse_json_body(body)) << body;
  }
  EXPECT_TRUE(parse_json_body(" \t\r\n{}\n"));
}

// nested(2, '[', ']') gives [[]]; the inner text, when there is one, sits between the two runs.
std::string nested(std::size_t depth, char open, char close, const std::string& inner = "") {
  std::string s(depth, open);
  s += inner;
  s.append(depth, close);
  return s;
}

// The text has no spaces, so it is already in rendered form and can be compared with the output
// directly: depth 2 gives {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s.append(depth, '}');
  return s;
}

TEST(ParseJsonBody, AcceptsNestingUpToTheCapAndNotBeyond) {
  auto at_cap = parse_json_body(nested(kMaxJsonDepth, '[', ']'));
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(render_json_value(*at_cap), nested(kMaxJsonDepth, '[', ']'));
  EXPECT_FALSE(parse_json_body(nested(kMaxJsonDepth + 1, '[', ']')));

  auto objects = parse_json_body(nested_objects(kMaxJsonDepth));
  ASSERT_TRUE(objects);
  EXPECT_EQ(render_json_value(*objects), nested_objects(kMaxJsonDepth));
  EXPECT_FALSE(parse_json_body(nested_objects(kMaxJsonDepth + 1)));
  // Mixed containers count together.
  EXPECT_FALSE(parse_json_body("{\"a\":" + nested(kMaxJsonDepth, '[', ']') + "}"));
}

TEST(ParseJsonBody, TwentyMebibytesOfNestedBracketsIsNotJson) {
  // Half of 20 MiB is 10485760, so the balanced text below has that many levels.
  const std::size_t half = (std::size_t{20} << 20) / 2;
  EXPECT_FALSE(parse_json_body(nested(half, '[', ']')));
  // Unbalanced, as a cut body would be.
  EXPECT_FALSE(parse_json_body(std::string(std::size_t{20} << 20, '[')));
  // Each level adds the five bytes {"a": and 20971520 divides by 5, so the loop ends at exactly 20
  // MiB with 4194304 objects open.
  std::string objects;
  objects.reserve(std::size_t{20} << 20);
  while (objects.size() + 5 <= (std::size_t{20} << 20)) objects += "{\"a\":";
  EXPECT_FALSE(parse_json_body(objects));
}

}  // namespace
}  // namespace harbinet
