#pragma once
// The two documents of a finished collection run, built in memory as UTF-8
// text with "\n" line ends: a Markdown report for people (summary, one table
// row per executed step, details of the failed steps) and a JUnit XML report
// for CI servers.
//
//   std::string md  = render_markdown_report(name, counters, cancelled, steps);
//   std::string xml = render_junit_report(name, counters.totalSteps,
//                                         counters.failedSteps,
//                                         counters.totalDurationMs, steps);
//
// Both take the steps' texts as given (the runner masks secrets before it
// renders) and write them so that they stay what they are: in the Markdown
// report the names in the title, the table and the headings are escaped
// (escape_table_cell), and methods, errors and assertion texts are written
// as code spans that no backtick or line break inside them can end.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace harbinet {

struct RunCounters {
  std::uint64_t totalSteps = 0;  // selected requests, executed or not
  std::uint64_t executedSteps = 0;
  std::uint64_t passedSteps = 0;
  std::uint64_t failedSteps = 0;
  std::uint64_t totalAssertions = 0;
  std::uint64_t passedAssertions = 0;
  std::uint64_t totalDurationMs = 0;
};

std::string render_markdown_report(std::string_view run_name, const RunCounters& counters, bool cancelled,
                                   const std::vector<RunStepResult>& steps);

std::string render_junit_report(std::string_view run_name, std::uint64_t total_steps, std::uint64_t failed_steps,
                                 std::uint64_t total_duration_ms, const std::vector<RunStepResult>& steps);

// Text for XML character data: "&", "<", ">", '"' and "'" as the five
// predefined entities, and every character that XML 1.0 does not allow
// (U+0000..U+0008, U+000B, U+000C, U+000E..U+001F, U+FFFE, U+FFFF) and every
// ill-formed UTF-8 sequence as U+FFFD. A carriage return is written as
// "&#13;", since a parser would turn a literal one into a line feed.
std::string escape_xml(std::string_view text);

// escape_xml for an attribute value; tab and line feed are also written as
// character references ("&#9;", "&#10;"), since a parser turns literal ones
// into spaces.
std::string escape_xml_attribute(std::string_view text);

// ---- the parts, exposed for tests ----------------------------------------------

// "PASS", "FAIL" or "CANCELLED".
std::string_view run_status_word(bool cancelled, std::uint64_t failed_steps);

// Milliseconds as seconds with exactly three decimals: 1234 -> "1.234".
std::string junit_seconds(std::uint64_t ms);

// The step's failure message: "Request error: {}" for its error, then
// "{} [{}] expected '{}' actual '{}'" for each failed assertion, joined by
// "; "; with neither, "HTTP status {}" (the status or "ERR").
std::string junit_failure_message(const RunStepResult& step);

// A name for a table cell: "|" written as "\|" so that it stays in its
// cell, every line break as one space so that it stays in its row, "<", ">"
// and "&" as entities so that no HTML passes through, and a backslash
// doubled. Other Markdown characters are left as they are.
std::string escape_table_cell(std::string_view text);

}  // namespace harbinet
