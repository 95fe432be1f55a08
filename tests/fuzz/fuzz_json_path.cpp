// Response bodies as JSON and JSONPath over them: the first line is the
// expression, the rest the body. Nothing may crash, hang or exhaust memory
// (run under -rss_limit_mb); a query's matches are rendered as the
// extractors render them.
#include <cstdint>
#include <string_view>

#include "src/http/extractors.h"
#include "src/http/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view expression = input.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  (void)harbinet::parse_json_path(expression);
  auto document = harbinet::parse_json_body(body);
  if (!document) return 0;
  auto matches = harbinet::query_json_path(*document, expression);
  if (!matches) return 0;
  for (const nlohmann::json* m : *matches) (void)harbinet::render_json_value(*m);
  return 0;
}
