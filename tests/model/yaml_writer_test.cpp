/*
 * Checks the YAML that YamlSink writes, first as exact text and then by reading it back. Calls on
 * the sink fill a string owned by the caller: a record is opened, keys and values alternate, and
 * it is closed again, while a list is opened with its length. kAwkward is the shared supply of
 * hard texts, placed by direct sink calls in awkward_document and inside typed records for to_yaml
 * in awkward_collection. The output goes to the project's own parser and, where installed, to
 * PyYAML. The two follow different versions of YAML, and a text has to survive both.
 */
#include "model/yaml_writer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "model/records.h"
#include "model/wire.h"

namespace harbinet::wire {
namespace {

// Texts that cannot all stand plain, or that only seem not to.
// clang-format off
const std::vector<std::string> kAwkward = {
    // other kinds under YAML 1.2 core or YAML 1.1
    "8080", "true", "null", "~", "", "yes", "No", "on", "OFF", "y", "n", "0777", "1_000", "0x1F",
    "0b101", "+1", "-3", "1e3", "6.8523015e+5", ".5", "1.2.3", ".inf", "-.Inf", ".NaN", "12:30",
    "190:20:30.15", "2024-01-31", "2001-12-14t21:59:43.10-05:00", "<<", "=",
    // line breaks
    "x\r\ny", "a\nb", "a\nb\n", "a\n\n", "\n", "\n\n", "\nx", "a\n\nb", " x\ny", "\n  x", "   \nx",
    "a\n \nb", "a\n\tb", "\tx\ny", "\n\t x", "a \nb", "tab\tand\nbreak",
    // white space and indicators
    " lead", "trail ", "  ", "\t", "a\tb", "- x", "-", "-x", "?", "? x", ":", ":x", "a: b", "a:b",
    "x:", "#c", "a #b", "a#b", "{{v}}", "{{baseUrl}}/health", "[x]", "x{y}", "a,b", "&a", "*a",
    "!x", "|", ">", "'q'", "\"q\"", "it's", "%x", "@x", "`x", "---", "...", "--- x", "\\", "\\n",
    // characters beyond ASCII and controls
    "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80 emoji", "\xC2\xA0", "\x01", "\x7F",
    "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBFx", std::string(1, '\0'),
    // ordinary
    "http://127.0.0.1:8080/a?b=c#frag", "application/json", "a  b"};
// clang-format on

std::string yaml_of_record(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  // The sink writes into `out`, which therefore has to outlive it. The string is complete once
  // end_record has returned; no separate finishing call is needed.
  YamlSink s(out);
  s.begin_record();
  for (const auto& [k, v] : fields) {
    s.key(k);
    s.text(v);
  }
  s.end_record();
  return out;
}

// A text and the complete document expected for a record whose single field `v` holds it.
struct Written {
  std::string text;
  std::string yaml;
  // Shows the text quoted and escaped in test output, where a bare control character or line break
  // would be unreadable.
  friend void PrintTo(const Written& w, std::ostream* os) { *os << testing::PrintToString(w.text); }
};

class YamlTextForm : public testing::TestWithParam<Written> {};

TEST_P(YamlTextForm, IsWrittenThisWay) {
  EXPECT_EQ(yaml_of_record({{"v", GetParam().text}}), GetParam().yaml);
}

// A text stands plain where it reads back unchanged, as `it's` does, and is put in single quotes
// where it would be taken for another kind or for syntax. Line breaks lead to a literal block:
// `|-` when the text ends without a break, `|` for one, `|+` for more or for a lone break. The
// digit 2 states the indent when the first line is empty or starts with white space, since a
// reader could not work it out there. Characters that need an escape force double quotes, even if
// the text also has line breaks.
INSTANTIATE_TEST_SUITE_P(
    Texts, YamlTextForm,
    testing::Values(Written{"Health", "v: Health\n"}, Written{"8080", "v: '8080'\n"},
                    Written{"", "v: ''\n"}, Written{"~", "v: '~'\n"}, Written{"yes", "v: 'yes'\n"},
                    Written{"caf\xC3\xA9", "v: caf\xC3\xA9\n"}, Written{"it's", "v: it's\n"},
                    Written{"'x': it's", "v: '''x'': it''s'\n"}, Written{" lead", "v: ' lead'\n"},
                    Written{"{{baseUrl}}/health", "v: '{{baseUrl}}/health'\n"},
                    Written{"http://h:1/p?q#f", "v: http://h:1/p?q#f\n"},
                    Written{"a\tb", "v: 'a\tb'\n"}, Written{"a\nb", "v: |-\n  a\n  b\n"},
                    Written{"a\nb\n", "v: |\n  a\n  b\n"}, Written{"a\n\n", "v: |+\n  a\n\n"},
                    Written{"\n", "v: |2+\n\n"}, Written{"a\n\nb", "v: |-\n  a\n\n  b\n"},
                    Written{" x\ny", "v: |2-\n   x\n  y\n"}, Written{"\n x", "v: |2-\n\n   x\n"},
                    Written{"\tx\n", "v: |2\n  \tx\n"}, Written{"x\r\ny", "v: \"x\\r\\ny\"\n"},
                    Written{"\xC2\x85", "v: \"\\N\"\n"},
                    Written{"a\x01\x1B\x7F", "v: \"a\\x01\\e\\x7F\"\n"},
                    Written{"\xEF\xBB\xBF", "v: \"\\uFEFF\"\n"},
                    Written{"q\"\\\t\n\xE2\x80\xA8", "v: \"q\\\"\\\\\\t\\n\\L\"\n"},
                    Written{std::string("\0", 1), "v: \"\\0\"\n"},
                    // Invalid UTF-8 becomes U+FFFD.
                    Written{"a\xFF!", "v: a\xEF\xBF\xBD!\n"}));

// Drives the sink by hand through each kind of value and nesting, in the call order a record
// writer has to keep: one key, then exactly one value, where a whole record or list counts as one
// value.
TEST(YamlWriter, LaysOutRecordsAndLists) {
  std::string out;
  YamlSink s(out);
  s.begin_record();
  s.key("id");
  s.text("c1");
  s.key("name");
  s.text("Demo");
  s.key("description");
  s.text("");
  s.key("requests");
  // The length is given before the items, and it must match the number of values written before
  // end_list.
  s.begin_list(1);
  s.begin_record();
  s.key("id");
  s.text("r1");
  s.key("params");
  // A length of 0 is how the sink can write `[]` on the key's own line.
  s.begin_list(0);
  s.end_list();
  s.key("headers");
  s.begin_list(2);
  for (const char* k : {"Accept", "X-Id"}) {
    s.begin_record();
    s.key("key");
    s.text(k);
    s.key("enabled");
    s.flag(true);
    s.end_record();
  }
  s.end_list();
  s.key("auth");
  s.begin_record();
  s.key("type");
  s.text("bearer");
  s.key("token");
  s.text("abc");
  s.end_record();
  s.key("body");
  s.begin_record();
  s.key("mode");
  s.text("raw");
  s.key("content");
  s.text("line one\nline two");
  s.end_record();
  s.key("timeoutMs");
  s.uint(15000);
  s.key("nothing");
  s.null();
  s.key("none");
  // begin_record takes no length, so the sink learns only at end_record that no key came; the
  // expected form is then `{}`.
  s.begin_record();
  s.end_record();
  s.end_record();
  s.end_list();
  s.key("tags");
  s.begin_list(3);
  s.text("a");
  s.text("b\nc");
  // A list as an item of a list. Its first item shares the line of the outer dash, giving `- - x`,
  // and the next one is indented below it.
  s.begin_list(2);
  s.text("x");
  s.flag(false);
  s.end_list();
  s.end_list();
  s.end_record();
  // A list under a key starts at the column of that key, so `- id: r1` is not indented below
  // `requests:`. Fields of an item line up behind the dash and space, and a literal block is
  // indented two columns from the key or dash that holds it.
  EXPECT_EQ(out,
            "id: c1\n"
            "name: Demo\n"
            "description: ''\n"
            "requests:\n"
            "- id: r1\n"
            "  params: []\n"
            "  headers:\n"
            "  - key: Accept\n"
            "    enabled: true\n"
            "  - key: X-Id\n"
            "    enabled: true\n"
            "  auth:\n"
            "    type: bearer\n"
            "    token: abc\n"
            "  body:\n"
            "    mode: raw\n"
            "    content: |-\n"
            "      line one\n"
            "      line two\n"
            "  timeoutMs: 15000\n"
            "  nothing: null\n"
            "  none: {}\n"
            "tags:\n"
            "- a\n"
            "- |-\n"
            "  b\n"
            "  c\n"
            "- - x\n"
            "  - false\n");
}

TEST(YamlWriter, DocumentsThatAreNoRecord) {
  // Gives the callback a fresh sink and returns what it wrote, so each expectation starts from an
  // empty string.
  auto doc = [](auto fill) {
    std::string out;
    YamlSink s(out);
    fill(s);
    return out;
  };
  // A text at the root follows the same quoting rule as one under a key, and the document still
  // ends in a line break.
  EXPECT_EQ(doc([](YamlSink& s) { s.text("8080"); }), "'8080'\n");
  EXPECT_EQ(doc([](YamlSink& s) { s.uint(7); }), "7\n");
  EXPECT_EQ(doc([](YamlSink& s) {
              s.begin_list(0);
              s.end_list();
            }),
            "[]\n");
  EXPECT_EQ(doc([](YamlSink& s) {
              s.begin_list(2);
              s.text("a\nb");
              s.begin_record();
              s.key("k");
              s.text("v");
              s.key("l");
              s.text("w");
              s.end_record();
              s.end_list();
            }),
            "- |-\n  a\n  b\n- k: v\n  l: w\n");
}

// ---- reading the written YAML back --------------------------------------------

// A document putting every awkward text in each place a text can stand:
// under a root key, as a list item, as the first and a later field of a list
// item, in a nested record of a list item, and in a list inside a list.
std::string awkward_document() {
  std::string out;
  YamlSink s(out);
  s.begin_record();
  for (std::size_t i = 0; i < kAwkward.size(); ++i) {
    // The running number keeps the root keys distinct; equal keys would collapse into one when the
    // document is read as JSON.
    s.key("t" + std::to_string(i));
    s.text(kAwkward[i]);
  }
  s.key("list");
  s.begin_list(kAwkward.size());
  for (const auto& t : kAwkward) s.text(t);
  s.end_list();
  s.key("items");
  s.begin_list(kAwkward.size());
  for (const auto& t : kAwkward) {
    s.begin_record();
    // The first field follows the dash on the same line and the later ones start on lines of their
    // own. The writer has to indent a literal block correctly in both positions.
    s.key("first");
    s.text(t);
    s.key("later");
    s.text(t);
    s.key("nested");
    s.begin_record();
    s.key("deeper");
    s.begin_record();
    s.key("x");
    s.text(t);
    s.end_record();
    s.end_record();
    s.key("lists");
    s.begin_list(1);
    // The inner list makes the text follow two dashes, as in `- - text`.
    s.begin_list(1);
    s.text(t);
    s.end_list();
    s.end_list();
    s.end_record();
  }
  s.end_list();
  s.end_record();
  return out;
}

// The values at each place of the awkward document, in the order written.
std::vector<std::vector<nlohmann::json>> values_by_place(const nlohmann::json& doc) {
  // The six places follow the order in awkward_document, and the two functions have to change
  // together. Elements are fetched with at(), which throws on a missing key or index, so a misread
  // structure fails the test instead of giving nulls.
  std::vector<std::vector<nlohmann::json>> places(6);
  for (std::size_t i = 0; i < kAwkward.size(); ++i) {
    places[0].push_back(doc.at("t" + std::to_string(i)));
  }
  for (const auto& t : doc.at("list")) places[1].push_back(t);
  for (const auto& item : doc.at("items")) {
    places[2].push_back(item.at("first"));
    places[3].push_back(item.at("later"));
    places[4].push_back(item.at("nested").at("deeper").at("x"));
    places[5].push_back(item.at("lists").at(0).at(0));
  }
  return places;
}

// Returns void because ASSERT_EQ leaves the function on failure. That ends the comparison here,
// but not the calling test.
void expect_every_text_unchanged(const std::vector<std::vector<nlohmann::json>>& places) {
  for (std::size_t p = 0; p < places.size(); ++p) {
    ASSERT_EQ(places[p].size(), kAwkward.size());
    for (std::size_t i = 0; i < kAwkward.size(); ++i) {
      // Compares against a JSON string, so the kind is checked along with the content: `8080` read
      // as a number, or `~` read as null, does not equal its text.
      EXPECT_EQ(places[p][i], nlohmann::json(kAwkward[i])) << "place " << p << ", text #" << i;
    }
  }
}

// Keeps two outcomes apart: when `available` is false the caller skips, and when it is true but
// `ok` is false the caller fails and shows `output`.
struct PyYamlReading {
  bool available = false;  // /usr/bin/python3 with PyYAML is installed
  bool ok = false;
  std::string output;  // the document as JSON text, or what PyYAML said
};

// Runs Debian's PyYAML (not whatever python3 is first on PATH) on the text
// and returns what yaml.safe_load made of it, dumped as JSON.
PyYamlReading pyyaml_load(const std::string& yaml) {
  PyYamlReading r;
  // Tries the import first, with its output discarded. A missing interpreter and a missing module
  // both give a nonzero status and so both count as not available.
  if (std::system("/usr/bin/python3 -c 'import yaml, json' >/dev/null 2>&1") != 0) return r;
  r.available = true;
  // ctest runs every test in a process of its own, several at once: the
  // file names carry the process id so that they never collide.
  const std::string dir = testing::TempDir();
  const std::string tag = std::to_string(::getpid());
  const std::string in = dir + "/harbinet_yaml_writer_in_" + tag + ".yaml";
  const std::string out = dir + "/harbinet_yaml_writer_out_" + tag + ".json";
  {
    // The inner scope closes the stream, so the text is flushed to disk before Python opens the
    // file.
    std::ofstream f(in, std::ios::binary);
    f << yaml;
  }
  // The JSON goes to a file of its own, which leaves the pipe to whatever Python reports; 2>&1
  // brings a traceback into it. json.dump escapes non-ASCII characters by default, so the output
  // file does not depend on the locale's encoding.
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys, json, yaml; "
      "json.dump(yaml.safe_load(open(sys.argv[1], encoding=\"utf-8\")), "
      "open(sys.argv[2], \"w\"))' '" +
      in + "' '" + out + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    r.output = "cannot start /usr/bin/python3";
    return r;
  }
  std::string said;
  char buf[512];
  // Reads to the end of the pipe before pclose, so that the child can't block on a full pipe while
  // this process waits for it.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  // pclose returns the wait status, which is 0 only when the command ended normally with exit code
  // 0.
  r.ok = pclose(p) == 0;
  if (r.ok) {
    std::ifstream f(out, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    r.output = ss.str();
  } else {
    r.output = said;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return r;
}

// PyYAML resolves plain scalars by YAML 1.1, where `yes` is a boolean, 0777 is octal and 12:30 is
// a number in base 60. This is the test that notices when such a text loses its quotes.
TEST(YamlWriter, PyYamlReadsEveryTextBackUnchanged) {
  const std::string yaml = awkward_document();
  auto loaded = pyyaml_load(yaml);
  if (!loaded.available) GTEST_SKIP() << "/usr/bin/python3 with PyYAML is not installed";
  ASSERT_TRUE(loaded.ok) << loaded.output << "\n" << yaml;
  expect_every_text_unchanged(values_by_place(nlohmann::json::parse(loaded.output)));
}

// Looks at the tree before the JSON. The node kinds show directly that each value was read as a
// string, and only then are the contents compared place by place.
TEST(YamlWriter, OwnReaderReadsEveryTextBackAsText) {
  const std::string yaml = awkward_document();
  auto node = parse_yaml(yaml);
  ASSERT_TRUE(node.ok()) << node.error() << "\n" << yaml;
  // Every scalar must come back as a text (core schema), with its text intact.
  std::vector<const Node*> scalars;
  // A lambda cannot call itself by name, so it receives itself as the first argument. It gathers
  // pointers into the tree, which stay valid while `node` is alive and unchanged.
  auto collect = [&](auto& self, const Node& n) -> void {
    if (n.type == Node::Type::Seq) {
      for (const Node& i : n.items) self(self, i);
    } else if (n.type == Node::Type::Map) {
      for (const auto& m : n.members) self(self, m.value);
    } else {
      scalars.push_back(&n);
    }
  };
  collect(collect, *node);
  // Each text was written in six places, and the document holds no other scalar values. A larger
  // count would mean that a text was split into several nodes, a smaller one that some were lost.
  ASSERT_EQ(scalars.size(), kAwkward.size() * 6);
  for (const Node* n : scalars) EXPECT_EQ(n->type, Node::Type::String) << n->text;
  auto j = json_from_yaml(*node);
  ASSERT_TRUE(j.ok()) << j.error();
  expect_every_text_unchanged(values_by_place(*j));
}

// Kept apart from kAwkward, because such bytes cannot come back unchanged. In the second field the
// lone lead byte \xC3 is replaced by itself and the bracket after it survives, and the line break
// still works.
TEST(YamlWriter, InvalidUtf8ReadsBackAsReplacementCharacters) {
  const std::string yaml = yaml_of_record({{"a", "x\xFFy"}, {"b", "\xC3(\nz"}});
  auto node = parse_yaml(yaml);
  ASSERT_TRUE(node.ok()) << node.error();
  EXPECT_EQ(node->members[0].value.text, "x\xEF\xBF\xBDy");
  EXPECT_EQ(node->members[1].value.text, "\xEF\xBF\xBD(\nz");
}

// ---- whole records through the engine -----------------------------------------

CollectionFile example_collection() {
  // Params, assertions, extractors, timeout and redirects are left at their defaults, so that the
  // layout test also shows how defaults are written.
  HttpRequestSpec r;
  r.id = "r1";
  r.name = "Health";
  r.method = "GET";
  r.url = "{{baseUrl}}/health";
  r.headers = {{"Accept", "application/json", true}};
  r.auth.value = AuthBearer{"abc"};
  r.body.value = BodyRaw{"line one\nline two", "text/plain"};
  CollectionFile c;
  c.id = "c1";
  c.name = "Demo";
  c.fileName = "demo.yaml";
  c.requests = {r};
  return c;
}

// Pins the field order of a whole record. Defaults and empty lists are written out instead of
// being left out, the tag of a union comes first in its mapping, and the URL is quoted because a
// leading brace would open a flow mapping.
TEST(YamlWriter, CollectionFileLayout) {
  EXPECT_EQ(to_yaml(example_collection()),
            "id: c1\n"
            "name: Demo\n"
            "fileName: demo.yaml\n"
            "description: ''\n"
            "requests:\n"
            "- id: r1\n"
            "  name: Health\n"
            "  method: GET\n"
            "  url: '{{baseUrl}}/health'\n"
            "  params: []\n"
            "  headers:\n"
            "  - key: Accept\n"
            "    value: application/json\n"
            "    enabled: true\n"
            "  auth:\n"
            "    type: bearer\n"
            "    token: abc\n"
            "  body:\n"
            "    mode: raw\n"
            "    content: |-\n"
            "      line one\n"
            "      line two\n"
            "    content_type: text/plain\n"
            "  assertions: []\n"
            "  extractors: []\n"
            "  timeoutMs: 15000\n"
            "  followRedirects: true\n");
}

// A collection with an awkward text in every text field, every variant of
// the tagged unions and both list forms.
CollectionFile awkward_collection() {
  CollectionFile c;
  c.id = "c-awkward";
  c.name = "null";
  c.fileName = "awkward.yaml";
  // An indented second line, a blank line in the middle and two breaks at the end: a literal block
  // has to keep all three.
  c.description = "line\n  indented\n\ntrailing\n\n";
  for (std::size_t i = 0; i < kAwkward.size(); ++i) {
    const std::string& t = kAwkward[i];
    HttpRequestSpec r;
    r.id = "r" + std::to_string(i);
    r.name = t;
    r.method = i % 2 ? "POST" : t;
    // The fixed prefix keeps the text off the start of the scalar, so characters that matter only
    // in first position are tested here from the middle.
    r.url = "{{baseUrl}}/" + t;
    r.params = {{t, t, i % 3 != 0}};
    r.headers = {{"X-" + t, t, true}, {t, "", false}};
    // The remainders of 4 and 5 have no common factor, so any 20 indexes in a row pair each auth
    // variant with each body variant. Index 7, for example, gives AuthNone with BodyForm.
    switch (i % 4) {
      case 0: r.auth.value = AuthBearer{t}; break;
      case 1: r.auth.value = AuthBasic{t, t + t}; break;
      // This branch sees only indexes 2, 6, 10, 14 and so on. Taking them modulo 8 alternates the
      // two locations: 2 and 10 give `query`, 6 and 14 give `header`.
      case 2: r.auth.value = AuthApiKey{t, t, i % 8 == 2 ? "query" : "header"}; break;
      default: r.auth.value = AuthNone{}; break;
    }
    switch (i % 5) {
      case 0: r.body.value = BodyJson{t}; break;
      case 1: r.body.value = BodyRaw{t, t}; break;
      case 2: r.body.value = BodyForm{{{t, t, true}, {"k", t, false}}}; break;
      case 3: r.body.value = BodyGraphql{t, t}; break;
      default: r.body.value = BodyNone{}; break;
    }
    r.assertions = {{"a" + std::to_string(i), AssertionKind::JsonFieldEquals, t, t, i % 2 == 0}};
    r.extractors = {{"e" + std::to_string(i), true, t, ExtractorSource::Regex, t, t, i % 2 == 1}};
    // A different number for each request, so a timeout read into the wrong request would show.
    r.timeoutMs = 500 + i;
    r.followRedirects = i % 2 == 0;
    c.requests.push_back(std::move(r));
  }
  return c;
}

TEST(YamlWriter, CollectionFileRoundTripsThroughOwnReaderAndPyYaml) {
  const CollectionFile c = awkward_collection();
  const std::string yaml = to_yaml(c);
  auto back = read_yaml<CollectionFile>(yaml);
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << yaml;
  // Compares typed records, which covers the variant chosen in each union as well as the texts.
  EXPECT_TRUE(*back == c);

  // The same document as its JSON form says, to both readers.
  const nlohmann::json expected = nlohmann::json::parse(to_json(c));
  auto node = parse_yaml(yaml);
  ASSERT_TRUE(node.ok()) << node.error();
  auto generic = json_from_yaml(*node);
  ASSERT_TRUE(generic.ok()) << generic.error();
  EXPECT_EQ(*generic, expected);

  auto loaded = pyyaml_load(yaml);
  // By this point the checks with the project's own reader have already run, so a skip leaves out
  // only the PyYAML comparison.
  if (!loaded.available) GTEST_SKIP() << "/usr/bin/python3 with PyYAML is not installed";
  ASSERT_TRUE(loaded.ok) << loaded.output;
  EXPECT_EQ(nlohmann::json::parse(loaded.output), expected);
}

TEST(YamlWriter, EnvironmentsFileRoundTrips) {
  EnvironmentsFile f;
  f.activeId = "dev";
  // The outer step equals the length of the inner loop, so each text becomes a variable key once.
  // The last profile may get fewer than seven.
  for (std::size_t i = 0; i < kAwkward.size(); i += 7) {
    EnvironmentProfile p;
    p.id = kAwkward[i];
    // The modulo wraps the index round to the start, for this name as for the values below. With i
    // = 7 and k = 2 the key is text 9 and the value text 13.
    p.name = kAwkward[(i + 1) % kAwkward.size()];
    for (std::size_t k = 0; k < 7 && i + k < kAwkward.size(); ++k) {
      p.variables.push_back(
          {kAwkward[i + k], kAwkward[(i + k * 3) % kAwkward.size()], k % 2 == 0, k % 3 != 0});
    }
    f.profiles.push_back(std::move(p));
  }
  // A profile with an empty name and no variables, to cover the empty forms next to the filled
  // ones.
  f.profiles.push_back({"empty", "", {}});
  const std::string yaml = to_yaml(f);
  auto back = read_yaml<EnvironmentsFile>(yaml);
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << yaml;
  EXPECT_TRUE(*back == f);
  auto loaded = pyyaml_load(yaml);
  if (!loaded.available) GTEST_SKIP() << "/usr/bin/python3 with PyYAML is not installed";
  ASSERT_TRUE(loaded.ok) << loaded.output;
  EXPECT_EQ(nlohmann::json::parse(loaded.output), nlohmann::json::parse(to_json(f)));
}

}  // namespace
}  // namespace harbinet::wire
