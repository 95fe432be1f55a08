#include "src/tools/reports.h"

#include <algorithm>

#include <string>

#include "model/text.h"

namespace harbinet {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Tab, line feed and carriage return are the control characters below U+0020 that pass; U+007F is
// not refused either.
bool xml_forbidden(char32_t cp) {
  return (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || cp == 0xFFFE || cp == 0xFFFF;
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
  // A lower bound, since an entity is longer than the character it replaces.
  out.reserve(out.size() + text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      // Each case's `continue` belongs to the while loop, so the multi-byte code below is reached
      // only for bytes from 0x80 up.
      switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&apos;"; continue;
        case '\r': out += "&#13;"; continue;
        case '\t':
          out += attribute ? "&#9;" : "\t";
          continue;
        case '\n':
          out += attribute ? "&#10;" : "\n";
          continue;
        default:
          if (xml_forbidden(c)) {
            out += kReplacement;
          } else {
            out += static_cast<char>(c);
          }
          continue;
      }
    }
    const std::size_t begin = i;
    // Moves `i` past the sequence, so [begin, i) is its original bytes: for "é" (C3 A9) at 0, `i`
    // becomes 2 and both bytes are copied unchanged.
    const char32_t cp = next_code_point(text, i);
    // next_code_point gives U+FFFD for an ill-formed sequence; a well-formed
    // U+FFFD is copied as it is, which comes to the same bytes.
    if (xml_forbidden(cp) || cp == 0xFFFD) {
      out += kReplacement;
    } else {
      out.append(text.substr(begin, i - begin));
    }
  }
}

std::string status_text(const RunStepResult& step) {
  // A step has no status when its request could not be executed.
  return step.status ? std::to_string(*step.status) : std::string("ERR");
}

std::size_t passed_assertions(const RunStepResult& step) {
  std::size_t n = 0;
  for (const auto& a : step.assertions) n += a.passed ? 1 : 0;
  return n;
}

}  // namespace

std::string escape_xml(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

std::string escape_xml_attribute(std::string_view text) {
  std::string out;
  append_escaped(out, text, true);
  return out;
}

std::string_view run_status_word(bool cancelled, std::uint64_t failed_steps) {
  // Cancellation outranks failures: a cancelled run with two failed steps is "CANCELLED", not
  // "FAIL".
  if (cancelled) return "CANCELLED";
  return failed_steps != 0 ? "FAIL" : "PASS";
}

std::string junit_seconds(std::uint64_t ms) {
  std::string frac = std::to_string(ms % 1000);
  // The remainder has one to three digits, so the padding count stays within 0 to 2: 1005 ms gives
  // "1", then "00" and "5", hence "1.005".
  return std::to_string(ms / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

std::string junit_failure_message(const RunStepResult& step) {
  std::string out;
  // Writes the separator before every part but the first, so the callers need not know whether an
  // error came before them.
  const auto part = [&out](std::string_view text) {
    if (!out.empty()) out += "; ";
    out += text;
  };
  if (step.error) part("Request error: " + *step.error);
  for (const auto& a : step.assertions) {
    if (a.passed) continue;
    std::string line(printed_name(a.kind));
    line += " [";
    line += a.target;
    line += "] expected '";
    line += a.expected;
    line += "' actual '";
    line += a.actual;
    line += "'";
    part(line);
  }
  // Reached when the step was judged by its status alone, for example "HTTP status 404". The text
  // is returned unescaped; the JUnit renderer escapes it for each place.
  if (out.empty()) out = "HTTP status " + status_text(step);
  return out;
}

namespace {

// Where a text goes in the Markdown report.
enum class MdPlace { Text, TableCell };

// The length of the line break at `i` (CR LF, CR, LF, U+2028, U+2029), or 0.
std::size_t line_break_at(std::string_view text, std::size_t i) {
  if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (text[i] == '\n' || text[i] == '\v' || text[i] == '\f') return 1;
  if (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029") return 3;
  return 0;
}

// Text for an inline place (a heading, a table cell): every line break as
// one space, so that it stays on its line; "<", ">" and "&" as entities, so
// that no HTML tag or entity of the text is taken as one; a backslash
// doubled, so that the text cannot escape what follows it; in a table cell
// "|" as "\|".
std::string escape_markdown_text(std::string_view text, MdPlace place) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = line_break_at(text, i)) {
      out += ' ';
      i += n;
      continue;
    }
    const char c = text[i++];
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\\': out += "\\\\"; break;
      case '|':
        if (place == MdPlace::TableCell) out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

// `text` as one code span: fenced by one backtick more than its longest run
// of backticks, with a space inside each fence when it begins or ends with
// a backtick or a space, line breaks as spaces, and in a table cell "|" as
// "\|" (the table takes the backslash away before the span is read). What
// is inside a code span is never Markdown or HTML.
std::string markdown_code_span(std::string_view text, MdPlace place) {
  std::string content;
  content.reserve(text.size());
  std::size_t run = 0, longest = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = line_break_at(text, i)) {
      content += ' ';
      i += n;
      run = 0;
      continue;
    }
    const char c = text[i++];
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
    if (c == '|' && place == MdPlace::TableCell) content += '\\';
    content += c;
  }
  if (content.empty()) return "``";
  const std::string fence(longest + 1, '`');
  const bool pad = content.front() == '`' || content.back() == '`' || content.front() == ' ' || content.back() == ' ';
  return pad ? fence + " " + content + " " + fence : fence + content + fence;
}

}  // namespace

std::string escape_table_cell(std::string_view text) { return escape_markdown_text(text, MdPlace::TableCell); }

std::string render_markdown_report(std::string_view run_name, const RunCounters& c, bool cancelled,
                                   const std::vector<RunStepResult>& steps) {
  std::string out;
  out += "# Harbinet Collection Run Report \u2014 ";
  out += escape_markdown_text(run_name, MdPlace::Text);
  out += "\n\n";
  out += "- **Status**: `";
  out += run_status_word(cancelled, c.failedSteps);
  out += "`\n";
  out += "- **Steps**: " + std::to_string(c.passedSteps) + "/" + std::to_string(c.totalSteps) + " passed (" +
         std::to_string(c.failedSteps) + " failed)\n";
  out += "- **Assertions**: " + std::to_string(c.passedAssertions) + "/" + std::to_string(c.totalAssertions) +
         " passed\n";
  out += "- **Total Duration**: " + std::to_string(c.totalDurationMs) + " ms\n\n";
  out += "| # | Method | Name | Status | Latency | Assertions | Result |\n";
  out += "|---|--------|------|--------|---------|------------|--------|\n";
  bool any_failed = false;
  for (const auto& s : steps) {
    any_failed = any_failed || !s.passed;
    out += "| " + std::to_string(s.stepIndex + 1) + " | " + markdown_code_span(s.method, MdPlace::TableCell) +
           " | " + escape_table_cell(s.requestName) + " | `" + status_text(s) + "` | " + std::to_string(s.durationMs) + " ms | " +
           std::to_string(passed_assertions(s)) + "/" + std::to_string(s.assertions.size()) + " | **" +
           (s.passed ? "PASS" : "FAIL") + "** |\n";
  }
  if (!any_failed) return out;
  out += "\n## Failure Details\n\n";
  for (const auto& s : steps) {
    if (s.passed) continue;
    out += "### " + std::to_string(s.stepIndex + 1) + ". " + escape_markdown_text(s.requestName, MdPlace::Text) +
           " (" + escape_markdown_text(s.method, MdPlace::Text) + ")\n";
    if (s.error) out += "- Error: " + markdown_code_span(*s.error, MdPlace::Text) + "\n";
    for (const auto& a : s.assertions) {
      if (a.passed) continue;
      out += "- Assertion `";
      out += printed_name(a.kind);
      out += "` target " + markdown_code_span(a.target, MdPlace::Text) + " expected " +
             markdown_code_span(a.expected, MdPlace::Text) + " got " + markdown_code_span(a.actual, MdPlace::Text) +
             "\n";
    }
    out += "\n";
  }
  return out;
}

std::string render_junit_report(std::string_view run_name, std::uint64_t total_steps, std::uint64_t failed_steps,
                                 std::uint64_t total_duration_ms, const std::vector<RunStepResult>& steps) {
  // Escaped once here, because the name is repeated in the suite and in every test case.
  const std::string name = escape_xml_attribute(run_name);
  const std::string seconds = junit_seconds(total_duration_ms);
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The outer element counts the selected steps, the inner one the steps that were run; they
  // differ when a run ends early.
  out += "<testsuites name=\"Harbinet\" tests=\"" + std::to_string(total_steps) + "\" failures=\"" +
         std::to_string(failed_steps) + "\" time=\"" + seconds + "\">\n";
  out += "  <testsuite name=\"" + name + "\" tests=\"" + std::to_string(steps.size()) + "\" failures=\"" +
         std::to_string(failed_steps) + "\" time=\"" + seconds + "\">\n";
  for (const auto& s : steps) {
    out += "    <testcase classname=\"" + name + "\" name=\"" + escape_xml_attribute(s.method + " " + s.requestName) +
           "\" time=\"" + junit_seconds(s.durationMs) + "\"";
    if (s.passed) {
      out += " />\n";
      continue;
    }
    const std::string message = junit_failure_message(s);
    // The same message needs two forms: a line feed becomes "&#10;" in the attribute but stays
    // literal in the element's text.
    out += ">\n      <failure message=\"" + escape_xml_attribute(message) + "\">" + escape_xml(message) +
           "</failure>\n    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace harbinet
