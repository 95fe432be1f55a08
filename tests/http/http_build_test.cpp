// Building requests: method, URL and query, headers and authorisation,
// bodies, time-out clamp; the reason phrases and the record's header text.
#include <gtest/gtest.h>

#include "model/headers.h"
#include "src/http/execute.h"
#include "src/http/http_client.h"
#include "src/http/prepared_request.h"
#include "src/http/reason_phrase.h"

namespace harbinet {
namespace {

HttpRequestSpec spec(std::string method, std::string url) {
  HttpRequestSpec s;
  s.method = std::move(method);
  s.url = std::move(url);
  return s;
}

// For requests expected to build. A failure is recorded without stopping the test, and the empty
// request returned lets the caller's own checks run on.
PreparedRequest built(const HttpRequestSpec& s) {
  auto r = build_request(s);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r.value()) : PreparedRequest{};
}

// Compares names exactly, and built requests carry them in lower case, so pass a lower-case name.
// Repeats come back in their order, which lets callers check the count too.
std::vector<HeaderField> named(const PreparedRequest& r, std::string_view name) {
  std::vector<HeaderField> out;
  for (const auto& h : r.headers) {
    if (h.name == name) out.push_back(h);
  }
  return out;
}

TEST(BuildRequest, MethodIsTrimmedUpperCasedAndMustBeAToken) {
  EXPECT_EQ(built(spec("  post ", "http://h/")).method, "POST");
  EXPECT_EQ(built(spec("PURGE", "http://h/")).method, "PURGE");
  EXPECT_EQ(built(spec("m-search", "http://h/")).method, "M-SEARCH");

  struct Case {
    std::string method;
    std::string message;
  };
  // The message quotes the method as given, neither trimmed nor upper-cased: " g et " keeps its
  // outer spaces, hence the two spaces after the colon. An inner space and a slash are not token
  // characters.
  for (const Case& c : {Case{"", "unsupported HTTP method: "}, Case{" g et ", "unsupported HTTP method:  g et "},
                        Case{"GET/1", "unsupported HTTP method: GET/1"}}) {
    auto r = build_request(spec(c.method, "http://h/"));
    ASSERT_FALSE(r.ok()) << c.method;
    EXPECT_EQ(r.error(), AppError::invalid_input(c.message));
  }
}

TEST(BuildRequest, BadMethodIsReportedBeforeBadUrlAndBadUrlBeforeBadBody) {
  // Both parts are bad, and the error kind tells which was looked at first: a bad URL would give
  // InvalidUrl.
  auto both = build_request(spec("", "nope"));
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().kind, ErrorKind::InvalidInput);

  auto s = spec("POST", " not a url ");
  // Broken variables alone would give InvalidInput, so the InvalidUrl below shows that the URL is
  // checked before the body is built.
  s.body.value = BodyGraphql{"{a}", "{bad"};
  auto r = build_request(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidUrl);
  // The URL as written, surrounding spaces included, then the parser's text.
  EXPECT_EQ(r.error().message.rfind(" not a url : ", 0), 0u) << r.error().message;
  // Something must follow the prefix, so the parser's reason is not empty.
  EXPECT_GT(r.error().message.size(), std::string(" not a url : ").size());
}

TEST(BuildRequest, UrlWithSurroundingSpacesIsAccepted) {
  EXPECT_EQ(built(spec("GET", "  http://h/p  ")).url.serialize(), "http://h/p");
}

TEST(BuildRequest, QueryPairsAreAppendedOnlyWhenThereAreAny) {
  struct Case {
    std::string url;
    std::vector<KeyValueItem> params;
    AuthConfig auth;
    std::string expected;
  };
  // Keys are trimmed and pairs are form-encoded, so " b " becomes b and "x y" becomes x+y. An
  // existing query stays in front: a=1 plus b gives a=1&b=x+y. An empty query, as in "?#f", gets
  // no leading "&", and the fragment stays last.
  const std::vector<Case> cases = {
      {"http://h/p?a=1", {{"b", "x y", true}}, {}, "http://h/p?a=1&b=x+y"},
      {"http://h/p?a=1", {{" b ", "1", true}}, {}, "http://h/p?a=1&b=1"},
      // Only disabled or blank-keyed params: the query stays as parsed.
      {"http://h/p?a=%20b", {{"b", "1", false}, {"  ", "2", true}}, {}, "http://h/p?a=%20b"},
      {"http://h/p?#f", {{"c", "1", true}}, {}, "http://h/p?c=1#f"},
      // The api key goes after the params, only for in_location "query".
      {"http://h/", {{"a", "1", true}}, AuthConfig{AuthApiKey{" k ", "v w", "query"}}, "http://h/?a=1&k=v+w"},
      {"http://h/", {}, AuthConfig{AuthApiKey{"k", "v", "Query"}}, "http://h/"},
      {"http://h/", {}, AuthConfig{AuthApiKey{"  ", "v", "query"}}, "http://h/"},
  };
  for (const auto& c : cases) {
    auto s = spec("GET", c.url);
    s.params = c.params;
    s.auth = c.auth;
    EXPECT_EQ(built(s).url.serialize(), c.expected) << c.url;
  }
}

TEST(BuildRequest, HeadersKeepOrderAndRepeatsAndSkipInvalidOnes) {
  auto s = spec("GET", "http://h/");
  // Five of the ten fields survive. Dropped are the disabled one, the blank name, the name with a
  // space, and the values holding a line feed or DEL. A tab, an empty value and UTF-8 bytes are
  // allowed.
  s.headers = {{"X-A", "1", true},         {"X-A", "2", true},       {"Off", "x", false},
               {"  ", "blank", true},      {"Bad Name", "x", true},  {"X-Ctl", "a\nb", true},
               {"X-Del", "a\x7f", true},   {" X-Tab ", "a\tb", true}, {"X-Empty", "", true},
               {"X-Utf8", "caf\xC3\xA9", true}};
  auto r = built(s);
  // Names come out trimmed and in lower case, while the two x-a fields stay separate and in order.
  const std::vector<HeaderField> expected = {
      {"x-a", "1"}, {"x-a", "2"}, {"x-tab", "a\tb"}, {"x-empty", ""}, {"x-utf8", "caf\xC3\xA9"}};
  EXPECT_EQ(r.headers, expected);
}

TEST(BuildRequest, AuthorisationReplacesUserFieldsOfTheSameName) {
  auto s = spec("GET", "http://h/");
  // Two spellings of one name: both must give way to the single field that the authorisation sets.
  s.headers = {{"Authorization", "mine", true}, {"authorization", "again", true}};

  s.auth.value = AuthBearer{"  tok  "};
  EXPECT_EQ(named(built(s), "authorization"), (std::vector<HeaderField>{{"authorization", "Bearer tok"}}));

  // A blank token sets nothing; the user's fields stay.
  s.auth.value = AuthBearer{"   "};
  EXPECT_EQ(named(built(s), "authorization").size(), 2u);

  // Unlike a blank token, empty credentials still count: user and password join to ":", which is
  // "Og==" in Base64.
  s.auth.value = AuthBasic{"", ""};
  EXPECT_EQ(named(built(s), "authorization"), (std::vector<HeaderField>{{"authorization", "Basic Og=="}}));

  s.auth.value = AuthApiKey{" X-Key ", "secret", "header"};
  EXPECT_EQ(named(built(s), "x-key"), (std::vector<HeaderField>{{"x-key", "secret"}}));
  // The key replaces fields of its own name only, so both authorization fields of the user are
  // still there.
  EXPECT_EQ(named(built(s), "authorization").size(), 2u);

  // Only exactly "header" or "query" place the key.
  s.auth.value = AuthApiKey{"X-Key", "secret", "Header"};
  auto r = built(s);
  EXPECT_TRUE(named(r, "x-key").empty());
  EXPECT_EQ(r.url.serialize(), "http://h/");

  // An invalid field is not set.
  s.auth.value = AuthApiKey{"Bad Key", "v", "header"};
  // Looks for the lower-case form, since that is how the name would appear had it been accepted.
  EXPECT_TRUE(named(built(s), "bad key").empty());
}

TEST(BuildRequest, BasicAuthValue) {
  EXPECT_EQ(basic_auth_value("", ""), "Basic Og==");
  EXPECT_EQ(basic_auth_value("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // Nothing is trimmed or escaped: the encoded text is " u :p:w", with the spaces of the user name
  // and the colon of the password kept.
  EXPECT_EQ(basic_auth_value(" u ", "p:w"), "Basic IHUgOnA6dw==");
}

TEST(BuildRequest, BodiesAndTheirContentTypes) {
  struct Case {
    BodyConfig body;
    std::vector<KeyValueItem> headers;
    // No value means that the request has no body at all; an empty string is a body of zero bytes,
    // which still gets its content type.
    std::optional<std::string> body_bytes;
    std::vector<HeaderField> types;
  };
  // A user's Content-Type wins over the one implied by the body, the reverse of authorisation.
  // JSON text is sent unchecked. A raw type is trimmed, and if blank or invalid it is left out
  // while the body still goes. Form keys keep their spaces, so " a b " becomes "+a+b+", though a
  // wholly blank key drops its pair.
  const std::vector<Case> cases = {
      {BodyConfig{BodyNone{}}, {}, std::nullopt, {}},
      {BodyConfig{BodyJson{""}}, {}, "", {{"content-type", "application/json"}}},
      {BodyConfig{BodyJson{"{not json"}}, {}, "{not json", {{"content-type", "application/json"}}},
      {BodyConfig{BodyJson{"{}"}}, {{"Content-Type", "text/plain", true}}, "{}", {{"content-type", "text/plain"}}},
      {BodyConfig{BodyRaw{"x", "  text/csv "}}, {}, "x", {{"content-type", "text/csv"}}},
      {BodyConfig{BodyRaw{"x", "   "}}, {}, "x", {}},
      {BodyConfig{BodyRaw{"x", "a\nb"}}, {}, "x", {}},
      {BodyConfig{BodyForm{{{" a b ", "1&2", true}, {"off", "x", false}, {"  ", "blank", true}, {"c", "", true}}}},
       {},
       "+a+b+=1%262&c=",
       {{"content-type", "application/x-www-form-urlencoded"}}},
      {BodyConfig{BodyForm{}}, {}, "", {{"content-type", "application/x-www-form-urlencoded"}}},
  };
  for (const auto& c : cases) {
    auto s = spec("POST", "http://h/");
    s.body = c.body;
    s.headers = c.headers;
    auto r = built(s);
    EXPECT_EQ(r.body, c.body_bytes);
    EXPECT_EQ(named(r, "content-type"), c.types);
  }
}

// The variables go out compact with their members in the order written (a
// key written twice keeps its first place and its last value).
TEST(BuildRequest, GraphqlBodyIsCompactWithTheVariablesAsWritten) {
  struct Case {
    std::string variables;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"", R"({"query":"{ me }","variables":{}})"},
      {" \n\t ", R"({"query":"{ me }","variables":{}})"},
      {R"({"b":"2","10":1,"a":3})", R"({"query":"{ me }","variables":{"b":"2","10":1,"a":3}})"},
      {R"({ "b": 1, "a": {"y": [1, 2.5, {"z": 1.0, "c": "\u00e9\n"}], "x": null}, "b": 2 })",
       R"({"query":"{ me }","variables":{"b":2,"a":{"y":[1,2.5,{"z":1.0,"c":"é\n"}],"x":null}}})"},
      {"[1, 2]", R"({"query":"{ me }","variables":[1,2]})"},
      {"7", R"({"query":"{ me }","variables":7})"},
  };
  for (const auto& c : cases) {
    auto s = spec("POST", "http://h/");
    s.body.value = BodyGraphql{"{ me }", c.variables};
    auto r = built(s);
    EXPECT_EQ(r.body, c.body) << c.variables;
    EXPECT_EQ(named(r, "content-type"), (std::vector<HeaderField>{{"content-type", "application/json"}}));
  }
  // An unclosed object, a byte order mark before valid JSON, and 600 balanced nested arrays, which
  // can be refused only for their depth.
  for (const std::string& bad : std::vector<std::string>{"{bad", "\xEF\xBB\xBF{}", std::string(600, '[') + std::string(600, ']')}) {
    auto s = spec("POST", "http://h/");
    s.body.value = BodyGraphql{"q", bad};
    auto r = build_request(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
    // Finding the prefix at position 0 means that the message starts with it; the size check then
    // asks for a reason after it.
    EXPECT_EQ(r.error().message.rfind("invalid GraphQL variables JSON: ", 0), 0u);
    EXPECT_GT(r.error().message.size(), std::string("invalid GraphQL variables JSON: ").size());
  }
}

TEST(BuildRequest, TimeoutIsClamped) {
  // The range is 500 to 300000 ms with both ends included. Zero does not switch the time-out off:
  // it is raised to 500, just as 100 is, and 999999 comes down to 300000.
  for (auto [given, expected] : std::vector<std::pair<std::uint64_t, std::int64_t>>{
           {0, 500}, {100, 500}, {500, 500}, {15000, 15000}, {300000, 300000}, {999999, 300000}}) {
    auto s = spec("GET", "http://h/");
    s.timeoutMs = given;
    EXPECT_EQ(built(s).timeout, std::chrono::milliseconds(expected)) << given;
  }
}

TEST(PrepareRequest, ResolvesBuildsAndBindsToTheClient) {
  auto client = shared_client(ClientKind::Follow);
  ASSERT_TRUE(client.ok()) << client.error().message;
  // The two-flag form must reach the same slot as ClientKind::Follow, so the very same client
  // comes back and not an equal copy.
  auto again = shared_client(true, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), client.value());  // one client per slot
  EXPECT_NE(shared_client(false, false).value(), client.value());
  EXPECT_NE(shared_client(true, true).value(), client.value());

  // Method, URL and header each need work: "get" is upper-cased by the build, and the two
  // placeholders are filled in before it, as a URL still holding {{base}} would not give this
  // host.
  auto s = spec("get", "{{base}}/items");
  s.headers = {{"X-Who", "{{who}}", true}};
  const std::vector<EnvVariable> vars = {{"base", "http://h:8080", false, true}, {"who", "me", false, true}};
  auto prepared = prepare_request(*client.value(), s, vars);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  EXPECT_EQ(prepared->client, client.value());
  EXPECT_EQ(prepared->request.method, "GET");
  EXPECT_EQ(prepared->request.url.serialize(), "http://h:8080/items");
  EXPECT_EQ(prepared->request.headers, (std::vector<HeaderField>{{"x-who", "me"}}));

  // Errors of building come back unchanged.
  auto bad = prepare_request(*client.value(), spec("", "{{base}}"), vars);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), AppError::invalid_input("unsupported HTTP method: "));

  // A prepared request is copied, never consumed.
  const PreparedRequest built_once = prepared->request;
  // Cloning twice from one const request shows that the first copy takes nothing from the source.
  auto first = clone_prepared_request(built_once, *client.value());
  auto second = clone_prepared_request(built_once, *client.value());
  EXPECT_EQ(first.request.url, second.request.url);
  EXPECT_EQ(second.request.headers, built_once.headers);
}

TEST(ReasonPhrase, StandardNamesOnly) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  // 413 and 422 carry their current HTTP names, not the older "Payload Too Large" and
  // "Unprocessable Entity".
  EXPECT_EQ(reason_phrase(413), "Content Too Large");
  EXPECT_EQ(reason_phrase(422), "Unprocessable Content");
  EXPECT_EQ(reason_phrase(429), "Too Many Requests");
  // Codes without a standard name, including out-of-range ones and the reserved 306 and 418, give
  // an empty phrase, not an error.
  for (std::uint16_t none : {0, 99, 299, 306, 418, 499, 600, 999}) EXPECT_EQ(reason_phrase(none), "") << none;
}

TEST(ResponseRecord, HeaderTextKeepsOnlyTabAndPrintableAscii) {
  EXPECT_EQ(header_text("text/plain; a=\"b\"\t~"), "text/plain; a=\"b\"\t~");
  EXPECT_EQ(header_text(""), "");
  // One byte outside the allowed set empties the whole value: the result is not "caf". Request
  // headers differ, since there the same bytes are sent on.
  EXPECT_EQ(header_text("caf\xC3\xA9"), "");
  EXPECT_EQ(header_text("a\x7f"), "");
  EXPECT_EQ(header_text("a\x01"), "");
}

TEST(SensitiveHeaders, NamesAndMask) {
  // Names match in any case and with surrounding white space removed, which includes the no-break
  // space after "cookie".
  for (std::string_view name : {"authorization", " Authorization ", "PROXY-AUTHORIZATION", "Cookie", "set-cookie",
                                "X-API-KEY", "x-auth-token", "\tcookie\u00a0"}) {
    EXPECT_TRUE(is_sensitive_header(name)) << name;
  }
  // The whole name has to match, so neither a longer name such as "x-api-key-id" nor a shorter one
  // such as "x-auth" counts.
  for (std::string_view name : {"x-api-key-id", "authorizations", "cookies", "", "x-auth"}) {
    EXPECT_FALSE(is_sensitive_header(name)) << name;
  }
  EXPECT_EQ(mask_header_value("Authorization", "Bearer t"), "[REDACTED]");
  // An empty value stays empty even under a sensitive name, so a reader can tell that there was
  // nothing to hide.
  EXPECT_EQ(mask_header_value("Authorization", ""), "");
  EXPECT_EQ(mask_header_value("x-other", "v"), "v");
}

TEST(Clock, NowMsIsTheUnixTimeInMilliseconds) {
  const auto ms = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  // The reading is held between two of the system clock's own. Equality is allowed because all
  // three can fall within one millisecond.
  const std::uint64_t before = ms();
  const std::uint64_t now = now_ms();
  EXPECT_LE(before, now);
  EXPECT_LE(now, ms());
}

}  // namespace
}  // namespace harbinet
