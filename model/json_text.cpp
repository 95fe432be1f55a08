// The strict JSON text parser (RFC 8259) for the settings file: members in
// the order written, repeated keys kept, and every value marked with the
// position where the reader stopped after it.
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "model/text.h"
#include "model/wire.h"

namespace harbinet::wire {
namespace {

// Thrown from any depth of the parser and caught in run(). The message is a string literal at each
// throw, so the pointer outlives the unwinding.
struct SyntaxFault {
  const char* message;
  std::size_t consumed;  // bytes read when the fault was found
};

// A recursive-descent parser with one cursor, pos_, shared by all methods: each starts at the
// cursor and leaves it just after what it read. Nothing resets the cursor, so an instance serves
// for one run().
class JsonTextParser {
 public:
  explicit JsonTextParser(std::string_view text) : s_(text) {}

  Result<Node, std::string> run() {
    try {
      Node root = value(0);
      skip_ws();
      // Only white space may follow the root: "1 2" fails here.
      if (pos_ < s_.size()) fail_peek("trailing characters");
      return root;
    } catch (const SyntaxFault& f) {
      return unexpected(describe(f));
    }
  }

 private:
  // A fault at the byte under the cursor: that byte counts as read.
  [[noreturn]] void fail_peek(const char* message) const {
    // At the end of the text there is no such byte, so the count stays at the size and describe()
    // never reads past it.
    throw SyntaxFault{message, std::min(pos_ + 1, s_.size())};
  }
  // A fault after the bytes read so far.
  [[noreturn]] void fail_here(const char* message) const { throw SyntaxFault{message, pos_}; }

  std::string describe(const SyntaxFault& f) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < f.consumed; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return std::string(f.message) + " at line " + std::to_string(line) + " column " +
           std::to_string(f.consumed - line_start);
  }

  // Saturates instead of wrapping, so 4294967296 becomes 4294967295.
  static std::uint32_t clamp32(std::size_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
  }
  // Where the reader stands: line from 1, column = bytes read on that line.
  // Line feeds occur only in white space, so skip_ws keeps the count.
  Mark mark() const { return {clamp32(line_), clamp32(pos_ - line_start_)}; }

  bool eof() const { return pos_ >= s_.size(); }

  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  // Reads one value of any type, with leading white space. `depth` is the number of containers
  // already open around it, 0 for the root.
  Node value(std::size_t depth) {
    skip_ws();
    if (eof()) fail_peek("EOF while parsing a value");
    Node n;
    switch (s_[pos_]) {
      case 'n':
        ident("null");
        n.type = Node::Type::Null;
        break;
      case 't':
        ident("true");
        n.type = Node::Type::Bool;
        n.boolean = true;
        break;
      case 'f':
        ident("false");
        n.type = Node::Type::Bool;
        break;
      case '"':
        ++pos_;
        n.type = Node::Type::String;
        n.text = string_body();
        break;
      case '[':
        // Tested before going down a level: value() and list() or object() call each other, so
        // this cap also bounds the call stack.
        if (depth + 1 > kMaxDepth) fail_peek("recursion limit exceeded");
        ++pos_;
        n.type = Node::Type::Seq;
        list(n, depth + 1);
        break;
      case '{':
        if (depth + 1 > kMaxDepth) fail_peek("recursion limit exceeded");
        ++pos_;
        n.type = Node::Type::Map;
        object(n, depth + 1);
        break;
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) {
          number(n);
        } else {
          fail_peek("expected value");
        }
    }
    // Taken after the value, before any white space behind it: in {"a": 12} the key's mark is
    // column 4 and the number's column 8.
    n.mark = mark();
    return n;
  }

  void ident(std::string_view word) {
    ++pos_;  // the first letter, already seen
    // The byte that differs counts as read, so "nulx" is reported at column 4.
    for (char expected : word.substr(1)) {
      if (eof()) fail_here("EOF while parsing a value");
      if (s_[pos_++] != expected) fail_here("expected ident");
    }
  }

  void list(Node& n, std::size_t depth) {
    for (bool first = true;; first = false) {
      skip_ws();
      if (eof()) fail_peek("EOF while parsing a list");
      // Closes an empty list as well as one after an element. A bracket after a comma does not get
      // here, since it is refused below.
      if (s_[pos_] == ']') {
        ++pos_;
        return;
      }
      if (!first) {
        if (s_[pos_] != ',') fail_peek("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (eof()) fail_peek("EOF while parsing a value");
        if (s_[pos_] == ']') fail_peek("trailing comma");
      }
      n.items.push_back(value(depth));
    }
  }

  void object(Node& n, std::size_t depth) {
    for (bool first = true;; first = false) {
      skip_ws();
      if (eof()) fail_peek("EOF while parsing an object");
      if (s_[pos_] == '}') {
        ++pos_;
        return;
      }
      if (!first) {
        if (s_[pos_] != ',') fail_peek("expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (eof()) fail_peek("EOF while parsing a value");
        if (s_[pos_] == '}') fail_peek("trailing comma");
      }
      if (s_[pos_] != '"') fail_peek("key must be a string");
      ++pos_;
      Node::Member m;
      m.key = string_body();
      // Taken before the colon is looked for, so it points just behind the key's closing quote.
      m.key_mark = mark();
      skip_ws();
      if (eof()) fail_peek("EOF while parsing an object");
      if (s_[pos_] != ':') fail_peek("expected `:`");
      ++pos_;
      m.value = value(depth);
      n.members.push_back(std::move(m));
    }
  }

  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) fail_here("EOF while parsing a string");
      const char c = s_[pos_++];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail_here("invalid escape");
      }
      // "00e9" runs through 0, 0, 14 and 233, which is U+00E9.
      v = v * 16 + d;
    }
    return v;
  }

  // After "\u": one code point, a surrogate pair taking a second escape.
  char32_t unicode_escape() {
    const unsigned first = hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
    // Outside the surrogate range, one escape is the whole code point.
    if (first < 0xD800 || first > 0xDBFF) return first;
    for (char expected : {'\\', 'u'}) {
      if (eof()) fail_here("EOF while parsing a string");
      if (s_[pos_++] != expected) fail_here("lone leading surrogate in hex escape");
    }
    const unsigned second = hex4();
    if (second < 0xDC00 || second > 0xDFFF) fail_here("lone leading surrogate in hex escape");
    // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  // After the opening quote, up to and including the closing one.
  std::string string_body() {
    std::string out;
    for (;;) {
      // Plain ASCII is gathered as a run and appended in one go; a quote, backslash, control
      // character or byte from 0x80 on ends the run.
      std::size_t run = pos_;
      while (pos_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(s_.substr(run, pos_ - run));
      if (eof()) fail_here("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) {
        ++pos_;
        fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        std::size_t next = pos_;
        const char32_t cp = next_code_point(s_, next);
        // U+FFFD may also be written in the text itself. Only when its own three bytes are not
        // there does it mean malformed UTF-8.
        if (cp == 0xFFFD && s_.substr(pos_, 3) != "\xEF\xBF\xBD") {
          ++pos_;
          fail_here("invalid unicode code point");
        }
        out.append(s_.substr(pos_, next - pos_));
        pos_ = next;
        continue;
      }
      ++pos_;  // the backslash
      if (eof()) fail_here("EOF while parsing a string");
      switch (s_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': append_utf8(out, unicode_escape()); break;
        default: fail_here("invalid escape");
      }
    }
  }

  static bool digit_at(std::string_view s, std::size_t i) {
    return i < s.size() && s[i] >= '0' && s[i] <= '9';
  }

  // Checks the JSON grammar first and converts afterwards, since strtod alone would accept forms
  // that JSON forbids, such as "01" or "1.".
  void number(Node& n) {
    const std::size_t start = pos_;
    const bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    if (eof()) fail_here("EOF while parsing a value");
    const char lead = s_[pos_++];
    if (lead == '0') {
      // A leading zero must stand alone: "0" and "0.5" pass, "01" fails.
      if (digit_at(s_, pos_)) fail_peek("invalid number");
    } else if (lead >= '1' && lead <= '9') {
      while (digit_at(s_, pos_)) ++pos_;
    } else {
      fail_here("invalid number");
    }
    bool integer = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (eof()) fail_peek("EOF while parsing a value");
      if (!digit_at(s_, pos_)) fail_peek("invalid number");
      while (digit_at(s_, pos_)) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (eof()) fail_here("EOF while parsing a value");
      // The cursor moves even when the test fails, so fail_here counts the wrong byte as read.
      if (!digit_at(s_, pos_++)) fail_here("invalid number");
      while (digit_at(s_, pos_)) ++pos_;
    }
    const std::string_view written = s_.substr(start, pos_ - start);
    // "12" becomes UInt and "-12" Int. "12.0" and "1e2" are floats by their spelling, whatever
    // their value, and "-0" is one to keep its sign.
    if (integer && integer_value(n, written.substr(negative ? 1 : 0), negative)) return;
    n.type = Node::Type::Float;
    // Made once and kept. Under the process locale the decimal point could be a comma, and "1.5"
    // would then be read as 1.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod needs a terminating null, which a view into the text does not have.
    const std::string copy(written);
    n.d = strtod_l(copy.c_str(), nullptr, c_locale);
    // Too large a value, such as 1e999, is refused, while one too small, such as 1e-999, comes out
    // as 0 and is accepted.
    if (std::isinf(n.d)) fail_here("number out of range");
  }

  // Digits without sign: UInt, or Int when negative; false when the value
  // needs a float (more than 64 bits, or minus zero).
  static bool integer_value(Node& n, std::string_view digits, bool negative) {
    std::uint64_t mag = 0;
    for (char c : digits) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so mag never wraps. With mag at 1844674407370955161, a next
      // digit of 5 gives exactly the 64-bit maximum and passes; 6 lowers the bound to
      // 1844674407370955160 and fails.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
      mag = mag * 10 + d;
    }
    if (!negative) {
      n.type = Node::Type::UInt;
      n.u = mag;
      return true;
    }
    // The negative range reaches one further than the positive: -9223372036854775808 still fits an
    // Int.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (mag == 0 || mag > kMinMagnitude) return false;
    n.type = Node::Type::Int;
    // That smallest value is set directly, because its magnitude has no positive int64 form to
    // negate.
    n.i = mag == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(mag);
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  // Offset of the current line's first byte, so that pos_ - line_start_ is the column.
  std::size_t line_start_ = 0;
};

}  // namespace

Result<Node, std::string> parse_json_text(std::string_view text) {
  return JsonTextParser(text).run();
}

}  // namespace harbinet::wire
