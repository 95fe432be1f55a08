/*
 * Checks how assertion rules are judged against a response. Most of it is tables: each Case
 * becomes one rule and one ResponseView, goes through evaluate_assertion, and is compared with the
 * reported text and the verdict. The later tests pass whole rule lists to
 * collect_assertion_results and evaluate_assertions, to see which rules give a result and in which
 * order. A view is shared by the rules run against it and parses its body as JSON on demand, so
 * the order of calls on one view matters where json_parsed() is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/http/assertions.h"

namespace harbinet {
namespace {

using K = AssertionKind;

// The keys of "o" and the pair "name" and "n" are out of alphabetical order on purpose of the
// sorting rows, and 1.0 shows whether a number keeps its fraction when written as text.
const std::string kItemsBody = R"({"data":{"items":[{"id":7}]},"name":"abc","n":1.0,"o":{"b":1,"a":2}})";

// The names are in lower case, so rows that write them otherwise depend on case folding.
// "set-cookie" comes twice, and the two empty values tell an empty header from a missing one.
const std::vector<KeyValueItem> kHeaders = {
    {"content-type", "application/json", true},
    {"x-request-id", "req-1", true},
    {"set-cookie", "a=1", true},
    {"set-cookie", "b=2", true},
    {"authorization", "", true},
    {"x-empty", "", true},
};

// One row of a table. The last three members have defaults, so a row names a body, status or
// duration only when it needs its own.
struct Case {
  std::string label;
  K kind;
  std::string target;
  std::string expected;
  std::string actual;
  bool passed;
  std::string body = kItemsBody;
  std::uint16_t status = 200;
  std::uint64_t duration_ms = 500;
};

// GoogleTest prints a parameter through this operator, so a failing row shows up by its label.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.label; }

class EvaluateAssertion : public testing::TestWithParam<Case> {};

TEST_P(EvaluateAssertion, GivesActualAndVerdict) {
  const Case& c = GetParam();
  ResponseView view(c.status, c.duration_ms, kHeaders, c.body);
  const AssertionRule rule{"r1", c.kind, c.target, c.expected, true};
  const AssertionResult r = evaluate_assertion(rule, view);
  // The rule's own texts must come back exactly as written: the row with expected "  200 \t"
  // passes on the trimmed text, yet the result still carries the spaces.
  EXPECT_EQ(r.ruleId, "r1");
  EXPECT_EQ(r.kind, c.kind);
  EXPECT_EQ(r.target, c.target);
  EXPECT_EQ(r.expected, c.expected);
  EXPECT_EQ(r.actual, c.actual);
  EXPECT_EQ(r.passed, c.passed);
}

// The status is compared as text after trimming the expected side. "0200" therefore fails against
// "200" although the numbers are equal, and an empty expectation matches no status.
INSTANTIATE_TEST_SUITE_P(
    Status, EvaluateAssertion,
    testing::Values(Case{"exact", K::StatusEquals, "", "200", "200", true},
                    Case{"spaces around", K::StatusEquals, "", "  200 \t", "200", true},
                    Case{"leading zero", K::StatusEquals, "", "0200", "200", false},
                    Case{"other code", K::StatusEquals, "", "404", "404", true, "", 404},
                    Case{"mismatch", K::StatusEquals, "", "201", "200", false},
                    Case{"empty", K::StatusEquals, "", "", "200", false}));

// The threshold has to be a whole unsigned 64-bit number, with at most one plus sign and spaces
// around it, and the duration must be strictly below it: 500 < 501 passes, 500 < 500 does not.
// 18446744073709551615 is the largest value that can be read; one more fails instead of wrapping
// round to 0. An unreadable threshold fails the rule, while the actual text still gives the
// duration.
INSTANTIATE_TEST_SUITE_P(
    Duration, EvaluateAssertion,
    testing::Values(Case{"equal is not less", K::DurationLt, "", "500", "500ms", false},
                    Case{"above", K::DurationLt, "", "501", "500ms", true},
                    Case{"plus sign", K::DurationLt, "", "+501", "500ms", true},
                    Case{"trimmed", K::DurationLt, "", " 501 ", "500ms", true},
                    Case{"minus", K::DurationLt, "", "-1", "500ms", false},
                    Case{"letters", K::DurationLt, "", "abc", "500ms", false},
                    Case{"empty", K::DurationLt, "", "", "500ms", false},
                    Case{"lone plus", K::DurationLt, "", "+", "500ms", false},
                    Case{"two signs", K::DurationLt, "", "++501", "500ms", false},
                    Case{"decimal point", K::DurationLt, "", "501.0", "500ms", false},
                    Case{"u64 max", K::DurationLt, "", "18446744073709551615", "500ms", true},
                    Case{"beyond 64 bits", K::DurationLt, "", "18446744073709551616", "500ms",
                         false},
                    // A zero duration still needs a readable threshold.
                    Case{"zero duration, bad threshold", K::DurationLt, "", "x", "0ms", false,
                         kItemsBody, 200, 0},
                    Case{"zero duration", K::DurationLt, "", "1", "0ms", true, kItemsBody, 200,
                         0}));

// The search is for the exact text, with no trimming and no case folding: " items" is not found
// because a quote, not a space, stands before the word in the body. The actual text repeats what
// was searched for, not the body around it.
INSTANTIATE_TEST_SUITE_P(
    Body, EvaluateAssertion,
    testing::Values(Case{"found", K::BodyContains, "", "items", "contains 'items'", true},
                    Case{"empty always found", K::BodyContains, "", "", "contains ''", true},
                    Case{"empty in empty body", K::BodyContains, "", "", "contains ''", true, ""},
                    Case{"spaces count", K::BodyContains, "", " items", "not found", false},
                    Case{"case counts", K::BodyContains, "", "ITEMS", "not found", false},
                    Case{"spaces found", K::BodyContains, "", "a b", "contains 'a b'", true,
                         "xa by"}));

// The header name comes from the target, or from the expected text when the target is blank; it is
// trimmed and compared without regard to case. The value is never compared: "target wins over
// expected" passes with "req-1" against "content-type". A header that is present but empty passes,
// and the mask replaces only a sensitive value that has something to hide.
INSTANTIATE_TEST_SUITE_P(
    Header, EvaluateAssertion,
    testing::Values(
        Case{"case folded", K::HeaderExists, "Content-Type", "", "application/json", true},
        Case{"target trimmed", K::HeaderExists, " content-type ", "", "application/json", true},
        Case{"blank target uses expected", K::HeaderExists, "  ", " X-Request-Id ", "req-1",
             true},
        Case{"target wins over expected", K::HeaderExists, "x-request-id", "content-type",
             "req-1", true},
        Case{"sensitive masked, first field", K::HeaderExists, "Set-Cookie", "", "[REDACTED]",
             true},
        Case{"empty sensitive stays empty", K::HeaderExists, "authorization", "", "", true},
        Case{"empty value", K::HeaderExists, "x-empty", "", "", true},
        Case{"missing", K::HeaderExists, "x-none", "", "missing", false},
        Case{"blank name matches nothing", K::HeaderExists, " ", " ", "missing", false},
        Case{"no prefix match", K::HeaderExists, "content", "", "missing", false}));

// Leading "$." prefixes and dots are dropped, and the rest is split at dots, so
// "$.$.data.items.+0.id" walks data, items, element 0, id. Here an index cannot be negative,
// unlike in the extractors' JSONPath. The value found is then compared as text: a string without
// its quotes, anything else as compact JSON with sorted keys, which is why 1 does not equal 1.0.
// "$." leaves nothing and means the whole document, while a lone "$" is looked up as a key.
INSTANTIATE_TEST_SUITE_P(
    JsonField, EvaluateAssertion,
    testing::Values(
        Case{"dollar dot path", K::JsonFieldEquals, "$.data.items.0.id", "7", "7", true},
        Case{"bare path", K::JsonFieldEquals, "data.items.0.id", " 7 ", "7", true},
        Case{"leading dots", K::JsonFieldEquals, "..data.items.0.id", "7", "7", true},
        Case{"double prefix", K::JsonFieldEquals, "$.$.data.items.+0.id", "7", "7", true},
        Case{"negative index", K::JsonFieldEquals, "$.data.items.-1.id", "7", "field not found",
             false},
        Case{"index out of range", K::JsonFieldEquals, "$.data.items.1.id", "7",
             "field not found", false},
        Case{"index beyond 64 bits", K::JsonFieldEquals, "data.items.18446744073709551616", "",
             "field not found", false},
        Case{"missing key", K::JsonFieldEquals, "$.data.nope", "7", "field not found", false},
        Case{"into a scalar", K::JsonFieldEquals, "$.name.x", "", "field not found", false},
        Case{"empty segment", K::JsonFieldEquals, "$.data..items", "", "field not found",
             false},
        Case{"lone dollar is a key", K::JsonFieldEquals, "$", "", "field not found", false},
        Case{"string without quotes", K::JsonFieldEquals, "$.name", "abc", "abc", true},
        Case{"quoted expected fails", K::JsonFieldEquals, "$.name", "\"abc\"", "abc", false},
        Case{"float", K::JsonFieldEquals, "$.n", "1", "1.0", false},
        Case{"object keys sorted", K::JsonFieldEquals, "o", R"({"a":2,"b":1})",
             R"({"a":2,"b":1})", true},
        Case{"empty target is whole document", K::JsonFieldEquals, "", "",
             R"({"data":{"items":[{"id":7}]},"n":1.0,"name":"abc","o":{"a":2,"b":1}})", false},
        Case{"dollar dot is whole document", K::JsonFieldEquals, " $. ", R"([1,{"a":null}])",
             R"([1,{"a":null}])", true, R"([ 1, {"a": null} ])"},
        Case{"array index at root", K::JsonFieldEquals, "1.a", "null", "null", true,
             R"([1,{"a":null}])"},
        Case{"not JSON", K::JsonFieldEquals, "$.a", "1", "response is not valid JSON", false,
             "a=1"},
        Case{"empty body", K::JsonFieldEquals, "", "", "response is not valid JSON", false, ""}));

TEST(CollectAssertionResults, KeepsOrderAndSkipsDisabledRules) {
  ResponseView view(200, 10, kHeaders, kItemsBody);
  // The disabled rule "b" would pass if it ran, so a missing result can come only from its flag.
  // "c" fails and still has to be reported.
  const std::vector<AssertionRule> rules = {
      {"a", K::StatusEquals, "", "200", true},
      {"b", K::StatusEquals, "", "200", false},
      {"c", K::BodyContains, "", "zzz", true},
  };
  const auto results = collect_assertion_results(rules, view);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].ruleId, "a");
  EXPECT_TRUE(results[0].passed);
  EXPECT_EQ(results[1].ruleId, "c");
  EXPECT_FALSE(results[1].passed);

  // With no enabled rule the result is an empty list, also when the rule list itself is empty.
  EXPECT_TRUE(evaluate_assertions({{"x", K::StatusEquals, "", "200", false}}, view).empty());
  EXPECT_TRUE(evaluate_assertions({}, view).empty());
}

TEST(CollectAssertionResults, ParsesTheBodyOnlyForAnEnabledJsonRule) {
  ResponseView view(200, 10, kHeaders, kItemsBody);
  // This list has to run first: json_parsed() is still false on the new view, and a disabled JSON
  // rule must leave it so.
  const std::vector<AssertionRule> no_json = {
      {"a", K::StatusEquals, "", "200", true},
      {"b", K::JsonFieldEquals, "name", "abc", false},
  };
  evaluate_assertions(no_json, view);
  EXPECT_FALSE(view.json_parsed());

  const std::vector<AssertionRule> two_json = {
      {"a", K::JsonFieldEquals, "name", "abc", true},
      {"b", K::JsonFieldEquals, "n", "1.0", true},
  };
  const auto results = evaluate_assertions(two_json, view);
  // The flag turns true on the same view, so the check above was not false merely because it never
  // changes.
  EXPECT_TRUE(view.json_parsed());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].passed);
  EXPECT_TRUE(results[1].passed);
}

TEST(CollectAssertionResults, DeeplyNestedBodyIsNotJson) {
  // 10 << 20 is 10,485,760 opening brackets, followed by as many closing ones. The grammar allows
  // it, but a parser that recursed once per level would run out of stack, so such a body has to be
  // answered like one that is not JSON.
  std::string body(std::size_t{10} << 20, '[');
  body.append(std::size_t{10} << 20, ']');
  ResponseView view(200, 10, kHeaders, body);
  const auto results = evaluate_assertions(
      {{"j", K::JsonFieldEquals, "", "", true}, {"b", K::BodyContains, "", "[]", true}}, view);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].actual, "response is not valid JSON");
  EXPECT_FALSE(results[0].passed);
  // Rules that read the raw text are unaffected: the innermost pair in the middle of the body is
  // the "[]" found here.
  EXPECT_TRUE(results[1].passed);
}

}  // namespace
}  // namespace harbinet
