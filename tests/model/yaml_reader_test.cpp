/*
 * Checks how YAML text becomes a tree of nodes and how that tree becomes JSON, without record
 * types in between. parse_yaml gives a result holding either the root Node or a fault text, so the
 * tests ask ok() before they look inside. They then walk the tree through members and items and
 * compare kind, source text, flags and position marks. Other tests pin the limits on nesting and
 * alias copying, the fault texts, and json_from_yaml, which works on a tree already parsed. Scalar
 * checks go through value_of, which unwraps a one-key document.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "model/wire.h"

namespace harbinet::wire {
namespace {

using Type = Node::Type;

// The node under key "v" of a one-key document.
Node value_of(const std::string& doc) {
  auto r = parse_yaml(doc);
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a Node. The explicit returns below take their place: a failed parse is
  // recorded and the caller gets a default Node. The conditional keeps error() from being called
  // on a result that succeeded.
  EXPECT_TRUE(r.ok()) << doc << ": " << (r.ok() ? "" : r.error());
  if (!r.ok()) return {};
  EXPECT_EQ(r->type, Type::Map) << doc;
  EXPECT_EQ(r->members.size(), 1u) << doc;
  // Leaves before members[0] is touched when the document has no member, or more than one.
  if (r->members.size() != 1) return {};
  EXPECT_EQ(r->members[0].key, "v");
  return r->members[0].value;
}

// One row: a document with the key `v`, and what its value node must hold. `plain` tells an
// unquoted, untagged scalar from the rest, and `empty` is true only when nothing at all was
// written, so a quoted empty text has empty text but is not `empty`.
struct ScalarCase {
  std::string doc;
  Type type;
  bool plain;
  bool empty;
  std::string text;
  // GoogleTest finds this function by argument lookup and prints a parameter with it; without it
  // the struct would be shown as raw bytes. PrintToString adds quotes and escapes line breaks, so
  // a document of several lines stays on one.
  friend void PrintTo(const ScalarCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.doc);
  }
};

// Holds no state of its own. It ties the table below to the test body, and each row runs as a
// separate test.
class YamlScalar : public testing::TestWithParam<ScalarCase> {};

// The text is compared even where the kind is a number or boolean, since a Node keeps both: `v:
// True` is a Bool whose text is still `True`.
TEST_P(YamlScalar, KeepsTextStyleAndKind) {
  const ScalarCase& c = GetParam();
  Node n = value_of(c.doc);
  EXPECT_EQ(n.type, c.type) << c.doc;
  EXPECT_EQ(n.plain, c.plain) << c.doc;
  EXPECT_EQ(n.empty, c.empty) << c.doc;
  EXPECT_EQ(n.text, c.text) << c.doc;
  EXPECT_TRUE(n.yaml);
}

// Kinds are resolved for plain scalars only. Quotes, block styles and the tags `!!str` and `!` all
// give a String with plain false, so `!!str 5` is text although it has no quotes. The core schema
// allows no sign before 0x or .nan's dot, which leaves `-0x1F` and `-.nan` as words, while `-.INF`
// is a float. In the row with `|`, the two-space indent is removed, the third space before b
// stays, and the extra blank line at the end is dropped.
INSTANTIATE_TEST_SUITE_P(
    Kinds, YamlScalar,
    testing::Values(
        // Nothing at all, the tilde, null and the quoted empty text are four
        // different things.
        ScalarCase{"v:", Type::Null, true, true, ""},
        ScalarCase{"v:   # a comment", Type::Null, true, true, ""},
        ScalarCase{"v: ~", Type::Null, true, false, "~"},
        ScalarCase{"v: null", Type::Null, true, false, "null"},
        ScalarCase{"v: NULL", Type::Null, true, false, "NULL"},
        ScalarCase{"v: ''", Type::String, false, false, ""},
        ScalarCase{"v: \"\"", Type::String, false, false, ""},
        ScalarCase{"v: 'null'", Type::String, false, false, "null"},
        ScalarCase{"v: \"8080\"", Type::String, false, false, "8080"},
        ScalarCase{"v: 8080", Type::UInt, true, false, "8080"},
        ScalarCase{"v: True", Type::Bool, true, false, "True"},
        ScalarCase{"v: FALSE", Type::Bool, true, false, "FALSE"},
        // YAML 1.1 forms are plain words under the core schema.
        ScalarCase{"v: yes", Type::String, true, false, "yes"},
        ScalarCase{"v: off", Type::String, true, false, "off"},
        ScalarCase{"v: 0777", Type::UInt, true, false, "0777"},
        ScalarCase{"v: 1_000", Type::String, true, false, "1_000"},
        ScalarCase{"v: 12:30", Type::String, true, false, "12:30"},
        ScalarCase{"v: 0b101", Type::String, true, false, "0b101"},
        ScalarCase{"v: -0x1F", Type::String, true, false, "-0x1F"},
        ScalarCase{"v: 1e3", Type::Float, true, false, "1e3"},
        ScalarCase{"v: .5", Type::Float, true, false, ".5"},
        ScalarCase{"v: -.INF", Type::Float, true, false, "-.INF"},
        ScalarCase{"v: .NaN", Type::Float, true, false, ".NaN"},
        ScalarCase{"v: -.nan", Type::String, true, false, "-.nan"},
        ScalarCase{"v: 1.2.3", Type::String, true, false, "1.2.3"},
        ScalarCase{"v: !!str 5", Type::String, false, false, "5"},
        ScalarCase{"v: !!str", Type::String, false, false, ""},
        ScalarCase{"v: ! true", Type::String, false, false, "true"},
        ScalarCase{"v: caf\xC3\xA9 au lait", Type::String, true, false, "caf\xC3\xA9 au lait"},
        ScalarCase{"v: '{{baseUrl}}/x'", Type::String, false, false, "{{baseUrl}}/x"},
        ScalarCase{"v: 'it''s'", Type::String, false, false, "it's"},
        ScalarCase{"v: \"a\\tb\\u00e9\\r\\n\"", Type::String, false, false, "a\tb\xC3\xA9\r\n"},
        ScalarCase{"v: |\n  a\n   b\n\n", Type::String, false, false, "a\n b\n"},
        ScalarCase{"v: |-\n  a\n", Type::String, false, false, "a"},
        ScalarCase{"v: >\n  a\n  b\n", Type::String, false, false, "a b\n"},
        ScalarCase{"v: two\n  lines", Type::String, true, false, "two lines"}));

TEST(YamlReader, IntegersAndFloatsCarryTheirValues) {
  struct Case {
    // Only the member that belongs to `type` is compared; the zeros in the other two are fillers.
    const char* text;
    Type type;
    std::uint64_t u;
    std::int64_t i;
    double d;
  };
  // The rows sit on the edges of the integer ranges. 18446744073709551615 is the largest 64-bit
  // unsigned value, and one more turns into a Float instead of wrapping or failing. The same
  // happens one below INT64_MIN, and with seventeen hex F digits, which stand for 2^68 - 1.
  // Negative zero counts as unsigned. The octal form needs its `0o`: 0o17 is 8 + 7 = 15.
  const Case cases[] = {
      {"0", Type::UInt, 0, 0, 0},
      {"+42", Type::UInt, 42, 0, 0},
      {"-0", Type::UInt, 0, 0, 0},
      {"18446744073709551615", Type::UInt, 18446744073709551615u, 0, 0},
      {"18446744073709551616", Type::Float, 0, 0, 18446744073709551616.0},
      {"-9223372036854775808", Type::Int, 0, INT64_MIN, 0},
      {"-9223372036854775809", Type::Float, 0, 0, -9223372036854775809.0},
      {"0o17", Type::UInt, 15, 0, 0},
      {"0x1f", Type::UInt, 31, 0, 0},
      {"0xFFFFFFFFFFFFFFFFF", Type::Float, 0, 0, 295147905179352825855.0},
      {"15000.0", Type::Float, 0, 0, 15000.0},
      {"-2.5e-3", Type::Float, 0, 0, -0.0025},
      {"5.", Type::Float, 0, 0, 5.0},
  };
  for (const Case& c : cases) {
    Node n = value_of(std::string("v: ") + c.text);
    // Has to hold before the branches below, because the expected type decides which member of the
    // node is read.
    ASSERT_EQ(n.type, c.type) << c.text;
    if (c.type == Type::UInt) {
      EXPECT_EQ(n.u, c.u) << c.text;
    } else if (c.type == Type::Int) {
      EXPECT_EQ(n.i, c.i) << c.text;
    } else {
      // Allows for a few units in the last place, as a decimal such as -0.0025 has no exact
      // double.
      EXPECT_DOUBLE_EQ(n.d, c.d) << c.text;
    }
  }
  EXPECT_TRUE(std::isinf(value_of("v: .inf").d));
  // isinf is true for both signs, so the sign needs a check of its own.
  EXPECT_LT(value_of("v: -.Inf").d, 0);
  EXPECT_TRUE(std::isnan(value_of("v: .nan").d));
}

// The first three streams contain no document, the last two open one with nothing in it. Both
// cases must give the same Null node with `empty` set, so that callers see an empty file as an
// empty node and not as a parse fault.
TEST(YamlReader, EmptyStreamIsAnEmptyNode) {
  for (const char* doc : {"", "\n\n", "# only a comment\n", "---\n", "--- \n...\n"}) {
    auto r = parse_yaml(doc);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->type, Type::Null) << doc;
    EXPECT_TRUE(r->yaml && r->plain && r->empty) << doc;
    EXPECT_EQ(r->text, "");
  }
}

// The list stands at the same indent as its key `requests:`, which YAML allows. One bare dash has
// a trailing space and the other has none, and both give an empty node.
TEST(YamlReader, BareKeysAndBareDashesAreEmptyNodes) {
  auto r = parse_yaml(
      "auth:\n"
      "headers:\n"
      "requests:\n"
      "- \n"
      "- id: r1\n"
      "-\n"
      "- null\n");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& m = r->members;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_TRUE(m[0].value.empty && m[0].value.type == Type::Null);
  EXPECT_TRUE(m[1].value.empty && m[1].value.type == Type::Null);
  ASSERT_EQ(m[2].value.type, Type::Seq);
  const auto& items = m[2].value.items;
  // Guards the four index reads below; a dash that was dropped instead of becoming a node would
  // show here.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].empty);
  EXPECT_EQ(items[1].type, Type::Map);
  EXPECT_TRUE(items[2].empty);
  EXPECT_EQ(items[3].type, Type::Null);
  // Together with the line above, this separates the two flags: the written word null has kind
  // Null, just like a bare dash, but is not empty.
  EXPECT_FALSE(items[3].empty);
}

// The tree keeps a repeated key as a second member. What to do about it is up to the consumer:
// reading a record reports a duplicate field, while the conversion to JSON lets the last one win.
TEST(YamlReader, MappingsKeepOrderRepeatsAndPositions) {
  auto r = parse_yaml(
      "id: c1\n"
      "requests:\n"
      "  - id: r1\n"
      "    id: r2\n"
      "    [1]: skipped\n"
      "name:   Demo\n");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->type, Type::Map);
  // Lines and columns count from 1.
  EXPECT_EQ(r->mark.line, 1u);
  EXPECT_EQ(r->mark.column, 1u);
  const auto& m = r->members;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key, "id");
  EXPECT_EQ(m[1].key, "requests");
  EXPECT_EQ(m[2].key, "name");
  EXPECT_EQ(m[2].key_mark.line, 6u);
  EXPECT_EQ(m[2].key_mark.column, 1u);
  EXPECT_EQ(m[2].value.mark.line, 6u);
  // The mark points at the value's first character: `name:` takes five columns and three spaces
  // follow, so Demo starts at column 9.
  EXPECT_EQ(m[2].value.mark.column, 9u);
  const Node& seq = m[1].value;
  EXPECT_EQ(seq.mark.line, 3u);
  // A block sequence is marked at its first dash, while its first item is marked behind the dash
  // and space, two columns further on.
  EXPECT_EQ(seq.mark.column, 3u);
  ASSERT_EQ(seq.items.size(), 1u);
  const Node& item = seq.items[0];
  EXPECT_EQ(item.mark.line, 3u);
  EXPECT_EQ(item.mark.column, 5u);
  ASSERT_EQ(item.members.size(), 3u);
  EXPECT_EQ(item.members[0].value.text, "r1");
  EXPECT_EQ(item.members[1].key, "id");
  EXPECT_EQ(item.members[1].value.text, "r2");
  EXPECT_EQ(item.members[1].key_mark.line, 4u);
  EXPECT_EQ(item.members[1].key_mark.column, 5u);
  // A key that is no scalar names nothing.
  EXPECT_EQ(item.members[2].key, "");
  // The member with the unusable key stays in the list together with its value, so the count of
  // three above includes it.
  EXPECT_EQ(item.members[2].value.text, "skipped");
}

// `&v` is anchored inside the node that `&h` marks, so one anchor can be used both within a copy
// of the other and by itself.
TEST(YamlReader, AliasesBecomeCopiesOfTheAnchoredNode) {
  auto r = parse_yaml(
      "base: &h\n"
      "  key: Accept\n"
      "  value: &v application/json\n"
      "headers:\n"
      "- *h\n"
      "- key: X\n"
      "  value: *v\n"
      "again: &h other\n"
      "last: *h\n");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& m = r->members;
  ASSERT_EQ(m.size(), 4u);
  const auto& items = m[1].value.items;
  ASSERT_EQ(items.size(), 2u);
  // `h` is redefined further down the document, yet this alias still gives the mapping, because an
  // alias takes the node its anchor names at that point.
  ASSERT_EQ(items[0].type, Type::Map);
  ASSERT_EQ(items[0].members.size(), 2u);
  EXPECT_EQ(items[0].members[0].value.text, "Accept");
  EXPECT_EQ(items[0].members[1].value.text, "application/json");
  EXPECT_EQ(items[0].mark.line, 5u);  // where the alias stands
  EXPECT_EQ(items[1].members[1].value.text, "application/json");
  // A redefined anchor: later aliases see the new node.
  EXPECT_EQ(m[3].value.text, "other");
}

// Each line after the first holds ten aliases of the line before, so the number of x's grows
// tenfold per line: 10 in a, 100 in b, 1000 in c, and 10^10 in j if expanded in full. The copies
// made for e alone hold 100000 x's besides the lists around them, so parsing must stop early, long
// before memory runs out.
TEST(YamlReader, AliasBombStopsAtTheCopyLimit) {
  std::string doc = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  std::string prev = "a";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string name(1, c);
    doc += name + ": &" + name + " [";
    for (int k = 0; k < 10; ++k) doc += (k ? ", *" : "*") + prev;
    doc += "]\n";
    prev = name;
  }
  auto r = parse_yaml(doc);
  ASSERT_FALSE(r.ok());
  // Finding the text at index 0 makes this a prefix check. The line and column that follow are
  // left open, as they depend on where the count crosses the limit.
  EXPECT_EQ(r.error().find("alias limit exceeded: more than 100000 nodes copied through aliases"
                           " at line "),
            0u)
      << r.error();
}

TEST(YamlReader, FewAliasesOfALargeTextStopAtTheByteLimit) {
  // 2000 aliases of one 100 KB scalar stay far below the node limit but
  // would copy 200 MB of text.
  std::string doc = "big: &b " + std::string(100 * 1024, 'x') + "\nlist:\n";
  // The byte limit of 16777216 holds 163 copies of 102400 bytes, so the 164th alias goes over it,
  // with very few nodes copied so far.
  for (int i = 0; i < 2000; ++i) doc += "- *b\n";
  auto r = parse_yaml(doc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find("alias limit exceeded: more than 16777216 bytes of text copied through aliases"
                           " at line "),
            0u)
      << r.error();

  // A modest reuse of the same text still reads.
  std::string fine = "big: &b " + std::string(100 * 1024, 'x') + "\nlist:\n";
  // 100 copies make 10240000 bytes, which stays below the limit.
  for (int i = 0; i < 100; ++i) fine += "- *b\n";
  auto ok = parse_yaml(fine);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->members[1].value.items.size(), 100u);
}

// Depth counts open collections, the root included. The limit itself must pass and one more must
// fail, for flow and block style as well as for nodes brought in by an alias.
TEST(YamlReader, NestingStopsAtTheDepthLimit) {
  auto flow = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  auto ok = parse_yaml(flow(kMaxDepth));
  EXPECT_TRUE(ok.ok()) << ok.error();
  auto deep = parse_yaml(flow(kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  // The position is that of the first bracket too many: 128 open brackets fill columns 1 to 128,
  // and the next stands at column 129.
  EXPECT_EQ(deep.error(),
            "recursion limit exceeded: more than 128 nested collections at line 1 "
            "column 129");

  std::string block;
  // The loop runs to kMaxDepth inclusive, so it writes one more line than the limit. Each `k:` is
  // indented one space deeper than the last and opens a mapping inside the one before.
  for (std::size_t i = 0; i <= kMaxDepth; ++i) block += std::string(i, ' ') + "k:\n";
  auto deep_block = parse_yaml(block);
  ASSERT_FALSE(deep_block.ok());
  EXPECT_EQ(deep_block.error().find("recursion limit exceeded"), 0u) << deep_block.error();

  // An alias may not carry a deep node deeper than the limit either.
  const std::string anchored =
      "a: &a " + flow(100) + "\nb: " + std::string(30, '[') + "*a" + std::string(30, ']') + "\n";
  // The anchored node alone is 101 deep with the root mapping. Placed under `b` it lies inside 30
  // more brackets, which gives 1 + 30 + 100 = 131 levels, over the limit of 128.
  auto via_alias = parse_yaml(anchored);
  ASSERT_FALSE(via_alias.ok());
  EXPECT_EQ(via_alias.error().find("recursion limit exceeded"), 0u) << via_alias.error();
  // Here the copy reaches 1 + 2 + 100 = 103 levels and is accepted, so the alias as such is not
  // what fails above.
  auto shallow_alias = parse_yaml("a: &a " + flow(100) + "\nb: [[*a]]\n");
  EXPECT_TRUE(shallow_alias.ok()) << shallow_alias.error();
}

// Pins complete texts: the problem and its position, followed in some cases by the construct being
// parsed and where that began.
TEST(YamlReader, FaultTexts) {
  struct Case {
    const char* doc;
    const char* fault;
  };
  const Case cases[] = {
      {"a: 1\n---\nb: 2\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"a: 1\n...\n---\nb: [\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"a: [1, 2\nb: 3\n",
       "did not find expected ',' or ']' at line 2 column 2, while parsing a flow sequence at line "
       "1 column 4"},
      {"a:\n  b: 1\n c: 2\n",
       "did not find expected key at line 3 column 2, while parsing a block mapping at line 1 "
       "column 1"},
      {"key: \"\\q\"\n",
       "found unknown escape character at line 1 column 7, while parsing a quoted scalar at line 1 "
       "column 6"},
      // An unquoted placeholder opens a flow mapping.
      {"v: {{baseUrl}}/x\n",
       "did not find expected key at line 1 column 15, while parsing a block mapping at line 1 "
       "column 1"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
      {"a:\n\tb: 1\n",
       "found character that cannot start any token at line 2 column 1, while scanning for the "
       "next "
       "token"},
      {"ok: 1\nv: caf\xFF\n", "invalid leading UTF-8 octet at line 2 column 7"},
      {"a: *nowhere\n", "unknown anchor `nowhere` at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto r = parse_yaml(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    EXPECT_EQ(r.error(), c.fault) << c.doc;
  }
}

// Gathers the places where YAML allows more than JSON can say: infinity becomes null, a numeric
// key becomes its text, a key that is a sequence becomes the empty key, and of two equal keys the
// later value stays.
TEST(YamlReader, JsonFromYamlUsesTheCoreSchema) {
  auto r = parse_yaml(
      "openapi: 3.0.3\n"
      "info: {title: Pets, version: '1.0'}\n"
      "flags: [yes, on, true, False, ~, null, '', \"8080\", 8080, -3, 0x10, 2.5, .inf]\n"
      "empty:\n"
      "dup: first\n"
      "dup: second\n"
      "1: numeric key\n"
      "? [a]\n"
      ": sequence key\n"
      "paths:\n"
      "  /pets:\n"
      "    get:\n"
      "      tags: [pets]\n");
  ASSERT_TRUE(r.ok()) << r.error();
  auto j = json_from_yaml(*r);
  ASSERT_TRUE(j.ok()) << j.error();
  const nlohmann::json expected = nlohmann::json::parse(R"({
    "openapi": "3.0.3",
    "info": {"title": "Pets", "version": "1.0"},
    "flags": ["yes", "on", true, false, null, null, "", "8080", 8080, -3, 16, 2.5, null],
    "empty": null,
    "dup": "second",
    "1": "numeric key",
    "": "sequence key",
    "paths": {"/pets": {"get": {"tags": ["pets"]}}}
  })");
  // nlohmann compares numbers by value across its integer and float types, so this alone would not
  // notice a number stored as the wrong kind. The three checks below cover that.
  EXPECT_EQ(*j, expected) << j->dump();
  EXPECT_TRUE((*j)["flags"][8].is_number_unsigned());
  // Index 9 is -3, which has to be held as a signed integer.
  EXPECT_TRUE((*j)["flags"][9].is_number_integer());
  EXPECT_TRUE((*j)["flags"][11].is_number_float());
  // "3.0.3" is no number: it stays text.
  EXPECT_TRUE((*j)["openapi"].is_string());
}

TEST(YamlReader, JsonFromYamlReadsTheOpenApiExamples) {
  for (const char* name : {"petstore.yaml", "petstore-expanded.yaml"}) {
    const std::string path = std::string(HARBINET_TESTDATA_DIR) + "/openapi/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    // Missing test data skips the test instead of failing it. The skip leaves the whole test, so
    // the loop does not go on to the next name.
    if (!f) GTEST_SKIP() << "no test data at " << path;
    std::string text;
    char buf[4096];
    // Reads in blocks until fread returns 0. The file is opened in binary mode, so the parser sees
    // the bytes as they are on disk.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    auto r = parse_yaml(text);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    auto j = json_from_yaml(*r);
    ASSERT_TRUE(j.ok()) << j.error();
    // A version such as 3.0.0 has two dots and so is no number; it must arrive as text. The checks
    // on `paths` look at the shape only, which leaves the example files free to change in detail.
    EXPECT_TRUE((*j)["openapi"].is_string()) << name;
    EXPECT_TRUE((*j)["paths"].is_object()) << name;
    EXPECT_FALSE((*j)["paths"].empty()) << name;
  }
}

}  // namespace
}  // namespace harbinet::wire
