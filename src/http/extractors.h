#pragma once
// Values taken from a response into variables.
//
//   std::vector<ExtractionResult> run_extractors(extractors, view)
//
// gives one result per active extractor (enabled, expression not blank), in
// list order; the others give nothing. Nothing fails: a problem is the
// result's `error`. Values are never masked here, secret or not. The JSON
// document is parsed (once) only when an active "json_path" extractor runs.
//
// Sources: "json_path" (the JSONPath dialect below), "header" (first field
// whose name equals the trimmed expression without ASCII case), "regex"
// (RE2; the first match, or its group 1 when that group took part).
//
// JSONPath dialect: optional leading "$"; ".name", "..name" (searched at
// every depth), ".*" / "..*" (direct children), ".N" (an index when N reads
// as a signed 64-bit integer), "[N]" (negative counts from the end; on an
// object selects the member named N), "['key']" / ["key"] (a backslash takes
// the next character literally), "[*]"; a leading name without "$" or ".".
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/records.h"
#include "model/result.h"
#include "src/http/response_view.h"

namespace harbinet {

// Most bytes that the matches of one JSONPath step may take, written as one
// compact JSON array (brackets and commas included): the body cap. A
// "json_path" extractor whose matches pass it answers kJsonPathTooLargeText
// instead of a value. Only a recursive step can select more text than it
// was given (a value nested in another match is selected again), so its
// matches are counted as they are collected, and the final list once more
// as it is written; the work of one query is bounded by the document and
// the limit, whatever the expression.
inline constexpr std::size_t kJsonPathResultLimit = 20971520;
inline constexpr std::string_view kJsonPathTooLargeText = "JSONPath result too large";

// RE2 memory budget for one extractor pattern. RE2 hands two thirds of it
// (1 MiB) to the forward program: its instructions, 8 bytes each, may fill
// that share, and its lazy DFA cache lives in what they leave. A pattern whose
// program would pass 1 MiB fails to compile ("pattern too large - compile
// failed"), which the extractor reports as an invalid regex.
inline constexpr std::int64_t kRegexMaxMem = std::int64_t{3} << 19;

struct JsonPathSegment {
  enum class Kind { Key, Index, Wildcard, RecursiveKey };
  Kind kind = Kind::Key;
  std::string name;         // Key and RecursiveKey
  std::int64_t index = 0;   // Index
  bool operator==(const JsonPathSegment&) const = default;
};

// Parses the whole expression (trimmed of Unicode white space first) before
// anything is evaluated; the first fault is the error text.
Result<std::vector<JsonPathSegment>, std::string> parse_json_path(std::string_view expression);

// One bracket segment; `open` is the position of its "[" in `chars`.
// Returns the segment and the position after its "]".
Result<std::pair<JsonPathSegment, std::size_t>, std::string> parse_bracket_segment(
    std::u32string_view chars, std::size_t open, bool recursive);

// Appends every value found under `name` at any depth of `value`, the value
// itself included: an object's own member first, then its member values in
// ascending key order; array elements in order.
void collect_recursive(const nlohmann::json& value, std::string_view name,
                       std::vector<const nlohmann::json*>& matches);

// The values an expression selects, in order (pointers into `document`), or
// the parse fault, or kJsonPathTooLargeText when a recursive step selects
// more than `limit` bytes of JSON text.
Result<std::vector<const nlohmann::json*>, std::string> query_json_path(
    const nlohmann::json& document, std::string_view expression, std::size_t limit = kJsonPathResultLimit);

// Whether the extractor runs at all.
bool is_active_extractor(const ResponseExtractor& extractor);

// One extractor against the response (active or not).
ExtractionResult apply_extractors(const ResponseExtractor& extractor, const ResponseView& response);

// Every active extractor in order.
std::vector<ExtractionResult> collect_extraction_results(
    const std::vector<ResponseExtractor>& extractors, const ResponseView& response);

// The entry point for the request engine; the same as collect_extraction_results.
inline std::vector<ExtractionResult> run_extractors(const std::vector<ResponseExtractor>& extractors,
                                                    const ResponseView& response) {
  return collect_extraction_results(extractors, response);
}

}  // namespace harbinet
