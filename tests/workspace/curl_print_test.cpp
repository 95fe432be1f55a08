/*
 * Pins down, as exact strings, the curl command line that to_curl writes for a request, along with
 * the shell quoting and the GraphQL payload it relies on. The bulk is table-driven: small builders
 * nest to make a request, a row pairs it with the expected line, and one parameterized test body
 * prints and compares. The tables go part by part through method, URL and headers, auth, and body,
 * then variables with secret masking. Quoting is also checked by reading the quoted word back
 * through split_shell_words. The tests share constants and no mutable state, so they can run in
 * any order.
 */
#include "src/workspace/curl_print.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "src/workspace/curl.h"
#include "src/workspace/env.h"

namespace harbinet {
namespace {

using Vars = std::vector<EnvVariable>;

// Items are enabled unless the third argument is false. A disabled item should leave no trace in
// the printed command, which is what rows with kv("off", "1", false) check.
KeyValueItem kv(std::string k, std::string v, bool enabled = true) {
  return KeyValueItem{std::move(k), std::move(v), enabled};
}
// The two flags are both bool, secret first and enabled second, so swapping them still compiles.
// var("oldToken", "old-value", true, false) is a secret that is switched off.
EnvVariable var(std::string k, std::string v, bool secret = false, bool enabled = true) {
  return EnvVariable{std::move(k), std::move(v), secret, enabled};
}

// Method and URL go in exactly as given, neither trimmed nor re-cased, because rows such as " post
// " and "gEt" test how the printer normalizes them. Params, headers, auth and body keep their
// defaults, and a request left that way prints just its method and URL.
HttpRequestSpec request(std::string method, std::string url) {
  HttpRequestSpec r;
  // The id and name are fixed fillers: no expected line contains them, so a change here should not
  // alter any printed command.
  r.id = "r1";
  r.name = "n";
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// ---- shell_quote -------------------------------------------------------------------

TEST(ShellQuote, WrapsInSingleQuotes) {
  // An empty word still needs its pair of quotes, or the shell would drop the argument and the
  // option before it would take the next word as its value. The rows expecting -X '' and
  // --data-raw '' depend on this.
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("abc"), "'abc'");
  // Single quotes in a shell know no escapes, so a quote inside the text has to close the string,
  // stand outside it as \' and open a new one: it's becomes 'it', then \', then 's', which the
  // shell joins into one word.
  EXPECT_EQ(shell_quote("it's"), R"('it'\''s')");
  // Each quote of the text grows to the four characters '\'' and the outer pair adds two, so a
  // text of two quotes comes out as ten characters, with empty strings between the parts.
  EXPECT_EQ(shell_quote("''"), R"(''\'''\''')");
  // Command substitution, backticks, double quotes and backslashes mean nothing to the shell
  // inside single quotes, so they pass through unchanged. The literal is raw: \n here is a
  // backslash followed by the letter n.
  EXPECT_EQ(shell_quote(R"($(id) `x` "q" \n)"), R"('$(id) `x` "q" \n')");
}

// What shell_quote writes, our own splitter reads back as the same word.
TEST(ShellQuote, SplitterReadsTheWordBack) {
  // Chosen for where a splitter can go wrong: an empty word that must not vanish, newlines, tabs
  // and outer spaces that must not split or be trimmed, operators that must not end the command,
  // and a trailing backslash that must not escape the closing quote.
  const std::string texts[] = {
      "",         "plain",           "it's",       "'",          "''x''",         R"(a\b)",   R"("dq")",
      "$HOME `x`", "semi; colon | &", "a\nb\tc",   "  spaced  ", "\xC3\xA9t\xC3\xA9", "\\",     "end\\",
  };
  for (const std::string& t : texts) {
    // The words on both sides show that the quoted text begins and ends where it should. If a
    // quote were left open, "tail" would be swallowed into the middle word and the comparison
    // would fail.
    auto words = split_shell_words("curl " + shell_quote(t) + " tail");
    // ASSERT rather than EXPECT, since the next line dereferences the result. A failure ends the
    // test here and the texts after it are not tried.
    ASSERT_TRUE(words) << t;
    EXPECT_EQ(*words, (std::vector<std::string>{"curl", t, "tail"})) << t;
  }
}

// ---- to_curl ---------------------------------------------------------------------------

struct PrintCase {
  // Becomes the last part of the gtest name through the lambda that closes each table. It must
  // therefore be unique within its table and consist of letters, digits and underscores, or gtest
  // aborts when it registers the tests.
  const char* name;
  HttpRequestSpec request;
  // The complete command, compared byte for byte, so the order of options, the spacing and the
  // quoting all count.
  std::string expected;
  // Empty unless a row sets it, which leaves placeholders such as {{baseUrl}} unresolved in the
  // output. The tables before kVars rely on that.
  Vars vars = {};
  // When true, the text of an enabled secret is replaced by eight bullets whatever its length, so
  // a one-letter secret and a ten-letter one look alike. When false, secrets are printed in clear.
  bool mask = false;
};
// Found by gtest through argument-dependent lookup, so it has to stay in the namespace of
// PrintCase. Without it, gtest would describe a failing row by dumping the raw bytes of the struct
// instead of its name.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

// Holds no state beyond the row gtest hands it. A fresh object is built for each row, so one row
// cannot influence another.
class ToCurl : public ::testing::TestWithParam<PrintCase> {};

TEST_P(ToCurl, PrintsTheCommand) {
  const PrintCase& c = GetParam();
  EXPECT_EQ(to_curl(c.request, c.vars, c.mask), c.expected);
}

// Takes the request by value and returns the changed copy, so the with_ helpers can be nested from
// the inside out. The list is replaced, not extended: of two nested with_params calls, the outer
// one wins.
HttpRequestSpec with_params(HttpRequestSpec r, std::vector<KeyValueItem> params) {
  r.params = std::move(params);
  return r;
}
HttpRequestSpec with_headers(HttpRequestSpec r, std::vector<KeyValueItem> headers) {
  r.headers = std::move(headers);
  return r;
}
// Each with_ helper writes a different field, so the nesting order has no effect on the printed
// line. The order of options there is the printer's own, as the row everything_in_order shows.
HttpRequestSpec with_auth(HttpRequestSpec r, AuthConfig auth) {
  r.auth = std::move(auth);
  return r;
}
HttpRequestSpec with_body(HttpRequestSpec r, BodyConfig body) {
  r.body = std::move(body);
  return r;
}
// Fields are stored as plain text and encoding is left to the code under test: a value "x y" given
// here is expected as x+y in the command.
BodyConfig form(std::vector<KeyValueItem> fields) { return BodyConfig{BodyForm{std::move(fields)}}; }
// The variables are the text a user would type, not parsed JSON, so a row can pass broken input
// such as "{nope" or nothing but blanks.
BodyConfig graphql(std::string q, std::string v) { return BodyConfig{BodyGraphql{std::move(q), std::move(v)}}; }

// A GET without a body gets no -X, being curl's default, and a HEAD without one becomes -I,
// because -X HEAD would leave curl waiting for a response body. Other methods are trimmed,
// upper-cased and written bare if made of plain token characters, else quoted. Upper-casing
// touches ASCII letters alone: the two bytes of the accented letter in the last row stay as they
// are while p, s and t change. The -g stops curl from expanding brackets and braces in the URL as
// a glob.
INSTANTIATE_TEST_SUITE_P(
    Method, ToCurl,
    ::testing::Values(
        PrintCase{"get", request("GET", "https://a.example/x"), "curl -g 'https://a.example/x'"},
        PrintCase{"get_any_case", request("gEt", "https://a.example/x"), "curl -g 'https://a.example/x'"},
        PrintCase{"post_upper_cased", request("post", "https://a.example/x"), "curl -X POST -g 'https://a.example/x'"},
        PrintCase{"token_characters_stay_bare", request("m-search.v2_x", "https://a.example/x"),
                  "curl -X M-SEARCH.V2_X -g 'https://a.example/x'"},
        // A method from an imported file must never reach the shell bare.
        PrintCase{"shell_code_in_method_is_quoted", request("GET;id", "https://a.example/x"),
                  "curl -X 'GET;ID' -g 'https://a.example/x'"},
        PrintCase{"substitution_in_method_is_quoted", request("$(touch /tmp/p)", "https://a.example/x"),
                  "curl -X '$(TOUCH /TMP/P)' -g 'https://a.example/x'"},
        PrintCase{"quote_in_method", request("x'y", "https://a.example/x"), R"(curl -X 'X'\''Y' -g 'https://a.example/x')"},
        // The send trims the method, and so does the printer.
        PrintCase{"space_in_method", request(" post ", "https://a.example/x"), "curl -X POST -g 'https://a.example/x'"},
        PrintCase{"head_is_dash_i", request("head", "https://a.example/x"), "curl -I -g 'https://a.example/x'"},
        PrintCase{"head_with_data_is_named",
                  with_body(request("HEAD", "https://a.example/x"), BodyConfig{BodyRaw{"d", "text/plain"}}),
                  "curl -X HEAD -g 'https://a.example/x' -H 'Content-Type: text/plain' --data-raw 'd'"},
        // curl infers POST from data: a GET with a body is named.
        PrintCase{"get_with_data_is_named",
                  with_body(request("get", "https://a.example/x"), BodyConfig{BodyRaw{"d", "text/plain"}}),
                  "curl -X GET -g 'https://a.example/x' -H 'Content-Type: text/plain' --data-raw 'd'"},
        PrintCase{"empty_method", request("", "https://a.example/x"), "curl -X '' -g 'https://a.example/x'"},
        PrintCase{"non_ascii_method", request("p\xC3\xB6st", "https://a.example/x"),
                  "curl -X 'P\xC3\xB6ST' -g 'https://a.example/x'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Params that are disabled or have a blank key are dropped, keys are trimmed, and the rest is
// form-encoded: key " k " with value "a&b#c=d" becomes k=a%26b%23c%3Dd, and a "+" becomes %2B
// because a bare one would read as a space. The joining character depends on the URL: "?" without
// a query, "&" after an existing one, nothing if the URL already ends in "?". With no param left,
// no "?" is added. A URL that parses also loses its default port and gets a lower-case host.
// Headers follow in list order, again without disabled or nameless ones.
INSTANTIATE_TEST_SUITE_P(
    UrlAndHeaders, ToCurl,
    ::testing::Values(
        PrintCase{"params_after_question_mark",
                  with_params(request("GET", "https://a.example/s"),
                              {kv("a", "1"), kv("b", "x y"), kv("off", "1", false), kv("", "empty key"), kv(" ", "sp")}),
                  "curl -g 'https://a.example/s?a=1&b=x+y'"},
        // Params go before the fragment, encoded as the send encodes them.
        PrintCase{"params_before_the_fragment",
                  with_params(request("GET", "https://a.example/x?q=1#frag"), {kv(" k ", "a&b#c=d"), kv("\xC3\xA9", "+")}),
                  "curl -g 'https://a.example/x?q=1&k=a%26b%23c%3Dd&%C3%A9=%2B#frag'"},
        // The URL goes out as the send writes it: spaces and other bytes
        // curl refuses are percent-encoded.
        PrintCase{"url_in_its_standard_form", request("GET", " HTTPS://A.Example:443/a b/caf\xC3\xA9?x=\"y z\" "),
                  "curl -g 'https://a.example/a%20b/caf%C3%A9?x=%22y%20z%22'"},
        PrintCase{"brackets_and_braces_kept_with_g", request("GET", "https://a.example/x?city[id]=0&f={a}"),
                  "curl -g 'https://a.example/x?city[id]=0&f={a}'"},
        // A placeholder left unresolved keeps its spelling; the params go
        // before the fragment and only what curl refuses is encoded.
        PrintCase{"placeholder_url_kept",
                  with_params(request("GET", "{{baseUrl}}/api/{{ id }}/a b#f"), {kv("t", "{{tag}} x"), kv("u", "1")}),
                  "curl -g '{{baseUrl}}/api/{{ id }}/a%20b?t={{tag}}+x&u=1#f'"},
        PrintCase{"placeholder_url_with_a_query", with_params(request("GET", "{{b}}/s?q=1"), {kv("a", "2")}),
                  "curl -g '{{b}}/s?q=1&a=2'"},
        PrintCase{"placeholder_url_ending_in_question_mark", with_params(request("GET", "{{b}}/s?"), {kv("a", "2")}),
                  "curl -g '{{b}}/s?a=2'"},
        PrintCase{"url_that_does_not_parse", request("GET", "ht!tp://a b/x"), "curl -g 'ht!tp://a%20b/x'"},
        PrintCase{"params_after_existing_query", with_params(request("GET", "https://a.example/s?q=1"), {kv("a", "1")}),
                  "curl -g 'https://a.example/s?q=1&a=1'"},
        PrintCase{"only_disabled_params", with_params(request("GET", "https://a.example/s"), {kv("a", "1", false)}),
                  "curl -g 'https://a.example/s'"},
        PrintCase{"quote_in_url", request("GET", "https://a.example/it's"), R"(curl -g 'https://a.example/it'\''s')"},
        PrintCase{"headers_in_order",
                  with_headers(request("GET", "https://a.example/"),
                               {kv("Accept", "*/*"), kv("X-Off", "1", false), kv("", "nameless"), kv("X-Q", "it's"),
                                kv("X-Empty", "")}),
                  R"(curl -g 'https://a.example/' -H 'Accept: */*' -H 'X-Q: it'\''s' -H 'X-Empty;')"},
        // An empty value is written "Name;": curl drops a header written
        // "Name:" and sends "Name;" empty, as the send does.
        PrintCase{"empty_and_blank_header_values",
                  with_headers(request("GET", "https://a.example/"), {kv(" X-A ", ""), kv("X-B", "  "), kv("  ", "v")}),
                  "curl -g 'https://a.example/' -H 'X-A;' -H 'X-B;'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Empty credentials are treated by kind: an empty bearer token prints nothing, while empty basic
// auth still prints ':' because user and password are joined around a colon. curl splits at the
// first colon, so "bob" with "p:w'd" survives as bob:p:w'd. An api key is placed by an exact,
// case-sensitive match on "header" or "query", so "Header" prints nothing, as does a key that is
// empty. In the query it is trimmed and encoded like a param: " k " with "v w" gives k=v+w.
INSTANTIATE_TEST_SUITE_P(
    Auth, ToCurl,
    ::testing::Values(
        PrintCase{"bearer", with_auth(request("GET", "https://a.example/"), AuthConfig{AuthBearer{"t0k"}}),
                  "curl -g 'https://a.example/' -H 'Authorization: Bearer t0k'"},
        PrintCase{"bearer_empty_prints_nothing", with_auth(request("GET", "https://a.example/"), AuthConfig{AuthBearer{""}}),
                  "curl -g 'https://a.example/'"},
        PrintCase{"basic_empty_is_a_colon", with_auth(request("GET", "https://a.example/"), AuthConfig{AuthBasic{"", ""}}),
                  "curl -g 'https://a.example/' -u ':'"},
        PrintCase{"basic", with_auth(request("GET", "https://a.example/"), AuthConfig{AuthBasic{"bob", "p:w'd"}}),
                  R"(curl -g 'https://a.example/' -u 'bob:p:w'\''d')"},
        PrintCase{"api_key_header",
                  with_auth(with_headers(request("GET", "https://a.example/"), {kv("A", "1")}),
                            AuthConfig{AuthApiKey{"X-Key", "v", "header"}}),
                  "curl -g 'https://a.example/' -H 'A: 1' -H 'X-Key: v'"},
        // The send puts an api key meant for the query after the params.
        PrintCase{"api_key_in_the_query",
                  with_auth(with_params(request("GET", "https://a.example/"), {kv("p", "1")}),
                            AuthConfig{AuthApiKey{" k ", "v w", "query"}}),
                  "curl -g 'https://a.example/?p=1&k=v+w'"},
        PrintCase{"api_key_location_is_exact",
                  with_auth(request("GET", "https://a.example/"), AuthConfig{AuthApiKey{"k", "v", "Header"}}),
                  "curl -g 'https://a.example/'"},
        PrintCase{"api_key_without_key",
                  with_auth(request("GET", "https://a.example/"), AuthConfig{AuthApiKey{"", "v", "header"}}),
                  "curl -g 'https://a.example/'"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Body, ToCurl,
    ::testing::Values(
        PrintCase{"json", with_body(request("POST", "https://a.example/"), BodyConfig{BodyJson{R"({"a":"it's"})"}}),
                  R"(curl -X POST -g 'https://a.example/' -H 'Content-Type: application/json' --data-raw '{"a":"it'\''s"}')"},
        // A Content-Type the request names is kept, in any case; the
        // printer adds none of its own.
        PrintCase{"json_with_its_own_content_type",
                  with_body(with_headers(request("POST", "https://a.example/"), {kv(" content-TYPE", "text/x")}),
                            BodyConfig{BodyJson{"{}"}}),
                  "curl -X POST -g 'https://a.example/' -H 'content-TYPE: text/x' --data-raw '{}'"},
        PrintCase{"disabled_content_type_does_not_count",
                  with_body(with_headers(request("POST", "https://a.example/"), {kv("Content-Type", "text/x", false)}),
                            BodyConfig{BodyJson{"{}"}}),
                  "curl -X POST -g 'https://a.example/' -H 'Content-Type: application/json' --data-raw '{}'"},
        PrintCase{"raw_with_its_content_type",
                  with_body(request("PUT", "https://a.example/"), BodyConfig{BodyRaw{"@file", " text/csv "}}),
                  "curl -X PUT -g 'https://a.example/' -H 'Content-Type: text/csv' --data-raw '@file'"},
        // The send names no type for a raw body without one; "Content-Type:"
        // keeps curl from naming its own.
        PrintCase{"raw_without_content_type",
                  with_body(request("PUT", "https://a.example/"), BodyConfig{BodyRaw{"x", " "}}),
                  "curl -X PUT -g 'https://a.example/' -H 'Content-Type:' --data-raw 'x'"},
        PrintCase{"empty_json", with_body(request("POST", "https://a.example/"), BodyConfig{BodyJson{""}}),
                  "curl -X POST -g 'https://a.example/' -H 'Content-Type: application/json' --data-raw ''"},
        PrintCase{"form_unencoded",
                  with_body(request("POST", "https://a.example/"),
                            form({kv("off", "1", false), kv("a", "x y"), kv("", "z"), kv("b", "&=")})),
                  "curl -X POST -g 'https://a.example/' -d 'a=x+y&b=%26%3D'"},
        PrintCase{"form_all_disabled", with_body(request("POST", "https://a.example/"), form({kv("a", "1", false)})),
                  "curl -X POST -g 'https://a.example/'"},
        // "-d @name" would make curl read and send a local file; the
        // encoded form never starts with "@".
        PrintCase{"form_starting_with_at_sign",
                  with_body(request("POST", "https://a.example/"), form({kv("@/etc/passwd", ""), kv(" ", "blank")})),
                  "curl -X POST -g 'https://a.example/' -d '%40%2Fetc%2Fpasswd='"},
        // the variables as the send writes them: compact, in the order written
        PrintCase{"graphql_variables_as_written",
                  with_body(request("POST", "https://a.example/gql"),
                            graphql("{ me { id } }", R"({ "b": {"z": 1, "y": [true, null, 1.0]}, "a": "it's" })")),
                  R"(curl -X POST -g 'https://a.example/gql' -H 'Content-Type: application/json' --data-raw '{"query":"{ me { id } }","variables":{"b":{"z":1,"y":[true,null,1.0]},"a":"it'\''s"}}')"},
        PrintCase{"graphql_variables_not_json",
                  with_body(request("POST", "https://a.example/gql"), graphql("q \"x\"\n", "{nope")),
                  R"(curl -X POST -g 'https://a.example/gql' -H 'Content-Type: application/json' --data-raw '{"query":"q \"x\"\n","variables":{}}')"},
        PrintCase{"graphql_variables_empty", with_body(request("POST", "https://a.example/gql"), graphql("q", "  ")),
                  R"(curl -X POST -g 'https://a.example/gql' -H 'Content-Type: application/json' --data-raw '{"query":"q","variables":{}}')"},
        PrintCase{"graphql_variables_any_json_value",
                  with_body(request("POST", "https://a.example/gql"), graphql("q", " [2, \"\xC3\xA9\"] ")),
                  "curl -X POST -g 'https://a.example/gql' -H 'Content-Type: application/json' --data-raw "
                  "'{\"query\":\"q\",\"variables\":[2,\"\xC3\xA9\"]}'"},
        PrintCase{"everything_in_order",
                  with_body(with_auth(with_headers(with_params(request("patch", "https://a.example/p"), {kv("q", "1")}),
                                                   {kv("X-A", "1")}),
                                      AuthConfig{AuthBasic{"u", "p"}}),
                            BodyConfig{BodyJson{"{}"}}),
                  "curl -X PATCH -g 'https://a.example/p?q=1' -H 'X-A: 1' -H 'Content-Type: application/json' -u 'u:p' "
                  "--data-raw '{}'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each secret changes its look in a different place: "quoted" under shell quoting and JSON
// escaping, "spaced" under URL encoding (Sp+ace%26Key), "Host" when a URL's host is lower-cased.
// "oldToken" is disabled, so it is neither resolved nor masked. "H" matches a letter of the -H
// option. Because of it, a capital H in the data of a masked row using this list turns into
// bullets, which matters when adding rows.
const Vars kVars = {
    var("base", "https://api.example"),
    var("apiToken", "s3cr3t", true),
    var("oldToken", "old-value", true, false),
    var("quoted", "a'b\"c\\d|e", true),
    var("visible", "plain"),
    var("spaced", "Sp ace&Key", true),
    var("Host", "SecretHost", true),
    var("H", "H", true),
};

// Masking goes by the text of a secret, not by where it came from: the literal header value "H" is
// hidden though no placeholder produced it. The method row shows the order of steps: "s3cr3t" is
// upper-cased first, then matches the secret "S3CR3T", and the bullets, not being token
// characters, are quoted. An encoded secret is replaced as a whole, so Sp+ace%26Key leaves a
// single run of bullets with no encoded remains around it. The bearer rows differ in the mask flag
// alone, which ties the change in output to that flag.
INSTANTIATE_TEST_SUITE_P(
    VariablesAndMasking, ToCurl,
    ::testing::Values(
        PrintCase{"placeholders_resolved_unknown_kept",
                  with_params(request("GET", "{{base}}/v/{{visible}}/{{nope}}"), {kv("t", "{{apiToken}}")}),
                  "curl -g 'https://api.example/v/plain/{{nope}}?t=s3cr3t'", kVars},
        PrintCase{"bearer_token_unmasked", with_auth(request("GET", "{{base}}/me"), AuthConfig{AuthBearer{"{{apiToken}}"}}),
                  "curl -g 'https://api.example/me' -H 'Authorization: Bearer s3cr3t'", kVars},
        PrintCase{"bearer_token_masked", with_auth(request("GET", "{{base}}/me"), AuthConfig{AuthBearer{"{{apiToken}}"}}),
                  "curl -g 'https://api.example/me' -H 'Authorization: Bearer \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022'",
                  kVars, true},
        PrintCase{"disabled_secret_not_resolved_or_masked",
                  with_headers(request("GET", "https://a.example/"), {kv("X-Old", "{{oldToken}} old-value")}),
                  "curl -g 'https://a.example/' -H 'X-Old: {{oldToken}} old-value'", kVars, true},
        PrintCase{"masked_in_url_and_basic",
                  with_auth(request("GET", "{{base}}/k/{{apiToken}}"), AuthConfig{AuthBasic{"me", "{{apiToken}}"}}),
                  "curl -g 'https://api.example/k/\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022' -u "
                  "'me:\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022'",
                  kVars, true},
        // A secret holding a quote is masked before quoting writes it as
        // '\'' (masking the quoted text would miss it).
        PrintCase{"secret_with_quote_in_header",
                  with_headers(request("GET", "https://a.example/"), {kv("X-K", "{{quoted}}")}),
                  "curl -g 'https://a.example/' -H 'X-K: \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022'", kVars, true},
        PrintCase{"secret_with_quote_in_json_body",
                  with_body(request("POST", "https://a.example/"), BodyConfig{BodyJson{"{\"k\":\"{{quoted}}\"}"}}),
                  "curl -X POST -g 'https://a.example/' -H 'Content-Type: application/json' --data-raw '{\"k\":\"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\"}'",
                  kVars, true},
        // In a GraphQL body the secret stands JSON-escaped.
        PrintCase{"secret_escaped_inside_graphql",
                  with_body(request("POST", "https://a.example/"),
                            graphql("{ q(t: \"{{quoted}}\") }", "{\"t\": \"{{apiToken}}\", \"n\": \"pre {{apiToken}}\"}")),
                  "curl -X POST -g 'https://a.example/' -H 'Content-Type: application/json' --data-raw '{\"query\":\"{ q(t: "
                  "\\\"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\\\") }\",\"variables\":{\"t\":\""
                  "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\",\"n\":\"pre \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\"}}'",
                  kVars, true},
        // The URL form percent-encodes and lower-cases parts of the URL;
        // the secrets are masked wherever they end up.
        PrintCase{"secrets_masked_in_every_part_of_the_url",
                  with_auth(with_params(request("GET", "https://{{Host}}.example/{{spaced}}#{{spaced}}"),
                                        {kv("q", "{{spaced}}"), kv("{{spaced}}", "1")}),
                            AuthConfig{AuthApiKey{"k", "{{spaced}}", "query"}}),
                  "curl -g 'https://\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022.example/"
                  "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022?q=\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022&"
                  "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022=1&k=\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022#"
                  "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022'",
                  kVars, true},
        PrintCase{"secret_url_unmasked_is_encoded", with_params(request("GET", "https://{{Host}}.example/"), {kv("q", "{{spaced}}")}),
                  "curl -g 'https://secrethost.example/?q=Sp+ace%26Key'", kVars},
        PrintCase{"secret_masked_in_an_encoded_form",
                  with_body(request("POST", "https://a.example/"), form({kv("f", "{{spaced}}")})),
                  "curl -X POST -g 'https://a.example/' -d 'f=\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022'", kVars,
                  true},
        PrintCase{"secret_in_method", request("s3cr3t", "https://a.example/"),
                  "curl -X '\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022' -g 'https://a.example/'",
                  {var("t", "S3CR3T", true)}, true},
        // Option words are not data: a secret "H" leaves "-H" alone.
        PrintCase{"option_words_never_masked",
                  with_headers(request("POST", "https://a.example/"), {kv("X-H", "H")}),
                  "curl -X POST -g 'https://a.example/' -H 'X-\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022: "
                  "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022'",
                  kVars, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls graphql_payload directly, so the expected strings are plain JSON without shell quoting
// around them. The nesting limit is bracketed rather than pinned: 100 levels must pass and 600
// must not, and a limit anywhere between satisfies both.
TEST(GraphqlPayload, NestingTooDeepCountsAsNotJson) {
  // The brackets balance, so the text is well-formed JSON and depth is the one reason left for it
  // to be refused and replaced by {}.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  EXPECT_EQ(graphql_payload(BodyGraphql{"q", deep}), R"({"query":"q","variables":{}})");
  const std::string ok = std::string(100, '[') + std::string(100, ']');
  // The text holds no white space that compacting could remove, so the accepted variables must
  // appear in the payload exactly as given.
  EXPECT_EQ(graphql_payload(BodyGraphql{"q", ok}), R"({"query":"q","variables":)" + ok + "}");
  // A UTF-8 byte order mark before the variables must not reach the payload, where it would stand
  // between the colon and the value and make the body invalid JSON.
  EXPECT_EQ(graphql_payload(BodyGraphql{"q", "\xEF\xBB\xBF{}"}), R"({"query":"q","variables":{}})");
}

}  // namespace
}  // namespace harbinet
