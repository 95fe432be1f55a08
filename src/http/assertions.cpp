/*
 * Checks a response against a list of rules and records, for each, the text found and whether it
 * passed. collect_assertion_results drops disabled rules and hands the others to
 * evaluate_assertion, which copies the rule into a result and then compares by kind. The helpers
 * above it answer nullopt or nullptr for input they cannot use, and evaluate_assertion turns that
 * into a result instead of an error. Rules do not depend on each other; what they share is the
 * ResponseView.
 */
#include "src/http/assertions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/headers.h"
#include "model/text.h"

namespace harbinet {
namespace {

// Unsigned decimal with an optional leading "+"; nothing else, no overflow.
std::optional<std::uint64_t> read_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v = 1844674407370955161 a next digit 5
    // still fits (the result is UINT64_MAX), while 6 lowers the bound to 1844674407370955160 and
    // is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The value at a dotted path: "$." prefixes and leading dots dropped, then
// object keys and array indexes separated by ".". nullptr when the path
// leads nowhere.
const nlohmann::json* walk_path(const nlohmann::json& root, std::string_view target) {
  std::string_view path = trim(target);
  while (path.starts_with("$.")) path.remove_prefix(2);
  while (path.starts_with(".")) path.remove_prefix(1);
  const nlohmann::json* at = &root;
  if (path.empty()) return at;
  // One segment is used up per turn, descending from the value reached so far: "$.items.0.id"
  // looks up "items", takes element 0, then looks up "id". An empty segment, as in "a..b", is
  // looked up as the key "".
  while (true) {
    const std::size_t dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    if (at->is_object()) {
      const auto& members = at->get_ref<const nlohmann::json::object_t&>();
      auto it = members.find(std::string(segment));
      if (it == members.end()) return nullptr;
      at = &it->second;
    } else if (at->is_array()) {
      const auto index = read_u64(segment);
      if (!index || *index >= at->size()) return nullptr;
      at = &(*at)[static_cast<std::size_t>(*index)];
    } else {
      return nullptr;
    }
    // Tested after the descent, so that the last segment, which has no dot behind it, is still
    // applied.
    if (dot == std::string_view::npos) return at;
    path.remove_prefix(dot + 1);
  }
}

const KeyValueItem* find_header(const std::vector<KeyValueItem>& headers, std::string_view name) {
  if (name.empty()) return nullptr;
  for (const auto& h : headers) {
    if (iequals_ascii(h.key, name)) return &h;
  }
  return nullptr;
}

}  // namespace

AssertionResult evaluate_assertion(const AssertionRule& rule, const ResponseView& response) {
  AssertionResult r;
  r.ruleId = rule.id;
  r.kind = rule.kind;
  r.target = rule.target;
  r.expected = rule.expected;
  switch (rule.kind) {
    case AssertionKind::StatusEquals:
      r.actual = std::to_string(response.status());
      // Compared as text: " 200 " passes for status 200, "0200" does not.
      r.passed = r.actual == trim(rule.expected);
      break;
    case AssertionKind::DurationLt: {
      // An unreadable threshold is 0, which no duration is below.
      const std::uint64_t threshold = read_u64(trim(rule.expected)).value_or(0);
      r.actual = std::to_string(response.duration_ms()) + "ms";
      r.passed = response.duration_ms() < threshold;
      break;
    }
    case AssertionKind::BodyContains:
      // The expected text is not trimmed here, since white space may be part of what is sought. An
      // empty one is found in any body.
      r.passed = response.body().find(rule.expected) != std::string_view::npos;
      r.actual = r.passed ? "contains '" + rule.expected + "'" : "not found";
      break;
    case AssertionKind::HeaderExists: {
      std::string_view name = trim(rule.target);
      if (name.empty()) name = trim(rule.expected);
      const KeyValueItem* field = find_header(response.headers(), name);
      r.passed = field != nullptr;
      r.actual = field ? mask_header_value(field->key, field->value) : "missing";
      break;
    }
    case AssertionKind::JsonFieldEquals: {
      const nlohmann::json* doc = response.json();
      if (!doc) {
        r.actual = "response is not valid JSON";
        break;
      }
      const nlohmann::json* value = walk_path(*doc, rule.target);
      if (!value) {
        r.actual = "field not found";
        break;
      }
      r.actual = render_json_value(*value);
      // Only the expected side is trimmed, so a string value with white space at its ends cannot
      // match.
      r.passed = r.actual == trim(rule.expected);
      break;
    }
  }
  return r;
}

std::vector<AssertionResult> collect_assertion_results(const std::vector<AssertionRule>& rules,
                                                       const ResponseView& response) {
  std::vector<AssertionResult> out;
  for (const auto& rule : rules) {
    if (rule.enabled) out.push_back(evaluate_assertion(rule, response));
  }
  return out;
}

}  // namespace harbinet
