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

KeyValueItem kv(std::string k, std::string v, bool enabled = true) {
  return KeyValueItem{std::move(k), std::move(v), enabled};
}
EnvVariable var(std::string k, std::string v, bool secret = false, bool enabled = true) {
  return EnvVariable{std::move(k), std::move(v), secret, enabled};
}

HttpRequestSpec request(std::string method, std::string url) {
  HttpRequestSpec r;
  r.id = "r1";
  r.name = "n";
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// ---- shell_quote -------------------------------------------------------------------

TEST(ShellQuote, WrapsInSingleQuotes) {
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("abc"), "'abc'");
  EXPECT_EQ(shell_quote("it's"), R"('it'\''s')");
  EXPECT_EQ(shell_quote("''"), R"(''\'''\''')");
  EXPECT_EQ(shell_quote(R"($(id) `x` "q" \n)"), R"('$(id) `x` "q" \n')");
}

// What shell_quote writes, our own splitter reads back as the same word.
TEST(ShellQuote, SplitterReadsTheWordBack) {
  const std::string texts[] = {
      "",         "plain",           "it's",       "'",          "''x''",         R"(a\b)",   R"("dq")",
      "$HOME `x`", "semi; colon | &", "a\nb\tc",   "  spaced  ", "\xC3\xA9t\xC3\xA9", "\\",     "end\\",
  };
  for (const std::string& t : texts) {
    auto words = split_shell_words("curl " + shell_quote(t) + " tail");
    ASSERT_TRUE(words) << t;
    EXPECT_EQ(*words, (std::vector<std::string>{"curl", t, "tail"})) << t;
  }
}

// ---- to_curl ---------------------------------------------------------------------------

struct PrintCase {
  const char* name;
  HttpRequestSpec request;
  std::string expected;
  Vars vars = {};
  bool mask = false;
};
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class ToCurl : public ::testing::TestWithParam<PrintCase> {};

TEST_P(ToCurl, PrintsTheCommand) {
  const PrintCase& c = GetParam();
  EXPECT_EQ(to_curl(c.request, c.vars, c.mask), c.expected);
}

HttpRequestSpec with_params(HttpRequestSpec r, std::vector<KeyValueItem> params) {
  r.params = std::move(params);
  return r;
}
HttpRequestSpec with_headers(HttpRequestSpec r, std::vector<KeyValueItem> headers) {
  r.headers = std::move(headers);
  return r;
}
HttpRequestSpec with_auth(HttpRequestSpec r, AuthConfig auth) {
  r.auth = std::move(auth);
  return r;
}
HttpRequestSpec with_body(HttpRequestSpec r, BodyConfig body) {
  r.body = std::move(body);
  return r;
}
BodyConfig form(std::vector<KeyValueItem> fields) { return BodyConfig{BodyForm{std::move(fields)}}; }
BodyConfig graphql(std::string q, std::string v) { return BodyConfig{BodyGraphql{std::move(q), std::move(v)}}; }

INSTANTIATE_TEST_SUITE_P(
    Method, ToCurl,
    ::testing::Values(
        PrintCase{"get", request("GET", "https://a.example/x"), "curl 'https://a.example/x'"},
        PrintCase{"get_any_case", request("gEt", "https://a.example/x"), "curl 'https://a.example/x'"},
        PrintCase{"post_upper_cased", request("post", "https://a.example/x"), "curl -X POST 'https://a.example/x'"},
        PrintCase{"token_characters_stay_bare", request("m-search.v2_x", "https://a.example/x"),
                  "curl -X M-SEARCH.V2_X 'https://a.example/x'"},
        // A method from an imported file must never reach the shell bare.
        PrintCase{"shell_code_in_method_is_quoted", request("GET;id", "https://a.example/x"),
                  "curl -X 'GET;ID' 'https://a.example/x'"},
        PrintCase{"substitution_in_method_is_quoted", request("$(touch /tmp/p)", "https://a.example/x"),
                  "curl -X '$(TOUCH /TMP/P)' 'https://a.example/x'"},
        PrintCase{"quote_in_method", request("x'y", "https://a.example/x"), R"(curl -X 'X'\''Y' 'https://a.example/x')"},
        PrintCase{"space_in_method", request(" post ", "https://a.example/x"), "curl -X ' POST ' 'https://a.example/x'"},
        PrintCase{"empty_method", request("", "https://a.example/x"), "curl -X '' 'https://a.example/x'"},
        PrintCase{"non_ascii_method", request("p\xC3\xB6st", "https://a.example/x"),
                  "curl -X 'P\xC3\xB6ST' 'https://a.example/x'"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    UrlAndHeaders, ToCurl,
    ::testing::Values(
        PrintCase{"params_after_question_mark",
                  with_params(request("GET", "https://a.example/s"),
                              {kv("a", "1"), kv("b", "x y"), kv("off", "1", false), kv("", "empty key"), kv(" ", "sp")}),
                  "curl 'https://a.example/s?a=1&b=x y& =sp'"},
        PrintCase{"params_after_existing_query", with_params(request("GET", "https://a.example/s?q=1"), {kv("a", "1")}),
                  "curl 'https://a.example/s?q=1&a=1'"},
        PrintCase{"only_disabled_params", with_params(request("GET", "https://a.example/s"), {kv("a", "1", false)}),
                  "curl 'https://a.example/s'"},
        PrintCase{"quote_in_url", request("GET", "https://a.example/it's"), R"(curl 'https://a.example/it'\''s')"},
        PrintCase{"headers_in_order",
                  with_headers(request("GET", "https://a.example/"),
                               {kv("Accept", "*/*"), kv("X-Off", "1", false), kv("", "nameless"), kv("X-Q", "it's"),
                                kv("X-Empty", "")}),
                  R"(curl 'https://a.example/' -H 'Accept: */*' -H 'X-Q: it'\''s' -H 'X-Empty: ')"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Auth, ToCurl,
    ::testing::Values(
        PrintCase{"bearer", with_auth(request("GET", "https://a.example/"), AuthConfig{AuthBearer{"t0k"}}),
                  "curl 'https://a.example/' -H 'Authorization: Bearer t0k'"},
        PrintCase{"bearer_empty_prints_nothing", with_auth(request("GET", "https://a.example/"), AuthConfig{AuthBearer{""}}),
                  "curl 'https://a.example/'"},
        PrintCase{"basic_empty_is_a_colon", with_auth(request("GET", "https://a.example/"), AuthConfig{AuthBasic{"", ""}}),
                  "curl 'https://a.example/' -u ':'"},
        PrintCase{"basic", with_auth(request("GET", "https://a.example/"), AuthConfig{AuthBasic{"bob", "p:w'd"}}),
                  R"(curl 'https://a.example/' -u 'bob:p:w'\''d')"},
        PrintCase{"api_key_header",
                  with_auth(with_headers(request("GET", "https://a.example/"), {kv("A", "1")}),
                            AuthConfig{AuthApiKey{"X-Key", "v", "header"}}),
                  "curl 'https://a.example/' -H 'A: 1' -H 'X-Key: v'"},
        PrintCase{"api_key_query_not_printed",
                  with_auth(request("GET", "https://a.example/"), AuthConfig{AuthApiKey{"k", "v", "query"}}),
                  "curl 'https://a.example/'"},
        PrintCase{"api_key_location_is_exact",
                  with_auth(request("GET", "https://a.example/"), AuthConfig{AuthApiKey{"k", "v", "Header"}}),
                  "curl 'https://a.example/'"},
        PrintCase{"api_key_without_key",
                  with_auth(request("GET", "https://a.example/"), AuthConfig{AuthApiKey{"", "v", "header"}}),
                  "curl 'https://a.example/'"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Body, ToCurl,
    ::testing::Values(
        PrintCase{"json", with_body(request("POST", "https://a.example/"), BodyConfig{BodyJson{R"({"a":"it's"})"}}),
                  R"(curl -X POST 'https://a.example/' --data-raw '{"a":"it'\''s"}')"},
        PrintCase{"raw_without_content_type",
                  with_body(request("PUT", "https://a.example/"), BodyConfig{BodyRaw{"@file", "text/csv"}}),
                  "curl -X PUT 'https://a.example/' --data-raw '@file'"},
        PrintCase{"empty_json", with_body(request("POST", "https://a.example/"), BodyConfig{BodyJson{""}}),
                  "curl -X POST 'https://a.example/' --data-raw ''"},
        PrintCase{"form_unencoded",
                  with_body(request("POST", "https://a.example/"),
                            form({kv("off", "1", false), kv("a", "x y"), kv("", "z"), kv("b", "&=")})),
                  "curl -X POST 'https://a.example/' -d 'a=x y&b=&='"},
        PrintCase{"form_all_disabled", with_body(request("POST", "https://a.example/"), form({kv("a", "1", false)})),
                  "curl -X POST 'https://a.example/'"},
        // "-d @name" would make curl read and send a local file.
        PrintCase{"form_starting_with_at_sign",
                  with_body(request("POST", "https://a.example/"), form({kv("@/etc/passwd", "")})),
                  "curl -X POST 'https://a.example/' --data-raw '@/etc/passwd='"},
        PrintCase{"graphql_sorted_variables",
                  with_body(request("POST", "https://a.example/gql"),
                            graphql("{ me { id } }", R"({ "b": {"z": 1, "y": [true, null, 1.0]}, "a": "it's" })")),
                  R"(curl -X POST 'https://a.example/gql' --data-raw '{"query":"{ me { id } }","variables":{"a":"it'\''s","b":{"y":[true,null,1.0],"z":1}}}')"},
        PrintCase{"graphql_variables_not_json",
                  with_body(request("POST", "https://a.example/gql"), graphql("q \"x\"\n", "{nope")),
                  R"(curl -X POST 'https://a.example/gql' --data-raw '{"query":"q \"x\"\n","variables":{}}')"},
        PrintCase{"graphql_variables_empty", with_body(request("POST", "https://a.example/gql"), graphql("q", "  ")),
                  R"(curl -X POST 'https://a.example/gql' --data-raw '{"query":"q","variables":{}}')"},
        PrintCase{"graphql_variables_any_json_value",
                  with_body(request("POST", "https://a.example/gql"), graphql("q", " [2, \"\xC3\xA9\"] ")),
                  "curl -X POST 'https://a.example/gql' --data-raw '{\"query\":\"q\",\"variables\":[2,\"\xC3\xA9\"]}'"},
        PrintCase{"everything_in_order",
                  with_body(with_auth(with_headers(with_params(request("patch", "https://a.example/p"), {kv("q", "1")}),
                                                   {kv("X-A", "1")}),
                                      AuthConfig{AuthBasic{"u", "p"}}),
                            BodyConfig{BodyJson{"{}"}}),
                  "curl -X PATCH 'https://a.example/p?q=1' -H 'X-A: 1' -u 'u:p' --data-raw '{}'"}),
    [](const auto& info) { return std::string(info.param.name); });

const Vars kVars = {
    var("base", "https://api.example"),
    var("apiToken", "s3cr3t", true),
    var("oldToken", "old-value", true, false),
    var("quoted", "a'b\"c\\d|e", true),
    var("visible", "plain"),
    var("H", "H", true),
};

INSTANTIATE_TEST_SUITE_P(
    VariablesAndMasking, ToCurl,
    ::testing::Values(
        PrintCase{"placeholders_resolved_unknown_kept",
                  with_params(request("GET", "{{base}}/v/{{visible}}/{{nope}}"), {kv("t", "{{apiToken}}")}),
                  "curl 'https://api.example/v/plain/{{nope}}?t=s3cr3t'", kVars},
        PrintCase{"bearer_token_unmasked", with_auth(request("GET", "{{base}}/me"), AuthConfig{AuthBearer{"{{apiToken}}"}}),
                  "curl 'https://api.example/me' -H 'Authorization: Bearer s3cr3t'", kVars},
        PrintCase{"bearer_token_masked", with_auth(request("GET", "{{base}}/me"), AuthConfig{AuthBearer{"{{apiToken}}"}}),
                  "curl 'https://api.example/me' -H 'Authorization: Bearer \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022'",
                  kVars, true},
        PrintCase{"disabled_secret_not_resolved_or_masked",
                  with_headers(request("GET", "https://a.example/"), {kv("X-Old", "{{oldToken}} old-value")}),
                  "curl 'https://a.example/' -H 'X-Old: {{oldToken}} old-value'", kVars, true},
        PrintCase{"masked_in_url_and_basic",
                  with_auth(request("GET", "{{base}}/k/{{apiToken}}"), AuthConfig{AuthBasic{"me", "{{apiToken}}"}}),
                  "curl 'https://api.example/k/\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022' -u "
                  "'me:\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022'",
                  kVars, true},
        // A secret holding a quote is masked before quoting writes it as
        // '\'' (masking the quoted text would miss it).
        PrintCase{"secret_with_quote_in_header",
                  with_headers(request("GET", "https://a.example/"), {kv("X-K", "{{quoted}}")}),
                  "curl 'https://a.example/' -H 'X-K: \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022'", kVars, true},
        PrintCase{"secret_with_quote_in_json_body",
                  with_body(request("POST", "https://a.example/"), BodyConfig{BodyJson{"{\"k\":\"{{quoted}}\"}"}}),
                  "curl -X POST 'https://a.example/' --data-raw '{\"k\":\"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\"}'",
                  kVars, true},
        // In a GraphQL body the secret stands JSON-escaped.
        PrintCase{"secret_escaped_inside_graphql",
                  with_body(request("POST", "https://a.example/"),
                            graphql("{ q(t: \"{{quoted}}\") }", "{\"t\": \"{{apiToken}}\", \"n\": \"pre {{apiToken}}\"}")),
                  "curl -X POST 'https://a.example/' --data-raw '{\"query\":\"{ q(t: "
                  "\\\"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\\\") }\",\"variables\":{\"n\":\"pre "
                  "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\",\"t\":\"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\"}}'",
                  kVars, true},
        PrintCase{"secret_in_method", request("s3cr3t", "https://a.example/"),
                  "curl -X '\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022' 'https://a.example/'",
                  {var("t", "S3CR3T", true)}, true},
        // Option words are not data: a secret "H" leaves "-H" alone.
        PrintCase{"option_words_never_masked",
                  with_headers(request("POST", "https://a.example/"), {kv("X-H", "H")}),
                  "curl -X POST 'https://a.example/' -H 'X-\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022: "
                  "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022'",
                  kVars, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphqlPayload, NestingTooDeepCountsAsNotJson) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  EXPECT_EQ(graphql_payload(BodyGraphql{"q", deep}), R"({"query":"q","variables":{}})");
  const std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(graphql_payload(BodyGraphql{"q", ok}), R"({"query":"q","variables":)" + ok + "}");
  EXPECT_EQ(graphql_payload(BodyGraphql{"q", "\xEF\xBB\xBF{}"}), R"({"query":"q","variables":{}})");
}

// A printed command, read back by our parser, gives the request again for
// everything the two share.
TEST(ToCurl, ParserReadsThePrintedCommandBack) {
  std::vector<HttpRequestSpec> requests;
  {
    auto r = with_headers(request("DELETE", "https://a.example/items/7"), {kv("X-Q", "it's \"q\" \\ $x"), kv("A", "b")});
    r.auth = AuthConfig{AuthBasic{"bob", "p:a'ss"}};
    requests.push_back(r);
  }
  {
    auto r = with_params(request("GET", "https://a.example/s"), {kv("q", "a b"), kv("k", "it's")});
    r.auth = AuthConfig{AuthBearer{"tok.en"}};
    requests.push_back(r);
  }
  requests.push_back(with_body(request("POST", "https://a.example/j"), BodyConfig{BodyJson{"  {\"a\": \"it's\"}"}}));
  requests.push_back(with_body(request("PUT", "https://a.example/r"), BodyConfig{BodyRaw{"a=1&b='2'", "text/plain"}}));

  for (const auto& r : requests) {
    const std::string line = to_curl(r, {}, false);
    auto back = parse_curl(line);
    ASSERT_TRUE(back) << line << ": " << back.error().message;
    EXPECT_EQ(back->method, r.method) << line;
    EXPECT_EQ(back->url, r.url) << line;
    EXPECT_EQ(back->params, r.params) << line;
    EXPECT_EQ(back->headers, r.headers) << line;
    EXPECT_EQ(back->auth, r.auth) << line;
    EXPECT_EQ(back->body, r.body) << line;
  }
}

}  // namespace
}  // namespace harbinet
