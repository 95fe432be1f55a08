#pragma once
// Generic JSON documents (response bodies, imported specs, request bodies
// that the exporters look into), read with a nesting cap so that no document
// exhausts the stack of the code that walks it, and written back compactly.
//
// Objects are nlohmann::json's std::map: members are visited in ascending
// byte order of their keys, and a key repeated in the text keeps its last
// value.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/result.h"

namespace harbinet {

// Deepest nesting of arrays and objects accepted in bodies and GraphQL
// variables (the root array or object is depth 1); deeper is not JSON.
inline constexpr std::size_t kMaxJsonDepth = 512;

struct JsonDocumentFault {
  // True when the text is well-formed so far but nests arrays and objects
  // deeper than the cap; false for a syntax fault.
  bool too_deep = false;
  std::string message;
};

// Parses one JSON document (a leading UTF-8 byte-order mark is skipped).
// Arrays and objects may nest `max_depth` levels (the root is level 1).
Result<nlohmann::json, JsonDocumentFault> parse_json_document(std::string_view text,
                                                              std::size_t max_depth);

// The same with object members kept in the order written (a repeated key
// keeps its first place and its last value), for texts that are sent on as
// the user wrote them.
Result<nlohmann::ordered_json, JsonDocumentFault> parse_ordered_json_document(std::string_view text,
                                                                              std::size_t max_depth);

// Appends compact JSON text: object members in the value's order (keys
// ascending for nlohmann::json), numbers and strings as the record writer
// prints them. Iterative, so any depth is safe.
void append_json_compact(std::string& out, const nlohmann::json& value);
void append_json_compact(std::string& out, const nlohmann::ordered_json& value);

// GraphQL request bodies, as the send writes them and the cURL printer
// shows them. The variables text read with its members in the order
// written: an empty object for a blank text; a fault for anything that is
// not one JSON document (a leading byte-order mark included).
Result<nlohmann::ordered_json, JsonDocumentFault> read_graphql_variables(std::string_view text);
// {"query":<query>,"variables":<variables>}, compact.
std::string graphql_body_text(std::string_view query, const nlohmann::ordered_json& variables);

// The same, giving up once `out` holds more than `limit` bytes: answers
// false then, with `out` holding a cut text. The walk stops there, so the
// work is bounded by the limit (plus one scalar or key), not by the value.
bool append_json_compact_within(std::string& out, const nlohmann::json& value, std::size_t limit);

}  // namespace harbinet
