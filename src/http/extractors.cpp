/*
 * Picks values out of a response by JSONPath, header name or regular expression.
 * collect_extraction_results passes the active extractors to apply_extractors, which fills the
 * descriptive fields and lets one function per source set either a value or an error, or neither
 * when nothing matched. For JSONPath the expression is first parsed into segments, then
 * query_json_path applies them one after another, each to the list of values the previous one
 * selected. Those lists hold pointers into the parsed document, so the document must outlive them
 * and stay unchanged.
 */
#include "src/http/extractors.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include <re2/re2.h>

#include "model/text.h"
#include "src/http/json_value.h"

namespace harbinet {
namespace {

using nlohmann::json;
using Kind = JsonPathSegment::Kind;

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

// The path parser works on code points, so that its positions never fall inside a multi-byte
// character. next_code_point moves `pos` forward, which is what ends the loop.
std::u32string to_chars(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(next_code_point(text, pos));
  return out;
}

// A signed 64-bit decimal: optional "+" or "-", then digits only.
std::optional<std::int64_t> read_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The negative side reaches one further: "-9223372036854775808" is read, the same digits without
  // the minus are refused.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (negative) return static_cast<std::int64_t>(0 - v);  // two's complement, -2^63 included
  return static_cast<std::int64_t>(v);
}

JsonPathSegment key_segment(std::string name) {
  return {Kind::Key, std::move(name), 0};
}

// A name after "." or at the start: an index when it reads as a number.
JsonPathSegment name_segment(std::string name) {
  // A name such as "007" becomes index 7 here, and its original spelling is lost. The quoted form
  // ['007'] goes through parse_bracket_segment and keeps the text as a key.
  if (auto i = read_i64(name)) return {Kind::Index, {}, *i};
  return key_segment(std::move(name));
}

std::size_t skip_space(std::u32string_view chars, std::size_t pos) {
  while (pos < chars.size() && is_unicode_space(chars[pos])) ++pos;
  return pos;
}

// Only "." and "[" end a name; spaces, quotes and "]" inside it belong to it.
std::size_t name_end(std::u32string_view chars, std::size_t pos) {
  while (pos < chars.size() && chars[pos] != U'.' && chars[pos] != U'[') ++pos;
  return pos;
}

// Appends what one segment selects from `v`. A segment that does not fit the type of the value, or
// finds nothing, appends nothing, so a mismatch shows up as fewer matches and not as an error.
void apply_segment(const JsonPathSegment& seg, const json& v, std::vector<const json*>& out) {
  switch (seg.kind) {
    case Kind::Key:
      if (v.is_object()) {
        const auto& members = v.get_ref<const json::object_t&>();
        if (auto it = members.find(seg.name); it != members.end()) out.push_back(&it->second);
      }
      break;
    case Kind::Index:
      if (v.is_array()) {
        const std::uint64_t n = v.size();
        if (seg.index >= 0) {
          const auto i = static_cast<std::uint64_t>(seg.index);
          if (i < n) out.push_back(&v[static_cast<std::size_t>(i)]);
        } else {
          // The distance from the end, computed unsigned because negating the smallest int64 would
          // overflow. With 3 elements, -1 gives back = 1 and element 2, -3 gives element 0, and -4
          // selects nothing.
          const std::uint64_t back = 0 - static_cast<std::uint64_t>(seg.index);
          if (back <= n) out.push_back(&v[static_cast<std::size_t>(n - back)]);
        }
      } else if (v.is_object()) {
        const auto& members = v.get_ref<const json::object_t&>();
        // On an object the number serves as a member name, in its plain decimal form: [0] finds
        // the member "0" and [-1] the member "-1".
        if (auto it = members.find(std::to_string(seg.index)); it != members.end()) {
          out.push_back(&it->second);
        }
      }
      break;
    case Kind::Wildcard:
      if (v.is_array() || v.is_object()) {
        for (const auto& child : v) out.push_back(&child);
      }
      break;
    case Kind::RecursiveKey:
      collect_recursive(v, seg.name, out);
      break;
  }
}

// Visits every value found under `name` at any depth of `value` (the order
// of collect_recursive) until `take` answers false; answers whether the
// walk went to the end.
template <class Take>
bool walk_recursive(const json& value, std::string_view name, Take&& take) {
  // Depth-first, pre-order, without recursion: children are pushed in
  // reverse so that they are visited in order.
  const std::string key(name);
  // An explicit stack instead of recursion, so that a deeply nested document cannot exhaust the
  // call stack.
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* v = pending.back();
    pending.pop_back();
    if (!v->is_object() && !v->is_array()) continue;
    if (v->is_object()) {
      const auto& members = v->get_ref<const json::object_t&>();
      if (auto it = members.find(key); it != members.end()) {
        // The match is reported before the children are pushed. It is also one of those children,
        // so further members of the same name inside it are found later in the walk.
        if (!take(&it->second)) return false;
      }
    }
    // Marks where this value's children begin, so that the reversal leaves the siblings already
    // waiting below them in place.
    const std::size_t first = pending.size();
    for (const auto& child : *v) pending.push_back(&child);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
  return true;
}

// The matches of one step with the size of their compact JSON array text
// ("[", the values, "," between them, "]"), kept within a limit.
class BoundedMatches {
 public:
  // Keeps a reference to `out`, which must outlive this object. The list must be empty at the
  // start, because the size begins at the two brackets alone.
  BoundedMatches(std::vector<const json*>& out, std::size_t limit) : out_(out), limit_(limit) {}

  // Takes `v` unless the text would pass the limit.
  bool take(const json* v) {
    const std::size_t separator = out_.empty() ? 0 : 1;
    // Also keeps the subtraction below from wrapping. With limit 10, the string abc takes 5 bytes
    // with its quotes and brings the size to 7; a second value costs a comma and has 2 bytes left,
    // so 12 fits and makes exactly ["abc",12].
    if (size_ + separator >= limit_) return false;
    scratch_.clear();
    if (!append_json_compact_within(scratch_, *v, limit_ - size_ - separator)) return false;
    // Size and list change only after the value has fitted, so a refused value leaves both as they
    // were.
    size_ += separator + scratch_.size();
    out_.push_back(v);
    return true;
  }

 private:
  std::vector<const json*>& out_;
  std::size_t limit_;
  std::size_t size_ = 2;  // the brackets
  // Used only for measuring; kept as a member so that its memory is reused from one value to the
  // next.
  std::string scratch_;
};

// The matches as the extractor answers them: one value rendered, several as
// a compact JSON array; none when the text passes the limit.
std::optional<std::string> render_matches(const std::vector<const json*>& matches, std::size_t limit) {
  // Without this test, limit - 2 and limit - 1 below would wrap to huge limits for 0 or 1.
  if (limit < 2) return std::nullopt;
  std::string out;
  if (matches.size() == 1) {
    const json& v = *matches.front();
    // A single value is also measured as JSON with two bytes set aside for brackets, the same
    // count as in BoundedMatches. A string is measured with quotes and escapes but answered as its
    // plain content.
    if (!append_json_compact_within(out, v, limit - 2)) return std::nullopt;
    if (v.is_string()) return v.get_ref<const std::string&>();
    return out;
  }
  out += '[';
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (i) out += ',';
    // The limit applies to all of `out` written so far, not to this value alone; one byte is kept
    // back for the closing bracket.
    if (!append_json_compact_within(out, *matches[i], limit - 1)) return std::nullopt;
  }
  out += ']';
  return out;
}

ExtractionResult start_result(const ResponseExtractor& e) {
  ExtractionResult r;
  r.extractorId = e.id;
  r.name = is_blank(e.name) ? e.targetVar : e.name;
  r.targetVar = std::string(trim(e.targetVar));
  r.source = e.source;
  r.expression = e.expression;
  r.secret = e.secret;
  return r;
}

void extract_json_path(const ResponseExtractor& e, const ResponseView& response,
                       ExtractionResult& r) {
  const json* doc = response.json();
  if (!doc) {
    r.error = "response body is not valid JSON";
    return;
  }
  auto matches = query_json_path(*doc, e.expression);
  if (!matches) {
    r.error = matches.error();
    return;
  }
  // No match is not an error: value and error both stay unset, and the extractor is merely
  // reported as not matched.
  if (matches->empty()) return;
  auto value = render_matches(*matches, kJsonPathResultLimit);
  if (!value) {
    r.error = std::string(kJsonPathTooLargeText);
    return;
  }
  r.value = std::move(value);
}

void extract_header(const ResponseExtractor& e, const ResponseView& response,
                    ExtractionResult& r) {
  const std::string_view name = trim(e.expression);
  for (const auto& h : response.headers()) {
    if (iequals_ascii(h.key, name)) {
      // The value is taken as it stands in the view, where response_record puts the unmasked text.
      r.value = h.value;
      return;
    }
  }
}

void extract_regex(const ResponseExtractor& e, const ResponseView& response,
                   ExtractionResult& r) {
  RE2::Options options;
  // RE2 would otherwise write a bad pattern to its own log; the fault is reported in the result
  // instead.
  options.set_log_errors(false);
  options.set_max_mem(kRegexMaxMem);
  const RE2 re(e.expression, options);
  if (!re.ok()) {
    r.error = "invalid regex: " + re.error();
    return;
  }
  // A null text pointer would hide whether a group took part.
  std::string_view body = response.body();
  if (body.data() == nullptr) body = std::string_view("", 0);
  const re2::StringPiece text(body.data(), body.size());
  // Asks only for the submatches that are used: the whole match, plus group 1 if the pattern has
  // one. RE2 does more work the more it has to report.
  const int groups = re.NumberOfCapturingGroups() >= 1 ? 2 : 1;
  re2::StringPiece sub[2];
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, sub, groups)) return;
  // Group 1 counts only when it took part in the match.
  const re2::StringPiece& picked = (groups == 2 && sub[1].data() != nullptr) ? sub[1] : sub[0];
  r.value = std::string(picked.data(), picked.size());
}

}  // namespace

// Reads "*", a quoted key or an index, with white space allowed around each. `recursive` matters
// only for a quoted key: after "..", [*] and [0] give the same segments as without it.
Result<std::pair<JsonPathSegment, std::size_t>, std::string> parse_bracket_segment(
    std::u32string_view chars, std::size_t open, bool recursive) {
  std::size_t pos = skip_space(chars, open + 1);
  if (pos >= chars.size()) return unexpected(std::string("unclosed bracket in JSONPath"));
  const char32_t first = chars[pos];
  if (first == U'*') {
    pos = skip_space(chars, pos + 1);
    if (pos >= chars.size() || chars[pos] != U']') {
      return unexpected(std::string("expected ']' after '*'"));
    }
    return std::pair{JsonPathSegment{Kind::Wildcard, {}, 0}, pos + 1};
  }
  if (first == U'\'' || first == U'"') {
    std::u32string key;
    ++pos;
    while (true) {
      if (pos >= chars.size()) return unexpected(std::string("unclosed quote in JSONPath"));
      const char32_t c = chars[pos];
      // Only the quote that opened the key closes it; the other kind is an ordinary character
      // inside.
      if (c == first) {
        ++pos;
        break;
      }
      // The escaped character is stepped over together with its backslash, so an escaped quote
      // never reaches the closing test. There are no special escapes: \n stands for the letter n.
      if (c == U'\\') {
        if (pos + 1 >= chars.size()) return unexpected(std::string("unclosed quote in JSONPath"));
        key.push_back(chars[pos + 1]);
        pos += 2;
        continue;
      }
      key.push_back(c);
      ++pos;
    }
    pos = skip_space(chars, pos);
    if (pos >= chars.size() || chars[pos] != U']') {
      return unexpected(std::string("expected ']' after quoted key"));
    }
    return std::pair{JsonPathSegment{recursive ? Kind::RecursiveKey : Kind::Key, to_utf8(key), 0},
                     pos + 1};
  }
  const std::size_t close = chars.find(U']', pos);
  if (close == std::u32string_view::npos) {
    return unexpected(std::string("unclosed bracket in JSONPath"));
  }
  const std::string text = to_utf8(chars.substr(pos, close - pos));
  const std::string_view trimmed = trim(text);
  const auto index = read_i64(trimmed);
  if (!index) return unexpected("invalid array index: " + std::string(trimmed));
  // For "[ -1 ]" with `open` 0, the text from position 2 up to the bracket at 5 is trimmed to
  // "-1", and the answer is index -1 with position 6.
  return std::pair{JsonPathSegment{Kind::Index, {}, *index}, close + 1};
}

// Turns "$.items[0]..id" into the key items, index 0 and the recursive key id. An empty expression
// or a lone "$" gives no segments, which query_json_path answers with the whole document.
Result<std::vector<JsonPathSegment>, std::string> parse_json_path(std::string_view expression) {
  const std::u32string chars = to_chars(trim(expression));
  std::vector<JsonPathSegment> segments;
  std::size_t pos = 0;
  if (pos < chars.size() && chars[pos] == U'$') ++pos;
  while (pos < chars.size()) {
    const char32_t c = chars[pos];
    if (c == U'.') {
      ++pos;
      bool recursive = false;
      if (pos < chars.size() && chars[pos] == U'.') {
        recursive = true;
        ++pos;
      }
      if (pos >= chars.size()) return unexpected(std::string("trailing dot in JSONPath"));
      if (chars[pos] == U'*') {
        segments.push_back({Kind::Wildcard, {}, 0});
        ++pos;
      } else if (chars[pos] == U'[') {
        auto seg = parse_bracket_segment(chars, pos, recursive);
        if (!seg) return unexpected(std::move(seg).error());
        segments.push_back(std::move(seg->first));
        pos = seg->second;
      } else {
        const std::size_t end = name_end(chars, pos);
        // Reached when another dot follows, as at the third dot of "a...b".
        if (end == pos) return unexpected(std::string("empty segment in JSONPath"));
        std::string name = to_utf8(std::u32string_view(chars).substr(pos, end - pos));
        segments.push_back(recursive ? JsonPathSegment{Kind::RecursiveKey, std::move(name), 0}
                                     : name_segment(std::move(name)));
        pos = end;
      }
    } else if (c == U'[') {
      auto seg = parse_bracket_segment(chars, pos, false);
      if (!seg) return unexpected(std::move(seg).error());
      segments.push_back(std::move(seg->first));
      pos = seg->second;
    } else {
      // The current character is neither "." nor "[", so the name has at least one character and
      // the loop moves on.
      const std::size_t end = name_end(chars, pos);
      segments.push_back(name_segment(to_utf8(std::u32string_view(chars).substr(pos, end - pos))));
      pos = end;
    }
  }
  return segments;
}

void collect_recursive(const json& value, std::string_view name, std::vector<const json*>& matches) {
  walk_recursive(value, name, [&](const json* found) {
    matches.push_back(found);
    return true;
  });
}

Result<std::vector<const json*>, std::string> query_json_path(const json& document, std::string_view expression,
                                                              std::size_t limit) {
  auto segments = parse_json_path(expression);
  if (!segments) return unexpected(std::move(segments).error());
  // The list starts with the document itself. Each step reads `current`, fills `next` and swaps
  // the two, so the order of the matches carries over from step to step.
  std::vector<const json*> current{&document};
  std::vector<const json*> next;
  for (const auto& seg : *segments) {
    next.clear();
    if (seg.kind == Kind::RecursiveKey) {
      // The one step that can select a value again inside another match:
      // counted as it goes, so that neither the list nor the walk outgrows
      // the limit (every value visited lies inside a match of the list
      // before, whose text is bounded).
      BoundedMatches bounded(next, limit);
      for (const json* v : current) {
        if (!walk_recursive(*v, seg.name, [&](const json* found) { return bounded.take(found); })) {
          std::vector<const json*>().swap(next);
          return unexpected(std::string(kJsonPathTooLargeText));
        }
      }
    } else {
      // A key, an index or a wildcard selects parts of its values: never
      // more text than it was given.
      for (const json* v : current) apply_segment(seg, *v, next);
    }
    current.swap(next);
    // Later segments cannot select anything from an empty list. It is answered as a success
    // without matches.
    if (current.empty()) break;
  }
  return current;
}

bool is_active_extractor(const ResponseExtractor& extractor) {
  return extractor.enabled && !is_blank(extractor.expression);
}

ExtractionResult apply_extractors(const ResponseExtractor& extractor, const ResponseView& response) {
  ExtractionResult r = start_result(extractor);
  switch (extractor.source) {
    case ExtractorSource::JsonPath:
      extract_json_path(extractor, response, r);
      break;
    case ExtractorSource::Header:
      extract_header(extractor, response, r);
      break;
    case ExtractorSource::Regex:
      extract_regex(extractor, response, r);
      break;
  }
  // Derived from the value alone, so an empty string counts as a match, while an error and a plain
  // miss both give false.
  r.matched = r.value.has_value();
  return r;
}

std::vector<ExtractionResult> collect_extraction_results(
    const std::vector<ResponseExtractor>& extractors, const ResponseView& response) {
  std::vector<ExtractionResult> out;
  for (const auto& e : extractors) {
    if (is_active_extractor(e)) out.push_back(apply_extractors(e, response));
  }
  return out;
}

}  // namespace harbinet
