/*
 * Checks how a collection of saved requests is turned into Markdown, Postman JSON and OpenAPI
 * YAML, and how credentials and secret variable values are hidden on the way. The tests climb from
 * the masking helpers through each format's writer to the dispatcher export_collection, then to
 * the commands that look a collection up in a workspace folder and save the result. Small cases
 * build their requests in memory, while the larger ones share every_branch(), so a change to that
 * fixture has to be matched in several expected texts. OpenAPI output is mostly parsed back from
 * YAML before it is compared, so its layout matters only where a test searches the raw text.
 */
#include "src/workspace/export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "model/headers.h"
#include "model/wire.h"
#include "src/workspace/environments.h"
#include "src/workspace/export_openapi.h"
#include "src/workspace/yaml_store.h"
#include "tests/workspace/export_fixture.h"
#include "tests/workspace/workspace_fixture.h"

namespace harbinet {
namespace {

using nlohmann::json;
using testing::every_branch;
using testing::read_file;
using testing::write_file;
using testing::WorkspaceTest;
namespace fs = std::filesystem;

// A std::string, so that it can be joined with + when an expected value is built. The larger
// expected documents spell out [REDACTED] instead and would need editing by hand if kRedacted
// changed.
const std::string kMask(kRedacted);

// The document a YAML reader of the core schema gets back.
json read_back_yaml(const std::string& text) {
  // Both steps can fail by themselves: the text may be no YAML at all, or may parse into nodes
  // that have no JSON equivalent.
  auto node = wire::parse_yaml(text);
  if (!node) {
    // ADD_FAILURE instead of an ASSERT macro, because those return without a value and so compile
    // only in void functions. The test is marked as failed, the whole text is printed, and the
    // caller goes on with a null document.
    ADD_FAILURE() << node.error() << "\n" << text;
    return nullptr;
  }
  auto value = wire::json_from_yaml(*node);
  if (!value) ADD_FAILURE() << value.error();
  return value ? *value : json();
}

// Calls the OpenAPI writer directly, without the dispatcher. A default SecretMask replaces
// nothing, so for callers that leave it out only the mask flag has an effect.
json openapi_doc(const CollectionFile& c, bool mask, const SecretMask& secrets = {}) {
  auto text = export_openapi(c, mask, secrets);
  if (!text) {
    ADD_FAILURE() << fmt_app_error(text.error());
    return nullptr;
  }
  return read_back_yaml(*text);
}

// Each request gets the same id and the name "R", which is where the "(R)" in expected
// descriptions comes from. Tests that must tell requests apart set the name themselves.
HttpRequestSpec request(std::string method, std::string url) {
  HttpRequestSpec r;
  r.id = "r";
  r.name = "R";
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// The description is left unset and the order of the requests is kept. Order matters to the
// OpenAPI tests, where the first request with a given method and path wins and the first origin
// becomes the main server.
CollectionFile collection_of(std::vector<HttpRequestSpec> requests) {
  CollectionFile c;
  c.id = "c";
  c.name = "C";
  c.requests = std::move(requests);
  return c;
}

// The key is the same for each variable made here, which does no harm because masking looks for
// the value and not for the name.
EnvVariable secret(std::string value, bool enabled = true) { return {"k", std::move(value), true, enabled}; }

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
  // The search resumes behind the inserted text, so a replacement is not searched again for the
  // same value. With "aa" in "aaa", the match at 0 is replaced, the search goes on at 10 and finds
  // just one "a".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// ---- masking helpers ------------------------------------------------------------------------

TEST(MaskExportValue, OnlyOnePlaceholderAloneSurvives) {
  // A value is kept if it is blank or if, apart from white space around it, it is exactly one
  // placeholder with a name. Anything else is replaced as a whole: "Bearer {{token}}" becomes the
  // mask alone, without "Bearer". Masking the mask gives the mask again, so a second pass changes
  // nothing.
  struct Case {
    std::string value;
    std::string masked;
  } cases[] = {
      {"", ""},
      {"  \t", "  \t"},
      {"{{token}}", "{{token}}"},
      {"  {{token}}\n", "  {{token}}\n"},  // kept untrimmed
      {"{{a}}", "{{a}}"},
      {"{{}}", kMask},
      {"{{a}}{{b}}", kMask},
      {"{{a}} {{b}}", kMask},
      {"Bearer {{token}}", kMask},
      {"{{token}} x", kMask},
      {"{{token", kMask},
      {"abc", kMask},
      {kMask, kMask},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_export_value(c.value, true), c.masked) << c.value;
    // With the flag off, the value comes back untouched in each case, including those that would
    // otherwise be masked.
    EXPECT_EQ(mask_export_value(c.value, false), c.value) << c.value;
  }
}

// Names are matched without regard to case or surrounding spaces, and a disabled header is masked
// like an enabled one. The name decides, not the value: "X-Token" is not among the sensitive
// names, so its value stays although it reads "secret". For sensitive names the rule of
// mask_export_value applies, so an empty value or a lone placeholder is kept.
TEST(MaskExportHeader, OnlySensitiveHeaders) {
  struct Case {
    KeyValueItem header;
    std::string masked;
  } cases[] = {
      {{"Authorization", "Bearer abc", true}, kMask},
      {{" authorization ", "Bearer abc", true}, kMask},
      {{"Authorization", "{{auth}}", true}, "{{auth}}"},
      {{"Cookie", "sid=1", false}, kMask},
      {{"X-Auth-Token", "", true}, ""},
      {{"Proxy-Authorization", "x", true}, kMask},
      {{"Set-Cookie", "x", true}, kMask},
      {{"X-Api-Key", "x", true}, kMask},
      {{"X-Token", "secret", true}, "secret"},
      {{"Accept", "*/*", true}, "*/*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_export_header(c.header, true), c.masked) << c.header.key;
    EXPECT_EQ(mask_export_header(c.header, false), c.header.value) << c.header.key;
  }
}

// The values are applied one after another in list order, each to the result of the one before.
// That is why "abcabc" first becomes "[REDACTED][REDACTED]", in which "ED][RE" then occurs once,
// across the seam between the two masks.
TEST(SecretMask, ReplacesEverySecretValueInOrder) {
  const std::vector<EnvVariable> vars = {
      {"a", "abc", true, true},
      {"b", "xyz", true, false},     // disabled secrets count too
      {"c", "", true, true},         // an empty value changes nothing
      {"d", "plain", false, true},   // not secret
      {"e", "ab", true, true},       // after "abc": only what "abc" left
      {"f", "aa", true, true},       // left to right, non-overlapping
  };
  const SecretMask mask(vars, true);
  // "abc" goes first and leaves "[REDACTED]ab xyz plain", then "xyz" is replaced, and "ab" finally
  // matches the two letters that were left over. Had "ab" come before "abc", a stray "c" would
  // remain.
  EXPECT_EQ(mask("abcab xyz plain"), "[REDACTED][REDACTED] [REDACTED] plain");
  EXPECT_EQ(mask("aaa"), "[REDACTED]a");
  // An empty text must stay empty, also with an empty secret in the list.
  EXPECT_EQ(mask(""), "");
  // a later value is searched in the text as already replaced
  EXPECT_EQ(SecretMask({secret("abc"), secret("ED][RE")}, true)("abcabc"), "[REDACT[REDACTED]DACTED]");
  // A mask built with the flag off acts like a default one: it passes text through and reports
  // itself as empty, even though it was given variables.
  EXPECT_EQ(SecretMask(vars, false)("abc xyz"), "abc xyz");
  EXPECT_EQ(SecretMask()("abc"), "abc");
  EXPECT_TRUE(SecretMask(vars, false).empty());
}

// The active profile is "p2", yet the variables of "p1" come first: the result follows the order
// of the profiles, not which one is active. Masking needs this, since a text may contain a secret
// from a profile that is not in use.
TEST(AllVariables, EveryProfileInOrder) {
  EnvironmentsFile env{"p2", {{"p1", "one", {{"a", "1"}, {"b", "2"}}}, {"p2", "two", {{"c", "3", true, false}}}}};
  const auto vars = all_variables(env);
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(vars[0].key, "a");
  // Comparing the whole struct shows that the secret and enabled flags survive the flattening. A
  // disabled variable is kept, too.
  EXPECT_EQ(vars[2], (EnvVariable{"c", "3", true, false}));
}

// The result can be longer or shorter than the input, so it cannot be written in place byte by
// byte. In the table, the literal is split before "e" because a hex escape takes in every hex
// digit that follows, and the text with a zero byte needs an explicit length because a plain C
// string would end there.
TEST(UnicodeUpper, FullMapping) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"get", "GET"},
      {" Post ", " POST "},
      {"stra\xC3\x9F" "e", "STRASSE"},        // one letter becomes two
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
      {"\xEF\xAC\x80", "FF"},                  // the ligature ff
      {std::string("a\0b", 3), std::string("A\0B", 3)},
      {"a\xFF", "A\xEF\xBF\xBD"},               // ill-formed input is replaced, not dropped
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_upper(c.in), c.out) << c.in;
}

// ---- Markdown ------------------------------------------------------------------------------

TEST(Markdown, WholeDocument) {
  // Compared byte for byte, blank lines and the spaces around ` GET ` included. Rows that are
  // disabled or have a blank name are left out of the key-value tables, whereas disabled
  // assertions are listed with "no". A body is copied as written, so the JSON of request 7, which
  // does not parse because of its bare placeholder, still appears under a json fence. The rule
  // "---" stands between sections and not after the last one.
  EXPECT_EQ(export_markdown(every_branch(), true), R"md(# Every Branch

Users and notes.
Second line.

> Exported by **Harbinet** · 9 endpoint(s)

## Table of Contents

1. `GET` **List users** — `{{baseUrl}}/users?active=1`
2. `POST` **Create user** — `https://user:pw@API.Example.test:8443/v1/users/{id}?x=1#frag`
3. `PUT` **Upload note** — `/notes`
4. ` GET ` **Read note** — `/notes`
5. `PATCH` **Login form** — `notes/1`
6. `POST` **Query** — `{{baseUrl}}`
7. `DELETE` **Broken json** — `{{baseUrl}}/users/broken`
8. `GET` **Old health** — `{{baseUrl}}/health`
9. `GET` **Health** — `{{baseUrl}} health`

---

## 1. List users

```http
GET {{baseUrl}}/users?active=1
```

**Auth**: Bearer Token (`{{token}}`)

### Query Parameters

| Key | Value |
|-----|-------|
| `page` | `2` |

### Headers

| Key | Value |
|-----|-------|
| `Accept` | `application/json` |
| `Authorization` | `{{token}}` |
| `X-Api-Key` | `[REDACTED]` |
| `X-Trace` | `t\|1` |

### Assertions

| Kind | Target | Expected | Enabled |
|------|--------|----------|---------|
| `StatusEquals` | `` | `200` | yes |
| `HeaderExists` | `x-id` | `` | no |

### Variable Extractors

| Source | Expression | Target Variable | Secret |
|--------|------------|-----------------|--------|
| `JsonPath` | `$.items[0].id` | `{{userId}}` | no |
| `Header` | `X-Token` | `{{tok}}` | yes |

---

## 2. Create user

```http
POST https://user:pw@API.Example.test:8443/v1/users/{id}?x=1#frag
```

**Auth**: Basic (`admin` : `[REDACTED]`)

### Headers

| Key | Value |
|-----|-------|
| `Content-Type` | `application/json` |
| `Cookie` | `[REDACTED]` |

### Request Body (`application/json`)

```json
{"name":"Ann","age":30,"score":1.0,"big":1e16,"tags":[{"k":"v"}],"none":null,"ok":true,"empty":[],"port":"8080"}
```

---

## 3. Upload note

```http
PUT /notes
```

**Auth**: API Key `X-Key` in `query` (`[REDACTED]`)

### Request Body (` text/csv `)

```
a|b
```

---

## 4. Read note

```http
 GET  /notes
```

### Request Body (``)

```
plain
```

---

## 5. Login form

```http
PATCH notes/1
```

### Form Body (`application/x-www-form-urlencoded`)

| Key | Value |
|-----|-------|
| `user` | `ann` |

---

## 6. Query

```http
POST {{baseUrl}}
```

### GraphQL Query

```graphql
{ me { id } }
```
```json
{"x":1}
```

---

## 7. Broken json

```http
DELETE {{baseUrl}}/users/broken
```

### Request Body (`application/json`)

```json
{"id": {{id}}}
```

---

## 8. Old health

```http
GET {{baseUrl}}/health
```

---

## 9. Health

```http
GET {{baseUrl}} health
```

)md");
}

TEST(Markdown, EmptyCollectionAndBlankDescription) {
  CollectionFile c = collection_of({});
  c.name = "Empty";
  c.description = " \n ";
  EXPECT_EQ(export_markdown(c, true), "# Empty\n\n> Exported by **Harbinet** \u00B7 0 endpoint(s)\n\n");
}

// An empty token still gives an auth line, with nothing between the backticks, because an empty
// value is not masked. Only AuthNone leaves the line out.
TEST(Markdown, AuthLines) {
  struct Case {
    AuthConfig auth;
    bool mask;
    std::string line;
  } cases[] = {
      {{AuthNone{}}, true, ""},
      {{AuthBearer{""}}, true, "**Auth**: Bearer Token (``)\n\n"},
      {{AuthBearer{"abc"}}, true, "**Auth**: Bearer Token (`[REDACTED]`)\n\n"},
      {{AuthBearer{"abc"}}, false, "**Auth**: Bearer Token (`abc`)\n\n"},
      {{AuthBasic{"u", "{{pw}}"}}, true, "**Auth**: Basic (`u` : `{{pw}}`)\n\n"},
      {{AuthApiKey{"K", "v", "header"}}, true, "**Auth**: API Key `K` in `header` (`[REDACTED]`)\n\n"},
  };
  for (const auto& c : cases) {
    HttpRequestSpec r = request("GET", "/x");
    r.auth = c.auth;
    const std::string doc = export_markdown(collection_of({r}), c.mask);
    // The request has no parameters, headers or body, so whatever follows its http block up to the
    // end of the document is the auth line. Comparing that whole rest also shows that nothing else
    // is written.
    const std::string after_fence = "GET /x\n```\n\n";
    const std::size_t at = doc.find(after_fence);
    // Has to stop the test here: npos plus the length of the fence would wrap around to a small
    // number, and the substr below would compare some unrelated part.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(doc.substr(at + after_fence.size()), c.line) << c.line;
  }
}

TEST(Markdown, KeyValueTable) {
  std::string out;
  // A disabled row and two rows with blank names leave nothing to show, and then the heading must
  // not appear either.
  markdown_kv_table(out, "T", {{"a", "1", false}, {" ", "2", true}, {"", "3", true}}, true);
  EXPECT_EQ(out, "") << "no rows, no heading";

  // The table is appended to the string. The call before wrote nothing, so the same variable can
  // be used again here without being cleared.
  markdown_kv_table(out, "Headers",
                    {{"k|ey", "v|a|l", true}, {"Authorization", "Bearer {{t}}", true}, {"Cookie", "{{c}}", true}},
                    true);
  EXPECT_EQ(out,
            "### Headers\n\n| Key | Value |\n|-----|-------|\n"
            "| `k|ey` | `v\\|a\\|l` |\n| `Authorization` | `[REDACTED]` |\n| `Cookie` | `{{c}}` |\n\n");
  // Needed because the function appends; the masked table from above would otherwise still be in
  // the text.
  out.clear();
  // "Bearer {{t}}" is more than a lone placeholder, so it is masked above and shows up unchanged
  // once the flag is off.
  markdown_kv_table(out, "Headers", {{"Authorization", "Bearer {{t}}", true}}, false);
  EXPECT_NE(out.find("| `Authorization` | `Bearer {{t}}` |"), std::string::npos);
}

// ---- Postman ------------------------------------------------------------------------------

TEST(Postman, RawUrlAndQueryEntries) {
  // The raw URL gets only the enabled parameters, while the query list keeps disabled ones too; a
  // blank name is dropped from both. In the case with "#f", the fragment is set aside, "a=1" is
  // joined with "&" because there is already a query, and the fragment goes back to the end. The
  // empty pair in "&&" stays in the raw text but gives no entry. Nothing is percent-encoded, and a
  // "?" behind "#" starts no query.
  struct Case {
    std::string url;
    std::vector<KeyValueItem> params;
    std::string raw;
    std::vector<std::string> query_keys;
  } cases[] = {
      {"https://h/x", {}, "https://h/x", {}},
      {"https://h/x", {{"a", "1", true}, {"b", "", true}}, "https://h/x?a=1&b=", {"a", "b"}},
      // The url's own query is listed too, before the params; the params
      // go before a fragment.
      {"https://h/x?q=1", {{"a", "1", true}}, "https://h/x?q=1&a=1", {"q", "a"}},
      {"https://h/x?q=a+b&&r#f", {{"a", "1", true}}, "https://h/x?q=a+b&&r&a=1#f", {"q", "r", "a"}},
      {"https://h/x#f?not=query", {}, "https://h/x#f?not=query", {}},
      {"/x", {{"off", "1", false}, {" ", "blank", true}, {" s p ", "a b&c", true}}, "/x? s p =a b&c",
       {"off", " s p "}},
      {"{{base}}", {{"k", "{{v}}", true}}, "{{base}}?k={{v}}", {"k"}},
  };
  for (const auto& c : cases) {
    HttpRequestSpec r = request("GET", c.url);
    r.params = c.params;
    // Copied into a value, because the document returned by export_postman is a temporary that is
    // gone after this statement.
    const json url = export_postman(r, true)["request"]["url"];
    EXPECT_EQ(url["raw"], c.raw) << c.url;
    std::vector<std::string> keys;
    // Relies on "query" being there even when it has no entries, since operator[] on a const json
    // must not be given a missing key.
    for (const json& q : url["query"]) keys.push_back(q["key"]);
    EXPECT_EQ(keys, c.query_keys) << c.url;
  }
}

// Pins the whole text: an indent of two spaces, keys in sorted order and no line break at the end.
// The method is upper-cased, the header with a blank name is dropped, and the disabled one stays
// with its flag set. Assertions and the timeout do not appear in the output at all.
TEST(Postman, OneItemAsWritten) {
  HttpRequestSpec r = request("gEt", "/x");
  // Being disabled, this parameter is listed under "query" but does not reach "raw", which stays
  // "/x".
  r.params = {{"p", "{{secret}}", false}};
  r.headers = {{"Authorization", "Bearer abc", true}, {"X-Off", "1", false}, {" ", "v", true}};
  r.auth = {AuthApiKey{"K", "v", "query"}};
  r.body = {BodyGraphql{"{ a }", "{}"}};
  r.assertions = {{"a", AssertionKind::StatusEquals, "", "200", true}};
  r.timeoutMs = 1;
  CollectionFile c = collection_of({r});
  c.description = "d";
  // No variables are passed, so the masked values in the result come from the credential rules
  // alone.
  auto spec = export_collection(c, {}, ExportFormat::PostmanV21, true);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->content, R"({
  "info": {
    "_postman_id": "c",
    "description": "d",
    "name": "C",
    "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"
  },
  "item": [
    {
      "name": "R",
      "request": {
        "auth": {
          "apikey": [
            {
              "key": "key",
              "type": "string",
              "value": "K"
            },
            {
              "key": "value",
              "type": "string",
              "value": "[REDACTED]"
            },
            {
              "key": "in",
              "type": "string",
              "value": "query"
            }
          ],
          "type": "apikey"
        },
        "body": {
          "graphql": {
            "query": "{ a }",
            "variables": "{}"
          },
          "mode": "graphql"
        },
        "header": [
          {
            "disabled": false,
            "key": "Authorization",
            "value": "[REDACTED]"
          },
          {
            "disabled": true,
            "key": "X-Off",
            "value": "1"
          }
        ],
        "method": "GET",
        "url": {
          "query": [
            {
              "disabled": true,
              "key": "p",
              "value": "{{secret}}"
            }
          ],
          "raw": "/x"
        }
      }
    }
  ]
})");
}

// The items come in the order of the collection, so each index below stands for a position in
// every_branch(). These are the same numbers, less one, as in the Markdown headings.
TEST(Postman, BodiesAndCredentials) {
  const json items = export_requests(every_branch(), true);
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[0]["request"]["auth"],
            json::parse(R"({"bearer": [{"key": "token", "type": "string", "value": "{{token}}"}], "type": "bearer"})"));
  // A request without a body has no "body" key at all, as opposed to one holding null.
  EXPECT_FALSE(items[0]["request"].contains("body"));
  // Of the pair, only the password is masked; the user name is written as it is.
  EXPECT_EQ(items[1]["request"]["auth"]["basic"],
            json::parse(R"([{"key": "username", "type": "string", "value": "admin"},
                            {"key": "password", "type": "string", "value": "[REDACTED]"}])"));
  EXPECT_EQ(items[1]["request"]["body"]["options"]["raw"]["language"], "json");
  // The language is "text" here although the body's media type is text/csv, with spaces around it.
  EXPECT_EQ(items[2]["request"]["body"], json::parse(R"({"mode": "raw", "options": {"raw": {"language": "text"}},
                                                        "raw": "a|b"})"));
  // Form entries that are disabled or have a blank name are kept, with a "disabled" flag, whereas
  // the Markdown table of the same request shows "user" alone.
  EXPECT_EQ(items[4]["request"]["body"], json::parse(R"({"mode": "urlencoded", "urlencoded": [
      {"disabled": false, "key": "user", "value": "ann"}, {"disabled": true, "key": "pass", "value": "pw"},
      {"disabled": false, "key": " ", "value": "blank"}]})"));
  // Upper-casing does not trim, so the spaces around the method survive. The OpenAPI writer does
  // trim it, since there the method becomes a key.
  EXPECT_EQ(items[3]["request"]["method"], " GET ");
  EXPECT_FALSE(items[7]["request"].contains("auth"));

  // The same collection with the flag off must give the real password and the full header text,
  // which shows that the masks above come from the flag and not from the fixture.
  const json plain = export_requests(every_branch(), false);
  EXPECT_EQ(plain[1]["request"]["auth"]["basic"][1]["value"], "s3cret");
  EXPECT_EQ(plain[0]["request"]["header"][2]["value"], "Bearer {{key}}");
}

TEST(Postman, EmptyCollectionHasAnEmptyItemList) {
  auto spec = export_collection(collection_of({}), {}, ExportFormat::PostmanV21, false);
  ASSERT_TRUE(spec);
  // Written as an empty array and not left out or null, so a reader can loop over it without a
  // special case.
  EXPECT_NE(spec->content.find("\"item\": []"), std::string::npos);
  EXPECT_NE(spec->content.back(), '\n');
}

// ---- OpenAPI ------------------------------------------------------------------------------

TEST(OpenApi, ServerAndPath) {
  struct Case {
    std::string url;
    std::string server;
    std::string path;
  } cases[] = {
      {"{{baseUrl}}/users/1?x=1", "{{baseUrl}}", "/users/1"},
      {"{{baseUrl}}", "{{baseUrl}}", "/"},
      {" {{baseUrl}} users ", "{{baseUrl}}", "/users"},
      {"/v1/items", "", "/v1/items"},
      {"items", "", "/items"},
      {"", "", "/"},
      {"?only=query", "", "/"},
      {"https://u:p@API.Example.test:443/v1/{id}/x?q#f", "https://api.example.test", "/v1/%7Bid%7D/x"},
      {"http://h.test:8080", "http://h.test:8080", "/"},
      {"HTTP://h.test:80/a", "http://h.test", "/a"},
      {"  https://h.test/a b  ", "https://h.test", "/a%20b"},
      {"file:///etc/x", "file://", "/etc/x"},
      // placeholders stay as written, in the host and in the path; single
      // braces are no placeholder and come out encoded
      {"https://api.test/alpha/{{beta}}", "https://api.test", "/alpha/{{beta}}"},
      {"https://{{Tenant}}.api.test/a/{{id}}/{x}?q={{v}}", "https://{{Tenant}}.api.test", "/a/{{id}}/%7Bx%7D"},
      {"https://api.test/{{a b}}{{c}}", "https://api.test", "/{{a b}}{{c}}"},
      {"http://h.test:{{port}}/x", "http://h.test:{{port}}", "/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openapi_server_and_path(c.url), std::make_pair(c.server, c.path)) << c.url;
  }
}

TEST(OpenApi, DocumentOfEveryBranch) {
  const json doc = openapi_doc(every_branch(), true);
  EXPECT_EQ(doc["openapi"], "3.0.3");
  EXPECT_EQ(doc["info"]["title"], "Every Branch");
  EXPECT_EQ(doc["info"]["version"], "1.0.0");
  // The collection's own description is kept with its outer spaces, unlike in Markdown, and the
  // note follows after a blank line. "{{baseUrl}} health" comes out as path /health, which "Old
  // health" has already taken.
  EXPECT_EQ(doc["info"]["description"],
            "  Users and notes.\nSecond line.  \n\n"
            "Requests left out of paths because an earlier request has the same method and path:\n"
            "- GET {{baseUrl}} health (Health)");
  EXPECT_EQ(doc["info"].size(), 3u);
  // Servers are listed in the order in which the requests first use them.
  EXPECT_EQ(doc["servers"], json::parse(R"([{"url": "{{baseUrl}}"}, {"url": "https://api.example.test:8443"}])"));
  // A scheme describes how to authenticate, and for an API key also its name and place. The token,
  // user and password have no field here.
  EXPECT_EQ(doc["components"]["securitySchemes"], json::parse(R"({
      "apiKeyAuth": {"in": "query", "name": "X-Key", "type": "apiKey"},
      "basicAuth": {"scheme": "basic", "type": "http"},
      "bearerAuth": {"scheme": "bearer", "type": "http"}})"));

  const json& paths = doc["paths"];
  // nlohmann::json iterates an object in sorted key order, so this checks which paths exist and
  // not the order in which they were written. Nine requests give seven paths, because two share
  // /notes and one is left out.
  std::vector<std::string> keys;
  for (const auto& [k, v] : paths.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"/", "/health", "/notes", "/notes/1", "/users", "/users/broken",
                                            "/v1/users/%7Bid%7D"}));
  EXPECT_EQ(paths["/health"]["get"]["summary"], "Old health") << "the first request keeps the operation";
  // The method of one of them is " GET " in the collection; it has to be trimmed to end up as the
  // key "get".
  EXPECT_EQ(paths["/notes"].size(), 2u) << "GET and PUT share the path";
  EXPECT_EQ(paths["/users"]["get"]["responses"], json::parse(R"({"200": {"description": "Successful response"}})"));
  // The name must match a key of securitySchemes above, since that is how OpenAPI links the two.
  EXPECT_EQ(paths["/users"]["get"]["security"], json::parse(R"([{"bearerAuth": []}])"));
  // query parameters first, the URL's own before the params; Accept and the
  // sensitive headers left out; disabled and blank items too
  EXPECT_EQ(paths["/users"]["get"]["parameters"], json::parse(R"([
      {"example": "1", "in": "query", "name": "active", "required": false, "schema": {"type": "string"}},
      {"example": "2", "in": "query", "name": "page", "required": false, "schema": {"type": "string"}},
      {"example": "t|1", "in": "header", "name": "X-Trace", "required": false, "schema": {"type": "string"}}])"));
  // Sections with nothing in them are left out and not written as empty lists.
  EXPECT_FALSE(paths["/health"]["get"].contains("parameters"));
  EXPECT_FALSE(paths["/health"]["get"].contains("requestBody"));
  EXPECT_FALSE(paths["/health"]["get"].contains("security"));

  // This origin is not the first server, so the operation has to name it; otherwise the path would
  // be resolved against {{baseUrl}}.
  EXPECT_EQ(paths["/v1/users/%7Bid%7D"]["post"]["servers"], json::parse(R"([{"url": "https://api.example.test:8443"}])"));
  const json& created = paths["/v1/users/%7Bid%7D"]["post"]["requestBody"];
  EXPECT_EQ(created["required"], true);
  EXPECT_EQ(created["content"]["application/json"]["example"],
            json::parse(R"({"name":"Ann","age":30,"score":1.0,"big":1e16,"tags":[{"k":"v"}],"none":null,"ok":true,
                            "empty":[],"port":"8080"})"));
  // The schema of an array is taken from its first element, here an object with one text property.
  EXPECT_EQ(created["content"]["application/json"]["schema"]["properties"]["tags"],
            json::parse(R"({"items": {"properties": {"k": {"type": "string"}}, "type": "object"}, "type": "array"})"));
  // The body is declared as JSON but does not parse, because {{id}} stands where a value belongs.
  // The export still succeeds, with a bare object schema and no example.
  EXPECT_EQ(paths["/users/broken"]["delete"]["requestBody"]["content"],
            json::parse(R"({"application/json": {"schema": {"type": "object"}}})"));
  // The media type is trimmed before it becomes a key: the collection has " text/csv ".
  EXPECT_EQ(paths["/notes"]["put"]["requestBody"]["content"],
            json::parse(R"({"text/csv": {"example": "a|b", "schema": {"type": "string"}}})"));
  // An empty media type falls back to text/plain.
  EXPECT_EQ(paths["/notes"]["get"]["requestBody"]["content"],
            json::parse(R"({"text/plain": {"example": "plain", "schema": {"type": "string"}}})"));
  // Just the enabled field with a name becomes a property.
  EXPECT_EQ(paths["/notes/1"]["patch"]["requestBody"]["content"], json::parse(R"({
      "application/x-www-form-urlencoded": {"schema": {"properties": {"user": {"example": "ann", "type": "string"}},
                                                       "type": "object"}}})"));
  // A GraphQL body is described as the JSON object that is sent: the query is given as an example,
  // while the variables appear only as an object type.
  EXPECT_EQ(paths["/"]["post"]["requestBody"]["content"], json::parse(R"({"application/json": {"schema": {
      "properties": {"query": {"example": "{ me { id } }", "type": "string"}, "variables": {"type": "object"}},
      "type": "object"}}})"));
}

TEST(OpenApi, TextsThatLookLikeOtherTypesStayTexts) {
  // The raw YAML is searched here because the point is how scalars are spelled. Without quotes,
  // 8080 and 200 would be read as integers, and without ".0" the score of 1.0 would turn into one
  // as well.
  const auto text = export_openapi(every_branch(), true);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("'200':"), std::string::npos);
  EXPECT_NE(text->find("port: '8080'"), std::string::npos);
  EXPECT_NE(text->find("score: 1.0\n"), std::string::npos);
  // The body has 1e16, but YAML 1.1 recognises a float only with a dot and a signed exponent, so
  // it is written as 1.0e+16.
  EXPECT_NE(text->find("big: 1.0e+16\n"), std::string::npos);  // a float to YAML 1.1 readers as well
  EXPECT_NE(text->find("age: 30\n"), std::string::npos);
}

TEST(OpenApi, HeaderParameters) {
  HttpRequestSpec r = request("GET", "/x");
  // Accept and Content-Type are left out in any case and with either flag, as OpenAPI describes
  // them elsewhere. " Accept" has a leading space, does not match, and is therefore listed.
  r.headers = {{"Authorization", "Bearer a", true}, {"x-api-key", "k", true}, {"Content-Type", "a/b", true},
               {"ACCEPT", "*/*", true}, {" Accept", "*/*", true}, {"X-Off", "1", false}};
  // Gives each listed header as "name=example", so that one comparison covers names, values and
  // order.
  auto names = [&](bool mask) {
    std::vector<std::string> out;
    const json doc = openapi_doc(collection_of({r}), mask);
    for (const json& p : doc["paths"]["/x"]["get"]["parameters"]) {
      out.push_back(p["name"].get<std::string>() + "=" + p["example"].get<std::string>());
    }
    return out;
  };
  // With the flag on, sensitive headers are missing altogether; they are not listed with a masked
  // example.
  EXPECT_EQ(names(true), (std::vector<std::string>{" Accept=*/*"}));
  EXPECT_EQ(names(false), (std::vector<std::string>{"Authorization=Bearer a", "x-api-key=k", " Accept=*/*"}));
}

TEST(OpenApi, NoRequestsAndNoAuth) {
  const json empty = openapi_doc(collection_of({}), true);
  EXPECT_EQ(empty["paths"], json::object());
  // OpenAPI needs a base for its paths, so a fallback server is written when no request names one.
  EXPECT_EQ(empty["servers"][0]["url"], std::string(kOpenApiFallbackServer));
  EXPECT_FALSE(empty.contains("components"));

  // a bare path never names the server; a later absolute URL does
  const json doc = openapi_doc(collection_of({request("GET", "/a"), request("GET", "http://one.test/b"),
                                              request("GET", "http://two.test/c")}),
                               true);
  EXPECT_EQ(doc["servers"][0]["url"], "http://one.test");
  EXPECT_FALSE(doc.contains("components"));
  // OpenAPI's eight methods are written under their lower-case keys, in
  // any case and with surrounding white space
  const json eight = openapi_doc(collection_of({request(" Get ", "/a"), request("put", "/a"), request("POST", "/a"),
                                                request("delete", "/a"), request("OPTIONS", "/a"),
                                                request("head", "/a"), request("patch", "/a"), request("TRACE", "/a")}),
                                 true);
  // Eight requests on one path become eight operations; had two been folded into the same key, the
  // count would be lower.
  EXPECT_EQ(eight["paths"]["/a"].size(), 8u);
  // The key is present even when there is nothing to say.
  EXPECT_EQ(eight["info"]["description"], "");
}

// Any other method would be an invalid key that fails the whole document:
// those requests are left out of paths and named in the description.
TEST(OpenApi, MethodsOpenApiLacksAreNamedInTheDescription) {
  // Placed first and on another host on purpose: if left-out requests counted, this origin would
  // become the first server.
  HttpRequestSpec copy = request(" COPY ", "http://other.test/files/1");
  copy.name = "Copy a file";
  HttpRequestSpec find = request("propfind", "{{base}}/dav");
  find.name = "Find";
  CollectionFile c = collection_of({copy, request("GET", "{{base}}/a"), find, request("", "/e"), request("M-SEARCH", "/s")});
  c.description = "About.";
  const json doc = openapi_doc(c, true);
  EXPECT_EQ(doc["paths"], json::parse(R"({"/a": {"get": {"responses": {"200": {"description": "Successful response"}},
                                                         "summary": "R"}}})"));
  // A left-out request names no server.
  EXPECT_EQ(doc["servers"][0]["url"], "{{base}}");
  // Each line gives the method trimmed but in its own case, then the URL, then the name in
  // brackets. The empty method of the request to /e leaves two spaces after the dash.
  EXPECT_EQ(doc["info"]["description"],
            "About.\n\nRequests left out of paths because OpenAPI 3.0 has no such method:\n"
            "- COPY http://other.test/files/1 (Copy a file)\n- propfind {{base}}/dav (Find)\n-  /e (R)\n"
            "- M-SEARCH /s (R)");

  // With no description of its own, the document must begin with the note itself, without blank
  // lines before it.
  c.description = "";
  c.requests = {request("PURGE", "/p")};
  EXPECT_EQ(openapi_doc(c, true)["info"]["description"],
            "Requests left out of paths because OpenAPI 3.0 has no such method:\n- PURGE /p (R)");
}

// The parameters of the one operation that a request gives, as
// "in:name=example".
std::vector<std::string> parameters_of(const HttpRequestSpec& r) {
  // Exported with the mask flag off, so that sensitive headers are not dropped from the list. The
  // document is kept in a variable because items() holds only a reference to it while the loops
  // run.
  const json doc = openapi_doc(collection_of({r}), false);
  std::vector<std::string> out;
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      // The key is missing for an operation without parameters, and then the empty array makes the
      // loop do nothing.
      for (const json& p : op.value("parameters", json::array())) {
        out.push_back(p["in"].get<std::string>() + ":" + p["name"].get<std::string>() + "=" +
                      p["example"].get<std::string>());
      }
    }
  }
  return out;
}

// What the send puts into the query: the URL's own pairs, then the params.
TEST(OpenApi, TheUrlsOwnQueryIsListedBeforeTheParams) {
  // Names must be unique per place, so the first one wins. For "?x=1&y=a+b%26c&x=2", x=1 is kept
  // and x=2 dropped, y is decoded to "a b&c", the parameter y=z comes too late, and p=1 is added.
  // Pairs with an empty or blank name are skipped, while "k" without "=" gets an empty example.
  // Names are not trimmed, so " p " and "p" count as two.
  struct Case {
    std::string url;
    std::vector<KeyValueItem> params;
    std::vector<std::string> parameters;
  } cases[] = {
      {"{{baseUrl}}/collaborations?status=pending", {}, {"query:status=pending"}},
      {"https://h.test/a?x=1&y=a+b%26c&x=2", {{"y", "z", true}, {"p", "1", true}, {"x", "3", false}},
       {"query:x=1", "query:y=a b&c", "query:p=1"}},
      {"/a?=1&&k&%20=2", {{"k", "2", true}}, {"query:k="}},
      {"https://h.test/a#f?x=1", {}, {}},
      {"https://h.test/a?t={{token}}#f", {{" p ", "1", true}, {"p", "2", true}}, {"query:t={{token}}", "query: p =1"}},
  };
  for (const auto& c : cases) {
    HttpRequestSpec r = request("GET", c.url);
    r.params = c.params;
    EXPECT_EQ(parameters_of(r), c.parameters) << c.url;
  }
  // a header named twice is listed once, as first written
  HttpRequestSpec r = request("GET", "/h");
  // Header names are compared without regard to case, so "x-a" repeats "X-A".
  r.headers = {{"X-A", "1", true}, {"x-a", "2", true}, {"X-B", "3", true}};
  EXPECT_EQ(parameters_of(r), (std::vector<std::string>{"header:X-A=1", "header:X-B=3"}));
}

// Only one operation fits a method and path: the first request keeps it and
// every later one is named in the description, so none vanishes unnoticed.
TEST(OpenApi, RequestsSharingAMethodAndPathAreNamedInTheDescription) {
  // The query is not part of a path, so this request and the next one collide although their URLs
  // differ.
  HttpRequestSpec first = request("GET", "{{base}}/items?status=open");
  first.name = "Open items";
  HttpRequestSpec second = request("get", "{{base}}/items?status=closed");
  second.name = "Closed items";
  // Collides as well: the host plays no part in the comparison, because an OpenAPI path holds no
  // origin.
  HttpRequestSpec other_host = request("GET", "https://other.test/items");
  other_host.name = "Elsewhere";
  HttpRequestSpec copy = request("COPY", "/items");
  copy.name = "Copy";
  CollectionFile c = collection_of({first, second, request("POST", "{{base}}/items"), copy, other_host});
  c.description = "About.";
  const json doc = openapi_doc(c, true);
  EXPECT_EQ(doc["paths"]["/items"]["get"]["summary"], "Open items");
  EXPECT_EQ(doc["paths"]["/items"].size(), 2u);
  // Unsupported methods come first and collisions second, separated by a blank line, each group in
  // collection order. COPY /items is named once, since a request without a possible operation
  // cannot collide with one.
  EXPECT_EQ(doc["info"]["description"],
            "About.\n\nRequests left out of paths because OpenAPI 3.0 has no such method:\n"
            "- COPY /items (Copy)\n\n"
            "Requests left out of paths because an earlier request has the same method and path:\n"
            "- get {{base}}/items?status=closed (Closed items)\n- GET https://other.test/items (Elsewhere)");
  // a request that is left out names no server
  EXPECT_EQ(doc["servers"], json::parse(R"([{"url": "{{base}}"}])"));

  c.description = "";
  c.requests = {request("GET", "/p"), request("GET", "/p")};
  EXPECT_EQ(openapi_doc(c, true)["info"]["description"],
            "Requests left out of paths because an earlier request has the same method and path:\n- GET /p (R)");
}

// Every origin is a server of the document; an operation on any other than
// the first names its own.
TEST(OpenApi, EveryOriginIsAServer) {
  const json doc = openapi_doc(collection_of({request("GET", "/bare"), request("GET", "http://one.test/a"),
                                              request("GET", "{{base}}/b"), request("POST", "http://one.test/c"),
                                              request("GET", "HTTP://ONE.test:80/d"), request("GET", "https://two.test/e")}),
                               true);
  EXPECT_EQ(doc["servers"], json::parse(R"([{"url": "http://one.test"}, {"url": "{{base}}"}, {"url": "https://two.test"}])"));
  const json& paths = doc["paths"];
  EXPECT_FALSE(paths["/bare"]["get"].contains("servers")) << "a bare path is relative to the first server";
  EXPECT_FALSE(paths["/a"]["get"].contains("servers"));
  EXPECT_FALSE(paths["/c"]["post"].contains("servers"));
  EXPECT_FALSE(paths["/d"]["get"].contains("servers"));
  // {{base}} is the second server, so this operation has to name it.
  EXPECT_EQ(paths["/b"]["get"]["servers"], json::parse(R"([{"url": "{{base}}"}])"));
  EXPECT_EQ(paths["/e"]["get"]["servers"], json::parse(R"([{"url": "https://two.test"}])"));
}

// Covers the auth settings of a request, which stay out of the text even with the mask flag off,
// because a security scheme has no place for a token or password. Headers follow the flag instead,
// as HeaderParameters shows.
TEST(OpenApi, NoCredentialIsEverWritten) {
  HttpRequestSpec a = request("GET", "/a");
  a.auth = {AuthBearer{"tok-1"}};
  HttpRequestSpec b = request("GET", "/b");
  b.auth = {AuthBasic{"user", "pw-2"}};
  HttpRequestSpec c = request("GET", "/c");
  c.auth = {AuthApiKey{"X-K", "key-3", "header"}};
  const auto text = export_openapi(collection_of({a, b, c}), false);
  ASSERT_TRUE(text);
  // The raw text is searched, comments and keys included, so a value would be noticed wherever it
  // turned up.
  for (const char* value : {"tok-1", "pw-2", "key-3"}) EXPECT_EQ(text->find(value), std::string::npos) << value;
}

// OpenAPI 3.0 has no null type, hence the nullable string. 18446744073709551615 is the largest
// unsigned 64-bit integer; one more no longer fits, is parsed as a floating-point value and so
// becomes "number". The way a number is written counts too, so 1.0 and 1e2 are no integers. An
// empty array is given string items, and a mixed one goes by its first element.
TEST(InferJsonSchema, ByType) {
  struct Case {
    std::string value;
    std::string schema;
  } cases[] = {
      {"null", R"({"nullable": true, "type": "string"})"},
      {"true", R"({"type": "boolean"})"},
      {"1", R"({"type": "integer"})"},
      {"-1", R"({"type": "integer"})"},
      {"18446744073709551615", R"({"type": "integer"})"},
      {"18446744073709551616", R"({"type": "number"})"},
      {"1.0", R"({"type": "number"})"},
      {"1e2", R"({"type": "number"})"},
      {R"("x")", R"({"type": "string"})"},
      {"[]", R"({"items": {"type": "string"}, "type": "array"})"},
      {R"([1, "a", {}])", R"({"items": {"type": "integer"}, "type": "array"})"},
      {"{}", R"({"properties": {}, "type": "object"})"},
      {R"({"b": [{"c": null}], "a": 2.5})", R"({"properties": {"a": {"type": "number"}, "b": {"items":
          {"properties": {"c": {"nullable": true, "type": "string"}}, "type": "object"}, "type": "array"}},
          "type": "object"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_json_schema(json::parse(c.value)), json::parse(c.schema)) << c.value;
}

// ---- masking of secret values ---------------------------------------------------------------

// Values inside longer texts, so that no plain YAML scalar becomes a masked
// one alone and no masked key moves in the byte order of its object.
const std::vector<EnvVariable> kOrdinarySecrets = {
    {"name", "nn", true, true},
    {"path", "sers", true, false},
    {"token", "{{token}}", true, true},
    {"plain", "List", false, true},
};

// Masking each text before it is written gives, for ordinary values, exactly
// what replacing the values in the finished document would give.
TEST(SecretValues, OrdinaryValuesComeOutAsAPlainReplacement) {
  for (ExportFormat format : {ExportFormat::Markdown, ExportFormat::PostmanV21, ExportFormat::OpenApi30}) {
    // The baseline already has the mask flag on and merely lacks the variables. Credentials are
    // thus hidden in both documents, and what differs is due to the secret values alone.
    auto unmasked = export_collection(every_branch(), {}, format, true);
    auto masked = export_collection(every_branch(), kOrdinarySecrets, format, true);
    ASSERT_TRUE(unmasked && masked);
    std::string expected = unmasked->content;
    // Replaced in the same order as the list, because a later value is searched in the result of
    // the earlier ones. "nn" turns "Ann" into "A[REDACTED]"; "sers" is replaced although its
    // variable is disabled.
    for (const auto& v : kOrdinarySecrets) {
      if (v.secret) expected = replace_all(expected, v.value, kMask);
    }
    EXPECT_EQ(masked->content, expected) << wire_name(format);
    // Keeps the comparison above from passing for the wrong reason: if no secret occurred in a
    // format, both sides would be equal without any masking.
    EXPECT_NE(masked->content, unmasked->content) << wire_name(format);
    EXPECT_NE(masked->content.find("List"), std::string::npos) << "a value that is not secret stays";
  }
}

TEST(SecretValues, FlagOffMasksNothing) {
  for (ExportFormat format : {ExportFormat::Markdown, ExportFormat::PostmanV21, ExportFormat::OpenApi30}) {
    // With the flag off, a list of secrets must make no difference, so both exports have to be
    // identical.
    auto with = export_collection(every_branch(), kOrdinarySecrets, format, false);
    auto without = export_collection(every_branch(), {}, format, false);
    ASSERT_TRUE(with && without);
    EXPECT_EQ(with->content, without->content);
    EXPECT_NE(with->content.find("Ann"), std::string::npos);
  }
}

// Secrets that a serialiser escapes: a quote and a backslash in JSON, a
// single quote and a line break in YAML, "|" in a Markdown table.
TEST(SecretValues, EscapedSecretsAreStillFound) {
  const std::string quoted = "say \"hi\" \\ it's\nover";
  HttpRequestSpec r = request("POST", "/x");
  r.name = quoted;
  r.headers = {{"X-Note", "a|b|" + quoted, true}};
  r.body = {BodyRaw{"[" + quoted + "]", "text/plain"}};
  CollectionFile c = collection_of({r});
  c.description = quoted;
  // The header value becomes "a|b|[REDACTED]" after the first secret and "[REDACTED]|[REDACTED]"
  // after the second.
  const std::vector<EnvVariable> vars = {secret(quoted), secret("a|b")};

  auto postman = export_collection(c, vars, ExportFormat::PostmanV21, true);
  ASSERT_TRUE(postman);
  const json doc = json::parse(postman->content);
  EXPECT_EQ(doc["info"]["description"], kMask);
  EXPECT_EQ(doc["item"][0]["name"], kMask);
  EXPECT_EQ(doc["item"][0]["request"]["body"]["raw"], "[" + kMask + "]");
  EXPECT_EQ(doc["item"][0]["request"]["header"][0]["value"], kMask + "|" + kMask);
  // A short piece of the secret without any character that needs escaping, so it would be found
  // even if the rest were written in an escaped form.
  EXPECT_EQ(postman->content.find("hi"), std::string::npos);

  auto openapi = export_collection(c, vars, ExportFormat::OpenApi30, true);
  ASSERT_TRUE(openapi);
  const json oa = read_back_yaml(openapi->content);
  EXPECT_EQ(oa["info"]["description"], kMask);
  EXPECT_EQ(oa["paths"]["/x"]["post"]["summary"], kMask);
  EXPECT_EQ(oa["paths"]["/x"]["post"]["requestBody"]["content"]["text/plain"]["example"], "[" + kMask + "]");
  EXPECT_EQ(openapi->content.find("hi"), std::string::npos);

  auto markdown = export_collection(c, vars, ExportFormat::Markdown, true);
  ASSERT_TRUE(markdown);
  // The "|" between the two masks belongs to the header value and not to a secret, so it stays and
  // is escaped for the table afterwards.
  EXPECT_NE(markdown->content.find("| `X-Note` | `[REDACTED]\\|[REDACTED]` |"), std::string::npos);
  EXPECT_EQ(markdown->content.find("a\\|b"), std::string::npos);
  EXPECT_EQ(markdown->content.find("hi"), std::string::npos);
}

// Secrets equal to the document's own keys and keywords leave its structure alone.
TEST(SecretValues, KeysAndKeywordsAreNeverRewritten) {
  // Each of these values is also a key, keyword or heading in at least one of the formats. A
  // replacement over the finished text would damage the structure, so only texts that come from
  // the collection may be masked.
  const std::vector<EnvVariable> vars = {secret("type"), secret("raw"), secret("string"), secret("summary"),
                                         secret("mode"), secret("Request"), secret("Kind"), secret("json")};
  HttpRequestSpec r = request("POST", "/type");
  r.name = "raw type";
  r.headers = {{"X-Mode", "mode", true}};
  r.auth = {AuthBearer{"{{t}}"}};
  r.body = {BodyJson{R"({"type": "string"})"}};
  r.assertions = {{"a", AssertionKind::BodyContains, "", "json", true}};
  const CollectionFile c = collection_of({r});

  auto postman = export_collection(c, vars, ExportFormat::PostmanV21, true);
  ASSERT_TRUE(postman);
  const json item = json::parse(postman->content)["item"][0];
  EXPECT_EQ(item["name"], kMask + " " + kMask);
  EXPECT_EQ(item["request"]["auth"]["type"], "bearer");
  EXPECT_EQ(item["request"]["auth"]["bearer"][0]["type"], "string");
  EXPECT_EQ(item["request"]["body"]["mode"], "raw");
  EXPECT_EQ(item["request"]["body"]["options"]["raw"]["language"], "json");
  EXPECT_EQ(item["request"]["header"][0]["value"], kMask);

  auto openapi = export_collection(c, vars, ExportFormat::OpenApi30, true);
  ASSERT_TRUE(openapi);
  // The path is taken from the URL, so it is masked although it serves as a key: "/type" becomes
  // "/[REDACTED]".
  const json op = read_back_yaml(openapi->content)["paths"]["/" + kMask]["post"];
  EXPECT_EQ(op["summary"], kMask + " " + kMask);
  const json& media = op["requestBody"]["content"]["application/json"];
  // Here "type" is a key of the user's own JSON body and "string" its value, so both are masked.
  EXPECT_EQ(media["example"], json::parse(R"({"[REDACTED]": "[REDACTED]"})"));
  // The property name comes from the body and is masked, whereas the "type" and "string" beneath
  // it are schema keywords and stay.
  EXPECT_EQ(media["schema"], json::parse(R"({"properties": {"[REDACTED]": {"type": "string"}}, "type": "object"})"));

  auto markdown = export_collection(c, vars, ExportFormat::Markdown, true);
  ASSERT_TRUE(markdown);
  EXPECT_NE(markdown->content.find("| Kind | Target | Expected | Enabled |"), std::string::npos);
  // "Request" in the heading and "json" in both the media type and the fence belong to the format,
  // even though both words are in the list of secrets.
  EXPECT_NE(markdown->content.find("### Request Body (`application/json`)\n\n```json\n"), std::string::npos);
  EXPECT_NE(markdown->content.find("| `BodyContains` | `` | `[REDACTED]` | yes |"), std::string::npos);
}

TEST(SecretValues, NumbersInExamplesAreMaskedToo) {
  HttpRequestSpec r = request("POST", "/x");
  // Numbers are searched by their digits. 424242 contains "4242" once from the left, which leaves
  // "[REDACTED]42"; 0.4242 becomes "0.[REDACTED]". Both turn into strings, while 7 has no match
  // and remains a number.
  r.body = {BodyJson{R"({"pin": 424242, "rate": 0.4242, "other": 7})"}};
  auto spec = export_collection(collection_of({r}), {secret("4242")}, ExportFormat::OpenApi30, true);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->content.find("4242"), std::string::npos);
  const json media = read_back_yaml(spec->content)["paths"]["/x"]["post"]["requestBody"]["content"]["application/json"];
  EXPECT_EQ(media["example"], json::parse(R"({"other": 7, "pin": "[REDACTED]42", "rate": "0.[REDACTED]"})"));
  EXPECT_EQ(media["schema"]["properties"]["pin"]["type"], "integer") << "the schema describes the real value";
}

// ---- the format dispatcher -------------------------------------------------------------------

TEST(ExportCollection, NamesAndTypes) {
  struct Case {
    ExportFormat format;
    std::string file;
    std::string mime;
  } cases[] = {
      {ExportFormat::Markdown, "my-api-2.md", "text/markdown"},
      {ExportFormat::PostmanV21, "my-api-2.postman_collection.json", "application/json"},
      {ExportFormat::OpenApi30, "my-api-2.openapi.yaml", "application/yaml"},
  };
  CollectionFile c = every_branch();
  // The suggested name is lower-cased with hyphens for the spaces, and the format adds its own
  // ending.
  c.name = "My API 2";
  for (const auto& k : cases) {
    auto spec = export_collection(c, {}, k.format, true);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->format, k.format);
    EXPECT_EQ(spec->suggestedFilename, k.file);
    EXPECT_EQ(spec->mimeType, k.mime);
    EXPECT_FALSE(spec->content.empty());
  }
}

TEST(ExportCollection, PostmanWriterFaultIsJsonError) {
  CollectionFile c = collection_of({});
  // The byte FF cannot occur in UTF-8, and nlohmann::json throws when asked to write such a
  // string. The fault has to come back as an error value of kind Json, with the library's reason
  // in the message, and not as an exception.
  c.name = "bad \xFF byte";
  auto spec = export_collection(c, {}, ExportFormat::PostmanV21, false);
  ASSERT_FALSE(spec);
  EXPECT_EQ(spec.error().kind, ErrorKind::Json);
  EXPECT_NE(spec.error().message.find("UTF-8"), std::string::npos) << spec.error().message;
}

// ---- the command bodies ----------------------------------------------------------------------

class ExportCommand : public WorkspaceTest {
 protected:
  // The base SetUp is called by hand because an override replaces it, and it goes first since the
  // saves below use root_. If an assertion fails in here, gtest does not run the test body.
  void SetUp() override {
    WorkspaceTest::SetUp();
    CollectionFile c = every_branch();
    c.fileName = "every.yaml";
    ASSERT_TRUE(save_collection_file(root_, c));
    // The only secret is disabled and sits in profile "b" while "a" is active, so it is masked
    // only if neither the profile nor the enabled flag is taken into account.
    EnvironmentsFile env{"a", {{"a", "A", {{"baseUrl", "http://x", false, true}}},
                               {"b", "B", {{"name", "Ann", true, false}}}}};
    ASSERT_TRUE(save_environments_file(root_, env));
  }
};

TEST_F(ExportCommand, FindsByIdOrFileNameAndMasksEveryProfilesSecrets) {
  // The first key is the collection's id, the second its file name; both must lead to the same
  // export.
  for (const char* key : {"col-1", "every.yaml"}) {
    auto spec = export_collection_spec(root_, key, ExportFormat::Markdown, true);
    ASSERT_TRUE(spec) << fmt_app_error(spec.error());
    EXPECT_EQ(spec->content.find("Ann"), std::string::npos) << "a disabled secret of another profile";
    EXPECT_NE(spec->content.find("X-Api-Key` | `[REDACTED]"), std::string::npos);
  }
  // Shows that "Ann" really is in the document when nothing is masked, without which the search
  // above would prove little.
  auto open = export_collection_spec(root_, "col-1", ExportFormat::Markdown, false);
  ASSERT_TRUE(open);
  EXPECT_NE(open->content.find("Ann"), std::string::npos);
}

TEST_F(ExportCommand, UnknownCollection) {
  // The key is compared as given. The leading space prevents a match and is repeated in the
  // message, hence the two spaces there.
  auto spec = export_collection_spec(root_, " col-1", ExportFormat::Markdown, true);
  ASSERT_FALSE(spec);
  EXPECT_EQ(spec.error(), AppError::workspace("collection not found:  col-1"));
}

TEST_F(ExportCommand, UnreadableEnvironmentsStillMaskCredentials) {
  // The bracket is never closed, so the YAML does not parse. The export carries on with no
  // variables, and hiding the password depends only on the collection and the flag.
  write_file(root_ / "environments.yaml", "activeId: [unclosed\n");
  auto spec = export_collection_spec(root_, "col-1", ExportFormat::PostmanV21, true);
  ASSERT_TRUE(spec) << fmt_app_error(spec.error());
  EXPECT_NE(spec->content.find("Ann"), std::string::npos) << "no variables to mask";
  EXPECT_EQ(spec->content.find("s3cret"), std::string::npos) << "the password is still masked";
}

// A broken file of another collection does not stand in the way; the broken
// one itself is not found (the workspace listing names it with its reason).
TEST_F(ExportCommand, BrokenCollectionFileIsLeftOutOfTheExport) {
  // Asking for this file by name gives the same "not found" as a name that does not exist, and not
  // a parse error.
  write_file(collections() / "broken.yaml", "name: [\n");
  auto spec = export_collection_spec(root_, "col-1", ExportFormat::Markdown, true);
  ASSERT_TRUE(spec) << fmt_app_error(spec.error());
  auto broken = export_collection_spec(root_, "broken.yaml", ExportFormat::Markdown, true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), AppError::workspace("collection not found: broken.yaml"));
}

// Adds nothing to the base class; TEST_F takes the suite name from a class, so the save tests need
// one of their own.
class SaveExported : public WorkspaceTest {};

TEST_F(SaveExported, WritesWhereTold) {
  // Neither folder exists yet, so the save has to create both. White space around the path is cut
  // off, and the path returned is the trimmed one.
  const fs::path target = base_ / "deep" / "er" / "doc.md";
  auto saved = save_exported_spec("  " + target.string() + "\n", "first");
  ASSERT_TRUE(saved) << fmt_app_error(saved.error());
  EXPECT_EQ(*saved, target.string());
  EXPECT_EQ(read_file(target), "first");
  // Shorter than the first content on purpose: overwriting without truncation would leave "2ndst".
  ASSERT_TRUE(save_exported_spec(target.string(), "2nd"));
  EXPECT_EQ(read_file(target), "2nd");
  // No temporary file may remain beside the target after a successful save.
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
}

TEST_F(SaveExported, Failures) {
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto r = save_exported_spec(blank, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::invalid_input("file path is empty"));
  }
  // A regular file stands where a folder is needed, so the parent folder cannot be created. The
  // next case aims at an existing folder itself.
  write_file(base_ / "file", "x");
  auto under_file = save_exported_spec((base_ / "file" / "doc.md").string(), "x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind, ErrorKind::Io);
  auto onto_folder = save_exported_spec(base_.string(), "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().kind, ErrorKind::Io);

  // A FIFO is never written (that would wait for a reader), with or
  // without one; a device neither.
  const fs::path fifo = base_ / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Declared before the first save and alive until the test ends, because opening a FIFO for
  // writing blocks for as long as nobody has it open for reading.
  testing::FifoUnblocker bound(fifo);
  auto onto_fifo = save_exported_spec(fifo.string(), "x");
  ASSERT_FALSE(onto_fifo);
  EXPECT_EQ(onto_fifo.error().kind, ErrorKind::Io);
  // With O_NONBLOCK, this open returns at once although there is no writer. From here on a writer
  // could open the FIFO without waiting, so the refusal has to come from the check of the file
  // type.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  onto_fifo = save_exported_spec(fifo.string(), "x");
  ::close(reader);
  ASSERT_FALSE(onto_fifo);
  EXPECT_EQ(onto_fifo.error(), AppError::io("not a regular file: " + fifo.string()));
  // A write to /dev/null would succeed and the content would be gone, so here too the file type
  // has to be checked to get an error.
  auto onto_device = save_exported_spec("/dev/null", "x");
  ASSERT_FALSE(onto_device);
  EXPECT_EQ(onto_device.error(), AppError::io("not a regular file: /dev/null"));
}

}  // namespace
}  // namespace harbinet
