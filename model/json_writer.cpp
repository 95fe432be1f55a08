#include "model/json_writer.h"

#include <charconv>
#include <cmath>

#include "model/text.h"

namespace harbinet::wire {

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0.0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  const double a = std::fabs(v);
  if (a >= 1e-5 && a < 1e16) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out += s;
    if (s.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  // "1.5e+16" -> "1.5e16", "1e-07" -> "1e-7"
  std::size_t e = s.find('e');
  out += s.substr(0, e + 1);
  std::size_t i = e + 1;
  if (s[i] == '+') {
    ++i;
  } else if (s[i] == '-') {
    out += '-';
    ++i;
  }
  while (i + 1 < s.size() && s[i] == '0') ++i;
  out += s.substr(i);
}

void append_json_string(std::string& out, std::string_view raw) {
  std::string fixed;
  std::string_view s = raw;
  if (!is_valid_utf8(raw)) {
    fixed = to_valid_utf8(raw);
    s = fixed;
  }
  static const char* hex = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

void JsonSink::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

void JsonSink::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.first) out_ += ',';
  f.first = false;
  if (indented_) newline_indent(stack_.size());
}

void JsonSink::begin_record() {
  before_value();
  out_ += '{';
  stack_.push_back({true, true});
}

void JsonSink::key(std::string_view k) {
  Frame& f = stack_.back();
  if (!f.first) out_ += ',';
  f.first = false;
  if (indented_) newline_indent(stack_.size());
  append_json_string(out_, k);
  out_ += indented_ ? ": " : ":";
  after_key_ = true;
}

void JsonSink::close(char c) {
  const bool empty = stack_.back().first;
  stack_.pop_back();
  if (indented_ && !empty) newline_indent(stack_.size());
  out_ += c;
}

void JsonSink::end_record() { close('}'); }

void JsonSink::begin_list(std::size_t) {
  before_value();
  out_ += '[';
  stack_.push_back({true, false});
}

void JsonSink::end_list() { close(']'); }

void JsonSink::text(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonSink::flag(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void JsonSink::uint(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonSink::real(double v) {
  before_value();
  append_f64(out_, v);
}

void JsonSink::null() {
  before_value();
  out_ += "null";
}

}  // namespace harbinet::wire
