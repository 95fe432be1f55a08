// Percent-encoding, UTF-8 repair and application/x-www-form-urlencoded.
#include "src/url/internal.h"

namespace harbinet::url {

namespace detail {

// The caller must pass i below s.size(), since s[i] is read unchecked. Stray continuation bytes,
// 0xC0, 0xC1 and everything from 0xF5 up match none of the lead ranges and reach the final return
// 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t n = s.size();
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    return (i + 1 < n && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (i + 2 >= n) return 0;
    const unsigned char c1 = b(i + 1);
    // The second byte carries the range limits. After 0xE0 it must be at least 0xA0, because E0 80
    // 80 would be an overlong spelling of U+0000, while E0 A0 80 is U+0800.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (i + 3 >= n) return 0;
    const unsigned char c1 = b(i + 1);
    // F0 90 80 80 is U+10000, the first code point that needs four bytes, and F4 8F BF BF is
    // U+10FFFF, the last one there is.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

namespace {

// How many bytes of a bad sequence at s[i] one U+FFFD stands for: the
// maximal prefix of a well-formed sequence, at least one byte.
std::size_t bad_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // For E2 82 41 need is 2, 82 fits and 41 does not, so the result is 2: one U+FFFD replaces E2 82
  // and the letter A is kept.
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need && i + len < s.size(); ++k) {
    const unsigned char t = b(i + len);
    // The narrowed lo and hi apply to the first continuation byte alone; later ones may be
    // anything from 0x80 to 0xBF.
    if (k == 0 ? (t < lo || t > hi) : (t & 0xC0) != 0x80) break;
    ++len;
  }
  return len;
}

}  // namespace

}  // namespace detail

using namespace detail;

std::string utf8_decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = utf8_sequence_length(bytes, i);
    if (len) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // At least 1 is returned here, so the loop advances on bad input too.
      i += bad_sequence_length(bytes, i);
    }
  }
  return out;
}

// Appends to out without clearing it, which lets serialize_form_urlencoded build one string from
// many calls.
void percent_encode(std::string& out, std::string_view input, EncodeSet set, bool space_as_plus) {
  const ByteSet& s = set_of(set);
  for (std::size_t i = 0; i < input.size();) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c < 0x80) {
      // The space test comes before the set lookup, because a set that holds the space would turn
      // it into %20. A literal plus is in the form set and becomes %2B, so the two stay distinct.
      if (space_as_plus && c == ' ') {
        out.push_back('+');
      } else {
        encode_byte(out, c, s);
      }
      ++i;
      continue;
    }
    std::size_t len = utf8_sequence_length(input, i);
    if (len) {
      for (std::size_t k = 0; k < len; ++k) encode_byte(out, static_cast<unsigned char>(input[i + k]), s);
      i += len;
    } else {
      // This is U+FFFD already escaped. Every set holds the bytes from 0x7F up, so encoding the
      // three bytes one by one would give the same text.
      out.append("%EF%BF%BD");
      i += bad_sequence_length(input, i);
    }
  }
}

std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(input.size());
  percent_encode(out, input, set, space_as_plus);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    // A percent sign without two hex digits after it, as in "%4" or "%zz", is copied unchanged
    // rather than reported.
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      // Decoded bytes are not scanned again, so "%2541" gives "%41" and not "A".
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

QueryPairs parse_form_urlencoded(std::string_view input) {
  QueryPairs out;
  std::size_t start = 0;
  // Setting start to end + 1 takes it past input.size() after the last piece, which ends the loop.
  // A trailing '&' costs one more round with an empty piece, which is skipped.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view seq = input.substr(start, end - start);
    start = end + 1;
    if (seq.empty()) continue;
    std::string_view name = seq, value;
    // The first '=' splits the piece: "a=b=c" gives the name a and the value b=c. Without '=' the
    // value stays empty.
    if (const std::size_t eq = seq.find('='); eq != std::string_view::npos) {
      name = seq.substr(0, eq);
      value = seq.substr(eq + 1);
    }
    const auto decode = [](std::string_view part) {
      std::string spaced(part);
      for (char& ch : spaced) {
        // Plus signs must become spaces before percent-decoding, or a plus that was sent as %2B
        // would be turned into a space as well.
        if (ch == '+') ch = ' ';
      }
      std::string bytes = percent_decode(spaced);
      return is_ascii(bytes) ? bytes : utf8_decode_lossy(bytes);
    };
    out.emplace_back(decode(name), decode(value));
  }
  return out;
}

std::string serialize_form_urlencoded(std::span<const QueryPair> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // A non-empty out means that a pair came before, since even a pair of empty strings writes
    // "=".
    if (!out.empty()) out.push_back('&');
    percent_encode(out, name, EncodeSet::FormUrlencoded, true);
    out.push_back('=');
    percent_encode(out, value, EncodeSet::FormUrlencoded, true);
  }
  return out;
}

void set_query_pairs(Url& url, std::span<const QueryPair> pairs) {
  if (pairs.empty()) {
    // Resetting, rather than storing an empty string, also removes the "?" from the serialized
    // URL.
    url.query.reset();
  } else {
    url.query = serialize_form_urlencoded(pairs);
  }
}

void append_query_pairs(Url& url, std::span<const QueryPair> pairs) {
  if (pairs.empty()) return;
  std::string added = serialize_form_urlencoded(pairs);
  // A query that is present but empty is replaced, so that the result does not start with '&'.
  if (!url.query || url.query->empty()) {
    url.query = std::move(added);
  } else {
    url.query->push_back('&');
    url.query->append(added);
  }
}

QueryPairs query_pairs(const Url& url) {
  if (!url.query) return {};
  return parse_form_urlencoded(*url.query);
}

}  // namespace harbinet::url
