// Writing records: compact JSON of every kind of record, numbers and texts,
// the indented settings file, and write-then-read round trips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/records.h"
#include "model/text.h"
#include "model/wire.h"
#include "tests/model/wire_test_util.h"

namespace harbinet {
namespace {

using namespace wiretest;

// Returns just the text of one number: the writer appends to a string, so starting from an empty
// one leaves nothing else in the result to compare.
std::string f64(double v) {
  std::string out;
  wire::append_f64(out, v);
  return out;
}

// The writer adds the surrounding quotes itself, so the result is a complete JSON string: an empty
// input gives two quote characters.
std::string json_string(std::string_view s) {
  std::string out;
  wire::append_json_string(out, s);
  return out;
}

// ---------------------------------------------------------------------------
// Numbers and texts

TEST(WireWriteNumbers, F64Forms) {
  const double inf = std::numeric_limits<double>::infinity();
  // Plain notation runs from 1e-5 up to, but not including, 1e16, and the neighbouring doubles pin
  // both edges: 1e-5 gives "0.00001" while the next double below it gives "9.999999999999999e-6";
  // 1e16 gives "1e16" while the next one below gives "9999999999999998.0". Plain whole numbers
  // keep a ".0", as in "12.0". NaN and the infinities have no JSON number, so they come out as
  // null.
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},  // keeps its sign, so that it reads back to the same bits
      {12.0, "12.0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e16, "1e16"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-5, "0.00001"},
      {std::nextafter(1e-5, 0.0), "9.999999999999999e-6"},
      {std::nextafter(1e16, 0.0), "9999999999999998.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1.23e20, "1.23e20"},
      {-1e21, "-1e21"},
      {DBL_MAX, "1.7976931348623157e308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The texts are compared, not the values: 0.0 == -0.0 holds for doubles, and NaN equals
    // nothing, so comparing numbers would miss a lost sign and could never match the NaN row.
    EXPECT_EQ(f64(c.v), c.text);
  }
}

// Our number writer against Python's float repr: every text reads back to
// the same bits, and its digits are the shortest ones (repr's).
TEST(WireWriteNumbers, ShortestDigitsMatchPythonRepr) {
  const char* python = "/usr/bin/python3";
  // GTEST_SKIP leaves the test at once, so on a machine without Python at this exact path nothing
  // below runs and no temporary files are made.
  if (access(python, X_OK) != 0) GTEST_SKIP() << python << " is not installed";

  std::vector<double> values;
  // The fixed seed makes the engine give the same bit patterns on each run, so a failing value can
  // be met again.
  std::mt19937_64 rng(0x5eed2024);
  // Counts the values kept, not the draws. A pattern with all exponent bits set is an infinity or
  // NaN; it is dropped because it would be written as null, which the script's float() cannot
  // parse.
  while (values.size() < 2000) {  // random bit patterns, every exponent
    const std::uint64_t bits = rng();
    double d;
    // Copying the bytes reinterprets the 64 bits as a double without converting the integer's
    // value and without breaking the aliasing rules.
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exp10(-9, 20);
  // Scales a fraction below 1 by 10^-9 to 10^20, which puts values on both sides of the two
  // notation limits: 0.5 with exponent -9 is 5e-10, with exponent 3 it is 500, and with exponent
  // 20 it is 5e19.
  for (int i = 0; i < 1200; ++i) values.push_back(unit(rng) * std::pow(10.0, exp10(rng)));
  // Whole numbers up to and including 2^53 (9007199254740992) are exact as doubles, so the cast
  // loses nothing. They also lie below 1e16 and so must be written in plain notation with ".0".
  std::uniform_int_distribution<std::uint64_t> big(0, std::uint64_t{1} << 53);
  for (int i = 0; i < 300; ++i) values.push_back(static_cast<double>(big(rng)));
  // Short decimals, where a writer that gives too many digits shows up at once: draws of 12345 and
  // 2 give 123.45, which has to come out with just those five digits. A draw of 0 gives 0.0.
  std::uniform_int_distribution<int> small(0, 99999), places(0, 9);
  for (int i = 0; i < 500; ++i) values.push_back(small(rng) / std::pow(10.0, places(rng)));
  // Each of the eight values goes in with its neighbour on either side and with both signs, 48
  // entries in all. Stepping up aims at DBL_MAX rather than infinity, so for DBL_MAX itself the
  // step returns DBL_MAX and the list stays finite. Below DBL_MIN lies the largest subnormal.
  for (double b : {1e-5, 1e16, 1e-4, 1e15, 1.0, 0.1, DBL_MAX, DBL_MIN}) {
    for (double v : {b, std::nextafter(b, 0.0), std::nextafter(b, DBL_MAX)}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }

  // The process id in the name keeps two test processes running at the same time from writing over
  // each other's files.
  const std::string base = testing::TempDir() + "harbinet_f64_" + std::to_string(getpid());
  const std::string data_path = base + ".txt";
  const std::string script_path = base + ".py";
  {
    // Both streams live in this inner block so that they are flushed and closed at its end. The
    // script starts after that; with the streams still open it could read a data file that is cut
    // short.
    std::ofstream data(data_path);
    char hex[32];
    for (double v : values) {
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      // The bits are padded to 16 digits because the script needs exactly eight bytes: 1.0 becomes
      // 3ff0000000000000, and the smallest subnormal, whose bits are just 1, would otherwise be a
      // single digit that fromhex rejects. The most significant digit comes first, which matches
      // the big-endian '>d' used for unpacking.
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
      data << hex << ' ' << f64(v) << '\n';
    }
    std::ofstream script(script_path);
    // For each line the script checks three things. The text must parse back to the same bits,
    // compared as packed bytes so that -0.0 differs from 0.0. Its digits must equal those of repr;
    // normalising drops trailing zeros and layout, so "0.00001" and Python's "1e-05" agree. The
    // notation must match the pattern for its range. Mismatches are printed, at most twenty of
    // them, but they do not change the exit status.
    script << R"PY(
import re, struct, sys
from decimal import Decimal
exp_form = re.compile(r'-?[1-9](\.[0-9]*[1-9])?e-?[1-9][0-9]*$')
plain_form = re.compile(r'-?(0|[1-9][0-9]*)\.([0-9]*[1-9]|0)$')
checked = 0
bad = []
for line in open(sys.argv[1]):
    bits, text = line.split()
    x = struct.unpack('>d', bytes.fromhex(bits))[0]
    y = float(text)
    if struct.pack('>d', y) != struct.pack('>d', x):
        bad.append('round trip %s %s' % (bits, text))
    a = abs(x)
    ours = Decimal(text).normalize().as_tuple()
    theirs = Decimal(repr(x)).normalize().as_tuple()
    if ours != theirs:
        bad.append('digits %s %s %s' % (bits, text, repr(x)))
    form = plain_form if (a == 0 or 1e-5 <= a < 1e16) else exp_form
    if not form.match(text):
        bad.append('notation %s %s' % (bits, text))
    checked += 1
for b in bad[:20]:
    print('BAD', b)
if bad:
    print(len(bad), 'faults')
print('checked', checked)
)PY";
  }
  // Standard error joins the pipe so that a Python traceback ends up in the output shown when an
  // expectation fails.
  const std::string command = std::string(python) + " " + script_path + " " + data_path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  // Called once the pipe has been read to its end. It waits for the script to finish and gives its
  // exit status, so the files may be removed only after this line, when nothing reads them any
  // more.
  const int status = pclose(pipe);
  std::remove(data_path.c_str());
  std::remove(script_path.c_str());
  // Catches a script that could not run or stopped on an exception, such as a text that float()
  // rejects. Mismatches the script lists itself still end with status 0 and are left to the next
  // line.
  EXPECT_EQ(status, 0) << output;
  // The whole output has to match, so a single BAD line fails the test, and the count shows that
  // no value was passed over: 2000 + 1200 + 300 + 500 + 48 gives "checked 4048".
  EXPECT_EQ(output, "checked " + std::to_string(values.size()) + "\n");
}

TEST(WireWriteText, JsonStringEscapes) {
  const struct {
    std::string raw;
    const char* written;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\" \\ back", "\"say \\\"hi\\\" \\\\ back\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x0b\x1f", 4), "\"\\u0000\\u0001\\u000b\\u001f\""},
      {"\x1e\x1b", "\"\\u001e\\u001b\""},
      {" \x7f", "\" \x7f\""},
      {"a/b</script>", "\"a/b</script>\""},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE2\x80\xA8", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE2\x80\xA8\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      // Ill-formed UTF-8: one U+FFFD per maximal subpart.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"x\xC3", "\"x\xEF\xBF\xBD\""},
      {"\xED\xA0\x80\n", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\n\""},
      {"\xC0\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(json_string(c.raw), c.written);
    // A text field of a record is written the same way.
    EXPECT_EQ(wire::to_json(std::string(c.raw)), c.written);
  }
}

// The escape rules one byte at a time, as the reference for long texts.
std::string escaped_bytewise(std::string_view raw) {
  // Repair comes before escaping: afterwards each byte from 0x80 up belongs to a well-formed
  // sequence, so the loop can copy such bytes one by one without looking at their neighbours.
  const std::string s = to_valid_utf8(raw);
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    // Plain char may be signed. Without the cast 0xC3 would be negative, count as less than 0x20
    // below and index the hex table out of bounds.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

TEST(WireWriteText, LongTextsAreEscapedLikeShortOnes) {
  // Long texts are scanned a word at a time, and written differently where
  // escapes are few (plain text) and where they are many (a JSON body):
  // each byte to escape at each place in a word, both kinds of text, and
  // ill-formed UTF-8 in the middle of a long text.
  std::mt19937 rng(7);
  // Each to escape, and bytes that are not: DEL, the two bytes of "é"
  // (alone, each is ill-formed) and NUL.
  const std::string specials("\"\\\b\t\n\f\r\x01\x1f\x7f\xC3\xA9\0", 13);
  // Forty bytes span five 8-byte words, and the lengths in between leave tails shorter than a
  // word, so the special byte also falls into whatever is left after the last full word. Length 0
  // runs no inner pass.
  for (std::size_t len = 0; len <= 40; ++len) {
    for (const char special : specials) {
      for (std::size_t at = 0; at < len; ++at) {
        std::string s(len, 'a');
        s[at] = special;
        // ASSERT stops at the first difference; one broken rule would otherwise be reported for
        // hundreds of length and position pairs.
        ASSERT_EQ(json_string(s), escaped_bytewise(s)) << "length " << len << " at " << at;
      }
    }
  }
  // Fragments dense in escapes and faults. None begins with a UTF-8 continuation byte, so the
  // cut-off "\xE2\x82" is never completed by the piece that happens to follow it.
  const std::string pieces[] = {"{\"id\":", "12", ",\"name\":\"item\"", "\\", "\n", "\t", std::string(1, '\0'),
                                 "plain words and more plain words ", "caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80",
                                 "\x1b[0m", "a\xFF" "b", "\xE2\x82", "\xED\xA0\x80"};
  // The share is a percentage of plain sentences. The draw lies in 0..99, so 0 never picks the
  // sentence and 100 picks nothing else, which gives both extremes and two mixtures.
  for (const int plain_share : {0, 50, 95, 100}) {
    std::string s;
    // Stops at the first length of 300000 or more. With plain sentences alone, 44 bytes each, that
    // is 6819 sentences or 300036 bytes.
    while (s.size() < 300000) {
      const bool plain = static_cast<int>(rng() % 100) < plain_share;
      s += plain ? std::string("the quick brown fox jumps over the lazy dog ") : pieces[rng() % std::size(pieces)];
    }
    SCOPED_TRACE(plain_share);
    EXPECT_EQ(json_string(s), escaped_bytewise(s));
    // Appended after other text, as inside a record.
    std::string out = "{\"body\":";
    // The writer must add to what the string already holds; clearing it, or working from its
    // start, would lose or damage the "{\"body\":" prefix.
    wire::append_json_string(out, s);
    EXPECT_EQ(out, "{\"body\":" + escaped_bytewise(s));
  }
}

// ---------------------------------------------------------------------------
// Compact JSON of every record kind

HttpRequestSpec minimal_request() {
  // Sets four texts and leaves the rest to the record's own defaults. The first expectation in the
  // next test pins those defaults, so changing one of them, say the 15000 ms timeout, shows there.
  HttpRequestSpec r;
  r.id = "r1";
  r.name = "Get";
  r.method = "GET";
  r.url = "{{baseUrl}}/a";
  return r;
}

TEST(WireWriteJson, RequestRecords) {
  // Empty lists and default values are written out rather than left out, and the {{baseUrl}}
  // placeholder goes through as it stands.
  EXPECT_EQ(wire::to_json(minimal_request()),
            "{\"id\":\"r1\",\"name\":\"Get\",\"method\":\"GET\",\"url\":\"{{baseUrl}}/a\",\"params\":[],"
            "\"headers\":[],\"auth\":{\"type\":\"none\"},\"body\":{\"mode\":\"none\"},\"assertions\":[],"
            "\"extractors\":[],\"timeoutMs\":15000,\"followRedirects\":true}");

  HttpRequestSpec r = minimal_request();
  r.params = {{"q", "1", false}};
  r.headers = {{"Accept", "*/*", true}};
  r.auth.value = AuthBasic{"u", "p"};
  r.body.value = BodyRaw{"hi", "text/plain"};
  r.assertions = {{"a1", AssertionKind::JsonFieldEquals, "$.x", "1", false}};
  r.extractors = {{"e1", false, "Token", ExtractorSource::Header, "X-Token", "token", true}};
  // Zero and false are real values here: they must appear in the text and not be replaced by the
  // defaults 15000 and true.
  r.timeoutMs = 0;
  r.followRedirects = false;
  // Names inside a variant keep their underscore ("content_type") while the record's own names are
  // camel case ("timeoutMs"). A reader matches these spellings, so neither style may be applied to
  // both.
  EXPECT_EQ(wire::to_json(r),
            "{\"id\":\"r1\",\"name\":\"Get\",\"method\":\"GET\",\"url\":\"{{baseUrl}}/a\","
            "\"params\":[{\"key\":\"q\",\"value\":\"1\",\"enabled\":false}],"
            "\"headers\":[{\"key\":\"Accept\",\"value\":\"*/*\",\"enabled\":true}],"
            "\"auth\":{\"type\":\"basic\",\"username\":\"u\",\"password\":\"p\"},"
            "\"body\":{\"mode\":\"raw\",\"content\":\"hi\",\"content_type\":\"text/plain\"},"
            "\"assertions\":[{\"id\":\"a1\",\"kind\":\"json_field_equals\",\"target\":\"$.x\","
            "\"expected\":\"1\",\"enabled\":false}],"
            "\"extractors\":[{\"id\":\"e1\",\"enabled\":false,\"name\":\"Token\",\"source\":\"header\","
            "\"expression\":\"X-Token\",\"targetVar\":\"token\",\"secret\":true}],"
            "\"timeoutMs\":0,\"followRedirects\":false}");

  // Every variant: the tag first, then the variant's own fields in declared order.
  const struct {
    AuthConfig auth;
    const char* json;
  } auths[] = {
      {{AuthNone{}}, "{\"type\":\"none\"}"},
      {{AuthBearer{"t"}}, "{\"type\":\"bearer\",\"token\":\"t\"}"},
      {{AuthBasic{"u", "p"}}, "{\"type\":\"basic\",\"username\":\"u\",\"password\":\"p\"}"},
      {{AuthApiKey{"k", "v", "query"}},
       "{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"in_location\":\"query\"}"},
  };
  for (const auto& c : auths) EXPECT_EQ(wire::to_json(c.auth), c.json);
  const struct {
    // The content of a JSON body is carried as text, not as a nested object: {"a":1} is written
    // inside quotes with its own quotes escaped, so its exact spelling survives.
    BodyConfig body;
    const char* json;
  } bodies[] = {
      {{BodyNone{}}, "{\"mode\":\"none\"}"},
      {{BodyJson{"{\"a\":1}"}}, "{\"mode\":\"json\",\"content\":\"{\\\"a\\\":1}\"}"},
      {{BodyRaw{"x", "text/csv"}}, "{\"mode\":\"raw\",\"content\":\"x\",\"content_type\":\"text/csv\"}"},
      {{BodyForm{{{"a", "b", true}, {"c", "", false}}}},
       "{\"mode\":\"form\",\"fields\":[{\"key\":\"a\",\"value\":\"b\",\"enabled\":true},"
       "{\"key\":\"c\",\"value\":\"\",\"enabled\":false}]}"},
      {{BodyForm{}}, "{\"mode\":\"form\",\"fields\":[]}"},
      {{BodyGraphql{"{ a }", "{}"}}, "{\"mode\":\"graphql\",\"query\":\"{ a }\",\"variables\":\"{}\"}"},
  };
  for (const auto& c : bodies) EXPECT_EQ(wire::to_json(c.body), c.json);

  // Enumerators standing alone become quoted JSON strings. An underscore goes before an inner
  // capital but not before digits: PostmanV21 gives "postman_v21", and further down OpenApi30
  // gives "open_api30".
  EXPECT_EQ(wire::to_json(AssertionKind::StatusEquals), "\"status_equals\"");
  EXPECT_EQ(wire::to_json(ExtractorSource::JsonPath), "\"json_path\"");
  EXPECT_EQ(wire::to_json(ExportFormat::PostmanV21), "\"postman_v21\"");
}

TEST(WireWriteJson, WorkspaceAndSettingsRecords) {
  EXPECT_EQ(wire::to_json(CollectionFile{"c", "C", "", "", {}}),
            "{\"id\":\"c\",\"name\":\"C\",\"fileName\":\"\",\"description\":\"\",\"requests\":[]}");
  // The two flags of an EnvVariable are secret, then enabled, so {true, false} is a secret that is
  // switched off. Both are bools, and swapping them would compile without complaint.
  EXPECT_EQ(wire::to_json(EnvironmentsFile{"dev", {{"dev", "Dev", {{"k", "v", true, false}}}}}),
            "{\"activeId\":\"dev\",\"profiles\":[{\"id\":\"dev\",\"name\":\"Dev\",\"variables\":"
            "[{\"key\":\"k\",\"value\":\"v\",\"secret\":true,\"enabled\":false}]}]}");
  EXPECT_EQ(wire::to_json(default_settings()),
            "{\"theme\":\"light\",\"locale\":\"zh-CN\",\"workspacePath\":\"\",\"defaultTimeoutMs\":15000,"
            "\"followRedirects\":true,\"proxyPort\":8899,\"mockPort\":9099,"
            "\"proxyExcludeHosts\":[\"*.harbinet.dev\",\"*.local\"]}");
  // The rule bodies are themselves JSON held as text, so their quotes are escaped once for the
  // record and once more for the C++ literal. Changing a default rule means changing this expected
  // text too.
  EXPECT_EQ(wire::to_json(default_mock_rules()),
            "[{\"id\":\"mock-health\",\"name\":\"Health Check\",\"method\":\"GET\",\"path\":\"/api/health\","
            "\"matchPrefix\":false,\"status\":200,\"delayMs\":0,\"headers\":[{\"key\":\"Content-Type\","
            "\"value\":\"application/json\",\"enabled\":true}],\"body\":\"{\\\"status\\\":\\\"ok\\\","
            "\\\"service\\\":\\\"harbinet-mock\\\",\\\"version\\\":\\\"0.2.1\\\"}\",\"enabled\":true,"
            "\"hitCount\":0},"
            "{\"id\":\"mock-items\",\"name\":\"Create Resource\",\"method\":\"POST\",\"path\":\"/api/items\","
            "\"matchPrefix\":true,\"status\":201,\"delayMs\":25,\"headers\":[{\"key\":\"Content-Type\","
            "\"value\":\"application/json\",\"enabled\":true}],\"body\":\"{\\\"created\\\":true,"
            "\\\"id\\\":\\\"item-001\\\",\\\"engine\\\":\\\"harbinet\\\"}\",\"enabled\":true,\"hitCount\":0}]");
}

TEST(WireWriteJson, ResultRecords) {
  const AssertionResult passed{"a1", AssertionKind::DurationLt, "", "500", "120", true};
  EXPECT_EQ(wire::to_json(passed),
            "{\"ruleId\":\"a1\",\"kind\":\"duration_lt\",\"target\":\"\",\"expected\":\"500\","
            "\"actual\":\"120\",\"passed\":true}");

  // Both optionals are empty. Their keys stay in the output with the value null, so a consumer can
  // count on finding "value" and "error".
  ExtractionResult miss{"e1", "tok", "token", ExtractorSource::JsonPath, "$.t", std::nullopt, true, false,
                        std::nullopt};
  EXPECT_EQ(wire::to_json(miss),
            "{\"extractorId\":\"e1\",\"name\":\"tok\",\"targetVar\":\"token\",\"source\":\"json_path\","
            "\"expression\":\"$.t\",\"value\":null,\"secret\":true,\"matched\":false,\"error\":null}");
  ExtractionResult failed = miss;
  failed.source = ExtractorSource::Regex;
  failed.error = "invalid regex";
  EXPECT_EQ(wire::to_json(failed),
            "{\"extractorId\":\"e1\",\"name\":\"tok\",\"targetVar\":\"token\",\"source\":\"regex\","
            "\"expression\":\"$.t\",\"value\":null,\"secret\":true,\"matched\":false,"
            "\"error\":\"invalid regex\"}");
  ExtractionResult hit = miss;
  // An empty text that was matched is not the same as no match: it is written as "" where the miss
  // above has null.
  hit.value = "";
  hit.matched = true;
  EXPECT_EQ(wire::to_json(hit),
            "{\"extractorId\":\"e1\",\"name\":\"tok\",\"targetVar\":\"token\",\"source\":\"json_path\","
            "\"expression\":\"$.t\",\"value\":\"\",\"secret\":true,\"matched\":true,\"error\":null}");

  HttpResponseData resp;
  resp.status = 200;
  resp.statusText = "OK";
  resp.durationMs = 12;
  resp.sizeBytes = 2;
  resp.headers = {{"Content-Type", "text/plain", true}};
  resp.body = "ok";
  resp.contentType = "text/plain";
  resp.finalUrl = "http://127.0.0.1/";
  resp.assertions = {passed};
  resp.extractedVars = {hit};
  resp.truncated = true;
  // The nested records are expected as whatever to_json gives for them alone. Their form was
  // pinned just above, so this checks only how they are placed and separated inside the response.
  EXPECT_EQ(wire::to_json(resp),
            "{\"status\":200,\"statusText\":\"OK\",\"durationMs\":12,\"sizeBytes\":2,"
            "\"headers\":[{\"key\":\"Content-Type\",\"value\":\"text/plain\",\"enabled\":true}],"
            "\"body\":\"ok\",\"contentType\":\"text/plain\",\"finalUrl\":\"http://127.0.0.1/\","
            "\"assertions\":[" + wire::to_json(passed) + "],\"extractedVars\":[" + wire::to_json(hit) +
                "],\"truncated\":true}");

  // The timestamp in milliseconds is far beyond 32 bits (4294967295 at most) and has to be written
  // in full, without an exponent.
  const HistoryEntry entry{"h1", 1700000000000, "GET", "http://127.0.0.1/", 204, 5, 0, minimal_request()};
  EXPECT_EQ(wire::to_json(entry),
            "{\"id\":\"h1\",\"timestampMs\":1700000000000,\"method\":\"GET\",\"url\":\"http://127.0.0.1/\","
            "\"status\":204,\"durationMs\":5,\"sizeBytes\":0,\"request\":" + wire::to_json(minimal_request()) + "}");

  RunnerProgress progress{"run-1", 0, 2, "Get", false, std::nullopt, 7};
  EXPECT_EQ(wire::to_json(progress),
            "{\"runId\":\"run-1\",\"stepIndex\":0,\"totalSteps\":2,\"requestName\":\"Get\",\"passed\":false,"
            "\"status\":null,\"durationMs\":7}");
  // Once set, the same optional turns from null into a bare number, 404, without quotes.
  progress.status = 404;
  EXPECT_EQ(wire::to_json(progress),
            "{\"runId\":\"run-1\",\"stepIndex\":0,\"totalSteps\":2,\"requestName\":\"Get\",\"passed\":false,"
            "\"status\":404,\"durationMs\":7}");

  // A failed step: status null, error a text; an answered one the reverse.
  RunStepResult step{0, "r1", "Get", "GET", "http://x/", std::nullopt, "", 3, 0, false,
                     "HTTP error: connection refused", {}, {}, ""};
  EXPECT_EQ(wire::to_json(step),
            "{\"stepIndex\":0,\"requestId\":\"r1\",\"requestName\":\"Get\",\"method\":\"GET\","
            "\"resolvedUrl\":\"http://x/\",\"status\":null,\"statusText\":\"\",\"durationMs\":3,"
            "\"sizeBytes\":0,\"passed\":false,\"error\":\"HTTP error: connection refused\","
            "\"assertions\":[],\"extractedVars\":[],\"responsePreview\":\"\"}");
  RunStepResult answered{1, "r2", "Post", "POST", "http://x/p", 201, "Created", 4, 9, true, std::nullopt,
                         {passed}, {miss}, "{\"a\":1}"};
  // Kept in a variable because the report below embeds this very step and expects the same text
  // inside its "steps" list.
  const std::string answered_json =
      "{\"stepIndex\":1,\"requestId\":\"r2\",\"requestName\":\"Post\",\"method\":\"POST\","
      "\"resolvedUrl\":\"http://x/p\",\"status\":201,\"statusText\":\"Created\",\"durationMs\":4,"
      "\"sizeBytes\":9,\"passed\":true,\"error\":null,\"assertions\":[" + wire::to_json(passed) +
      "],\"extractedVars\":[" + wire::to_json(miss) + "],\"responsePreview\":\"{\\\"a\\\":1}\"}";
  EXPECT_EQ(wire::to_json(answered), answered_json);

  // The counters are positional: 3 steps in total, 2 executed, 1 passed, 1 failed, then 1
  // assertion, 1 passed, and 40 ms. Only one step is listed although two count as executed, so the
  // writer must copy the counters as given and not work them out from the list.
  CollectionRunReport report{"run-1", "c1", "Demo", true, 3, 2, 1, 1, 1, 1, 40,
                             {answered}, {{"k", "v", false, true}}, "# Run\n", "<testsuites/>"};
  EXPECT_EQ(wire::to_json(report),
            "{\"runId\":\"run-1\",\"collectionId\":\"c1\",\"collectionName\":\"Demo\",\"cancelled\":true,"
            "\"totalSteps\":3,\"executedSteps\":2,\"passedSteps\":1,\"failedSteps\":1,\"totalAssertions\":1,"
            "\"passedAssertions\":1,\"totalDurationMs\":40,\"steps\":[" + answered_json +
                "],\"finalVars\":[{\"key\":\"k\",\"value\":\"v\",\"secret\":false,\"enabled\":true}],"
                "\"markdownReport\":\"# Run\\n\",\"junitXml\":\"<testsuites/>\"}");

  // The rate is a double and keeps its ".0", while the integer counters beside it have none.
  EXPECT_EQ(wire::to_json(BenchmarkProgress{"b1", 5, 10, 4, 1, 250, 20.0}),
            "{\"runId\":\"b1\",\"completed\":5,\"total\":10,\"succeeded\":4,\"failed\":1,\"elapsedMs\":250,"
            "\"currentQps\":20.0}");
}

TEST(WireWriteJson, BenchmarkResultNumbersAndHistogram) {
  // After the elapsed time come qps, min, avg, p50, p95, p99 and max. The NaN average and the
  // infinite p99 must become null without disturbing their neighbours, and the maximum of 1e16
  // uses exponent notation inside a record too. The empty histogram is written as {}, not as null.
  BenchmarkResult r{"b1", false, 10, 10, 7, 3, 1000, 0.0, 0.0, std::nan(""), 1.5, 2.0,
                    std::numeric_limits<double>::infinity(), 1e16, {}};
  EXPECT_EQ(wire::to_json(r),
            "{\"runId\":\"b1\",\"cancelled\":false,\"totalRequests\":10,\"completed\":10,\"succeeded\":7,"
            "\"failed\":3,\"elapsedMs\":1000,\"qps\":0.0,\"minMs\":0.0,\"avgMs\":null,\"p50Ms\":1.5,"
            "\"p95Ms\":2.0,\"p99Ms\":null,\"maxMs\":1e16,\"statusHistogram\":{}}");
  // Keys in ascending byte order: digits before upper case before lower case
  // before non-ASCII.
  r.statusHistogram = {{"TIMEOUT", 2}, {"404", 1}, {"200", 5}, {"CONNECT", 1}, {"\xC3\xA9", 1},
                       {"io", 1},      {"1000", 1}, {"say \"x\"", 1}};
  const std::string json = wire::to_json(r);
  // Only the part from the histogram on is compared, since the fields before it were checked
  // above. "1000" precedes "200" because keys are ordered as bytes, not as numbers: '1' is less
  // than '2'.
  const std::string tail = json.substr(json.find("\"statusHistogram\""));
  EXPECT_EQ(tail,
            "\"statusHistogram\":{\"1000\":1,\"200\":5,\"404\":1,\"CONNECT\":1,\"TIMEOUT\":2,"
            "\"io\":1,\"say \\\"x\\\"\":1,\"\xC3\xA9\":1}}");
}

TEST(WireWriteJson, StatusAndEventRecords) {
  EXPECT_EQ(wire::to_json(StreamFrame{"f1", "s1", "ws", "in", "text", "hi\n", 17}),
            "{\"id\":\"f1\",\"sessionId\":\"s1\",\"protocol\":\"ws\",\"direction\":\"in\",\"eventType\":\"text\","
            "\"payload\":\"hi\\n\",\"timestampMs\":17}");
  // The first header list holds the request's headers and the second, empty here, the response's.
  // "[REDACTED]" is plain input that the writer copies like any other value.
  EXPECT_EQ(wire::to_json(ProxyEntry{"p1", 1, "CONNECT", "example.test:443", 200, 8,
                                     {{"Authorization", "[REDACTED]", true}}, {}, "", "", 42}),
            "{\"id\":\"p1\",\"timestampMs\":1,\"method\":\"CONNECT\",\"url\":\"example.test:443\",\"status\":200,"
            "\"durationMs\":8,\"requestHeaders\":[{\"key\":\"Authorization\",\"value\":\"[REDACTED]\","
            "\"enabled\":true}],\"responseHeaders\":[],\"requestBodyPreview\":\"\","
            "\"responseBodyPreview\":\"\",\"sizeBytes\":42}");
  EXPECT_EQ(wire::to_json(ProxyStatus{false, 8899, 0}), "{\"running\":false,\"port\":8899,\"capturedCount\":0}");
  EXPECT_EQ(wire::to_json(MockStatus{true, 9100, {}}), "{\"running\":true,\"port\":9100,\"rules\":[]}");
  EXPECT_EQ(wire::to_json(MockStatus{false, 9099, default_mock_rules()}),
            "{\"running\":false,\"port\":9099,\"rules\":" + wire::to_json(default_mock_rules()) + "}");
  EXPECT_EQ(wire::to_json(MockHit{"mock-items", 3}), "{\"ruleId\":\"mock-items\",\"hitCount\":3}");
  EXPECT_EQ(wire::to_json(ExportedSpec{ExportFormat::OpenApi30, "demo.openapi.json", "application/json", "{}"}),
            "{\"format\":\"open_api30\",\"suggestedFilename\":\"demo.openapi.json\","
            "\"mimeType\":\"application/json\",\"content\":\"{}\"}");
  EXPECT_EQ(wire::to_json(AppInfo{"Harbinet", "0.2.1", "dev.harbinet.app", "/w"}),
            "{\"name\":\"Harbinet\",\"version\":\"0.2.1\",\"identifier\":\"dev.harbinet.app\","
            "\"workspacePath\":\"/w\"}");
  // The inner {"", {}} is an environments record with no active id and no profiles; it is still
  // written as an object with both keys.
  EXPECT_EQ(wire::to_json(WorkspaceInfo{"/w", {}, {"", {}}, {}}),
            "{\"workspacePath\":\"/w\",\"collections\":[],\"environments\":{\"activeId\":\"\",\"profiles\":[]},"
            "\"skipped\":[]}");
  EXPECT_EQ(wire::to_json(WorkspaceInfo{"/w", {}, {"", {}}, {{"pipe.yaml", "IO error: not a regular file"}}}),
            "{\"workspacePath\":\"/w\",\"collections\":[],\"environments\":{\"activeId\":\"\",\"profiles\":[]},"
            "\"skipped\":[{\"fileName\":\"pipe.yaml\",\"reason\":\"IO error: not a regular file\"}]}");
}

// ---------------------------------------------------------------------------
// The settings file

TEST(WireWriteJson, IndentedDefaultSettings) {
  // Indented form: two spaces a level, one space after the colon, each list element on its own
  // line, and no newline after the closing brace.
  EXPECT_EQ(wire::to_json_pretty(default_settings()),
            "{\n"
            "  \"theme\": \"light\",\n"
            "  \"locale\": \"zh-CN\",\n"
            "  \"workspacePath\": \"\",\n"
            "  \"defaultTimeoutMs\": 15000,\n"
            "  \"followRedirects\": true,\n"
            "  \"proxyPort\": 8899,\n"
            "  \"mockPort\": 9099,\n"
            "  \"proxyExcludeHosts\": [\n"
            "    \"*.harbinet.dev\",\n"
            "    \"*.local\"\n"
            "  ]\n"
            "}");
  AppSettings s = default_settings();
  // An empty list stays on one line as [] instead of opening a block with nothing in it.
  s.proxyExcludeHosts.clear();
  // The path ends in a backslash followed by a quoted word, so an escaped backslash stands right
  // next to an escaped quote: \" in the value becomes \\\" in the file.
  s.workspacePath = "C:\\Users\\me\\\"ws\"";
  EXPECT_EQ(wire::to_json_pretty(s),
            "{\n"
            "  \"theme\": \"light\",\n"
            "  \"locale\": \"zh-CN\",\n"
            "  \"workspacePath\": \"C:\\\\Users\\\\me\\\\\\\"ws\\\"\",\n"
            "  \"defaultTimeoutMs\": 15000,\n"
            "  \"followRedirects\": true,\n"
            "  \"proxyPort\": 8899,\n"
            "  \"mockPort\": 9099,\n"
            "  \"proxyExcludeHosts\": []\n"
            "}");
}

// ---------------------------------------------------------------------------
// Round trips

// Texts that stress every quoting rule of both writers.
const std::vector<std::string>& tricky_texts() {
  // Built once and returned by reference, so callers share one list. every_variant_requests reads
  // up to index 44 (i + 40 with i = 4), so at least 45 entries must remain; reordering them
  // changes which texts land in which fields. The entry with a NUL needs its explicit length of 5
  // to keep the "x" after it.
  static const std::vector<std::string> texts = {
      "8080", "true", "false", "null", "~", "", "yes", "No", "off", "y", "0x1F", "0o17", "017", "1e3",
      ".inf", "-.5", "+1", "1_000", "12:30", "2024-01-01", " lead", "trail ", " ", "a: b", "a #b", "#x",
      "- x", "-", "?", "? x", ":x", "[a]", "{b}", "*ref", "&a", "!tag", "%dir", "@at", "`bt", "'single'",
      "\"double\"", "it's", "back\\slash", "...", "---", "key:", "<<", "=", "|", ">", "x: y: z",
      "multi\nline\n", "multi\nno end", "\n", "\n\n", "trailing\n\n", "  \n  indented", "a  \nb",
      "tab\there", "\ttab-first", "cr\rcr", "crlf\r\n", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
      "\xC2\x85nel", "ls\xE2\x80\xA8", "\xEF\xBB\xBF" "bom", std::string("nul\0x", 5), "\x01\x1f\x7f",
      "{{baseUrl}}/api?x=1&y=2#frag", std::string(300, 'w') + " " + std::string(300, 'z'),
  };
  return texts;
}

std::vector<HttpRequestSpec> every_variant_requests() {
  const auto& t = tricky_texts();
  std::vector<KeyValueItem> items;
  // Each text becomes the key of one item and the value of the item before it, the modulo pairing
  // the last key with the first text. So both positions meet each quoting problem. Items 0, 3, 6
  // and so on are disabled.
  for (std::size_t i = 0; i < t.size(); ++i) items.push_back({t[i], t[(i + 1) % t.size()], i % 3 != 0});
  const AuthConfig auths[] = {{AuthNone{}}, {AuthBearer{"tok en"}}, {AuthBasic{"user", "p: ss"}},
                              {AuthApiKey{"X-Key", "8080", "query"}}, {AuthApiKey{"k", "", "cookie"}}};
  const BodyConfig bodies[] = {{BodyNone{}}, {BodyJson{"{\n  \"a\": [1, 2]\n}\n"}}, {BodyRaw{"null", "text/plain"}},
                               {BodyForm{items}}, {BodyGraphql{"query {\n  me\n}", ""}}};
  std::vector<HttpRequestSpec> out;
  // Five passes for the five entries in each of the two arrays above, so each auth and body entry
  // is used exactly once. Adding an entry there needs a higher bound here.
  for (std::size_t i = 0; i < 5; ++i) {
    HttpRequestSpec r;
    r.id = "req-" + std::to_string(i);
    // Steps through the list seven at a time; with its 70 entries the five names are "8080", "No",
    // ".inf", "trail " and "?".
    r.name = t[i * 7 % t.size()];
    // The lower-case "post" must come back as it was written; a reader or writer that changed its
    // case would break the comparison.
    r.method = i % 2 ? "post" : "GET";
    r.url = "{{baseUrl}}/items/" + std::to_string(i) + "?q=" + t[i];
    r.params = {items[i], items[i + 5]};
    if (i == 0) r.headers = items;
    r.auth = auths[i];
    r.body = bodies[i];
    // Enumerators are taken by number, 0 to 4 here and 0 to 2 for the extractor source, so
    // reordering either enum changes what is covered.
    r.assertions = {{"a" + std::to_string(i), static_cast<AssertionKind>(i), t[i + 10], t[i + 20], i % 2 == 0}};
    r.extractors = {{"e" + std::to_string(i), i % 2 == 1, t[i + 30], static_cast<ExtractorSource>(i % 3),
                     t[i + 40], "var" + std::to_string(i), i % 2 == 0}};
    // The last request takes 2^64 - 1, the largest 64-bit value. Passing it through a double,
    // exact for whole numbers only up to 2^53, would change it. The first request gets 0.
    r.timeoutMs = i == 4 ? 18446744073709551615ull : i * 1000;
    r.followRedirects = i % 2 == 0;
    out.push_back(std::move(r));
  }
  return out;
}

CollectionFile full_collection() {
  return {"col-1", "Demo \xE2\x80\x94 API", "demo.yaml", "line one\nline two: yes\n", every_variant_requests()};
}

EnvironmentsFile full_environments() {
  EnvironmentsFile e;
  e.activeId = "dev";
  const auto& t = tricky_texts();
  EnvironmentProfile dev{"dev", "Dev", {}};
  // The flags run on different cycles, secret on odd numbers and disabled where i % 3 is 1, so the
  // four combinations all occur: 0 is neither, 1 is both, 3 is only secret and 4 is only disabled.
  for (std::size_t i = 0; i < t.size(); ++i) dev.variables.push_back({"v" + std::to_string(i), t[i], i % 2 == 1, i % 3 != 1});
  // The added profiles have no variables, a name that looks like a boolean, an id that looks like
  // a number and an empty name.
  e.profiles = {dev, {"empty", "true", {}}, {"8080", "", {{"port", "8080", false, true}}}};
  return e;
}

AppSettings full_settings() {
  // Extremes for the numbers (65535 is the highest port, the timeout and the other port are 0),
  // plus an empty host and texts with quotes, a backslash and non-ASCII letters.
  return {"eyecare", "en", "/home/\xE5\xB7\xA5\xE4\xBD\x9C \"ws\"", 0, false, 65535, 0, {"*.local", "", "a\\b"}};
}

template <class T>
void expect_json_round_trip(const T& value) {
  // Reads back through the generic JSON value, the way command arguments are read. If reading
  // fails, json_value_ok records the failure and returns a default record, so an equal comparison
  // afterwards cannot hide it.
  const std::string json = wire::to_json(value);
  EXPECT_EQ(json_value_ok<T>(json), value) << json;
}

template <class T>
void expect_yaml_round_trip(const T& value) {
  // Same scheme through the YAML writer and reader; the YAML text is printed on a mismatch, since
  // the quoting at fault is visible only there.
  const std::string yaml = wire::to_yaml(value);
  EXPECT_EQ(yaml_ok<T>(yaml), value) << yaml;
}

TEST(WireRoundTrip, CompactJson) {
  // Requests go one by one before the collection that contains them all, so a failure points to
  // the variant concerned.
  for (const auto& r : every_variant_requests()) expect_json_round_trip(r);
  expect_json_round_trip(full_collection());
  expect_json_round_trip(full_environments());
  expect_json_round_trip(full_settings());
  expect_json_round_trip(default_settings());
  expect_json_round_trip(default_mock_rules());
  CollectionRunRequest order{"col-1", "Demo", every_variant_requests(), {"req-1", ""},
                             full_environments().profiles[0].variables, 250, true, true};
  expect_json_round_trip(order);
  // Request 3 is the one with the form body, whose fields carry the whole list of tricky texts.
  expect_json_round_trip(BenchmarkConfig{every_variant_requests()[3], 8, 1000, {{"k", "v", true, false}}});
}

TEST(WireRoundTrip, IndentedSettingsFile) {
  for (const AppSettings& s : {default_settings(), full_settings()}) {
    const std::string text = wire::to_json_pretty(s);
    // This goes through the reader for text, not through a parsed generic value as in the compact
    // round trip, because the settings are read from a file's contents. A final newline must not
    // matter to it.
    EXPECT_EQ(json_text_ok<AppSettings>(text), s) << text;
    EXPECT_EQ(json_text_ok<AppSettings>(text + "\n"), s);
  }
}

TEST(WireRoundTrip, Yaml) {
  for (const auto& r : every_variant_requests()) expect_yaml_round_trip(r);
  expect_yaml_round_trip(full_collection());
  // Empty texts and empty lists need a YAML form of their own; a bare key with nothing after it
  // would read as null.
  expect_yaml_round_trip(CollectionFile{"c", "C", "", "", {}});
  expect_yaml_round_trip(full_environments());
  expect_yaml_round_trip(EnvironmentsFile{"", {}});
}

TEST(WireRoundTrip, YamlQuotesTextsThatWouldReadAsAnotherKind) {
  // An unquoted 8080 reads as the text 8080 and is written back quoted.
  const auto e = yaml_ok<EnvironmentsFile>(
      "activeId: dev\nprofiles:\n  - id: dev\n    name: Dev\n    variables:\n"
      "      - key: port\n        value: 8080\n");
  // ASSERT, because the next lines index element 0: when reading fails, yaml_ok returns a default
  // record, and going on could index an empty list.
  ASSERT_EQ(e.profiles.size(), 1u);
  ASSERT_EQ(e.profiles[0].variables.size(), 1u);
  EXPECT_EQ(e.profiles[0].variables[0].value, "8080");
  const std::string yaml = wire::to_yaml(e);
  // The newline in the search text makes sure that the quoted scalar is the whole value and that
  // nothing follows it on the line.
  EXPECT_NE(yaml.find("value: '8080'\n"), std::string::npos) << yaml;
  // Texts of a union's fields are quoted too, so a file we wrote reads back
  // whichever way a reader takes unquoted scalars there.
  HttpRequestSpec r = minimal_request();
  // A user name, a password and form texts that would read as a boolean, a number or null if they
  // were written without quotes.
  r.auth.value = AuthBasic{"true", "123"};
  r.body.value = BodyForm{{{"null", "1.5", true}}};
  const std::string ry = wire::to_yaml(r);
  // Looks for each quoted spelling anywhere in the document, so it checks the quoting and not the
  // layout or the order of fields.
  for (const char* quoted : {"'true'", "'123'", "'null'", "'1.5'"}) {
    EXPECT_NE(ry.find(quoted), std::string::npos) << quoted << " in\n" << ry;
  }
}

}  // namespace
}  // namespace harbinet
