// Reading workspace records from YAML: empty nodes, scalars for text fields,
// tagged unions, and faults with their path and position.
#include <gtest/gtest.h>

#include <string>

#include "model/records.h"
#include "model/wire.h"
#include "tests/model/wire_test_util.h"

namespace harbinet {
namespace {

using namespace wiretest;

// These pointers bind the record type, so a row of a case table can choose its target by name. A
// call takes the YAML text and returns the outcome as text, which is how the last test of the file
// uses `request`.
constexpr auto collection = &yaml_outcome<CollectionFile>;
constexpr auto environments = &yaml_outcome<EnvironmentsFile>;
constexpr auto request = &yaml_outcome<HttpRequestSpec>;

// A collection whose one request starts on line 4 with its four required keys.
#define COLL(extra)   \
  "id: c1\n"          \
  "name: Demo\n"      \
  "requests:\n"       \
  "  - id: r1\n"      \
  "    name: R\n"     \
  "    method: GET\n" \
  "    url: /a\n" extra

TEST(WireYaml, FaultsCarryPathAndPosition) {
  const ReadCase cases[] = {
      {"id: c1\nname: Demo\nrequests:\n  - id: r1\n    name: R\n    method: GET\n", collection,
       "requests[0]: missing field `url` at line 4 column 5"},
      // The document root has no path.
      {"name: Demo\n", collection, "missing field `id` at line 1 column 1"},
      {"", collection, "missing field `id` at line 1 column 1"},
      {"activeId: dev\n", environments, "missing field `profiles` at line 1 column 1"},
      {"- id: c1\n", collection, "invalid type: sequence, expected struct CollectionFile at line 1 column 1"},
      {"just text\n", collection, "invalid type: string \"just text\", expected struct CollectionFile at line 1 column 1"},
      // A bare dash is an empty mapping; null, a tilde and a quoted empty text are not.
      {"id: c1\nname: Demo\nrequests:\n  -\n", collection, "requests[0]: missing field `id` at line 4 column 4"},
      {"id: c1\nname: Demo\nrequests:\n  - null\n", collection,
       "requests[0]: invalid type: null, expected struct HttpRequestSpec at line 4 column 5"},
      {"id: c1\nname: Demo\nrequests:\n  - ~\n", collection,
       "requests[0]: invalid type: null, expected struct HttpRequestSpec at line 4 column 5"},
      {"id: c1\nname: Demo\nrequests:\n  - ''\n", collection,
       "requests[0]: invalid type: string \"\", expected struct HttpRequestSpec at line 4 column 5"},
      {"id: c1\nname: Demo\nrequests:\n  - [r1, R, GET, /a]\n", collection,
       "requests[0]: invalid type: sequence, expected struct HttpRequestSpec at line 4 column 5"},
      // Nested paths: keys joined by full stops, positions in brackets.
      {COLL("    timeoutMs: 15000.0\n"), collection,
       "requests[0].timeoutMs: invalid type: floating point `15000.0`, expected u64 at line 8 column 16"},
      {COLL("    timeoutMs: '15000'\n"), collection,
       "requests[0].timeoutMs: invalid type: string \"15000\", expected u64 at line 8 column 16"},
      {COLL("    timeoutMs: -1\n"), collection,
       "requests[0].timeoutMs: invalid value: integer `-1`, expected u64 at line 8 column 16"},
      {COLL("    timeoutMs:\n"), collection,
       "requests[0].timeoutMs: invalid type: null, expected u64 at line 8 column 15"},
      {COLL("    followRedirects: 'true'\n"), collection,
       "requests[0].followRedirects: invalid type: string \"true\", expected a boolean at line 8 column 22"},
      {COLL("    followRedirects: yes\n"), collection,
       "requests[0].followRedirects: invalid type: string \"yes\", expected a boolean at line 8 column 22"},
      {COLL("    headers:\n      - key: a\n        value: b\n      - key: c\n"), collection,
       "requests[0].headers[1]: missing field `value` at line 11 column 9"},
      {COLL("    headers:\n      - [a, b]\n"), collection,
       "requests[0].headers[0]: invalid type: sequence, expected struct KeyValueItem at line 9 column 9"},
      // Only a node with no text at all is an empty list.
      {COLL("    headers: ~\n"), collection,
       "requests[0].headers: invalid type: null, expected a sequence at line 8 column 14"},
      {COLL("    headers: ''\n"), collection,
       "requests[0].headers: invalid type: string \"\", expected a sequence at line 8 column 14"},
      {COLL("    headers: {}\n"), collection,
       "requests[0].headers: invalid type: map, expected a sequence at line 8 column 14"},
      {COLL("    assertions:\n      - id: a1\n        kind: status\n        expected: '200'\n"), collection,
       "requests[0].assertions[0].kind: unknown variant `status`, expected one of `status_equals`, "
       "`duration_lt`, `body_contains`, `header_exists`, `json_field_equals` at line 10 column 15"},
      {COLL("    name: again\n"), collection, "requests[0]: duplicate field `name` at line 8 column 5"},
      {"id: c1\nname: Demo\nid: c2\n", collection, "duplicate field `id` at line 3 column 1"},
      {"activeId: dev\nprofiles:\n  - id: p\n    name: P\n    variables:\n      - key: k\n        value: v\n"
       "        secret: 1\n",
       environments, "profiles[0].variables[0].secret: invalid type: integer `1`, expected a boolean at line 8 column 17"},
      // Unions: an empty node is no union; a second tag key; unknown variants.
      {COLL("    auth:\n"), collection,
       "requests[0].auth: invalid type: null, expected internally tagged enum AuthConfig at line 8 column 10"},
      {COLL("    body: ~\n"), collection,
       "requests[0].body: invalid type: null, expected internally tagged enum BodyConfig at line 8 column 11"},
      {COLL("    auth:\n      type: bearer\n      token: t\n      type: basic\n"), collection,
       "requests[0].auth: duplicate field `type` at line 11 column 7"},
      {COLL("    auth:\n      token: t\n"), collection, "requests[0].auth: missing field `type` at line 9 column 7"},
      {COLL("    auth:\n      type: digest\n"), collection,
       "requests[0].auth.type: unknown variant `digest`, expected one of `none`, `bearer`, `basic`, `api_key` "
       "at line 9 column 13"},
      {COLL("    auth:\n      type: basic\n      username: u\n"), collection,
       "requests[0].auth: missing field `password` at line 9 column 7"},
      {COLL("    body:\n      mode: raw\n      content: x\n"), collection,
       "requests[0].body: missing field `content_type` at line 9 column 7"},
      {COLL("    auth: [bearer, t, x]\n"), collection,
       "requests[0].auth: invalid length 2, expected 1 element in sequence at line 8 column 11"},
      {COLL("    auth: [basic, u]\n"), collection,
       "requests[0].auth: invalid length 1, expected struct variant AuthConfig::Basic with 2 elements "
       "at line 8 column 11"},
      {COLL("    auth: []\n"), collection, "requests[0].auth: missing field `type` at line 8 column 11"},
      // Inside a union an empty node is no record, and array forms are counted "in sequence".
      {COLL("    body:\n      mode: form\n      fields:\n        -\n"), collection,
       "requests[0].body.fields[0]: invalid type: null, expected struct KeyValueItem at line 11 column 10"},
      {COLL("    body:\n      mode: form\n      fields:\n        - [a, b, true, x]\n"), collection,
       "requests[0].body.fields[0]: invalid length 4, expected 3 elements in sequence at line 11 column 11"},
      {COLL("    body:\n      mode: form\n      fields:\n        - [a]\n"), collection,
       "requests[0].body.fields[0]: invalid length 1, expected struct KeyValueItem with 3 elements "
       "at line 11 column 11"},
      {COLL("    body:\n      mode: form\n      fields:\n        - [a, b, 'no']\n"), collection,
       "requests[0].body.fields[0][2]: invalid type: string \"no\", expected a boolean at line 11 column 18"},
  };
  run_cases(cases);
}

// What a fault quotes of the file is cut to 60 characters and "…": a
// collection file linked to /etc/passwd must not be shown whole.
TEST(WireYaml, QuotedTextsInFaultsAreExcerpts) {
  const std::string coll = COLL("    auth:\n      type: ");
  // Exactly as long as the limit. The row that quotes it expects the text whole and without an
  // ellipsis, which pins the boundary from below.
  const std::string a60(60, 'a');
  // The first document is one plain scalar over two lines, because a colon without a following
  // space starts no mapping; its line break folds to a space, and the 60 characters end inside
  // `sbin`. The third row shows that characters are counted, not bytes: 59 a's and two é make 61
  // characters, so one é stays whole before the ellipsis. A cut at 60 bytes would split that é in
  // half.
  const std::pair<std::string, std::string> cases[] = {
      {"root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n",
       "invalid type: string \"root:x:0:0:root:/root:/bin/bash daemon:x:1:1:daemon:/usr/sbi\u2026\", "
       "expected struct CollectionFile at line 1 column 1"},
      {"'" + a60 + "'\n", "invalid type: string \"" + a60 + "\", expected struct CollectionFile at line 1 column 1"},
      {"'" + a60.substr(1) + "\u00e9\u00e9'\n",
       "invalid type: string \"" + a60.substr(1) + "\u00e9\u2026\", expected struct CollectionFile at line 1 column 1"},
      {coll + std::string(70, 'z') + "\n",
       "requests[0].auth.type: unknown variant `" + std::string(60, 'z') +
           "\u2026`, expected one of `none`, `bearer`, `basic`, `api_key` at line 9 column 13"},
  };
  for (const auto& [input, expected] : cases) {
    auto got = wire::read_yaml<CollectionFile>(input);
    // Must stop the test when the input reads after all, because the lines below ask for the error
    // of a failed result.
    ASSERT_FALSE(got) << input;
    EXPECT_EQ(got.error(), expected);
    // A bound on the whole message, apart from its exact wording: the path and the list of
    // variants add to the excerpt. The longest row, the one with the z's, comes to just under 180
    // bytes.
    EXPECT_LT(got.error().size(), 200u) << got.error();
  }
}

// Shows which nodes count as empty and that a text field takes the scalar's source text instead of
// a converted value. The same bare node gives an empty text or an empty list, depending on the
// field it is read into.
TEST(WireYaml, EmptyNodesAndScalarsForTextFields) {
  // The unknown key `extra` with its nested value is skipped without a fault, so files with
  // additional keys still read.
  const auto c = yaml_ok<CollectionFile>(
      "id: c1\n"
      "name: Demo\n"
      "description:\n"
      "fileName: null\n"
      "requests:\n"
      "  - id: 8080\n"
      "    name: true\n"
      "    method: ~\n"
      "    url: 1.5e3\n"
      "    params:\n"
      "    headers: []\n"
      "    extra: {odd: [1, {x: null}]}\n");
  EXPECT_EQ(c.description, "");
  // Only a node without any text turns into an empty string. The word null has text, so a text
  // field keeps it as four letters; the tilde given for `method` below behaves the same way.
  EXPECT_EQ(c.fileName, "null");
  ASSERT_EQ(c.requests.size(), 1u);
  const HttpRequestSpec& r = c.requests[0];
  EXPECT_EQ(r.id, "8080");
  EXPECT_EQ(r.name, "true");
  EXPECT_EQ(r.method, "~");
  // No number is formed on the way: 1.5e3 would otherwise come back as 1500 or in some other
  // spelling.
  EXPECT_EQ(r.url, "1.5e3");
  // A bare `params:` and the written `[]` of `headers` give the same empty list. A tilde or a
  // quoted empty text in that place is a fault, as the table of the first test shows.
  EXPECT_TRUE(r.params.empty());
  EXPECT_TRUE(r.headers.empty());
  // The document has no `auth` key, so the default applies. Leaving the key out differs from
  // writing a bare `auth:`, which is a fault.
  EXPECT_EQ(r.auth, AuthConfig{AuthNone{}});
  // Also a default, since the document sets no timeout. Writer tests rely on the same number when
  // they compare a whole layout.
  EXPECT_EQ(r.timeoutMs, 15000u);

  // A collection file with only id and name, and a bare requests key.
  EXPECT_EQ(yaml_ok<CollectionFile>("id: c\nname: C\nrequests:\n"), (CollectionFile{"c", "C", "", "", {}}));

  // Text fields keep the scalar as written, whatever its style.
  const auto e = yaml_ok<EnvironmentsFile>(
      "activeId: dev\n"
      "profiles:\n"
      "  - id: dev\n"
      "    name: Dev\n"
      "    variables:\n"
      "      - key: port\n"
      "        value: 8080\n"
      "      - key: hex\n"
      "        value: 0x1F\n"
      "      - {key: q, value: 'it''s', secret: true, enabled: false}\n"
      "      - key: block\n"
      "        value: |\n"
      "          line one\n"
      "          line two\n"
      "      - key: e\n"
      "        value:\n");
  // Stops before the indexing below, which would read past the end of a shorter list.
  ASSERT_EQ(e.profiles.size(), 1u);
  const auto& vars = e.profiles[0].variables;
  ASSERT_EQ(vars.size(), 5u);
  // The last two members are secret and enabled, in that order. Neither is written for this
  // variable, so it shows their defaults: not secret, but enabled.
  EXPECT_EQ(vars[0], (EnvVariable{"port", "8080", false, true}));
  EXPECT_EQ(vars[1].value, "0x1F");
  EXPECT_EQ(vars[2], (EnvVariable{"q", "it's", true, false}));
  // The block indent is removed and, as `|` carries no `-` or `+`, exactly one final line break is
  // kept.
  EXPECT_EQ(vars[3].value, "line one\nline two\n");
  EXPECT_EQ(vars[4].value, "");

  // An environments file with an empty profiles list reads.
  EXPECT_EQ(yaml_ok<EnvironmentsFile>("activeId: x\nprofiles: []\n"), (EnvironmentsFile{"x", {}}));
  // A bare key is enough here, but the key itself has to be there: a document with no `profiles`
  // at all gives a missing field fault.
  EXPECT_EQ(yaml_ok<EnvironmentsFile>("activeId: x\nprofiles:\n"), (EnvironmentsFile{"x", {}}));
}

// A union is read from a mapping with a tag key, `type` for auth and `mode` for body, or from a
// sequence whose first element is the tag and whose others are the variant's fields in order.
TEST(WireYaml, TaggedUnions) {
  // The tag may stand anywhere; none ignores every other key.
  const auto r = yaml_ok<HttpRequestSpec>(
      "id: r\nname: n\nmethod: POST\nurl: u\n"
      "auth:\n"
      "  key: X-Key\n"
      "  value: secret\n"
      "  type: api_key\n"
      "body:\n"
      "  fields:\n"
      "    - [a, b]\n"
      "    - [c, d, false]\n"
      "    - key: e\n"
      "      value: f\n"
      "    - {key: g, value: h, enabled: false}\n"
      "  mode: form\n");
  // The tag comes last here, so the variant is still unknown when `key` and `value` are met. The
  // third member was not written and takes its default, `header`.
  EXPECT_EQ(r.auth, (AuthConfig{AuthApiKey{"X-Key", "secret", "header"}}));
  // Four spellings of one list element. In array form the third element, enabled, may be left out
  // and is then true, so `[a, b]` reads like a mapping with just key and value. A one-element
  // array is still a fault, as the first test shows.
  EXPECT_EQ(r.body, (BodyConfig{BodyForm{{{"a", "b", true}, {"c", "d", false}, {"e", "f", true}, {"g", "h", false}}}}));

  EXPECT_EQ(yaml_ok<HttpRequestSpec>("id: r\nname: n\nmethod: GET\nurl: u\nauth:\n  type: none\n  token: t\n").auth,
            AuthConfig{AuthNone{}});
  // Array form: `bearer` picks the variant and `tok` fills its single field.
  EXPECT_EQ(yaml_ok<HttpRequestSpec>("id: r\nname: n\nmethod: GET\nurl: u\nauth: [bearer, tok]\n").auth,
            (AuthConfig{AuthBearer{"tok"}}));
  // Both texts need their quotes, because an unquoted brace would open a flow mapping inside the
  // sequence.
  EXPECT_EQ(yaml_ok<HttpRequestSpec>("id: r\nname: n\nmethod: GET\nurl: u\nbody: [graphql, '{a}', '{}']\n").body,
            (BodyConfig{BodyGraphql{"{a}", "{}"}}));
  // Unquoted numbers and words inside a union's mapping are read as their text.
  EXPECT_EQ(yaml_ok<HttpRequestSpec>("id: r\nname: n\nmethod: GET\nurl: u\nauth: {type: basic, username: 123, password: null}\n")
                .auth,
            (AuthConfig{AuthBasic{"123", "null"}}));
  // The element holds a boolean and a float by kind, yet both land in text fields, so they are
  // kept as written.
  EXPECT_EQ(yaml_ok<HttpRequestSpec>("id: r\nname: n\nmethod: GET\nurl: u\nbody: {mode: form, fields: [[true, 1.5]]}\n")
                .body,
            (BodyConfig{BodyForm{{{"true", "1.5", true}}}}));
  // The location is kept as given: a word other than `header` or `query` is read without a fault.
  EXPECT_EQ(yaml_ok<HttpRequestSpec>(
                "id: r\nname: n\nmethod: GET\nurl: u\nauth: {type: api_key, key: k, value: v, in_location: cookie}\n")
                .auth,
            (AuthConfig{AuthApiKey{"k", "v", "cookie"}}));
}

// Covers an alias for a single field's value and one for a whole list element. Both anchors belong
// to the first request, `&hdrs` lying inside the node marked `&first`.
TEST(WireYaml, AliasesAreFollowed) {
  const auto c = yaml_ok<CollectionFile>(
      "id: c\n"
      "name: C\n"
      "requests:\n"
      "  - &first\n"
      "    id: r1\n"
      "    name: One\n"
      "    method: GET\n"
      "    url: /one\n"
      "    headers: &hdrs\n"
      "      - key: Accept\n"
      "        value: '*/*'\n"
      "  - id: r2\n"
      "    name: Two\n"
      "    method: GET\n"
      "    url: /two\n"
      "    headers: *hdrs\n"
      "  - *first\n");
  ASSERT_EQ(c.requests.size(), 3u);
  // The aliased list passes through the same record reading as a written one, so the missing
  // `enabled` becomes true here too.
  EXPECT_EQ(c.requests[1].headers, (std::vector<KeyValueItem>{{"Accept", "*/*", true}}));
  // Compares the finished records, so the aliased request must match in its nested headers as well
  // as in its defaults.
  EXPECT_EQ(c.requests[2], c.requests[0]);
}

// The exact wording is left to the parser's own tests. What matters here is that a syntax fault
// reaches the caller of the record reader with its position.
TEST(WireYaml, SyntaxFaultsPassThrough) {
  const std::string fault = request("id: [unclosed\n");
  EXPECT_NE(fault.find(" at line "), std::string::npos) << fault;
  // With a start position of 0, rfind can match only at the front, so this asks whether the
  // outcome begins with `ok`. The word may still occur later in the text.
  EXPECT_EQ(fault.rfind("ok", 0), std::string::npos) << fault;
}

}  // namespace
}  // namespace harbinet
