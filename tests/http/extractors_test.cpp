/*
 * Checks how values are taken out of a response by JSONPath, header name or regular expression.
 * Tables of cases build a ResponseView and send one extractor at a time through apply_extractors,
 * while query_json_path, parse_json_path and parse_bracket_segment are also called directly to pin
 * down the layers beneath it. Throughout, a value, a plain non-match and an error are three
 * different outcomes, and matched is true only for the first. The last tests use run_extractors on
 * whole lists, where inactive extractors are left out and the view parses its body only when a
 * JSONPath needs it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/http/extractors.h"

namespace harbinet {
namespace {

using S = ExtractorSource;

// "x-request-id" comes twice with different values, so a lookup that took the last field or joined
// the two would show.
const std::vector<KeyValueItem> kHeaders = {
    {"content-type", "application/json", true},
    {"x-request-id", "req-1", true},
    {"x-request-id", "req-2", true},
    {"set-cookie", "session=s3cr3t", true},
};

// ---------------------------------------------------------------- JSONPath

struct PathCase {
  // One row: the body to read, the path to run on it, and the text the extractor must give.
  std::string body;
  std::string expression;
  std::optional<std::string> value;  // std::nullopt: no match
};

std::ostream& operator<<(std::ostream& os, const PathCase& c) {
  return os << c.expression << " on " << c.body;
}

// For paths that parse. Finding nothing is a normal outcome here and must leave the error empty.
class JsonPathQuery : public testing::TestWithParam<PathCase> {};

TEST_P(JsonPathQuery, SelectsAndRenders) {
  const PathCase& c = GetParam();
  ResponseView view(200, 1, kHeaders, c.body);
  const ResponseExtractor e{"e1", true, "n", S::JsonPath, c.expression, "v", false};
  const ExtractionResult r = apply_extractors(e, view);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.value, c.value);
  // matched has to agree with the value: it is true for each row that gives one, an empty match
  // list gives neither.
  EXPECT_EQ(r.matched, c.value.has_value());
}

// The rows on this body fix the outer form of a path: surrounding blanks are trimmed, "$" and the
// dot after it may be left out, and "$" alone gives the whole document.
const std::string kToken = R"({"data":{"token":"abc"}})";
// Three elements for the index rows: -1 is the last one, -3 counts back to 3 - 3 = 0, and -4 falls
// before the start and matches nothing. Only the last element has an "x", so a wildcard over "x"
// ends with a single match.
const std::string kItems = R"({"items":[{"id":1},{"id":2},{"id":3,"x":"y"}]})";
// Keys that look like indexes, contain a space, a quote or a backslash. An index step on an object
// looks up the number as a key, so [1] and [+1] both find "1", and [-1] finds "-1" instead of
// counting from the end.
const std::string kMap = R"({"map":{"1":"one","-1":"minus one","a b":"spaced","q\"k":"quoted","b\\s":"slash"}})";

// One match is rendered bare and several as a JSON array, so "$.items[ * ].x" gives y and
// "$.items[*].id" gives [1,2,3]. A wildcard on an object follows sorted key order. ".." takes an
// object's own key before those further down, hence [0,1] for "$..id", where the outer id is 0. It
// has that reach for names only: "$..*" lists direct children just as "$.*" does, and "$..[0]"
// looks at the root alone. A bare "*" at the start is a key name, not a wildcard.
INSTANTIATE_TEST_SUITE_P(
    Dialect, JsonPathQuery,
    testing::Values(
        PathCase{kToken, "$.data.token", "abc"},
        PathCase{kToken, "$.data", R"({"token":"abc"})"},
        PathCase{kToken, "data.token", "abc"},
        PathCase{kToken, "$data.token", "abc"},
        PathCase{kToken, "  $.data.token \n", "abc"},
        PathCase{kToken, "$", kToken},
        PathCase{kToken, "$.data.nope", std::nullopt},
        PathCase{kToken, "$.data.token.deeper", std::nullopt},
        PathCase{kItems, "$.items[*].id", "[1,2,3]"},
        PathCase{kItems, "$.items.*.id", "[1,2,3]"},
        PathCase{kItems, "$.items[ * ].x", "y"},
        PathCase{kItems, "$.items[-1].id", "3"},
        PathCase{kItems, "$.items[-3].id", "1"},
        PathCase{kItems, "$.items[-4]", std::nullopt},
        PathCase{kItems, "$.items[5]", std::nullopt},
        PathCase{kItems, "$.items.0", R"({"id":1})"},
        PathCase{kItems, "$.items[0]", R"({"id":1})"},
        PathCase{kItems, "$.items[ +1 ].id", "2"},
        PathCase{kItems, "$.items.-1.id", "3"},
        PathCase{kItems, "items[1]id", "2"},
        PathCase{kItems, "$.items[-9223372036854775808]", std::nullopt},
        PathCase{kMap, "$.map[1]", "one"},
        PathCase{kMap, "$.map[-1]", "minus one"},
        PathCase{kMap, "$.map.1", "one"},
        PathCase{kMap, "$.map[+1]", "one"},
        PathCase{kMap, "$.map['a b']", "spaced"},
        PathCase{kMap, "$.map[ 'a b' ]", "spaced"},
        PathCase{kMap, "$.map.a b", "spaced"},
        PathCase{kMap, R"($.map["q\"k"])", "quoted"},
        PathCase{kMap, R"($.map['q"k'])", "quoted"},
        PathCase{kMap, R"($.map['b\\s'])", "slash"},
        PathCase{kMap, R"($.map['\a b'])", "spaced"},
        PathCase{kMap, "$.map.*", R"(["minus one","one","spaced","slash","quoted"])"},
        PathCase{kMap, "$['map']['1']", "one"},
        PathCase{R"({"a":{"id":1},"id":0})", "$..id", "[0,1]"},
        PathCase{R"({"a":{"id":1},"id":0})", "$..['id']", "[0,1]"},
        PathCase{R"({"b":[{"id":2},{"c":{"id":3}}],"a":{"id":1}})", "$..id", "[1,2,3]"},
        PathCase{R"({"id":{"id":5}})", "$..id", R"([{"id":5},5])"},
        PathCase{R"({"a":{"b":1},"c":[2]})", "$..*", R"([{"b":1},[2]])"},
        PathCase{R"({"a":{"b":1},"c":[2]})", "$..[*]", R"([{"b":1},[2]])"},
        PathCase{R"({"x":{"0":"key"},"y":["el"]})", "$..0", "key"},
        PathCase{R"({"x":{"0":"key"},"y":["el"]})", "$.y.0", "el"},
        PathCase{R"({"x":{"0":"key"},"y":["el"]})", "$..[0]", std::nullopt},
        PathCase{R"([[1,2],[3]])", "$[*][0]", "[1,3]"},
        PathCase{R"([[1,2],[3]])", "$[*][1]", "2"},
        PathCase{R"({"s":"a\"b"})", "$.*", "a\"b"},
        PathCase{R"({"s":"a\"b","t":1})", "$.*", R"(["a\"b",1])"},
        PathCase{R"({"n":1.0})", "n", "1.0"},
        PathCase{R"({"n":null})", "n", "null"},
        PathCase{R"({"\u00e9":1})", "$.\xC3\xA9", "1"},
        PathCase{R"({"*":1,"a":2})", "*", "1"},
        PathCase{R"(5)", "$.*", std::nullopt},
        PathCase{R"(5)", "$..a", std::nullopt}));

// A path that cannot be parsed, with the exact text expected for it.
struct FaultCase {
  std::string expression;
  std::string error;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.expression; }

class JsonPathFault : public testing::TestWithParam<FaultCase> {};

TEST_P(JsonPathFault, ReportsTheFirstFault) {
  const FaultCase& c = GetParam();
  // The document is an empty object, in which none of these paths could match; the fault is still
  // reported, because it is found in the path and does not depend on the data.
  auto parsed = query_json_path(nlohmann::json::object(), c.expression);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), c.error);

  // The same text has to arrive unchanged through the extractor, on a body where part of the path
  // exists.
  const std::string body = R"({"a":{"b":1}})";
  ResponseView view(200, 1, kHeaders, body);
  const ExtractionResult r =
      apply_extractors({"e", true, "", S::JsonPath, c.expression, "v", false}, view);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.value, std::nullopt);
  EXPECT_FALSE(r.matched);
}

// The message names the first fault met from the left: "$.a[x]." reports the index and not the dot
// at its end. A third dot in a row is an empty segment, but dots that end the path are trailing
// ones. In "$['a\'" the backslash escapes the quote, so the quote stays open, whereas "$['a'"
// lacks only the bracket. Index texts are quoted after trimming. 9223372036854775808 is one more
// than a signed 64-bit number holds and is refused, while its negative is readable and matches
// nothing in the table above.
INSTANTIATE_TEST_SUITE_P(
    Errors, JsonPathFault,
    testing::Values(
        FaultCase{"$.a.", "trailing dot in JSONPath"},
        FaultCase{"$.a..", "trailing dot in JSONPath"},
        FaultCase{"$.", "trailing dot in JSONPath"},
        FaultCase{"$.a...b", "empty segment in JSONPath"},
        FaultCase{"$.a.[0].", "trailing dot in JSONPath"},
        FaultCase{"$.a[0", "unclosed bracket in JSONPath"},
        FaultCase{"$[", "unclosed bracket in JSONPath"},
        FaultCase{"$[   ", "unclosed bracket in JSONPath"},
        FaultCase{"$['a", "unclosed quote in JSONPath"},
        FaultCase{"$['a\\'", "unclosed quote in JSONPath"},
        FaultCase{"$[\"a\\", "unclosed quote in JSONPath"},
        FaultCase{"$['a'x]", "expected ']' after quoted key"},
        FaultCase{"$['a'", "expected ']' after quoted key"},
        FaultCase{"$[*x]", "expected ']' after '*'"},
        FaultCase{"$[*", "expected ']' after '*'"},
        FaultCase{"$[abc]", "invalid array index: abc"},
        FaultCase{"$[ a b ]", "invalid array index: a b"},
        FaultCase{"$[]", "invalid array index: "},
        FaultCase{"$[  ]", "invalid array index: "},
        FaultCase{"$[1.5]", "invalid array index: 1.5"},
        FaultCase{"$[-]", "invalid array index: -"},
        FaultCase{"$[9223372036854775808]", "invalid array index: 9223372036854775808"},
        // Parsing ends at the first fault, before anything is evaluated.
        FaultCase{"$.a[x].", "invalid array index: x"},
        FaultCase{"$.a.b.", "trailing dot in JSONPath"}));

TEST(ParseJsonPath, ReadsEachSegmentKind) {
  using K = JsonPathSegment::Kind;
  // One path through the kinds of segment. A number between dots is an index, sign included, so
  // "-7" and "+1" become -7 and 1, but after ".." the digits in "..3" stay a key. "+" alone has no
  // digits and is a key too. "..*" and "..[4]" come out as a plain wildcard and a plain index, and
  // the "x" right after "[*]" starts a new segment without a dot.
  auto r = parse_json_path("$.a.-7..b..3.*..*['k'][\"r\"]..['rk'][ 2 ]..[4][*]x.+1.+");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::vector<JsonPathSegment> want = {
      {K::Key, "a", 0},          {K::Index, "", -7},       {K::RecursiveKey, "b", 0},
      {K::RecursiveKey, "3", 0}, {K::Wildcard, "", 0},     {K::Wildcard, "", 0},
      {K::Key, "k", 0},          {K::Key, "r", 0},         {K::RecursiveKey, "rk", 0},
      {K::Index, "", 2},         {K::Index, "", 4},        {K::Wildcard, "", 0},
      {K::Key, "x", 0},          {K::Index, "", 1},        {K::Key, "+", 0},
  };
  EXPECT_EQ(*r, want);
  auto empty = parse_json_path(" $ ");
  ASSERT_TRUE(empty.ok());
  // No segments means no steps to take, which is how "$" comes to select the whole document.
  EXPECT_TRUE(empty->empty());
}

TEST(ParseBracketSegment, ReturnsThePositionAfterTheBracket) {
  // The bracket opens at position 3 and closes at 9, so parsing goes on at 10, the "r" of "rest".
  // The blanks around the quoted key are skipped.
  const std::u32string chars = U"$.a[ 'x' ]rest";
  auto r = parse_bracket_segment(chars, 3, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->first.kind, JsonPathSegment::Kind::RecursiveKey);
  EXPECT_EQ(r->first.name, "x");
  EXPECT_EQ(r->second, 10u);
  // The recursive flag is ignored for indexes and wildcards.
  auto index = parse_bracket_segment(U"[3]", 0, true);
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index->first.kind, JsonPathSegment::Kind::Index);
  auto star = parse_bracket_segment(U"[*]", 0, true);
  ASSERT_TRUE(star.ok());
  EXPECT_EQ(star->first.kind, JsonPathSegment::Kind::Wildcard);
}

TEST(JsonPathExtractor, BodyThatIsNotJsonIsAnError) {
  // Well-formed but nested over ten million levels deep, so it must be turned away by its depth
  // instead of exhausting the stack.
  std::string nested(std::size_t{10} << 20, '[');
  nested.append(std::size_t{10} << 20, ']');
  // Plain text, an empty body and one nested too deeply share a single message, and all three are
  // errors, not mere non-matches.
  for (const std::string& body : {std::string("not json"), std::string(), nested}) {
    ResponseView view(200, 1, kHeaders, body);
    const ExtractionResult r =
        apply_extractors({"e", true, "", S::JsonPath, "$.a", "v", false}, view);
    EXPECT_EQ(r.error, "response body is not valid JSON");
    EXPECT_EQ(r.value, std::nullopt);
    EXPECT_FALSE(r.matched);
  }
}

TEST(JsonPathExtractor, DeepDocumentWithinTheCapIsWalked) {
  std::string body;
  // Builds exactly kMaxJsonDepth objects inside one another, the deepest document that still has
  // to parse.
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) body += "{\"id\":";
  body += "0";
  body.append(kMaxJsonDepth, '}');
  ResponseView view(200, 1, kHeaders, body);
  auto doc = view.json();
  ASSERT_NE(doc, nullptr);
  auto matches = query_json_path(*doc, "$..id");
  ASSERT_TRUE(matches.ok());
  // Every level contributes one match, and they run from the outside in, so the last one is the
  // innermost 0.
  EXPECT_EQ(matches->size(), kMaxJsonDepth);
  EXPECT_EQ(matches->back()->get<int>(), 0);
}

// ------------------------------------------------ bounded JSONPath results

// {"a":[{"a":[ ... innermost ... ]}]} nested `depth` times.
std::string nested_a(std::size_t depth, std::string_view innermost) {
  // nested_a(2, "1") gives {"a":[{"a":[1]}]}. Each level adds eight bytes, so the body grows only
  // in step with the depth.
  std::string body;
  for (std::size_t i = 0; i < depth; ++i) body += "{\"a\":[";
  body += innermost;
  for (std::size_t i = 0; i < depth; ++i) body += "]}";
  return body;
}

// Every "..a" step selects each nested value again inside the ones around
// it, so a small body asks for a result many times its size. Such an
// extractor answers an error; the others of the same response still work.
TEST(JsonPathExtractor, ResultPastTheLimitIsAnErrorAndLeavesTheOthersAlone) {
  // Local to this test: one body and one path whose result must go past the limit.
  struct Case {
    std::string label;
    std::string body;
    std::string expression;
  };
  // Each further "..a" chooses one more, deeper level. For 100 levels the steps give 100, then 100
  // * 99 / 2 = 4,950, then 161,700 matches. In the last case the final [0] comes too late to help,
  // so the growth has to be noticed while the steps run and not on the finished result.
  const Case cases[] = {
      // 250 copies of a 100 kB string: 25 MB for $..a.
      {"one recursive step", nested_a(250, "\"" + std::string(100000, 'x') + "\""), "$..a"},
      // 802 bytes; 32 MB of matches after three steps.
      {"three recursive steps", nested_a(100, "1"), "$..a..a..a"},
      // The matches of the inner steps alone would take gigabytes.
      {"growth inside the steps", nested_a(250, "1"), "$..a..a..a..a..a..a[0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResponseView view(200, 1, kHeaders, c.body);
    // The neighbours run after the large one on the same view. The path of "small" needs three
    // levels, which each of the bodies has.
    const std::vector<ResponseExtractor> extractors = {
        {"big", true, "", S::JsonPath, c.expression, "big", false},
        {"small", true, "", S::JsonPath, "$.a[0].a[0].a", "small", false},
        {"header", true, "", S::Header, "x-request-id", "id", false},
    };
    const auto results = run_extractors(extractors, view);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].error, "JSONPath result too large");
    EXPECT_EQ(results[0].value, std::nullopt);
    EXPECT_FALSE(results[0].matched);
    EXPECT_TRUE(results[1].matched) << results[1].error.value_or("");
    EXPECT_EQ(results[1].error, std::nullopt);
    EXPECT_EQ(results[2].value, "req-1");

    // The direct query reports the same fault, so the limit belongs to the path evaluation and not
    // to the extractor around it.
    auto queried = query_json_path(*view.json(), c.expression);
    ASSERT_FALSE(queried.ok());
    EXPECT_EQ(queried.error(), kJsonPathTooLargeText);
  }
}

// The limit is on the matches written as one compact JSON array: up to it
// the value comes back whole, one byte more is refused.
TEST(JsonPathExtractor, ResultUpToTheLimitComesBackWhole) {
  // $..s gives ["<a>","<b>"]: the two strings, four quotes, a comma and the brackets.
  const std::size_t a = kJsonPathResultLimit / 2 - 4;
  // The 7 is the count of quotes, comma and brackets. Were the limit 100, a would be 46 and b
  // first 47, making 46 + 47 + 7 = 100, which fits; then 48, making 101, which does not.
  for (const std::size_t b : {kJsonPathResultLimit - 7 - a, kJsonPathResultLimit - 6 - a}) {
    const bool fits = a + b + 7 <= kJsonPathResultLimit;
    SCOPED_TRACE(fits ? "at the limit" : "one byte past it");
    const std::string body = "{\"a\":{\"s\":\"" + std::string(a, 'x') + "\"},\"b\":{\"s\":\"" + std::string(b, 'y') + "\"}}";
    ResponseView view(200, 1, kHeaders, body);
    const ExtractionResult r = apply_extractors({"e", true, "", S::JsonPath, "$..s", "v", false}, view);
    if (fits) {
      EXPECT_EQ(r.error, std::nullopt);
      ASSERT_TRUE(r.value.has_value());
      EXPECT_EQ(r.value->size(), kJsonPathResultLimit);
      // Shows the array form, opening with the string under "a".
      EXPECT_EQ(r.value->substr(0, 3), "[\"x");
    } else {
      EXPECT_EQ(r.error, "JSONPath result too large");
      EXPECT_FALSE(r.matched);
    }
  }
}

// ---------------------------------------------------------- header, regex

struct SourceCase {
  // A row for the header and regex sources. With neither value nor error expected, it stands for a
  // plain non-match.
  std::string label;
  S source;
  std::string expression;
  std::string body;
  std::optional<std::string> value;
  std::optional<std::string> error = std::nullopt;
};

std::ostream& operator<<(std::ostream& os, const SourceCase& c) { return os << c.label; }

class ExtractFromSource : public testing::TestWithParam<SourceCase> {};

TEST_P(ExtractFromSource, GivesValueOrError) {
  const SourceCase& c = GetParam();
  ResponseView view(200, 1, kHeaders, c.body);
  const ExtractionResult r =
      apply_extractors({"e", true, "", c.source, c.expression, "v", true}, view);
  EXPECT_EQ(r.value, c.value);
  EXPECT_EQ(r.matched, c.value.has_value());
  EXPECT_EQ(r.error, c.error);
  // The secret flag is handed on from the extractor to its result, also when there is no value or
  // an error.
  EXPECT_TRUE(r.secret);
  // Headers and patterns work on the raw response, so these sources must never cause the body to
  // be parsed.
  EXPECT_FALSE(view.json_parsed());
}

// The extractor returns the cookie's real value, where the header assertion reports "[REDACTED]".
// A missing header is a non-match without an error.
INSTANTIATE_TEST_SUITE_P(
    Header, ExtractFromSource,
    testing::Values(
        SourceCase{"case folded, first field", S::Header, "X-Request-Id", "", "req-1"},
        SourceCase{"trimmed", S::Header, "  content-type\t", "", "application/json"},
        SourceCase{"sensitive value unmasked", S::Header, "Set-Cookie", "", "session=s3cr3t"},
        SourceCase{"missing", S::Header, "x-nope", "", std::nullopt}));

// The value is group 1 if that group took part in the match, otherwise the whole match: "a|(b)" on
// "a" gives "a". Taking part is what counts, not length, so "x(y*)z" on "xz" gives an empty
// string, which is still a match. Pattern and value are not trimmed. "." stands for a whole UTF-8
// character and crosses a line break only under (?s). A pattern that does not compile gives an
// error, even on an empty body.
INSTANTIATE_TEST_SUITE_P(
    Regex, ExtractFromSource,
    testing::Values(
        SourceCase{"group 1", S::Regex, R"((\d+)-(\d+))", "id 10-20", "10"},
        SourceCase{"whole match without groups", S::Regex, R"(\d+)", "a 42 b 7", "42"},
        SourceCase{"group 1 did not take part", S::Regex, "a|(b)", "a", "a"},
        SourceCase{"group 1 took part", S::Regex, "a|(b)", "b", "b"},
        SourceCase{"group 1 matched empty", S::Regex, "x(y*)z", "xz", ""},
        SourceCase{"empty match", S::Regex, "q*", "abc", ""},
        SourceCase{"empty body", S::Regex, "(a*)", "", ""},
        SourceCase{"named group is group 1", S::Regex, R"(id=(?P<id>\w+))", "id=abc;", "abc"},
        SourceCase{"non-capturing is no group", S::Regex, "(?:a)b", "ab", "ab"},
        SourceCase{"not trimmed", S::Regex, " x", "ax x", " x"},
        SourceCase{"no match", S::Regex, R"(\d+)", "abc", std::nullopt},
        SourceCase{"across lines", S::Regex, R"((?s)a.b)", "a\nb", "a\nb"},
        SourceCase{"utf-8", S::Regex, "(.)$", "caf\xC3\xA9", "\xC3\xA9"},
        SourceCase{"unbalanced", S::Regex, "(", "", std::nullopt, "invalid regex: missing ): ("},
        SourceCase{"bad escape", S::Regex, R"(\p{Nope})", "", std::nullopt,
                   "invalid regex: invalid character class range: \\p{Nope}"},
        SourceCase{"back reference unsupported", S::Regex, R"((a)\1)", "aa", std::nullopt,
                   "invalid regex: invalid escape sequence: \\1"}));

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RegexExtractor, PatternOverTheProgramLimitIsInvalid) {
  // 120 repeats come to 120 * 8,000 = 960,000 bytes, below the 1,048,576 of 1 MiB; 135 come to
  // 1,080,000. The "|(b)" at the end is the branch that matches "abc", so the accepted pattern is
  // also seen to work.
  ResponseView view(200, 1, kHeaders, "abc");
  // Each "[a-q]{1000}" adds a thousand instructions of 8 bytes: 120 of them
  // stay under 1 MiB of program, 135 go over.
  const ExtractionResult small = apply_extractors(
      {"e", true, "", S::Regex, repeat("[a-q]{1000}", 120) + "|(b)", "v", false}, view);
  EXPECT_EQ(small.error, std::nullopt);
  EXPECT_EQ(small.value, "b");

  const ExtractionResult big = apply_extractors(
      {"e", true, "", S::Regex, repeat("[a-q]{1000}", 135) + "|(b)", "v", false}, view);
  // A pattern that is too large is reported under the same prefix as one with a syntax error.
  EXPECT_EQ(big.error, "invalid regex: pattern too large - compile failed");
  EXPECT_EQ(big.value, std::nullopt);
  EXPECT_FALSE(big.matched);
}

TEST(RegexExtractor, SearchesTheWholeLargeBody) {
  // 20 << 20 puts 20,971,520 letters before the token, so a search that read only part of the body
  // would miss it.
  std::string body(std::size_t{20} << 20, 'x');
  body += "token=abc123";
  ResponseView view(200, 1, kHeaders, body);
  const ExtractionResult r =
      apply_extractors({"e", true, "", S::Regex, R"(token=(\w+))", "v", false}, view);
  EXPECT_EQ(r.value, "abc123");
}

TEST(RegexExtractor, PatternThatOutgrowsTheDfaCacheStillMatches) {
  // Tracking the last fifteen letters needs far more DFA states than the
  // cache holds; the search falls back and must still find the match.
  std::string body;
  // A fixed seed gives the same body on every run. The unsigned arithmetic wraps at 32 bits by
  // definition, and bit 16 is used because the lowest bits of such a generator repeat after very
  // few steps.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1103515245u + 12345u;
    body += (seed >> 16) & 1 ? 'a' : 'b';
  }
  // The only "c" in the body ends this tail, and the pattern needs exactly 15 letters before a
  // "c", so this is the single possible match: 1 + 14 + 1 = 16 characters.
  const std::string tail = "a" + std::string(14, 'b') + "c";
  body += tail;
  ResponseView view(200, 1, kHeaders, body);
  const ExtractionResult r =
      apply_extractors({"e", true, "", S::Regex, "(a[ab]{14}c)", "v", false}, view);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.value, tail);
}

// ------------------------------------------------------------ collection

TEST(CollectExtractionResults, RunsOnlyActiveExtractorsInOrder) {
  const std::string body = R"({"data":{"token":"abc"}})";
  ResponseView view(200, 1, kHeaders, body);
  // The first is left out for its blank expression, the second for its flag; neither leaves an
  // empty result behind. The others keep the order of the list.
  const std::vector<ResponseExtractor> extractors = {
      {"blank", true, "Blank", S::JsonPath, " \t\n", "v", false},
      {"off", false, "Off", S::JsonPath, "$.data.token", "v", false},
      {"hdr", true, "  ", S::Header, "x-request-id", " requestId ", false},
      {"tok", true, " Token ", S::JsonPath, " $.data.token ", "token", true},
      {"none", true, "", S::Regex, "zzz", "", false},
  };
  const auto results = run_extractors(extractors, view);
  ASSERT_EQ(results.size(), 3u);

  EXPECT_EQ(results[0].extractorId, "hdr");
  EXPECT_EQ(results[0].name, " requestId ");  // blank name: the targetVar as written
  // Only the target variable is trimmed in the result. The name and the expression stay as
  // written, although the search itself ran on the trimmed expression.
  EXPECT_EQ(results[0].targetVar, "requestId");
  EXPECT_EQ(results[0].source, S::Header);
  EXPECT_EQ(results[0].value, "req-1");
  EXPECT_TRUE(results[0].matched);

  EXPECT_EQ(results[1].extractorId, "tok");
  EXPECT_EQ(results[1].name, " Token ");
  EXPECT_EQ(results[1].targetVar, "token");
  EXPECT_EQ(results[1].expression, " $.data.token ");
  EXPECT_EQ(results[1].value, "abc");
  EXPECT_TRUE(results[1].secret);
  EXPECT_EQ(results[1].error, std::nullopt);

  // An extractor that matches nothing still has its entry, even with an empty target variable, and
  // a non-match is not an error.
  EXPECT_EQ(results[2].extractorId, "none");
  EXPECT_EQ(results[2].value, std::nullopt);
  EXPECT_FALSE(results[2].matched);
  EXPECT_EQ(results[2].error, std::nullopt);
}

TEST(CollectExtractionResults, ParsesTheBodyOnlyForAnActiveJsonPathExtractor) {
  const std::string body = R"({"a":1})";
  ResponseView view(200, 1, kHeaders, body);
  // These run first, on a view that has not parsed anything: the two JSONPath extractors are
  // inactive, and the active one reads only a header.
  run_extractors({{"off", false, "", S::JsonPath, "$.a", "v", false},
                  {"blank", true, "", S::JsonPath, "  ", "v", false},
                  {"hdr", true, "", S::Header, "content-type", "v", false}},
                 view);
  EXPECT_FALSE(view.json_parsed());
  // The same view then parses for a single active path, which shows that the flag does follow the
  // parsing.
  const auto results = run_extractors({{"on", true, "", S::JsonPath, "a", "v", false}}, view);
  EXPECT_TRUE(view.json_parsed());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value, "1");
}

}  // namespace
}  // namespace harbinet
