#pragma once
// Variable resolution: "{{name}}" placeholders replaced by environment
// variable values or by dynamic values computed at each use, resolution of a
// whole request before it is built, detection of dynamic placeholders, and
// masking of secret values in texts that are shown or stored.
//
// Every function here is a plain function of its arguments plus the wall
// clock and the random source; none of them fails, and all are safe to call
// from any thread at the same time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/records.h"

namespace harbinet {

// Eight U+2022 BULLET characters (24 bytes of UTF-8).
inline constexpr std::string_view kSecretMask =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// The reserved test domain (RFC 2606) that "$randomEmail" addresses use.
inline constexpr std::string_view kRandomEmailDomain = "example.com";

// `text` with every placeholder replaced: a dynamic value when the trimmed
// name is one of the nine dynamic names, else the value of the enabled
// variable with that trimmed key (the last one wins). Unknown placeholders
// and a "{{" without a closing "}}" stay exactly as written; substituted
// values are not scanned again.
std::string substitute_variables(std::string_view text, const std::vector<EnvVariable>& vars);

// The freshly computed value of a dynamic name ("$uuid", "$guid",
// "$timestamp", "$timestampMs", "$isoTimestamp", "$randomInt", "$randomHex",
// "$randomEmail", "$randomString"; exact case), or none for any other name.
std::optional<std::string> dynamic_variable(std::string_view name);

// A copy of `request` with its url, params, headers, authorisation and body
// texts resolved; id, name, method, assertions, extractors, timeoutMs and
// followRedirects are copied unchanged.
HttpRequestSpec resolve_request(const HttpRequestSpec& request, const std::vector<EnvVariable>& vars);

// Whether `text` holds a placeholder whose trimmed name begins with "$"
// (known dynamic name or not).
bool has_dynamic_placeholder(std::string_view text);

// Whether any text of `request` that is sent holds a dynamic placeholder.
// Disabled items, the api key's location, the method, the assertions and the
// extractors are not examined.
bool request_uses_dynamic_values(const HttpRequestSpec& request);

// `text` with the value of every enabled secret variable with a non-empty
// value replaced by kSecretMask, variable by variable in list order.
std::string mask_secret_values(std::string_view text, const std::vector<EnvVariable>& vars);

// ---- helpers, exposed for tests ---------------------------------------------

// Trimmed key -> value of every enabled variable whose trimmed key is not
// empty; later entries replace earlier ones. Keys and values are views into
// `vars` and live as long as it does.
using VariableMap = std::unordered_map<std::string_view, std::string_view>;
VariableMap collect_enabled_variables(const std::vector<EnvVariable>& vars);

// Every item with its key and value resolved and its enabled flag kept.
std::vector<KeyValueItem> resolve_key_value_items(const std::vector<KeyValueItem>& items,
                                                  const std::vector<EnvVariable>& vars);

// One character per byte: "a-zA-Z0-9" at (byte mod 62).
std::string random_alphanumeric(std::span<const std::uint8_t> bytes);
// One character per byte: "a-z0-9" at (byte mod 36).
std::string random_lower_alphanumeric(std::span<const std::uint8_t> bytes);
// Two lower-case hexadecimal digits per byte.
std::string hex_encode_lower(std::span<const std::uint8_t> bytes);

// YYYY-MM-DDTHH:MM:SSZ for a Unix time in seconds (proleptic Gregorian, UTC);
// times before 1970 give 1970-01-01T00:00:00Z.
std::string format_iso_timestamp(std::int64_t unix_seconds);

}  // namespace harbinet
