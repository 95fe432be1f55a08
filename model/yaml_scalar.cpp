// Plain-scalar resolution for YAML 1.2 (core schema) and YAML 1.1.
#include "model/yaml_scalar.h"

#include <cstddef>

namespace harbinet::wire::yaml_scalar {
namespace {

// Decides what an unquoted YAML scalar means by matching its text against hand-written patterns.
// core_kind tries the YAML 1.2 kinds in turn and returns the first that fits; reads_as_non_string
// adds the YAML 1.1 forms, for deciding whether text needs quotes. The number patterns run on a
// Cursor that moves along the text and must reach its end to match. No value is converted here and
// no state is kept between calls.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A forward-only cursor for the hand-written patterns below.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool end() const { return i == s.size(); }
  // The NUL given at the end is no digit, sign or colon, so callers can compare the result without
  // testing for the end first.
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool eat_sign() { return eat('-') || eat('+'); }
  template <class P>
  std::size_t eat_while(P p) {
    std::size_t start = i;
    while (i < s.size() && p(s[i])) ++i;
    return i - start;
  }
  bool eat_word(std::string_view w) {
    // Near the end substr returns fewer characters, which simply compare unequal. The cursor never
    // passes the size, so substr does not throw.
    if (s.substr(i, w.size()) == w) {
      i += w.size();
      return true;
    }
    return false;
  }
  std::string_view rest() const { return s.substr(i); }
};

bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

bool is_inf_word(std::string_view s) { return one_of(s, {".inf", ".Inf", ".INF"}); }
bool is_nan_word(std::string_view s) { return one_of(s, {".nan", ".NaN", ".NAN"}); }

// ---- YAML 1.2 core schema ---------------------------------------------------

bool core_null(std::string_view s) { return one_of(s, {"", "~", "null", "Null", "NULL"}); }

bool core_bool(std::string_view s) {
  return one_of(s, {"true", "True", "TRUE", "false", "False", "FALSE"});
}

// [-+]?[0-9]+ | 0o[0-7]+ | 0x[0-9a-fA-F]+
bool core_int(std::string_view s) {
  Cursor c{s};
  // Once the prefix is seen the answer is final. A sign is not allowed before it, so -0x1F is a
  // string here, though yaml11_int accepts it.
  if (c.eat_word("0o")) return c.eat_while(is_octal) > 0 && c.end();
  c.i = 0;
  if (c.eat_word("0x")) return c.eat_while(is_hex) > 0 && c.end();
  c.i = 0;
  c.eat_sign();
  return c.eat_while(is_digit) > 0 && c.end();
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? | [-+]?\.(inf|Inf|INF)
// | \.(nan|NaN|NAN)
bool core_float(std::string_view s) {
  // Tested before the sign is eaten: -.inf is a number, but -.nan is not.
  if (is_nan_word(s)) return true;
  Cursor c{s};
  c.eat_sign();
  if (is_inf_word(c.rest())) return true;
  // Digits are required on at least one side of the dot: .5 and 5. match, a lone dot does not.
  if (c.eat('.')) {
    if (c.eat_while(is_digit) == 0) return false;
  } else {
    if (c.eat_while(is_digit) == 0) return false;
    if (c.eat('.')) c.eat_while(is_digit);
  }
  if (c.eat('e') || c.eat('E')) {
    c.eat_sign();
    if (c.eat_while(is_digit) == 0) return false;
  }
  return c.end();
}

// ---- YAML 1.1 ---------------------------------------------------------------

bool yaml11_bool(std::string_view s) {
  return one_of(s,
                {"y",    "Y",    "yes",   "Yes",   "YES",   "n",  "N",  "no", "No",  "NO",  "true",
                 "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"});
}

// (:[0-5]?[0-9])+ from the cursor; true when at least one group was eaten.
bool eat_base60(Cursor& c) {
  bool any = false;
  while (c.peek() == ':') {
    std::size_t save = c.i;
    ++c.i;
    std::size_t start = c.i;
    std::size_t n = c.eat_while(is_digit);
    // In 1:75 the group is above 59, so the cursor goes back to the colon and the caller, finding
    // text left over, rejects the whole. The first number has no such bound: 190:20:30 matches.
    if (n == 1 || (n == 2 && c.s[start] <= '5')) {
      any = true;
      continue;
    }
    c.i = save;
    break;
  }
  return any;
}

// [-+]?0b[0-1_]+ | [-+]?0[0-7_]+ | [-+]?(0|[1-9][0-9_]*) | [-+]?0x[0-9a-fA-F_]+
// | [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+
bool yaml11_int(std::string_view s) {
  auto binary = [](char ch) { return ch == '0' || ch == '1' || ch == '_'; };
  auto hex = [](char ch) { return is_hex(ch) || ch == '_'; };
  auto octal = [](char ch) { return is_octal(ch) || ch == '_'; };
  auto decimal = [](char ch) { return is_digit(ch) || ch == '_'; };
  Cursor c{s};
  c.eat_sign();
  const std::size_t body = c.i;
  if (c.eat_word("0b")) return c.eat_while(binary) > 0 && c.end();
  c.i = body;
  if (c.eat_word("0x")) return c.eat_while(hex) > 0 && c.end();
  c.i = body;
  // A leading zero means octal: 0 and 017 match, 08 does not.
  if (c.eat('0')) return c.end() || (c.eat_while(octal) > 0 && c.end());
  // This also rejects an empty text or a lone sign, where peek gives NUL.
  if (c.peek() < '1' || c.peek() > '9') return false;
  c.eat_while(decimal);
  if (c.end()) return true;
  return eat_base60(c) && c.end();
}

// Covers [-+]?([0-9][0-9_]*)?\.[0-9._]*([eE][-+]?[0-9]+)? (a superset of the
// decimal forms of both the YAML 1.1 type repository and PyYAML),
// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*, [-+]?\.(inf|Inf|INF) and
// \.(nan|NaN|NAN).
bool yaml11_float(std::string_view s) {
  if (is_nan_word(s)) return true;
  Cursor c{s};
  c.eat_sign();
  if (is_inf_word(c.rest())) return true;
  if (is_digit(c.peek())) {
    c.eat_while([](char ch) { return is_digit(ch) || ch == '_'; });
    if (c.peek() == ':') {
      // Base 60 needs a dot to be a float: 190:20:30.15 matches, while 190:20:30 is left to
      // yaml11_int.
      if (!eat_base60(c) || !c.eat('.')) return false;
      c.eat_while([](char ch) { return is_digit(ch) || ch == '_'; });
      return c.end();
    }
  }
  if (!c.eat('.')) return false;
  // Further dots are taken too, so 1.2.3 counts as a number here.
  c.eat_while([](char ch) { return is_digit(ch) || ch == '_' || ch == '.'; });
  if (c.eat('e') || c.eat('E')) {
    c.eat_sign();
    if (c.eat_while(is_digit) == 0) return false;
  }
  return c.end();
}

// Anything that starts like a YAML 1.1 timestamp (yyyy-m...).
bool yaml11_timestamp(std::string_view s) {
  // Looks at six characters only, so 1234-5 matches whatever follows it. The size test comes first
  // because it guards the indexing.
  return s.size() >= 6 && is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]) &&
         s[4] == '-' && is_digit(s[5]);
}

}  // namespace

Kind core_kind(std::string_view s) {
  if (core_null(s)) return Kind::Null;
  if (core_bool(s)) return Kind::Bool;
  // core_float also matches whole numbers such as 12, so core_int has to be asked first.
  if (core_int(s)) return Kind::Int;
  if (core_float(s)) return Kind::Float;
  return Kind::String;
}

bool reads_as_non_string(std::string_view s) {
  // Leans towards true: a needless match costs the writer a pair of quotes, while a missed one
  // would change the value's type when read back. Empty text is true as well, since core_kind
  // calls it Null.
  return core_kind(s) != Kind::String || yaml11_bool(s) || yaml11_int(s) || yaml11_float(s) ||
         yaml11_timestamp(s) || s == "<<" || s == "=";
}

}  // namespace harbinet::wire::yaml_scalar
