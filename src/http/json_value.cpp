/*
 * Reads a response body as a JSON document, or as nothing when it is refused, and turns JSON
 * values back into text.
 */
#include "src/http/json_value.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "model/wire.h"

namespace harbinet {
using nlohmann::json;

std::optional<json> parse_json_body(std::string_view body) {
  // A byte-order mark is not part of JSON text.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  auto parsed = parse_json_document(body, kMaxJsonDepth);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::string render_json_value(const json& value) {
  // The string "1" and the number 1 therefore both render as 1.
  if (value.is_string()) return value.get_ref<const std::string&>();
  std::string out;
  append_json_compact(out, value);
  return out;
}

}  // namespace harbinet
