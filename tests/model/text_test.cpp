#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/text.h"

namespace harbinet {
namespace {

std::string utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

const char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

TEST(TextExcerpt, CutsAtSixtyCodePointsWithAnEllipsis) {
  EXPECT_EQ(excerpt(""), "");
  EXPECT_EQ(excerpt(std::string(60, 'a')), std::string(60, 'a'));
  EXPECT_EQ(excerpt(std::string(61, 'a')), std::string(60, 'a') + "\u2026");
  // Code points, not bytes: a multi-byte character is never split.
  const std::string e = "\u00e9";
  std::string long_text;
  for (int i = 0; i < 70; ++i) long_text += e;
  std::string cut;
  for (int i = 0; i < 60; ++i) cut += e;
  EXPECT_EQ(excerpt(long_text), cut + "\u2026");
  EXPECT_EQ(excerpt("abcdef", 3), "abc\u2026");
}

TEST(TextTrim, RemovesEveryUnicodeWhiteSpaceAtBothEnds) {
  static_assert(sizeof kWhiteSpace / sizeof kWhiteSpace[0] == 25);
  for (char32_t cp : kWhiteSpace) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_TRUE(is_unicode_space(cp));
    const std::string ws = utf8(cp);
    EXPECT_EQ(trim(ws + "a b" + ws), "a b");
    EXPECT_EQ(trim(ws + ws + ws), "");
    EXPECT_TRUE(is_blank(ws));
    // Inside the text it stays.
    EXPECT_EQ(trim("x" + ws + "y"), "x" + ws + "y");
  }
  std::string all;
  for (char32_t cp : kWhiteSpace) all += utf8(cp);
  EXPECT_EQ(trim(all + "\xE4\xB8\xAD" + all), "\xE4\xB8\xAD");
}

TEST(TextTrim, KeepsCharactersThatAreNotWhiteSpace) {
  // Zero width space, byte order mark, Mongolian vowel separator, word
  // joiner, U+001C..U+001F (not White_Space), NUL.
  for (char32_t cp : {0x200B, 0xFEFF, 0x180E, 0x2060, 0x1C, 0x1F, 0x00, 0x200C, 0x200D}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_FALSE(is_unicode_space(cp));
    const std::string s = utf8(cp) + "a" + utf8(cp);
    EXPECT_EQ(trim(s), s);
    EXPECT_FALSE(is_blank(utf8(cp)));
  }
  EXPECT_TRUE(is_blank(""));
}

TEST(TextTrim, IllFormedBytesAreNotWhiteSpace) {
  // A lone continuation byte that ends U+00A0, and a cut-off U+3000.
  EXPECT_EQ(trim(" \xA0 "), "\xA0");
  EXPECT_EQ(trim("x\xA0"), "x\xA0");
  EXPECT_EQ(trim("\xE3\x80 x \xE3\x80"), "\xE3\x80 x \xE3\x80");
  EXPECT_EQ(trim(" \x80\x80\x80\x80"), "\x80\x80\x80\x80");
  EXPECT_EQ(trim("\xC2\xA0\x80\xC2\xA0"), "\x80");
}

TEST(TextUtf8, ReplacesEachMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
      {"\xE0\x80\xAF", r + r + r},          // E0 needs A0..BF next
      {"\xE0\xA0", r},                      // cut short
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},     // U+D7FF
      {"\xF0\x8F\xBF\xBF", r + r + r + r},  // F0 needs 90..BF next
      {"\xF0\x9F\x98", r},                  // cut-off emoji
      {"\xF0\x9F\x98z", r + "z"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"\xF5\x80", r + r},
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
      {"\xFF\xFE", r + r},
      {"\xC2", r},
      {"\xC2" "A", r + "A"},
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      {"ok " + r, "ok " + r},  // a real U+FFFD stays one
      {"", ""},
      {"plain \xC3\xA9", "plain \xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in)));
  }
}

TEST(TextUtf8, LongAsciiRunsDoNotHideAFault) {
  // ASCII is passed over a word at a time: an ill-formed byte (or a cut
  // sequence) anywhere among it, at every place in a word and at the very
  // end, is still seen; well-formed sequences there are not taken for one.
  for (std::size_t len = 1; len <= 40; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      std::string s(len, 'a');
      s[at] = '\xFF';
      EXPECT_FALSE(is_valid_utf8(s)) << len << " " << at;
      s[at] = '\xC3';
      EXPECT_EQ(is_valid_utf8(s), false) << len << " " << at;
      s.insert(at + 1, 1, '\xA9');
      EXPECT_TRUE(is_valid_utf8(s)) << len << " " << at;
    }
  }
  std::string body(1 << 20, 'x');
  EXPECT_TRUE(is_valid_utf8(body));
  body += "\xE2\x82";
  EXPECT_FALSE(is_valid_utf8(body));
}

TEST(TextUtf8, DecodesAndEncodesCodePoints) {
  for (char32_t cp : {0x00, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    const std::string s = utf8(cp);
    EXPECT_EQ(s.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(s, pos), cp);
    EXPECT_EQ(pos, s.size());
    EXPECT_TRUE(is_valid_utf8(s));
  }
  // An ill-formed sequence advances past its maximal subpart only.
  const std::string s = "\xE2\x82z\xF0\x9F\x98\x80";
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point(s, pos), 0xFFFDu);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(next_code_point(s, pos), U'z');
  EXPECT_EQ(next_code_point(s, pos), 0x1F600u);
  EXPECT_EQ(pos, s.size());
}

TEST(TextAscii, CaseFoldingIsAsciiOnly) {
  EXPECT_EQ(ascii_lower("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
  EXPECT_TRUE(iequals_ascii("Content-Type", "cONTENT-tYPE"));
  EXPECT_FALSE(iequals_ascii("Content-Type", "Content-Typ"));
  EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));      // É and é
  EXPECT_FALSE(iequals_ascii("k", "\xE2\x84\xAA"));         // Kelvin sign
  EXPECT_FALSE(iequals_ascii("@", "`"));                    // 0x40 and 0x60 differ only by the case bit
  EXPECT_FALSE(iequals_ascii("[", "{"));
  EXPECT_TRUE(iequals_ascii("", ""));
}

}  // namespace
}  // namespace harbinet
