#pragma once
// Shared pieces of the URL library: byte classes and percent-encode tables.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/url/url.h"

namespace harbinet::url::detail {

inline constexpr bool is_ascii_alpha(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline constexpr bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline constexpr bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline constexpr unsigned char to_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
inline constexpr int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// One bit per byte value: set means "percent-encode this byte".
struct ByteSet {
  std::array<std::uint64_t, 4> bits{};
  constexpr void add(unsigned char c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
  constexpr void add(std::string_view s) {
    for (char c : s) add(static_cast<unsigned char>(c));
  }
  constexpr bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

inline constexpr ByteSet make_set(EncodeSet set) {
  ByteSet s;
  for (int c = 0; c <= 0x1F; ++c) s.add(static_cast<unsigned char>(c));
  for (int c = 0x7F; c <= 0xFF; ++c) s.add(static_cast<unsigned char>(c));
  if (set == EncodeSet::C0Control) return s;
  if (set == EncodeSet::Fragment) {
    s.add(" \"<>`");
    return s;
  }
  s.add(" \"#<>");  // the query set
  if (set == EncodeSet::Query) return s;
  if (set == EncodeSet::SpecialQuery) {
    s.add('\'');
    return s;
  }
  s.add("?^`{}");  // the path set
  if (set == EncodeSet::Path) return s;
  s.add("/:;=@[\\]|");  // the userinfo set
  if (set == EncodeSet::Userinfo) return s;
  s.add("$%&+,");  // the component set
  if (set == EncodeSet::Component) return s;
  s.add("!'()~");  // the form-urlencoded set
  return s;
}

inline constexpr std::array<ByteSet, 8> kSets = {
    make_set(EncodeSet::C0Control), make_set(EncodeSet::Fragment),
    make_set(EncodeSet::Query),     make_set(EncodeSet::SpecialQuery),
    make_set(EncodeSet::Path),      make_set(EncodeSet::Userinfo),
    make_set(EncodeSet::Component), make_set(EncodeSet::FormUrlencoded),
};

inline const ByteSet& set_of(EncodeSet set) { return kSets[static_cast<std::size_t>(set)]; }

// Appends one byte, percent-encoded when `set` holds it. The caller has made
// sure the surrounding bytes are valid UTF-8.
inline void encode_byte(std::string& out, unsigned char c, const ByteSet& set) {
  if (set.has(c)) {
    const char esc[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 15]};
    out.append(esc, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 if it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
// True when every byte is below 0x80.
bool is_ascii(std::string_view s);

}  // namespace harbinet::url::detail
