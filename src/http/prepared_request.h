#pragma once
// Building a request: an edited (already resolved) HttpRequestSpec becomes a
// PreparedRequest that the HTTP clients can send any number of times.
//
//   AppResult<PreparedRequest> r = build_request(resolve_request(spec, vars));
//
// Building checks, in this order, the method, the URL and the body; invalid
// header names or values are left out without a message.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_error.h"
#include "model/records.h"
#include "src/url/url.h"

namespace harbinet {

// Bounds of a request's time-out, over the whole exchange.
inline constexpr std::uint64_t kMinTimeoutMs = 500;
inline constexpr std::uint64_t kMaxTimeoutMs = 300000;

struct HeaderField {
  std::string name;   // lower case in what building makes and responses carry
  std::string value;
  bool operator==(const HeaderField&) const = default;
};

struct PreparedRequest {
  // A method token; build_request upper-cases it, other senders (the capture
  // proxy) may keep the case they were given.
  std::string method = "GET";
  // Absolute; its query holds the pairs that building appended.
  url::Url url;
  // In sending order; one name may occur several times.
  std::vector<HeaderField> headers;
  // Absent for body mode "none"; may be empty.
  std::optional<std::string> body;
  // Over the whole exchange, redirects included. build_request always sets
  // 500..300000 ms; none means no time-out (long-lived streams).
  std::optional<std::chrono::milliseconds> timeout = std::chrono::milliseconds(15000);

  // The first header of that (lower-case) name, or nullptr.
  const HeaderField* find_header(std::string_view lower_name) const;
};

// The whole request, built from one whose placeholders are already resolved.
AppResult<PreparedRequest> build_request(const HttpRequestSpec& resolved);

// timeoutMs limited to 500..300000.
std::uint64_t clamp_timeout_ms(std::uint64_t timeout_ms);

// "Basic " and the base64 of "username:password" (both as written).
std::string basic_auth_value(std::string_view username, std::string_view password);

// A method token (RFC 9110 token characters, at least one).
bool is_valid_method_token(std::string_view method);
// A field name: a non-empty token.
bool is_valid_header_name(std::string_view name);
// A field value: no control character other than TAB, no DEL.
bool is_valid_header_value(std::string_view value);

}  // namespace harbinet
