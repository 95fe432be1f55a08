/*
 * Decides which header values are hidden from display, and reads the wall clock for timestamps and
 * the steady clock for durations.
 */
#include "model/headers.h"

#include <array>
#include <chrono>

#include "model/text.h"

namespace harbinet {

bool is_sensitive_header(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames{
      "authorization", "proxy-authorization", "cookie", "set-cookie", "x-api-key", "x-auth-token"};
  // Trimmed first, so " Cookie " still matches "cookie".
  const std::string_view t = trim(name);
  for (auto n : kNames) {
    if (iequals_ascii(t, n)) return true;
  }
  return false;
}

std::string mask_header_value(std::string_view name, std::string_view value) {
  // An empty value passes through unmasked, which shows that the header had none.
  if (!value.empty() && is_sensitive_header(name)) return std::string(kRedacted);
  return std::string(value);
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Without this test a count of -1 would turn into 18446744073709551615.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace harbinet
