/*
 * Checks, repairs, splits and trims UTF-8 text on top of one strict decoder. sequence_length
 * judges the bytes at a position and next_code_point turns its verdict into a code point and a
 * step forward, so callers loop until the position reaches the end of the view. An ill-formed
 * stretch decodes as U+FFFD, which is not white space, so splitting and trimming treat it as
 * content. Nothing is kept between calls, and the views from split_words and trim point into the
 * caller's text.
 */
#include "model/text.h"

#include <cstdint>
#include <cstring>

namespace harbinet {

namespace {

// Length of the well-formed sequence starting at s[pos], or 0 with `sub` set
// to the length of the maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& sub, char32_t& cp) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Read without a bounds check, so `pos` must be less than s.size(); the callers' loops ensure
  // that.
  const unsigned char b0 = byte(pos);
  sub = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // Some lead bytes narrow the range of the second byte: E0 and F0 shut out overlong forms, ED
    // the surrogates, and F4 values above U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF start no sequence; `sub` stays 1, so the
    // caller skips just this byte.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) return 0;
    const unsigned char b = byte(pos + k);
    if (b < lo || b > hi) return 0;
    // The narrowed range holds for the second byte only.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    // Grows with each accepted byte: E2 82 41 fails at 41 with `sub` 2, so decoding resumes at the
    // "A". The full sequence E2 82 AC yields U+20AC.
    sub = k + 1;
  }
  return need + 1;
}

}  // namespace

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  std::size_t sub = 1;
  char32_t cp = 0;
  std::size_t len = sequence_length(s, pos, sub, cp);
  if (len == 0) {
    pos += sub;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const char* data = s.data();
  std::size_t pos = 0;
  while (pos < s.size()) {
    // ASCII (most text, and all JSON that the writers produce) is passed
    // over eight bytes at a time.
    while (pos + 8 <= s.size()) {
      std::uint64_t word;
      // memcpy allows any alignment, and the mask test gives the same answer in either byte order.
      std::memcpy(&word, data + pos, 8);
      if ((word & kHighBits) != 0) break;
      pos += 8;
    }
    if (pos >= s.size()) break;
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t sub = 1;
    char32_t cp = 0;
    std::size_t len = sequence_length(s, pos, sub, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    char32_t cp = next_code_point(s, pos);
    // A U+FFFD already in the input is three bytes long, but so is a cut-off sequence such as F0
    // 9F 98, so the bytes themselves are compared as well as the length.
    if (cp == 0xFFFD && !(pos - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

std::vector<std::string_view> split_words(std::string_view line, std::size_t max) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size() && tokens.size() < max) {
    const std::size_t here = pos;
    const char32_t cp = next_code_point(line, pos);
    if (is_unicode_space(cp)) {
      if (start != std::string_view::npos) {
        tokens.push_back(line.substr(start, here - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  // `start` is still set only when the line ended inside a word, so `pos` is the line's end here.
  // Reaching `max` leaves it unset.
  if (start != std::string_view::npos && tokens.size() < max) tokens.push_back(line.substr(start, pos - start));
  return tokens;
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    if (!is_unicode_space(next_code_point(s, pos))) break;
    begin = pos;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t pos = start;
    char32_t cp = next_code_point(s, pos);
    // A decode that stops short of `end` means the tail is not one whole code point, so it stays.
    if (pos != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string excerpt(std::string_view s, std::size_t max_code_points) {
  std::size_t pos = 0;
  // Cuts between code points, not bytes: with a limit of 3, "héllo" stops at byte 4 and gives
  // "hél…", while "hél" comes back unchanged.
  for (std::size_t n = 0; n < max_code_points && pos < s.size(); ++n) next_code_point(s, pos);
  if (pos >= s.size()) return std::string(s);
  return std::string(s.substr(0, pos)) + "\u2026";
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // ASCII folding keeps byte lengths, so texts of different sizes can't match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace harbinet
