/*
 * Checks how Postman and OpenAPI text becomes a CollectionFile, and how unusable text becomes an
 * error with a kind and a message. Most tests hold a table of small inline documents with expected
 * values and run them through import_ok or only_request, which record a failure and return an
 * empty value so that the remaining rows still run. The input is usually streamed into the checks,
 * because that is what identifies a failing row. Later tests read example documents from the
 * testdata folder. The ImportCommand tests go one step further and check what
 * import_spec_collection leaves on disk under the fixture's root_.
 */
#include "src/workspace/import.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "model/wire.h"
#include "src/url/url.h"
#include "src/workspace/export.h"
#include "src/workspace/yaml_store.h"
#include "tests/workspace/workspace_fixture.h"

namespace harbinet {
namespace {

using nlohmann::json;
using testing::read_file;
using testing::write_file;
using testing::WorkspaceTest;
namespace fs = std::filesystem;

// The third group must open with 4, the version, and the fourth with 8, 9, a or b, the variant.
// Only lower-case hex passes. There are no anchors, so use it with regex_match, which needs the
// whole string to match.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
// Compared for equality with the whole error message, so any change of wording in the importer has
// to be made here too.
const std::string kUnrecognized = "unrecognized spec format (expected Postman v2.1 or OpenAPI 3.0)";
// The body text expected for an OpenAPI operation that takes JSON: braces around a line of just
// two spaces. It is compared byte for byte, so those spaces matter.
const std::string kJsonSkeleton = "{\n  \n}";

// Uses ADD_FAILURE because the fatal ASSERT macros cannot stand in a function that returns a
// value. After a failed import the caller goes on with a default collection, whose list of
// requests is empty.
CollectionFile import_ok(const std::string& text) {
  auto c = import_spec(text);
  if (!c) ADD_FAILURE() << "import failed: " << fmt_app_error(c.error()) << "\n" << text;
  return c ? *c : CollectionFile{};
}

// A failed import is reported twice, once by import_ok and once here as "got 0". The default
// request that comes back then makes the caller's comparisons fail as well, so read the first
// failure in the log first.
HttpRequestSpec only_request(const std::string& text) {
  CollectionFile c = import_ok(text);
  if (c.requests.size() != 1) {
    ADD_FAILURE() << "expected one request, got " << c.requests.size() << "\n" << text;
    return {};
  }
  return c.requests[0];
}

// A Postman collection whose one item carries `request` (JSON text).
std::string postman_with_request(const std::string& request) {
  // The request text is pasted in unescaped, so it must be a complete JSON value: an object, or a
  // string with its own quotes. The _postman_id key makes the document count as Postman, and the
  // item's name is always "R".
  return R"({"info":{"_postman_id":"x","name":"P"},"item":[{"name":"R","request":)" + request + "}]}";
}

using Line = std::tuple<std::string, std::string, std::string>;  // name, method, url
// Reduces each request to the three fields that most ordering tests need. The order of requests is
// kept, so comparing the result also checks order and count.
std::vector<Line> lines_of(const CollectionFile& c) {
  std::vector<Line> out;
  for (const auto& r : c.requests) out.emplace_back(r.name, r.method, r.url);
  return out;
}

std::string testdata(const std::string& relative) {
  return read_file(fs::path(HARBINET_TESTDATA_DIR) / relative);
}

// ---- reading and detection ----------------------------------------------------------

TEST(ImportSpec, RefusesWhatIsNoSpec) {
  // The first two rows must be caught as empty, since blank text would otherwise be judged by its
  // format. The other rows do parse, but hold no mapping with a key that identifies a format. In
  // the row with "info", neither a name without _postman_id nor an "item" that is an object is
  // enough.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {" \n\t \r\n ", "spec input is empty"},
      {"\xE3\x80\x80", "spec input is empty"},  // U+3000 is white space too
      {"[1, 2]", kUnrecognized},
      {"hello", kUnrecognized},                   // a bare word is valid YAML text
      {"42", kUnrecognized},
      {R"({"info": {"name": "x"}, "item": {}})", kUnrecognized},  // item is no list
      {"name: nothing here\n", kUnrecognized},
  };
  for (const auto& c : cases) {
    auto r = import_spec(c.text);
    // Ends the test at the first text that imports, because the checks below read the error.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

// A lone brace is broken in both syntaxes. The importer reports the fault of the YAML attempt,
// with its own prefix in front.
TEST(ImportSpec, NeitherJsonNorYamlReportsTheYamlFault) {
  auto r = import_spec("{");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
  // The expected text is taken from the YAML parser itself, so this test keeps passing when the
  // parser words its error differently.
  auto yaml = wire::parse_yaml("{");
  ASSERT_FALSE(yaml);
  EXPECT_EQ(r.error().message, "not valid JSON or YAML: " + yaml.error());
}

TEST(ImportSpec, DetectsTheFormat) {
  // Mostly the presence of a key decides, not its value: a null _postman_id, a null "openapi" and
  // a "paths" of 5 all count. The last row has an "info" with a name but no _postman_id, so it is
  // OpenAPI, and as that reader takes "title" and not "name", its fallback name shows.
  struct Case {
    std::string text;
    std::string name;  // the fallback name tells which reader ran
  } cases[] = {
      {R"({"info": {"_postman_id": null}})", "Imported Postman Collection"},
      {R"({"item": []})", "Imported Postman Collection"},
      // Postman wins over OpenAPI when both match
      {R"({"openapi": "3.0.0", "item": [], "paths": {}})", "Imported Postman Collection"},
      {R"({"openapi": null})", "Imported OpenAPI Spec"},
      {R"({"paths": 5})", "Imported OpenAPI Spec"},
      {"openapi: 3.0.3\n", "Imported OpenAPI Spec"},
      {R"({"info": {"name": "x"}, "openapi": "3.0.0"})", "Imported OpenAPI Spec"},
  };
  for (const auto& c : cases) EXPECT_EQ(import_ok(c.text).name, c.name) << c.text;
}

TEST(ImportSpec, FreshIdsAndFileNameFromTheSlug) {
  // The items have neither names nor ids, and _postman_id is "p", so any UUID in the result was
  // made by the import.
  const std::string doc = R"({"info": {"_postman_id": "p", "name": "My API 2"},
    "item": [{"request": {}}, {"request": {}}]})";
  CollectionFile a = import_ok(doc);
  // Importing the same text again shows that ids are not derived from the content: the collection
  // and its first request must differ between the two runs.
  CollectionFile b = import_ok(doc);
  EXPECT_TRUE(std::regex_match(a.id, kUuidV4));
  EXPECT_EQ(a.fileName, "my-api-2.yaml");
  // Must be fatal, because the lines below index both requests.
  ASSERT_EQ(a.requests.size(), 2u);
  EXPECT_TRUE(std::regex_match(a.requests[0].id, kUuidV4));
  EXPECT_NE(a.requests[0].id, a.requests[1].id);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.requests[0].id, b.requests[0].id);
  // The document says nothing about these settings, so the values are the defaults an imported
  // request gets.
  for (const auto& r : a.requests) {
    EXPECT_TRUE(r.assertions.empty());
    EXPECT_TRUE(r.extractors.empty());
    EXPECT_EQ(r.timeoutMs, 15000u);
    EXPECT_TRUE(r.followRedirects);
  }
}

TEST(ImportSpec, EmptyNameGivesTheSlugFallback) {
  // An empty string is still a string, so it is kept as the name instead of giving way to
  // "Imported Postman Collection". It leaves nothing to build a file name from, hence
  // "collection-" and eight hex digits, which can only be matched by pattern.
  CollectionFile c = import_ok(R"({"info": {"_postman_id": "p", "name": ""}, "item": []})");
  EXPECT_EQ(c.name, "");
  EXPECT_TRUE(std::regex_match(c.fileName, std::regex("collection-[0-9a-f]{8}\\.yaml"))) << c.fileName;
}

// ---- hostile documents -----------------------------------------------------------------

std::string nested_json(std::size_t depth) {
  // {"item": [[[ ... ]]]}: the object is level 1, then depth - 1 arrays
  return R"({"item": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(ImportSpec, NestingCapsGiveClearErrors) {
  // With depth 3 the text is {"item": [[]]}. The outer list makes it a Postman document and the
  // inner one is an item that is no object and is skipped, so even at the cap the import succeeds
  // with no requests.
  EXPECT_TRUE(import_spec(nested_json(wire::kMaxDepth))) << "the cap itself is allowed";

  // One level more must fail with the kind Json. Unlike the lone brace above, text that is too
  // deep is not handed on to be reported as a YAML fault.
  auto json_deep = import_spec(nested_json(wire::kMaxDepth + 1));
  ASSERT_FALSE(json_deep);
  EXPECT_EQ(json_deep.error().kind, ErrorKind::Json);
  EXPECT_NE(json_deep.error().message.find("recursion limit exceeded"), std::string::npos);

  // far deeper than any stack would take if the reader recursed
  auto very_deep = import_spec(nested_json(200000));
  ASSERT_FALSE(very_deep);
  EXPECT_EQ(very_deep.error().kind, ErrorKind::Json);

  std::string yaml = "openapi: x\npaths:";  // a block mapping nested past the cap
  // Each key is indented two spaces more than the one before, which makes it the child of that
  // key: i = 0 adds "  k0:" and i = 1 adds "    k1:". Going five past the cap keeps the test
  // independent of whether the outer levels are counted.
  for (std::size_t i = 0; i < wire::kMaxDepth + 5; ++i) {
    yaml += "\n" + std::string(2 * i + 2, ' ') + "k" + std::to_string(i) + ":";
  }
  // Gives the innermost key a plain value, so depth is the only thing wrong with the document.
  yaml += " end\n";
  auto yaml_deep = import_spec(yaml);
  ASSERT_FALSE(yaml_deep);
  EXPECT_EQ(yaml_deep.error().kind, ErrorKind::Yaml);
  EXPECT_NE(yaml_deep.error().message.find("recursion limit exceeded"), std::string::npos);
}

TEST(ImportSpec, AliasExpansionCapGivesYamlError) {
  // Each level doubles ten times over: 10^9 nodes if expanded.
  std::string yaml = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // For i = 1 this adds the line a1: &a1 [*a0, *a0, ...] with ten aliases. Every level stands for
  // ten times as many nodes as the one before, while the text itself grows by just one short line.
  for (int i = 1; i <= 9; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    // Starts at 1 because the line above has already written the first of the ten aliases.
    for (int k = 1; k < 10; ++k) yaml += ", " + prev;
    yaml += "]\n";
  }
  // Makes the document a recognizable OpenAPI spec, so the alias limit is the only reason left to
  // refuse it.
  yaml += "paths: {}\n";
  auto r = import_spec(yaml);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Yaml);
  EXPECT_NE(r.error().message.find("alias limit exceeded"), std::string::npos) << r.error().message;
}

// ---- Postman ---------------------------------------------------------------------------

TEST(ImportPostman, CollectionFields) {
  // Each field has the wrong type: a number as name, an object as description and a string as item
  // list. All are read as if absent. The _postman_id is needed here, since an "item" that is no
  // list does not identify the format.
  CollectionFile c = import_ok(R"({"info": {"_postman_id": "p", "name": 7, "description": {"content": "x"}},
                                   "item": "nope"})");
  EXPECT_EQ(c.name, "Imported Postman Collection");
  EXPECT_EQ(c.description, "");
  EXPECT_TRUE(c.requests.empty());

  // Here the format is recognized by the item list alone, and text values are taken as they are.
  c = import_ok(R"({"info": {"name": "N", "description": "D"}, "item": []})");
  EXPECT_EQ(c.name, "N");
  EXPECT_EQ(c.description, "D");
}

TEST(ImportPostman, FoldersJoinNamesAndOddItemsAreSkipped) {
  // An entry with an "item" list is a folder even if it also has a request, so "lost" yields
  // nothing: its list is empty. An entry with neither key is skipped. A "request" key is enough to
  // make a request, whatever its value, which is why null and a plain string count.
  CollectionFile c = import_ok(R"({"item": [
      {"name": "A", "item": [{"name": "B", "item": [{"name": "R", "request": {}}]},
                             {"name": "lost", "request": {}, "item": []}]},
      "not an object", 5, null,
      {"name": "nothing"},
      {"name": 12, "request": "GET is the default"},
      {"request": null},
      {"name": "", "request": {}}
  ]})");
  // Nested folder names are joined with " / ". A missing or non-text name becomes "Request", but
  // an empty one stays empty.
  EXPECT_EQ(lines_of(c), (std::vector<Line>{{"A / B / R", "GET", ""},
                                            {"Request", "GET", ""},
                                            {"Request", "GET", ""},
                                            {"", "GET", ""}}));
}

TEST(ImportPostman, MethodAndUrl) {
  // A URL given as a string keeps its query and yields no params, while the object form moves the
  // query into params. Only the boolean true disables a pair, so "yes" leaves it on. A method that
  // is no text becomes GET, yet an empty one stays empty. In a=1&b=x+y%26&&c#frag the plus turns
  // into a space, %26 into an ampersand, the empty piece between the two ampersands is dropped, c
  // gets an empty value and the fragment goes.
  struct Case {
    std::string request;
    std::string method;
    std::string url;
    std::vector<KeyValueItem> params;
  } cases[] = {
      {R"({"method": "patch", "url": "https://h/x?a=1&b=2"})", "PATCH", "https://h/x?a=1&b=2", {}},
      {R"({"method": "gEt\u00df", "url": 5})", "GET\u00df", "", {}},  // ASCII letters only
      {R"({"method": "", "url": {}})", "", "", {}},
      {R"({"method": ["POST"]})", "GET", "", {}},
      {R"({"url": {"raw": "https://h/x?a=1", "query": [
           {"key": "a", "value": "1"}, {"key": "b", "value": "2", "disabled": true},
           {"key": "c", "disabled": "yes"}, {"value": "no key"}, "junk"]}})",
       "GET",
       "https://h/x",
       {{"a", "1", true}, {"b", "2", false}, {"c", "", true}}},
      {R"({"url": {"raw": 7, "query": {}}})", "GET", "", {}},
      // Without a query list the params come from the query in "raw",
      // decoded; a list, even an empty one, is what counts when given.
      {R"({"url": {"raw": "https://h/x?a=1&b=x+y%26&&c#frag"}})", "GET", "https://h/x",
       {{"a", "1", true}, {"b", "x y&", true}, {"c", "", true}}},
      {R"({"url": {"raw": "{{base}}/s?k={{v}}", "query": "no list"}})", "GET", "{{base}}/s", {{"k", "{{v}}", true}}},
      {R"({"url": {"raw": "https://h/x?a=1", "query": []}})", "GET", "https://h/x", {}},
      {R"({"url": {"raw": "https://h/x?"}})", "GET", "https://h/x", {}},
  };
  for (const auto& c : cases) {
    HttpRequestSpec r = only_request(postman_with_request(c.request));
    EXPECT_EQ(r.method, c.method) << c.request;
    EXPECT_EQ(r.url, c.url) << c.request;
    EXPECT_EQ(r.params, c.params) << c.request;
  }
}

// Collections often hold URLs typed without scheme; the send needs an
// absolute URL, so they get the scheme a pasted cURL command gets.
TEST(ImportPostman, UrlWithoutSchemeGetsTheDefaultOne) {
  // A leading "//" gets just "https:" in front, so the slashes are not doubled. In localhost:3000
  // the part before the colon must not be mistaken for a scheme. Spaces around the URL are
  // trimmed. An empty "raw" stays empty and is not rebuilt from the "host" list.
  struct Case {
    std::string request;
    std::string url;
    std::vector<KeyValueItem> params;
  } cases[] = {
      {R"({"url": "httpbin.org/get"})", "https://httpbin.org/get", {}},
      {R"({"url": "//httpbin.org/post?x=1"})", "https://httpbin.org/post?x=1", {}},
      {R"({"url": {"raw": "httpbin.org/anything?a=1"}})", "https://httpbin.org/anything", {{"a", "1", true}}},
      {R"({"url": {"raw": "//httpbin.org/post?x=1", "query": [{"key": "x", "value": "1"}]}})",
       "https://httpbin.org/post", {{"x", "1", true}}},
      {R"({"url": {"raw": " localhost:3000/items "}})", "https://localhost:3000/items", {}},
      // A scheme or a placeholder in front stays as written.
      {R"({"url": "http://h/x"})", "http://h/x", {}},
      {R"({"url": "HTTP://H/x"})", "HTTP://H/x", {}},
      {R"({"url": {"raw": "{{baseUrl}}/x"}})", "{{baseUrl}}/x", {}},
      {R"({"url": {"raw": "", "host": ["h"]}})", "", {}},
  };
  for (const auto& c : cases) {
    HttpRequestSpec r = only_request(postman_with_request(c.request));
    EXPECT_EQ(r.url, c.url) << c.request;
    EXPECT_EQ(r.params, c.params) << c.request;
    // An empty URL and one that starts with a placeholder are left out, since neither has a scheme
    // to parse. Every other result must be a URL that the project's own parser accepts.
    if (!c.url.empty() && !c.url.starts_with("{{")) {
      EXPECT_TRUE(url::parse(r.url)) << r.url;
    }
  }
}

TEST(ImportPostman, ReadKeyValue) {
  // An element is dropped, shown as nullopt, unless it is an object whose key is a string; an
  // empty key is still a key. A missing or non-text value becomes empty text, and spaces around
  // the key are kept. As with query entries, "disabled": 1 does not disable.
  struct Case {
    std::string element;
    std::optional<KeyValueItem> item;
  } cases[] = {
      {R"({"key": "k", "value": "v"})", KeyValueItem{"k", "v", true}},
      {R"({"key": "", "value": 3})", KeyValueItem{"", "", true}},
      {R"({"key": " k ", "disabled": false})", KeyValueItem{" k ", "", true}},
      {R"({"key": "k", "value": "v", "disabled": true})", KeyValueItem{"k", "v", false}},
      {R"({"key": "k", "disabled": 1})", KeyValueItem{"k", "", true}},
      {R"({"key": null, "value": "v"})", std::nullopt},
      {R"({"value": "v"})", std::nullopt},
      {R"(["k", "v"])", std::nullopt},
      {R"("k=v")", std::nullopt},
  };
  // Calls the element reader directly, so a fault here can be told apart from one in the code that
  // walks the lists.
  for (const auto& c : cases) EXPECT_EQ(read_postman_key_value(json::parse(c.element)), c.item) << c.element;
}

TEST(ImportPostman, Headers) {
  // The bare 3 is skipped without affecting its neighbours, and a disabled header is kept but
  // switched off.
  HttpRequestSpec r = only_request(postman_with_request(
      R"({"header": [{"key": "Accept", "value": "*/*"}, {"key": "X-Off", "value": "1", "disabled": true}, 3]})"));
  EXPECT_EQ(r.headers, (std::vector<KeyValueItem>{{"Accept", "*/*", true}, {"X-Off", "1", false}}));
  // Headers given as one block of text are not parsed; the request simply has none.
  EXPECT_TRUE(only_request(postman_with_request(R"({"header": "Accept: */*"})")).headers.empty());
}

TEST(ImportPostman, Bodies) {
  // With raw text, a missing or unreadable language means JSON. The language "text" gives
  // text/plain, unless the first character after white space is an opening brace; "[1]" therefore
  // stays text, and leading white space is kept in both cases. GraphQL variables are taken only as
  // a string, even an empty one; an object is not serialized but replaced by "{}". Form data and
  // file bodies become no body.
  struct Case {
    std::string body;
    BodyConfig expected;
  } cases[] = {
      {R"({"mode": "raw", "raw": "{\"a\":1}"})", {BodyJson{"{\"a\":1}"}}},  // no options: json
      {R"({"mode": "raw", "raw": "plain", "options": {"raw": {"language": "json"}}})", {BodyJson{"plain"}}},
      {R"({"mode": "raw", "raw": "plain", "options": {"raw": {"language": "text"}}})",
       {BodyRaw{"plain", "text/plain"}}},
      {R"({"mode": "raw", "raw": "  \n {\"a\":1}", "options": {"raw": {"language": "text"}}})",
       {BodyJson{"  \n {\"a\":1}"}}},
      {R"({"mode": "raw", "raw": "[1]", "options": {"raw": {"language": "text"}}})", {BodyRaw{"[1]", "text/plain"}}},
      {R"({"mode": "raw", "raw": "<a/>", "options": {"raw": {"language": 5}}})", {BodyJson{"<a/>"}}},
      {R"({"mode": "raw", "raw": "<a/>", "options": {"raw": "xml"}})", {BodyJson{"<a/>"}}},
      {R"({"mode": "raw", "raw": 1, "options": {"raw": {"language": "xml"}}})", {BodyRaw{"", "text/plain"}}},
      {R"({"mode": "urlencoded", "urlencoded": [{"key": "a", "value": "1"}, {"key": "b", "disabled": true}, {}]})",
       {BodyForm{{{"a", "1", true}, {"b", "", false}}}}},
      {R"({"mode": "urlencoded", "urlencoded": "a=1"})", {BodyForm{}}},
      {R"({"mode": "graphql", "graphql": {"query": "{ me }", "variables": "{\"x\":1}"}})",
       {BodyGraphql{"{ me }", "{\"x\":1}"}}},
      {R"({"mode": "graphql", "graphql": {"query": 1, "variables": ""}})", {BodyGraphql{"", ""}}},
      {R"({"mode": "graphql", "graphql": {"variables": {"x": 1}}})", {BodyGraphql{"", "{}"}}},
      {R"({"mode": "graphql", "graphql": "query"})", {BodyGraphql{"", "{}"}}},
      {R"({"mode": "formdata", "formdata": [{"key": "a", "value": "1"}]})", {BodyNone{}}},
      {R"({"mode": "file", "file": {}})", {BodyNone{}}},
      {R"({"mode": ["raw"], "raw": "x"})", {BodyNone{}}},
      {R"({})", {BodyNone{}}},
      {R"("raw")", {BodyNone{}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only_request(postman_with_request(R"({"body": )" + c.body + "}")).body, c.expected) << c.body;
  }
}

TEST(ImportPostman, BearerBasicAndApiKeyAuthAreKept) {
  // The first entry with the wanted key wins, so "t1" beats "t2", and the order of username and
  // password does not matter. A credential that is missing or no text becomes empty, but the kind
  // of auth is kept. The type is matched by exact case, so "Bearer" gives no auth.
  struct Case {
    std::string auth;
    AuthConfig expected;
  } cases[] = {
      {R"({"type": "bearer", "bearer": [{"key": "other", "value": "x"}, {"key": "token", "value": "t1"},
                                        {"key": "token", "value": "t2"}]})",
       {AuthBearer{"t1"}}},
      {R"({"type": "bearer", "bearer": [{"key": "token", "value": 5}]})", {AuthBearer{""}}},
      {R"({"type": "bearer", "bearer": [{"key": "other", "value": "x"}]})", {AuthBearer{""}}},
      // The v2.0 form: an object of texts.
      {R"({"type": "bearer", "bearer": {"token": "x"}})", {AuthBearer{"x"}}},
      {R"({"type": "bearer"})", {AuthBearer{""}}},
      {R"({"type": "Bearer", "bearer": [{"key": "token", "value": "x"}]})", {AuthNone{}}},
      {R"({"type": "basic", "basic": [{"key": "password", "value": "p:w"}, {"key": "username", "value": "u"}]})",
       {AuthBasic{"u", "p:w"}}},
      {R"({"type": "basic", "basic": [{"key": "username", "value": 1}]})", {AuthBasic{"", ""}}},
      {R"({"type": "basic", "basic": {"username": "u", "password": "p"}})", {AuthBasic{"u", "p"}}},
      {R"({"type": "apikey", "apikey": [{"key": "key", "value": "X-Key"}, {"key": "value", "value": "{{k}}"},
                                        {"key": "in", "value": "query"}]})",
       {AuthApiKey{"X-Key", "{{k}}", "query"}}},
      // Postman's default location is the header.
      {R"({"type": "apikey", "apikey": [{"key": "key", "value": "k"}]})", {AuthApiKey{"k", "", "header"}}},
      {R"({"type": "apikey"})", {AuthApiKey{"", "", "header"}}},
      // Kinds without a counterpart stay none.
      {R"({"type": "oauth2", "oauth2": [{"key": "accessToken", "value": "t"}]})", {AuthNone{}}},
      {R"({"type": "digest", "digest": [{"key": "username", "value": "u"}]})", {AuthNone{}}},
      {R"({"type": "hawk"})", {AuthNone{}}},
      {R"("bearer")", {AuthNone{}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only_request(postman_with_request(R"({"auth": )" + c.auth + "}")).auth, c.expected) << c.auth;
  }
}

// What our own Postman export writes, our import reads back: every pair of
// a URL's query (kept as text or as params) and the credentials.
TEST(ImportPostman, OwnExportReadsBackWithEveryQueryPairAndCredential) {
  // All requests share the id "r". That does no harm, because the import makes its own ids and the
  // comparison below goes by position.
  auto req = [](std::string url, std::vector<KeyValueItem> params, AuthConfig auth) {
    HttpRequestSpec r;
    r.id = "r";
    r.name = "n";
    r.method = "GET";
    r.url = std::move(url);
    r.params = std::move(params);
    r.auth = std::move(auth);
    return r;
  };
  CollectionFile c;
  c.id = "c";
  c.name = "Round";
  // The requests cover a query only in the URL, a query plus enabled and disabled params,
  // placeholders with a fragment, and no query at all. Between them they use all three kinds of
  // auth that the import keeps.
  c.requests = {
      req("https://h/x?a=1&b=x+y%26", {}, {AuthBasic{"u", "p:w"}}),
      req("https://h/x?a=1", {{"p", "2", true}, {"off", "3", false}}, {AuthApiKey{"X-Key", "{{k}}", "header"}}),
      req("{{base}}/s?q={{v}}#f", {{"t", "a b", true}}, {AuthApiKey{"key", "v", "query"}}),
      req("https://h/plain", {}, {AuthBearer{"{{tok}}"}}),
  };
  auto exported = export_collection(c, {}, ExportFormat::PostmanV21, false);
  ASSERT_TRUE(exported);
  CollectionFile back = import_ok(exported->content);
  // Must be fatal, because the loop below uses the same index for both collections.
  ASSERT_EQ(back.requests.size(), c.requests.size());

  // Pairs from the URL come first and the request's own params follow, with their enabled flag
  // intact. The second request thus gets a, p and then the disabled off.
  const std::vector<std::vector<KeyValueItem>> params = {
      {{"a", "1", true}, {"b", "x y&", true}},
      {{"a", "1", true}, {"p", "2", true}, {"off", "3", false}},
      {{"q", "{{v}}", true}, {"t", "a b", true}},
      {},
  };
  // The query has moved into params and the fragment "#f" is gone, so id, URL and params differ
  // from the original and the requests cannot be compared whole.
  const std::vector<std::string> urls = {"https://h/x", "https://h/x", "{{base}}/s", "https://h/plain"};
  for (std::size_t i = 0; i < c.requests.size(); ++i) {
    SCOPED_TRACE(c.requests[i].url);
    EXPECT_EQ(back.requests[i].url, urls[i]);
    EXPECT_EQ(back.requests[i].params, params[i]);
    EXPECT_EQ(back.requests[i].auth, c.requests[i].auth);
  }
}

TEST(ImportPostman, RequestThatIsNoObjectIsAnEmptyGet) {
  // The string is not used as the URL, although it looks like one. The item still gives a request,
  // with every field at its default.
  HttpRequestSpec r = only_request(postman_with_request(R"("https://h/x")"));
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "");
  EXPECT_TRUE(r.params.empty());
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(r.auth, AuthConfig{});
  EXPECT_EQ(r.body, BodyConfig{});
}

// ---- OpenAPI ---------------------------------------------------------------------------

TEST(ImportOpenApi, PathsInByteOrderAndMethodsInFixedOrder) {
  // In byte order capitals come before small letters, so "/B" sorts ahead of "/a/z". The methods
  // follow a fixed order and not that of the document: under "/b" GET comes before POST. A method
  // key is enough, even with null or 1 as its value, while "trace", "parameters" and extensions
  // give no request, nor does a path that is no object.
  CollectionFile c = import_ok(R"({"openapi": "3.0.0", "paths": {
      "/b": {"post": {}, "trace": {}, "get": {}, "parameters": [], "x-ext": {}},
      "/B": {"options": null, "head": 1, "delete": {}, "patch": {}, "put": {}},
      "/a": "not an object",
      "/a/z": {"get": {}}
  }})");
  EXPECT_EQ(lines_of(c), (std::vector<Line>{{"/B", "PUT", "{{baseUrl}}/B"},
                                            {"/B", "PATCH", "{{baseUrl}}/B"},
                                            {"/B", "DELETE", "{{baseUrl}}/B"},
                                            {"/B", "HEAD", "{{baseUrl}}/B"},
                                            {"/B", "OPTIONS", "{{baseUrl}}/B"},
                                            {"/a/z", "GET", "{{baseUrl}}/a/z"},
                                            {"/b", "GET", "{{baseUrl}}/b"},
                                            {"/b", "POST", "{{baseUrl}}/b"}}));
}

TEST(ImportOpenApi, Names) {
  // The summary is used first, then operationId, then the path. An empty summary is text and
  // counts, giving an empty name. An operation that is not even an object still gives a request,
  // named after its path.
  struct Case {
    std::string op;
    std::string name;
  } cases[] = {
      {R"({"summary": "S", "operationId": "O"})", "S"},
      {R"({"operationId": "O"})", "O"},
      {R"({"summary": ""})", ""},
      {R"({"summary": null, "operationId": "O"})", "/p"},  // a present summary hides operationId
      {R"({"operationId": 3})", "/p"},
      {R"({})", "/p"},
      {R"("get")", "/p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only_request(R"({"paths": {"/p": {"get": )" + c.op + "}}}").name, c.name) << c.op;
  }
}

TEST(ImportOpenApi, ServerBase) {
  // Only the first entry of the list is looked at: if its URL is no text, the result is
  // {{baseUrl}} even when a second entry is good. All trailing slashes are cut, so "/" and "" both
  // leave just "/p". A numeric default such as 8443 is written as text. Double braces are app
  // placeholders and stay, even when a server variable has the same name, and an unclosed brace is
  // left alone.
  struct Case {
    std::string servers;
    std::string url;
  } cases[] = {
      {R"("servers": [{"url": "https://api.test/v1///"}, {"url": "https://other"}],)", "https://api.test/v1/p"},
      {R"("servers": [{"url": ""}],)", "/p"},
      {R"("servers": [{"url": "/"}],)", "/p"},
      {R"("servers": [],)", "{{baseUrl}}/p"},
      {R"("servers": [{"url": 5}, {"url": "https://second"}],)", "{{baseUrl}}/p"},
      {R"("servers": ["https://x"],)", "{{baseUrl}}/p"},
      {R"("servers": {"url": "https://x"},)", "{{baseUrl}}/p"},
      {"", "{{baseUrl}}/p"},
      // Server variables take their defaults; a name without one stays.
      {R"("servers": [{"url": "{scheme}://{host}:{port}/{base}/{missing}{x}/", "variables": {
           "scheme": {"default": "https", "enum": ["https", "http"]}, "host": {"default": "api.test"},
           "port": {"default": 8443}, "base": {"default": "v2"}, "x": {"enum": ["a"]}}}],)",
       "https://api.test:8443/v2/{missing}{x}/p"},
      {R"("servers": [{"url": "{{baseUrl}}/{v}", "variables": {"baseUrl": {"default": "no"}, "v": {"default": "v1"}}}],)",
       "{{baseUrl}}/v1/p"},
      {R"("servers": [{"url": "https://h/{v", "variables": {"v": {"default": "x"}}}],)", "https://h/{v/p"},
      {R"("servers": [{"url": "https://{h}/", "variables": "none"}],)", "https://{h}/p"},
  };
  for (const auto& c : cases) {
    // Each servers text brings its own trailing comma, so the empty row still produces valid JSON.
    EXPECT_EQ(only_request("{" + c.servers + R"("paths": {"/p": {"get": {}}}})").url, c.url) << c.servers;
  }
  // the path is appended as written, nothing inserted
  EXPECT_EQ(only_request(R"({"servers": [{"url": "https://h/"}], "paths": {"p": {"get": {}}}})").url, "https://hp");
}

// An operation's own servers come before its path's, which come before the
// document's; the first usable one counts, read as the document's are.
TEST(ImportOpenApi, OperationAndPathServersComeFirst) {
  // Each operation shows one step of the search. Under "/a", get has its own servers, put has an
  // empty list and post has none, so the last two use the path's server with v filled in. Under
  // "/b" the path's servers are no list and get's URL is a number, so get falls through to the
  // document's.
  const CollectionFile c = import_ok(R"({"servers": [{"url": "https://doc.test/"}], "paths": {
      "/a": {"servers": [{"url": "https://path.test/{v}", "variables": {"v": {"default": "v1"}}}],
             "get": {"servers": [{"url": "https://op.test//"}, {"url": "https://later.test"}]},
             "put": {"servers": []},
             "post": {}},
      "/b": {"servers": {"url": "https://no-list.test"},
             "get": {"servers": [{"url": 5}]},
             "delete": {"servers": [{"url": "{{other}}"}]}}}})");
  // The methods are listed in the importer's fixed order, although the document puts "put" before
  // "post".
  EXPECT_EQ(lines_of(c), (std::vector<Line>{{"/a", "GET", "https://op.test/a"},
                                            {"/a", "POST", "https://path.test/v1/a"},
                                            {"/a", "PUT", "https://path.test/v1/a"},
                                            {"/b", "GET", "https://doc.test/b"},
                                            {"/b", "DELETE", "{{other}}/b"}}));
}

TEST(ImportOpenApi, ParametersHeadersAndBody) {
  // Only the operation's own parameters with a text name and "in" exactly equal to "query" become
  // params, so just q and q3 remain. The path-level one, the header, the reference and "Query" are
  // left out. An example value such as "e" is not used. The null under application/json shows that
  // the key alone calls for a JSON body.
  HttpRequestSpec r = only_request(R"({"paths": {"/p": {
      "parameters": [{"name": "pathLevel", "in": "query"}],
      "post": {
        "parameters": [{"name": "q", "in": "query", "example": "e"}, {"name": "id", "in": "path"},
                       {"name": "h", "in": "header"}, {"$ref": "#/components/parameters/x"},
                       {"name": 5, "in": "query"}, {"name": "Q2", "in": "Query"}, {"name": "q3", "in": "query"}],
        "requestBody": {"content": {"application/json": null, "text/plain": {}}}
      }}}})");
  EXPECT_EQ(r.params, (std::vector<KeyValueItem>{{"q", "", true}, {"q3", "", true}}));
  // Comes from the importer and not from the document; the header parameter "h" does not appear.
  EXPECT_EQ(r.headers, (std::vector<KeyValueItem>{{"Accept", "application/json", true}}));
  EXPECT_EQ(r.body, (BodyConfig{BodyJson{kJsonSkeleton}}));
  EXPECT_EQ(r.auth, AuthConfig{});

  // The media type must be a key of a "content" object, spelled exactly application/json.
  // References are not followed.
  struct Case {
    std::string request_body;
    bool json_body;
  } cases[] = {
      {R"({"content": {"text/plain": {}}})", false},
      {R"({"content": {"application/JSON": {}}})", false},
      {R"({"content": ["application/json"]})", false},
      {R"({"$ref": "#/components/requestBodies/x"})", false},
      {R"("application/json")", false},
      {R"({"content": {"application/json": {}}})", true},
  };
  // A false row says only that the body is not JSON.
  for (const auto& c : cases) {
    HttpRequestSpec one = only_request(R"({"paths": {"/p": {"put": {"requestBody": )" + c.request_body + "}}}}");
    EXPECT_EQ(std::holds_alternative<BodyJson>(one.body.value), c.json_body) << c.request_body;
  }
}

TEST(ImportOpenApi, CollectionFields) {
  // Without "paths" the document is still valid input and gives a collection with no requests.
  CollectionFile c = import_ok(R"({"openapi": "3.0.0", "info": {"title": "T", "description": "D"}})");
  EXPECT_EQ(c.name, "T");
  EXPECT_EQ(c.description, "D");
  EXPECT_TRUE(c.requests.empty());
  // Values of the wrong type count as missing: the title falls back to the fixed name and the
  // description to empty text.
  c = import_ok(R"({"openapi": "3.0.0", "info": {"title": ["T"], "description": 1}})");
  EXPECT_EQ(c.name, "Imported OpenAPI Spec");
  EXPECT_EQ(c.description, "");
}

// ---- the published examples ------------------------------------------------------------

struct Expected {
  std::string name;
  std::string method;
  // The full URL. Path parameters such as {petId} stay in single braces, because the path is
  // appended as written.
  std::string url;
  std::vector<std::string> params;  // enabled, empty values
  // When true the body must equal kJsonSkeleton, otherwise there must be none. The default lets
  // most rows leave it out.
  bool json_body = false;
};

// Also checks what is the same for every OpenAPI request: the Accept header and no auth. It
// returns void so that ASSERT_EQ can be used, but that assertion leaves only this function, and
// the calling test carries on.
void expect_openapi_requests(const CollectionFile& c, const std::vector<Expected>& expected) {
  ASSERT_EQ(c.requests.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const HttpRequestSpec& r = c.requests[i];
    const Expected& e = expected[i];
    EXPECT_EQ(r.name, e.name) << i;
    EXPECT_EQ(r.method, e.method) << i;
    EXPECT_EQ(r.url, e.url) << i;
    // Imported query parameters are enabled and have no value, so a row needs to list just their
    // names and they are filled out here.
    std::vector<KeyValueItem> params;
    for (const auto& p : e.params) params.push_back({p, "", true});
    EXPECT_EQ(r.params, params) << i;
    EXPECT_EQ(r.headers, (std::vector<KeyValueItem>{{"Accept", "application/json", true}})) << i;
    EXPECT_EQ(r.body, e.json_body ? BodyConfig{BodyJson{kJsonSkeleton}} : BodyConfig{}) << i;
    EXPECT_EQ(r.auth, AuthConfig{}) << i;
  }
}

TEST(ImportExamples, Petstore) {
  CollectionFile c = import_ok(testdata("openapi/petstore.yaml"));
  EXPECT_EQ(c.name, "Swagger Petstore");
  EXPECT_EQ(c.description, "");
  EXPECT_EQ(c.fileName, "swagger-petstore.yaml");
  const std::string base = "http://petstore.swagger.io/v1";
  // The position of the rows matters: paths are sorted, so "/pets" comes before "/pets/{petId}",
  // and GET comes before POST within a path.
  expect_openapi_requests(c, {{"List all pets", "GET", base + "/pets", {"limit"}},
                              {"Create a pet", "POST", base + "/pets", {}, true},
                              {"Info for a specific pet", "GET", base + "/pets/{petId}", {}}});
}

TEST(ImportExamples, PetstoreExpanded) {
  CollectionFile c = import_ok(testdata("openapi/petstore-expanded.yaml"));
  EXPECT_EQ(c.name, "Swagger Petstore");
  EXPECT_EQ(c.description,
            "A sample API that uses a petstore as an example to demonstrate features in the OpenAPI 3.0 specification");
  const std::string base = "https://petstore.swagger.io/v2";
  // Both parameters of findPets must arrive in the order "tags", "limit", since the lists are
  // compared element by element.
  expect_openapi_requests(c, {{"findPets", "GET", base + "/pets", {"tags", "limit"}},
                              {"addPet", "POST", base + "/pets", {}, true},
                              {"find pet by id", "GET", base + "/pets/{id}", {}},
                              {"deletePet", "DELETE", base + "/pets/{id}", {}}});
}

TEST(ImportExamples, PostmanCollections) {
  CollectionFile bearer = import_ok(testdata("postman/bearerAuthTest.json"));
  EXPECT_EQ(bearer.name, "bearerAuthTest");
  ASSERT_EQ(bearer.requests.size(), 1u);
  const HttpRequestSpec& b = bearer.requests[0];
  EXPECT_EQ(lines_of(bearer),
            (std::vector<Line>{{"test bearer auth success", "GET", "http://echo.getpostman.com/auth/bearer"}}));
  EXPECT_EQ(b.auth, (AuthConfig{AuthBearer{"wkjehbxoqnunc2k3"}}));
  // The document's own Authorization header is kept beside the auth read from its "auth" part; the
  // import does not merge the two.
  EXPECT_EQ(b.headers, (std::vector<KeyValueItem>{{"Authorization", "Bearer wkjehbxoqnunc2k3", true}}));
  EXPECT_EQ(b.body, BodyConfig{});  // "data" is not a body

  CollectionFile form = import_ok(testdata("postman/formdata-body.json"));
  EXPECT_EQ(form.name, "C1");
  EXPECT_EQ(lines_of(form), (std::vector<Line>{{"Request", "POST", "https://postman-echo.com/post"}}));
  // Form data has no counterpart among the imported bodies, so the request arrives without one.
  EXPECT_EQ(form.requests[0].body, BodyConfig{});

  CollectionFile methods = import_ok(testdata("postman/httpMethods.json"));
  EXPECT_EQ(methods.name, "HTTP Methods");
  // "POSTMAN" shows that a method is not checked against a list of known ones; it is only put in
  // capitals.
  EXPECT_EQ(lines_of(methods), (std::vector<Line>{{"Standard HTTP Method", "GET", "https://postman-echo.com/get"},
                                                  {"GET Method With Body", "GET", "https://postman-echo.com/get"},
                                                  {"Custom HTTP Method", "POSTMAN", "https://postman-echo.com/postman"}}));

  CollectionFile nested = import_ok(testdata("postman/nestedEntities.json"));
  EXPECT_EQ(nested.name, "auth-v2.1");
  EXPECT_EQ(nested.description, "A simple V2.1 collection to elucidate nested auth helpers, variables, and scripts");
  // The folder F1 goes into the name of its request, while the second request sits at the top
  // level and has no prefix.
  EXPECT_EQ(lines_of(nested), (std::vector<Line>{{"F1 / Basic", "GET", "https://postman-echo.com/get"},
                                                 {"OAuth1", "GET", "https://postman-echo.com/get"}}));
  // Basic auth is kept, OAuth 1 has no counterpart.
  EXPECT_EQ(nested.requests[0].auth, (AuthConfig{AuthBasic{"{{username}}", "{{token}}"}}));
  EXPECT_EQ(nested.requests[1].auth, AuthConfig{});
  for (const auto& r : nested.requests) EXPECT_EQ(r.body, BodyConfig{});

  CollectionFile graphql = import_ok(testdata("postman/reqBodyGraphQL.json"));
  EXPECT_EQ(lines_of(graphql), (std::vector<Line>{{"default", "POST", "https://postman-echo.com/post"}}));
  // The variables arrive as the exact text found in the document, not parsed and written again.
  EXPECT_EQ(graphql.requests[0].body, (BodyConfig{BodyGraphql{"query Test { hello }", "{\"foo\":\"bar\"}"}}));
}

// ---- the command body --------------------------------------------------------------------

class ImportCommand : public WorkspaceTest {};

TEST_F(ImportCommand, SavesUnderTheDerivedNameAndAnswersTheRecord) {
  auto saved = import_spec_collection(root_, testdata("openapi/petstore.yaml"));
  ASSERT_TRUE(saved) << fmt_app_error(saved.error());
  EXPECT_EQ(saved->fileName, "swagger-petstore.yaml");
  auto listed = list_collection_files(root_);
  ASSERT_TRUE(listed);
  auto found = find_collection(*listed, saved->id);
  // Looks the collection up by the id in the answer. Comparing the whole record then shows that
  // what was returned equals what is read back from disk.
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, *saved);
  // The test writes neither of these files itself: a workspace that did not exist yet gets its
  // starter content as well as the import.
  EXPECT_TRUE(fs::exists(collections() / "starter-api.yaml"));
  EXPECT_TRUE(fs::exists(root_ / "environments.yaml"));
}

TEST_F(ImportCommand, NeverReplacesAnotherCollectionsFile) {
  // The user's own collection happens to sit where the import's name points.
  CollectionFile mine;
  // The id differs from any the import can make, so this file belongs to another collection and
  // has to be left alone.
  mine.id = "mine";
  mine.name = "Mine";
  mine.fileName = "swagger-petstore.yaml";
  ASSERT_TRUE(save_collection_file(root_, mine));
  // The raw bytes are kept, since comparing parsed records would miss a file that was rewritten
  // with the same meaning.
  const std::string before = read_file(collections() / "swagger-petstore.yaml");

  // The same document twice, so both runs derive swagger-petstore.yaml. That name is taken, so the
  // first gets the suffix -2, and the second finds that taken too and gets -3.
  auto first = import_spec_collection(root_, testdata("openapi/petstore.yaml"));
  auto second = import_spec_collection(root_, testdata("openapi/petstore.yaml"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->fileName, "swagger-petstore-2.yaml");
  EXPECT_EQ(second->fileName, "swagger-petstore-3.yaml");
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(read_file(collections() / "swagger-petstore.yaml"), before);
}

TEST_F(ImportCommand, BadDocumentTouchesNoFolder) {
  // Empty text, a document of no known format, broken syntax, and valid YAML without an
  // identifying key: each way to be refused before anything is saved.
  for (const char* text : {"", "[1]", "{", "title: x"}) {
    auto r = import_spec_collection(root_, text);
    EXPECT_FALSE(r) << text;
    // The folder does not exist when the test starts, so its absence afterwards shows that the
    // text is judged before the workspace is opened or created. Checking in each round ties a
    // stray folder to the text that caused it.
    EXPECT_FALSE(fs::exists(root_)) << text;
  }
}

TEST_F(ImportCommand, WorkspaceFailureIsReported) {
  // A plain file at the root path keeps the folder from being created. The document itself is
  // good, so the kind Io can come only from the workspace and not from the import.
  write_file(root_, "a file where the folder should be");
  auto r = import_spec_collection(root_, testdata("openapi/petstore.yaml"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace harbinet
