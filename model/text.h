#pragma once
// Small text helpers shared by every subsystem.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harbinet {

// Whether `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// `s` with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal subpart (the WHATWG / Unicode recommended practice).
std::string to_valid_utf8(std::string_view s);
// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t cp);
// Decodes one code point at `pos` (advancing it); ill-formed input yields
// U+FFFD and advances past its maximal subpart.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// Unicode White_Space (25 code points, U+0085 and U+00A0 included).
bool is_unicode_space(char32_t cp);
// The words of `line` between runs of Unicode white space, at most `max`.
std::vector<std::string_view> split_words(std::string_view line, std::size_t max);
// `s` without Unicode white space at either end.
std::string_view trim(std::string_view s);
// Whether `s` is empty or white space only.
bool is_blank(std::string_view s);

// What a fault text quotes of outside input: `s` when it holds at most
// `max_code_points` code points, else its first `max_code_points` and "…"
// (U+2026). A file's whole content never ends up in a message.
inline constexpr std::size_t kExcerptCodePoints = 60;
std::string excerpt(std::string_view s, std::size_t max_code_points = kExcerptCodePoints);

// ASCII case folding only.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace harbinet
