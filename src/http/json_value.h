#pragma once
// JSON documents taken from response bodies, and their text form.
//
//   parse_json_body(body)   -> the document, or std::nullopt when the body is
//                              not one JSON document (syntax fault, a leading
//                              byte-order mark, or nesting deeper than
//                              kMaxJsonDepth arrays/objects).
//   render_json_value(v)    -> null/true/false as words, numbers as the JSON
//                              writer prints them, strings as their decoded
//                              content without quotes, arrays and objects as
//                              compact JSON with object keys ascending.
//   append_json_compact(out, v) appends compact JSON text (strings quoted).
//
// Objects are nlohmann::json's std::map, so keys come out in ascending byte
// order and a key repeated in the body keeps its last value. Every document
// made by parse_json_body is at most kMaxJsonDepth deep; the walkers here are
// iterative anyway, so deeper values built elsewhere are safe as well.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_document.h"

namespace harbinet {

std::optional<nlohmann::json> parse_json_body(std::string_view body);

std::string render_json_value(const nlohmann::json& value);

}  // namespace harbinet
