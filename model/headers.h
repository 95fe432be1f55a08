#pragma once
// Sensitive request and response headers, and the wall clock in Unix ms.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace harbinet {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// True when the name, trimmed and compared without ASCII case, is one of
// authorization, proxy-authorization, cookie, set-cookie, x-api-key,
// x-auth-token.
bool is_sensitive_header(std::string_view name);
// "[REDACTED]" for a non-empty value of a sensitive header, else the value.
std::string mask_header_value(std::string_view name, std::string_view value);
// Current wall-clock time in Unix milliseconds; 0 before 1970.
std::uint64_t now_ms();
// Whole milliseconds on the monotonic clock since `start` (truncated; 0 if
// the clock reads earlier).
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start);

}  // namespace harbinet
