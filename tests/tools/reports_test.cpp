// The run reports: their exact layout, the XML escaping, and how outside
// tools read them: xmllint against the JUnit schema that CI servers accept,
// junitparser for names and messages, and cmark-gfm (table extension) for
// the Markdown table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/tools/reports.h"

namespace harbinet {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Builds one assertion outcome. The rule id is the same for each, as the expected report texts
// identify an assertion by its kind and target.
AssertionResult assertion(AssertionKind kind, std::string target, std::string expected, std::string actual,
                          bool passed) {
  AssertionResult a;
  a.ruleId = "a";
  a.kind = kind;
  a.target = std::move(target);
  a.expected = std::move(expected);
  a.actual = std::move(actual);
  a.passed = passed;
  return a;
}

// Builds a step without error or assertions; tests add those afterwards. The index counts from 0,
// while the Markdown report numbers rows from 1, so index 1 appears as row 2. An empty status
// stands for a request that got no response and is shown as ERR.
RunStepResult step(std::uint64_t index, std::string method, std::string name, std::optional<std::uint16_t> status,
                   std::uint64_t ms, bool passed) {
  RunStepResult s;
  s.stepIndex = index;
  s.requestId = "r" + std::to_string(index);
  s.method = std::move(method);
  s.requestName = std::move(name);
  s.status = status;
  s.durationMs = ms;
  s.passed = passed;
  return s;
}

// One passed step, one failed by its status alone, one whose request
// failed, and one with two failed assertions; a fifth request never ran.
struct MixedRun {
  std::string name = "Suite <&> \"q\" 'a'";
  // As the reports read them: 5 steps in total, 4 run, 1 passed, 3 failed, 4 assertions of which 2
  // passed, and 1500 ms. They must agree with the steps below: the passed assertions are the first
  // step's and the header check of the last.
  RunCounters counters{5, 4, 1, 3, 4, 2, 1500};
  std::vector<RunStepResult> steps;

  MixedRun() {
    auto ok = step(0, "GET", "List users", 200, 12, true);
    ok.assertions = {assertion(AssertionKind::StatusEquals, "", "200", "200", true)};
    // It has no assertions and no error, so the status is the one reason a report can give for its
    // failure.
    auto by_status = step(1, "POST", "Create | item", 404, 5, false);
    auto broken = step(2, "GET", "Broken", std::nullopt, 1, false);
    broken.error = "HTTP error: connection refused";
    auto two = step(3, "PUT", "Two fails", 200, 1234, false);
    // The passed header check stands between two failed ones to show that failure texts leave it
    // out, although it still counts in the 1/3 of the table.
    two.assertions = {assertion(AssertionKind::StatusEquals, "", "201", "200", false),
                      assertion(AssertionKind::HeaderExists, "x-id", "", "present", true),
                      assertion(AssertionKind::BodyContains, "", "ok", "false", false)};
    steps = {ok, by_status, broken, two};
  }
};

// Pins the whole document as text. The summary counts against the 5 planned steps while the table
// has 4 rows. The failure section skips the passed step, and step 2 gets a bare heading because it
// has neither an error nor a failed assertion. Its bar is escaped in the table cell but not in the
// heading, where a bar has no meaning.
TEST(ReportMarkdown, SummaryTableAndFailureDetails) {
  const MixedRun run;
  EXPECT_EQ(render_markdown_report(run.name, run.counters, false, run.steps),
            // The title's name is escaped like every other name: rendered,
            // it reads "Suite <&> ..." (see MarkdownRendersAsOneTableWithItsCells).
            "# Harbinet Collection Run Report \u2014 Suite &lt;&amp;&gt; \"q\" 'a'\n"
            "\n"
            "- **Status**: `FAIL`\n"
            "- **Steps**: 1/5 passed (3 failed)\n"
            "- **Assertions**: 2/4 passed\n"
            "- **Total Duration**: 1500 ms\n"
            "\n"
            "| # | Method | Name | Status | Latency | Assertions | Result |\n"
            "|---|--------|------|--------|---------|------------|--------|\n"
            "| 1 | `GET` | List users | `200` | 12 ms | 1/1 | **PASS** |\n"
            "| 2 | `POST` | Create \\| item | `404` | 5 ms | 0/0 | **FAIL** |\n"
            "| 3 | `GET` | Broken | `ERR` | 1 ms | 0/0 | **FAIL** |\n"
            "| 4 | `PUT` | Two fails | `200` | 1234 ms | 1/3 | **FAIL** |\n"
            "\n"
            "## Failure Details\n"
            "\n"
            "### 2. Create | item (POST)\n"
            "\n"
            "### 3. Broken (GET)\n"
            "- Error: `HTTP error: connection refused`\n"
            "\n"
            "### 4. Two fails (PUT)\n"
            "- Assertion `StatusEquals` target `` expected `201` got `200`\n"
            "- Assertion `BodyContains` target `` expected `ok` got `false`\n"
            "\n");
}

// The outer element takes its test count from the argument, 5, while the inner suite counts the
// steps passed in, 4. Milliseconds become seconds with three decimals, and a passed step is a
// self-closed element without a failure.
TEST(ReportJunit, SuitesCasesAndFailureMessages) {
  const MixedRun run;
  const std::string suite = "Suite &lt;&amp;&gt; &quot;q&quot; &apos;a&apos;";
  // Failed assertions are joined with "; " into one message, and the same text appears twice: as
  // the attribute and as the element's content. The empty brackets are the empty target.
  const std::string two_failed =
      "StatusEquals [] expected &apos;201&apos; actual &apos;200&apos;; "
      "BodyContains [] expected &apos;ok&apos; actual &apos;false&apos;";
  EXPECT_EQ(render_junit_report(run.name, 5, 3, 1500, run.steps),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"Harbinet\" tests=\"5\" failures=\"3\" time=\"1.500\">\n"
            "  <testsuite name=\"" + suite + "\" tests=\"4\" failures=\"3\" time=\"1.500\">\n"
            "    <testcase classname=\"" + suite + "\" name=\"GET List users\" time=\"0.012\" />\n"
            "    <testcase classname=\"" + suite + "\" name=\"POST Create | item\" time=\"0.005\">\n"
            "      <failure message=\"HTTP status 404\">HTTP status 404</failure>\n"
            "    </testcase>\n"
            "    <testcase classname=\"" + suite + "\" name=\"GET Broken\" time=\"0.001\">\n"
            "      <failure message=\"Request error: HTTP error: connection refused\">"
            "Request error: HTTP error: connection refused</failure>\n"
            "    </testcase>\n"
            "    <testcase classname=\"" + suite + "\" name=\"PUT Two fails\" time=\"1.234\">\n"
            "      <failure message=\"" + two_failed + "\">" + two_failed + "</failure>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

// A run cancelled before its first step must still give complete documents: a table head without
// rows and a suite element without cases. The planned count of 3 stays on the outer element while
// the suite says 0.
TEST(Reports, ZeroExecutedSteps) {
  const RunCounters counters{3, 0, 0, 0, 0, 0, 7};
  const std::string md = render_markdown_report("Empty", counters, true, {});
  // Checking the end of the text proves that nothing follows the separator row, neither a data row
  // nor a failure section.
  EXPECT_TRUE(md.ends_with("| # | Method | Name | Status | Latency | Assertions | Result |\n"
                           "|---|--------|------|--------|---------|------------|--------|\n"));
  EXPECT_NE(md.find("- **Status**: `CANCELLED`\n"), std::string::npos);
  EXPECT_EQ(md.find("Failure Details"), std::string::npos);
  EXPECT_EQ(render_junit_report("Empty", 3, 0, 7, {}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"Harbinet\" tests=\"3\" failures=\"0\" time=\"0.007\">\n"
            "  <testsuite name=\"Empty\" tests=\"0\" failures=\"0\" time=\"0.007\">\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

// Cancellation takes precedence over failures, so a run with 2 failed steps that was cancelled is
// not reported as FAIL. The failure count decides just among runs that went to their end.
TEST(Reports, StatusWord) {
  EXPECT_EQ(run_status_word(true, 0), "CANCELLED");
  EXPECT_EQ(run_status_word(true, 2), "CANCELLED");
  EXPECT_EQ(run_status_word(false, 1), "FAIL");
  EXPECT_EQ(run_status_word(false, 0), "PASS");
}

// The fraction is padded to three digits, so 5 ms is 0.005 and not 0.5. The largest value shows
// that long times are neither rounded nor written with an exponent.
TEST(Reports, JunitSecondsHaveThreeDecimals) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0.000"}, {5, "0.005"}, {50, "0.050"}, {999, "0.999"}, {1000, "1.000"}, {1234, "1.234"},
      {1500, "1.500"}, {123456789, "123456.789"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(junit_seconds(ms), text) << ms;
}

// The status is a fallback for a step with neither an error nor a failed assertion. The errored
// step here has no status, yet its message does not mention ERR. When both reasons exist, the
// error comes first.
TEST(Reports, FailureMessageParts) {
  auto errored = step(0, "GET", "x", std::nullopt, 1, false);
  errored.error = "HTTP error: boom";
  EXPECT_EQ(junit_failure_message(errored), "Request error: HTTP error: boom");
  EXPECT_EQ(junit_failure_message(step(0, "GET", "x", std::nullopt, 1, false)), "HTTP status ERR");
  EXPECT_EQ(junit_failure_message(step(0, "GET", "x", 500, 1, false)), "HTTP status 500");
  // An error and a failed assertion both count.
  errored.assertions = {assertion(AssertionKind::JsonFieldEquals, "$.a", "1", "2", false)};
  EXPECT_EQ(junit_failure_message(errored),
            "Request error: HTTP error: boom; JsonFieldEquals [$.a] expected '1' actual '2'");
}

TEST(ReportEscapeXml, EntitiesAndCharactersXmlForbids) {
  // U+FFFD, the replacement character, in UTF-8. It takes the place of characters that XML 1.0
  // cannot carry even as a reference, and of bytes that are not valid UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> content[] = {
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
      {std::string("nul\0x", 5), "nul" + fffd + "x"},
      {"\x01\x08\x0B\x0C\x0E\x1F", fffd + fffd + fffd + fffd + fffd + fffd},
      {"tab\tline\nend", "tab\tline\nend"},
      {"cr\r", "cr&#13;"},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", fffd + "|" + fffd},  // U+FFFE, U+FFFF
      {"\xEF\xBF\xBD", fffd},
      {"bad \xC3 byte", "bad " + fffd + " byte"},
      {"\x7F \xC2\x85 \xE2\x80\xA2 \xF0\x9F\x98\x80", "\x7F \xC2\x85 \xE2\x80\xA2 \xF0\x9F\x98\x80"},
  };
  // In element content tabs and line feeds may stay as they are, but a carriage return must be a
  // reference because parsers turn a raw one into a line feed. A lone lead byte such as C3 is
  // replaced by itself; the space after it survives. DEL and U+0085 are allowed by XML 1.0 and
  // pass unchanged.
  for (const auto& [in, out] : content) EXPECT_EQ(escape_xml(in), out) << in;
  // Attributes need more: a parser turns a raw tab or line break in an attribute value into a
  // space, so these are written as references to keep the text intact.
  EXPECT_EQ(escape_xml_attribute("a\tb\nc\rd\x02<"), "a&#9;b&#10;c&#13;d" + fffd + "&lt;");
}

TEST(ReportEscapeTableCell, OnlyTheBar) {
  // Two bars side by side each get their own backslash. Backticks and stars stay, so inline
  // Markdown in a name still takes effect within its cell.
  EXPECT_EQ(escape_table_cell("a|b||`c`*d*"), "a\\|b\\|\\|`c`*d*");
}

// ---- outside readers --------------------------------------------------------------

struct Output {
  // Stays -1 when the command could not be started, so a caller that compares with 0 treats that
  // as a failure too.
  int status = -1;
  std::string text;
};

// Runs a shell command and collects its standard output; error output is included just when the
// command redirects it. The pipe is read to its end before it is closed, so a long answer cannot
// block the child. The status is the raw wait status, in which exit code 1 shows as 256, but 0
// still means success.
Output run_command(const std::string& command) {
  Output out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.text.append(buf, n);
  out.status = ::pclose(pipe);
  return out;
}

// Gives each test a fresh directory for the documents handed to outside tools and removes it
// afterwards, so tests running at the same time do not overwrite each other's files.
class ReportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "harbinet-reports-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer it is given, which is why the pattern is a
    // modifiable string and is stored as the directory afterwards. A fatal failure here keeps the
    // test body from running.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed clean-up does not change the
    // test's result.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // Binary mode keeps carriage returns and line feeds as given, which the tests on line breaks
    // rely on. The temporary stream closes at the end of this statement, so the file is complete
    // before a tool opens it.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Protects spaces and other shell characters in a path. The text itself must not contain a
  // single quote, as that would end the quoting.
  static std::string quoted(const std::string& s) { return "'" + s + "'"; }

  // xmllint's verdict on `xml` against the JUnit schema; empty when valid.
  std::string schema_problems(const std::string& name, const std::string& xml) {
    const std::string schema = std::string(HARBINET_TESTDATA_DIR) + "/junit/junit-8.xsd";
    // xmllint writes its findings to standard error, so the redirection is what brings them into
    // the returned text and from there into the test's failure message.
    const Output r = run_command("xmllint --noout --schema " + quoted(schema) + " " + quoted(write(name, xml)) + " 2>&1");
    return r.status == 0 ? std::string() : "xmllint (" + std::to_string(r.status) + "): " + r.text;
  }

  // Writes the document, lets the helper script read it and returns the JSON the script prints.
  // After a failure it returns an empty object instead of parsing the output, so callers check for
  // an expected key first and stop there. A fatal assertion cannot be used in a function that
  // returns a value.
  json read_with(const std::string& kind, const std::string& name, const std::string& content) {
    const std::string tool = std::string(HARBINET_SOURCE_DIR) + "/tests/tools/report_tools.py";
    const Output r = run_command("/usr/bin/python3 " + quoted(tool) + " " + kind + " " + quoted(write(name, content)));
    EXPECT_EQ(r.status, 0) << "report_tools.py " << kind << " failed (python3-junitparser, cmark-gfm installed?)";
    if (r.status != 0) return json::object();
    return json::parse(r.text);
  }

  std::filesystem::path dir_;
};

// Names, methods, errors and assertion texts that XML must carry: markup
// characters, controls that XML 1.0 forbids, tabs and line breaks.
MixedRun nasty_run() {
  MixedRun run;
  // Changes the mixed run in place, so counts and results stay the same and just the texts differ.
  // The hex escape ends at the space; a following hex digit would become part of it.
  run.name = "Nasty <&>\"' \x01 suite";
  run.steps[1].requestName = "tab\there <&>\"'";
  // The s suffix makes a string of the full literal. Without it the text would end at the NUL, and
  // neither that character nor the "!" after it would be tested.
  run.steps[2].error = "HTTP error: \x1B[0m<&>\"' line1\nline2\x00!"s;
  run.steps[3].method = "P<T>";
  // This is the failed status check, so its text reaches the failure message. The CR LF pair
  // checks that both characters survive, not just the line feed.
  run.steps[3].assertions[0].actual = "\x0B<b>&'\"\r\n";
  return run;
}

TEST_F(ReportFiles, EveryJunitDocumentValidatesAgainstTheSchema) {
  const MixedRun mixed;
  const MixedRun nasty = nasty_run();
  std::vector<RunStepResult> all_passed = {mixed.steps[0]};
  // The four documents cover the shapes the renderer can give: a suite without cases, self-closed
  // and failed cases together, passed cases alone, and texts full of characters that need
  // escaping.
  const std::pair<std::string, std::string> docs[] = {
      {"zero.xml", render_junit_report("Empty", 2, 0, 0, {})},
      {"mixed.xml", render_junit_report(mixed.name, 5, 3, 1500, mixed.steps)},
      {"passed.xml", render_junit_report("ok", 1, 0, 12, all_passed)},
      {"nasty.xml", render_junit_report(nasty.name, 5, 3, 1500, nasty.steps)},
  };
  for (const auto& [name, xml] : docs) EXPECT_EQ(schema_problems(name, xml), "") << name << "\n" << xml;
}

// Checks the escaping from the reader's side: after parsing, each text must equal the original
// except that forbidden characters have become U+FFFD. A text escaped twice would pass the schema
// but fail here.
TEST_F(ReportFiles, NamesAndMessagesRoundTripThroughJunitparser) {
  const MixedRun run = nasty_run();
  const json seen = read_with("junit", "nasty.xml", render_junit_report(run.name, 5, 3, 1500, run.steps));
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string suite = "Nasty <&>\"' " + fffd + " suite";
  ASSERT_TRUE(seen.contains("suites")) << seen.dump();
  // Attributes arrive as strings, so the counts are compared as text. The extra parentheses keep
  // the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(seen["root"], (json{{"name", "Harbinet"}, {"tests", "5"}, {"failures", "3"}, {"time", "1.500"}}));
  ASSERT_EQ(seen["suites"].size(), 1u);
  const json& s = seen["suites"][0];
  EXPECT_EQ(s["name"], suite);
  EXPECT_EQ(s["tests"], "4");
  ASSERT_EQ(s["cases"].size(), 4u);
  for (const auto& c : s["cases"]) EXPECT_EQ(c["classname"], suite);
  EXPECT_EQ(s["cases"][0]["failures"].size(), 0u);
  // The tab survives because it was written as a reference; a raw one would be read back as a
  // space.
  EXPECT_EQ(s["cases"][1]["name"], "POST tab\there <&>\"'");
  const std::string error_message = "Request error: HTTP error: " + fffd + "[0m<&>\"' line1\nline2" + fffd + "!";
  // The attribute and the element text follow different rules for line breaks, so finding the same
  // message in both shows that each was escaped in its own way.
  EXPECT_EQ(s["cases"][2]["failures"],
            (json::array({{{"message", error_message}, {"text", error_message}}})));
  EXPECT_EQ(s["cases"][3]["name"], "P<T> Two fails");
  const std::string assertion_message = "StatusEquals [] expected '201' actual '" + fffd +
                                        "<b>&'\"\r\n'; BodyContains [] expected 'ok' actual 'false'";
  EXPECT_EQ(s["cases"][3]["failures"],
            (json::array({{{"message", assertion_message}, {"text", assertion_message}}})));
  EXPECT_EQ(s["cases"][3]["time"], "1.234");
}

// Compares what a reader sees, not the source: code and bold marks are gone, the escaped bar in
// row 2 is a plain bar and did not split the cell, and the entities in the title read as
// characters again.
TEST_F(ReportFiles, MarkdownRendersAsOneTableWithItsCells) {
  const MixedRun run;
  const json seen =
      read_with("markdown", "report.md", render_markdown_report(run.name, run.counters, false, run.steps));
  ASSERT_TRUE(seen.contains("tables")) << seen.dump();
  ASSERT_EQ(seen["tables"].size(), 1u) << seen.dump();
  const json& t = seen["tables"][0];
  EXPECT_EQ(t["head"], (json{"#", "Method", "Name", "Status", "Latency", "Assertions", "Result"}));
  EXPECT_EQ(t["rows"], (json{
                           {"1", "GET", "List users", "200", "12 ms", "1/1", "PASS"},
                           {"2", "POST", "Create | item", "404", "5 ms", "0/0", "FAIL"},
                           {"3", "GET", "Broken", "ERR", "1 ms", "0/0", "FAIL"},
                           {"4", "PUT", "Two fails", "200", "1234 ms", "1/3", "FAIL"},
                       }));
  EXPECT_EQ(seen["headings"], (json{"Harbinet Collection Run Report \u2014 Suite <&> \"q\" 'a'", "Failure Details",
                                    "2. Create | item (POST)", "3. Broken (GET)", "4. Two fails (PUT)"}));
}

// Names, methods and texts that would break the table or pass HTML through
// if written as they are: each renders as one row of seven cells with its
// text intact, and no element but the report's own appears.
TEST_F(ReportFiles, HostileTextsStayInTheirCellsAndPassNoHtml) {
  struct Case {
    std::string name;
    std::string method;
    std::string shown_name;  // the cell's rendered text
  };
  // A line break becomes one space, with CR LF counted as one break, so "para" and its two line
  // feeds give two spaces. U+2028 is treated likewise. Entities already in a name must be shown as
  // typed, and a backslash before a bar or at the end of a name must not undo the cell's own
  // escaping.
  const std::vector<Case> cases = {
      {"line\nbreak", "GET", "line break"},
      {"crlf\r\n| ---|---|\r\nrow", "GET", "crlf | ---|---| row"},
      {"<script>alert(1)</script>", "GET", "<script>alert(1)</script>"},
      {"<img src=x onerror=alert(1)>", "<b>POST</b>", "<img src=x onerror=alert(1)>"},
      {"a | b || c", "PO|ST", "a | b || c"},
      {"back\\|slash\\", "GET", "back\\|slash\\"},
      {"&lt;b&gt; &amp; &#60;i&#62;", "GET", "&lt;b&gt; &amp; &#60;i&#62;"},
      {"para\n\n<div>block</div>", "GET", "para  <div>block</div>"},
      {"`tick` ``two``", "`GET`", "tick two"},  // backticks in a name make code spans, within the cell
      {"sep\xE2\x80\xA8line", "GET", "sep line"},
  };
  std::vector<RunStepResult> steps;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto s = step(i, cases[i].method, cases[i].name, 500, 1, false);
    // Puts each name into the error line as well, behind backticks, a blank line and a tag. These
    // lines are code spans in a list, where other characters are special than in a table cell.
    s.error = "boom `x` \n\n<script>bad()</script> | " + cases[i].name;
    // The target opens with a backtick that nothing closes and the expected text is two backticks,
    // so a span with a single backtick as its fence would end too early.
    s.assertions = {assertion(AssertionKind::BodyContains, "`" + cases[i].name, "``", "<i>\r\n\r\n|x|", false)};
    steps.push_back(s);
  }
  const RunCounters counters{cases.size(), cases.size(), 0, cases.size(), cases.size(), 0, 10};
  // The title has a line break followed by a heading mark. Unless the break is turned into a
  // space, the second half would become a heading of its own and change the count checked below.
  const std::string md = render_markdown_report("Run <script>x</script>\n# not a heading", counters, false, steps);
  const json seen = read_with("markdown", "hostile.md", md);
  ASSERT_TRUE(seen.contains("tables")) << seen.dump() << "\n" << md;
  ASSERT_EQ(seen["tables"].size(), 1u) << md;
  const json& rows = seen["tables"][0]["rows"];
  ASSERT_EQ(rows.size(), cases.size()) << md;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 7u) << cases[i].name << "\n" << md;
    // A method is shown in a code span, so unlike a name it keeps its backticks: `GET` must read
    // back with them, and the bar in PO|ST must not start a new cell.
    EXPECT_EQ(rows[i][1], cases[i].method) << cases[i].name;
    EXPECT_EQ(rows[i][2], cases[i].shown_name) << md;
    EXPECT_EQ(rows[i][6], "FAIL") << cases[i].name;
  }
  // The report's own elements only: no tag of any text came through.
  EXPECT_EQ(seen["tags"], (json{"code", "h1", "h2", "h3", "li", "strong", "table", "tbody", "td", "th", "thead", "tr",
                                "ul"}))
      << md;
  // One title, "Failure Details" and one heading per failed step, names intact.
  ASSERT_EQ(seen["headings"].size(), 2 + cases.size()) << md;
  EXPECT_EQ(seen["headings"][0], "Harbinet Collection Run Report \u2014 Run <script>x</script> # not a heading");
  // The four summary lines, then for each failed step its error line and
  // its assertion line, whole.
  ASSERT_EQ(seen["items"].size(), 4 + 2 * cases.size()) << md;
  // Items 0 to 3 are the summary, so step i has its error at 4 + 2i and its assertion at 5 + 2i:
  // step 1 is at 6 and 7.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The rendered cell already has its line breaks turned into spaces and can serve as the
    // expected text. The name with backticks is the exception: the cell lost them to code spans,
    // but the list lines keep them.
    const std::string name = rows[i][2].get<std::string>() == "tick two" ? cases[i].name : rows[i][2].get<std::string>();
    EXPECT_EQ(seen["items"][4 + 2 * i], "Error: boom `x`   <script>bad()</script> | " + name) << md;
    EXPECT_EQ(seen["items"][5 + 2 * i], "Assertion BodyContains target `" + name + " expected `` got <i>  |x|") << md;
  }
}

// A head and separator without rows must still be recognised as a table and not shown as plain
// text with bars.
TEST_F(ReportFiles, ZeroStepMarkdownStillRendersItsTableHead) {
  const json seen = read_with("markdown", "empty.md", render_markdown_report("Empty", {2, 0, 0, 0, 0, 0, 0}, true, {}));
  ASSERT_TRUE(seen.contains("tables")) << seen.dump();
  ASSERT_EQ(seen["tables"].size(), 1u);
  EXPECT_EQ(seen["tables"][0]["head"].size(), 7u);
  EXPECT_EQ(seen["tables"][0]["rows"].size(), 0u);
}

}  // namespace
}  // namespace harbinet
