#pragma once
// What assertions and extractors see of one response.
//
//   std::vector<KeyValueItem> eval_headers = ...;   // lower-case names,
//                                                  // UNMASKED values
//   ResponseView view(status, duration_ms, eval_headers, body_text);
//   auto assertions = evaluate_assertions(spec.assertions, view);
//   auto extracted  = run_extractors(spec.extractors, view);
//
// The view borrows the header list and the body text: both must outlive it.
// The body is parsed as JSON at most once, on the first call of json(), and
// only a rule that needs the document calls it (an enabled
// "json_field_equals" assertion, an active "json_path" extractor); a body
// nobody asks about is never parsed. One view belongs to one thread.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/records.h"
#include "src/http/json_value.h"

namespace harbinet {

class ResponseView {
 public:
  ResponseView(std::uint16_t status, std::uint64_t duration_ms,
               const std::vector<KeyValueItem>& headers, std::string_view body)
      : status_(status), duration_ms_(duration_ms), headers_(headers), body_(body) {}
  // The view would outlive a temporary list.
  ResponseView(std::uint16_t, std::uint64_t, std::vector<KeyValueItem>&&, std::string_view) = delete;

  std::uint16_t status() const { return status_; }
  std::uint64_t duration_ms() const { return duration_ms_; }
  const std::vector<KeyValueItem>& headers() const { return headers_; }
  std::string_view body() const { return body_; }

  // The body as a JSON document, or nullptr when it is not JSON.
  const nlohmann::json* json() const {
    if (!parsed_) {
      parsed_ = true;
      document_ = parse_json_body(body_);
    }
    return document_ ? &*document_ : nullptr;
  }
  // Whether json() has been asked for (the parse has run).
  bool json_parsed() const { return parsed_; }

 private:
  std::uint16_t status_;
  std::uint64_t duration_ms_;
  const std::vector<KeyValueItem>& headers_;
  std::string_view body_;
  mutable bool parsed_ = false;
  mutable std::optional<nlohmann::json> document_;
};

}  // namespace harbinet
