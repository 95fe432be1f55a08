#include "model/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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

namespace {

// What each byte becomes inside a JSON string: `extra` bytes more than
// itself; 0: itself; 1: a backslash and `second`; 5: \u00XX. `first` is the
// first byte written for it (the byte itself, or the backslash).
struct EscapeTable {
  unsigned char extra[256];
  char first[256];
  char second[256];
};

constexpr EscapeTable make_escape_table() {
  EscapeTable t{};
  for (int c = 0; c < 256; ++c) t.first[c] = static_cast<char>(c);
  for (int c = 0; c < 0x20; ++c) t.extra[c] = 5;
  const char pairs[][2] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'}};
  for (const auto& p : pairs) {
    const auto c = static_cast<unsigned char>(p[0]);
    t.extra[c] = 1;
    t.first[c] = '\\';
    t.second[c] = p[1];
  }
  return t;
}

constexpr EscapeTable kEscapes = make_escape_table();

// Whether any of the eight bytes in `w` is a control character, '"' or '\\'.
// (Bytes from 0x80 on never count: their high bit is cleared out.)
inline bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t below_space = w - kOnes * 0x20;
  const std::uint64_t hit = (below_space | (quote - kOnes) | (slash - kOnes)) & ~w;
  return (hit & kHigh) != 0;
}

// Writes `ch` as it stands inside a JSON string and answers the next
// position. It may write one byte past what it answers (the caller leaves
// room): the usual bytes go without a branch that depends on them.
inline char* put_escaped(char* o, char ch) {
  const auto c = static_cast<unsigned char>(ch);
  const unsigned char grow = kEscapes.extra[c];
  if (grow > 1) [[unlikely]] {
    static constexpr char kHex[] = "0123456789abcdef";
    std::memcpy(o, "\\u00", 4);
    o[4] = kHex[c >> 4];
    o[5] = kHex[c & 0xF];
    return o + 6;
  }
  o[0] = kEscapes.first[c];
  o[1] = kEscapes.second[c];
  return o + 1 + grow;
}

}  // namespace

void append_json_string(std::string& out, std::string_view raw) {
  std::string fixed;
  std::string_view s = raw;
  if (!is_valid_utf8(raw)) {
    fixed = to_valid_utf8(raw);
    s = fixed;
  }
  // Two passes: the escaped size first, so that the text is sized once and
  // then written in place (a long body would otherwise be appended piece by
  // piece, with every escape a call of its own and the buffer regrown).
  std::size_t extra = 0;
  {
    const char* p = s.data();
    const char* const end = p + s.size();
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (needs_escape(word)) {
        for (int k = 0; k < 8; ++k) extra += kEscapes.extra[static_cast<unsigned char>(p[k])];
      }
      p += 8;
    }
    for (; p < end; ++p) extra += kEscapes.extra[static_cast<unsigned char>(*p)];
  }
  const std::size_t at = out.size();
  const std::size_t needed = at + s.size() + extra + 2;
  // A long text leaves room for what usually follows it (the rest of its
  // record), so that the whole is not copied again for a few bytes more.
  if (needed > out.capacity()) out.reserve(std::max(2 * out.capacity(), needed + needed / 16 + 64));
  out.resize(needed);
  char* o = out.data() + at;
  *o++ = '"';
  if (extra == 0) {
    std::memcpy(o, s.data(), s.size());
    o += s.size();
  } else {
    const char* p = s.data();
    const char* const end = p + s.size();
    // Where escapes are sparse (most text), a word without any goes over
    // whole and only the others byte by byte; where they are dense (JSON
    // text in a body), every byte goes through the table, which spares a
    // test per word that would mostly fail.
    const bool sparse = extra * 16 < s.size();
    while (sparse && end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (!needs_escape(word)) {
        std::memcpy(o, p, 8);
        o += 8;
      } else {
        for (int k = 0; k < 8; ++k) o = put_escaped(o, p[k]);
      }
      p += 8;
    }
    for (; p < end; ++p) o = put_escaped(o, *p);
  }
  *o = '"';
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
  if (long_texts_ != nullptr && long_texts_->from > 0 && s.size() >= long_texts_->from) {
    LongTexts& lt = *long_texts_;
    append_json_string(out_, lt.marker + std::to_string(lt.count()));
    if (!lt.borrow) {
      lt.texts.push_back(is_valid_utf8(s) ? std::string(s) : to_valid_utf8(s));
    } else if (is_valid_utf8(s)) {
      lt.views.push_back(s);
    } else {
      lt.views.push_back(lt.repaired.emplace_back(to_valid_utf8(s)));
    }
    return;
  }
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
