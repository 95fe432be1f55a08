#include "model/yaml_writer.h"

#include "model/text.h"
#include "model/yaml_scalar.h"

namespace harbinet::wire {
namespace {

enum class Style { Plain, Single, Double, Literal };

// Characters that may stand as they are in a plain, single-quoted or literal
// scalar and that every YAML reader takes as themselves: YAML's printable set
// without the line breaks of YAML 1.1 (U+0085, U+2028, U+2029) and without the
// byte order mark. Line feed is handled by the caller.
bool stands_as_is(char32_t cp) {
  if (cp == U'\t') return true;
  if (cp >= 0x20 && cp <= 0x7E) return true;
  if (cp >= 0xA0 && cp <= 0xD7FF) return cp != 0x2028 && cp != 0x2029;
  if (cp >= 0xE000 && cp <= 0xFFFD) return cp != 0xFEFF;
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

bool is_indicator(char c) {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  return kIndicators.find(c) != std::string_view::npos;
}

// Whether `s` (single-line, every character standing as is) reads back as
// the same text when written without quotes.
bool plain_ok(std::string_view s) {
  if (s.empty()) return false;
  if (s.front() == ' ' || s.back() == ' ') return false;
  if (is_indicator(s.front())) return false;
  if (s.find('\t') != std::string_view::npos) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos)
    return false;
  if (s.back() == ':') return false;
  if (s.starts_with("...")) return false;  // a document end marker at column 0
  return !yaml_scalar::reads_as_non_string(s);
}

Style choose_style(std::string_view s, bool allow_block) {
  bool line_feed = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = next_code_point(s, pos);
    if (cp == U'\n') {
      line_feed = true;
    } else if (!stands_as_is(cp)) {
      return Style::Double;
    }
  }
  if (line_feed) return allow_block ? Style::Literal : Style::Double;
  return plain_ok(s) ? Style::Plain : Style::Single;
}

void append_hex(std::string& out, char prefix, char32_t cp, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// The short escape of a character in a double-quoted scalar, or null.
const char* short_escape(char32_t cp) {
  switch (cp) {
    case U'"': return "\\\"";
    case U'\\': return "\\\\";
    case 0x00: return "\\0";
    case U'\t': return "\\t";
    case U'\n': return "\\n";
    case U'\r': return "\\r";
    case 0x1B: return "\\e";
    case 0x85: return "\\N";
    case 0x2028: return "\\L";
    case 0x2029: return "\\P";
    default: return nullptr;
  }
}

void append_double_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(s, pos);
    if (const char* e = short_escape(cp)) {
      out += e;
    } else if (stands_as_is(cp)) {
      out.append(s.substr(start, pos - start));
    } else if (cp <= 0xFF) {
      append_hex(out, 'x', cp, 2);
    } else if (cp <= 0xFFFF) {
      append_hex(out, 'u', cp, 4);
    } else {
      append_hex(out, 'U', cp, 8);
    }
  }
  out += '"';
}

void append_single_quoted(std::string& out, std::string_view s) {
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// A literal block: the header, then every line on its own line at
// `content_indent` (empty lines stay empty), without the final line break.
void append_literal(std::string& out, std::string_view s, std::size_t content_indent) {
  std::size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  const bool only_breaks = trailing == s.size();
  std::string_view body = trailing > 0 ? s.substr(0, s.size() - 1) : s;

  // The reader finds the content indentation from the first non-empty line,
  // so when that starts with a space or a tab (libyaml refuses a tab there),
  // or there is none, the indentation is given explicitly.
  bool indicator = true;
  for (std::size_t at = 0; at <= body.size();) {
    std::size_t end = body.find('\n', at);
    if (end == std::string_view::npos) end = body.size();
    if (end > at) {
      indicator = body[at] == ' ' || body[at] == '\t';
      break;
    }
    at = end + 1;
  }

  out += '|';
  if (indicator) out += '2';
  if (trailing == 0) {
    out += '-';
  } else if (trailing > 1 || only_breaks) {
    out += '+';
  }
  for (std::size_t at = 0;;) {
    std::size_t end = body.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = body.size();
    out += '\n';
    if (end > at) {
      out.append(content_indent, ' ');
      out.append(body.substr(at, end - at));
    }
    if (last) break;
    at = end + 1;
  }
}

void append_text(std::string& out, std::string_view raw, bool allow_block,
                 std::size_t content_indent) {
  std::string fixed;
  std::string_view s = raw;
  if (!is_valid_utf8(raw)) {
    fixed = to_valid_utf8(raw);
    s = fixed;
  }
  switch (choose_style(s, allow_block)) {
    case Style::Plain: out.append(s); break;
    case Style::Single: append_single_quoted(out, s); break;
    case Style::Double: append_double_quoted(out, s); break;
    case Style::Literal: append_literal(out, s, content_indent); break;
  }
}

}  // namespace

void YamlSink::entry_start(Frame& f) {
  if (!f.first) {
    out_.append(f.indent, ' ');
    return;
  }
  f.first = false;
  switch (f.opened) {
    case Slot::Root: out_.append(f.indent, ' '); break;
    case Slot::AfterKey:
      out_ += '\n';
      out_.append(f.indent, ' ');
      break;
    case Slot::AfterDash: break;  // right after the enclosing "- "
  }
}

void YamlSink::begin_value() {
  if (stack_.empty() || stack_.back().record) return;  // the root, or after key()
  Frame& list = stack_.back();
  entry_start(list);
  out_ += "- ";
  slot_ = Slot::AfterDash;
  slot_indent_ = list.indent;
}

void YamlSink::empty_collection(const Frame& f, std::string_view written) {
  if (f.opened == Slot::AfterKey) out_ += ' ';
  out_ += written;
  out_ += '\n';
}

void YamlSink::scalar(std::string_view written) {
  if (slot_ == Slot::AfterKey) out_ += ' ';
  out_ += written;
  out_ += '\n';
}

void YamlSink::begin_record() {
  begin_value();
  Frame f;
  f.record = true;
  f.opened = stack_.empty() ? Slot::Root : slot_;
  f.indent = f.opened == Slot::Root ? 0 : slot_indent_ + 2;
  stack_.push_back(f);
}

void YamlSink::key(std::string_view k) {
  Frame& f = stack_.back();
  entry_start(f);
  append_text(out_, k, false, 0);
  out_ += ':';
  slot_ = Slot::AfterKey;
  slot_indent_ = f.indent;
}

void YamlSink::end_record() {
  if (stack_.back().first) empty_collection(stack_.back(), "{}");
  stack_.pop_back();
}

void YamlSink::begin_list(std::size_t) {
  begin_value();
  Frame f;
  f.opened = stack_.empty() ? Slot::Root : slot_;
  switch (f.opened) {
    case Slot::Root: f.indent = 0; break;
    case Slot::AfterKey: f.indent = slot_indent_; break;  // dashes under the key
    case Slot::AfterDash: f.indent = slot_indent_ + 2; break;
  }
  stack_.push_back(f);
}

void YamlSink::end_list() {
  if (stack_.back().first) empty_collection(stack_.back(), "[]");
  stack_.pop_back();
}

void YamlSink::text(std::string_view s) {
  begin_value();
  if (stack_.empty()) slot_ = Slot::Root;
  std::string written;
  append_text(written, s, true, slot_ == Slot::Root ? 2 : slot_indent_ + 2);
  scalar(written);
}

void YamlSink::flag(bool b) {
  begin_value();
  scalar(b ? "true" : "false");
}

void YamlSink::uint(std::uint64_t v) {
  begin_value();
  scalar(std::to_string(v));
}

void YamlSink::real(double v) {
  begin_value();
  std::string written;
  append_f64(written, v);
  scalar(written);
}

void YamlSink::number(std::string_view written) {
  begin_value();
  scalar(written);
}

void YamlSink::null() {
  begin_value();
  scalar("null");
}

}  // namespace harbinet::wire
