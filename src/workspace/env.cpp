/*
 * Replaces "{{name}}" placeholders in request texts and hides secret values in texts. Both the
 * replacing (substitute_variables) and the search for "$" names (has_dynamic_placeholder) run on
 * next_placeholder, so they agree on what a placeholder is. resolve_request sends the url, items,
 * auth and body through substitute_variables, which collects the enabled variables anew for each
 * text that holds "{{". request_uses_dynamic_values walks the same parts without changing them, so
 * an auth or body kind with texts needs a branch in both walks. No state is kept between calls.
 */
#include "src/workspace/env.h"

#include <array>
#include <charconv>
#include <chrono>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/text.h"
#include "model/uuid.h"

namespace harbinet {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

constexpr std::string_view kAlphanumeric =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kLowerAlphanumeric = "abcdefghijklmnopqrstuvwxyz0123456789";

// One placeholder found by the scan: where its "{{" starts, its inner text
// and the position just after its "}}".
struct Placeholder {
  std::size_t open = 0;
  std::string_view inner;
  std::size_t end = 0;
};

// Tells which fields of Placeholder can be read: Found sets all three, Unclosed only `open`,
// NoOpen none.
enum class Scan { Found, NoOpen, Unclosed };

// Finds the next placeholder at or after `pos`. `found.open` is also set for
// an unclosed "{{".
Scan next_placeholder(std::string_view text, std::size_t pos, Placeholder& found) {
  std::size_t open = text.find(kOpen, pos);
  if (open == std::string_view::npos) return Scan::NoOpen;
  found.open = open;
  std::size_t inner_begin = open + kOpen.size();
  // The first "}}" after the opening wins, so placeholders do not nest: "{{a {{b}}" is one
  // placeholder with the inner text "a {{b". In "x{{a}}y" the opening is at 1, the inner text
  // starts at 3, the close is at 4 and `end` is 6.
  std::size_t close = text.find(kClose, inner_begin);
  if (close == std::string_view::npos) return Scan::Unclosed;
  found.inner = text.substr(inner_begin, close - inner_begin);
  found.end = close + kClose.size();
  return Scan::Found;
}

template <class Int>
void append_decimal(std::string& out, Int v) {
  std::array<char, 24> buf{};
  auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;  // 24 characters hold any 64-bit number
  out.append(buf.data(), ptr);
}

// Writes zeros before the digits until `width` is reached: 7 with width 2 gives "07". A longer
// number is written in full. The value must not be negative, since the zeros would come before the
// minus sign.
void append_padded(std::string& out, std::int64_t v, int width) {
  std::array<char, 24> buf{};
  auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;
  auto len = static_cast<int>(ptr - buf.data());
  for (int i = len; i < width; ++i) out.push_back('0');
  out.append(buf.data(), ptr);
}

// Milliseconds since the Unix epoch by the wall clock; 0 before 1970.
std::int64_t wall_clock_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Year, month (1-12) and day (1-31) of a day count from 1970-01-01 in the
// proleptic Gregorian calendar (days >= 0).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Counts in years that start on 1 March, so that a leap day is the last day of its year and the
// month lengths follow one formula. Day 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp
// 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;  // shift the epoch to 0000-03-01
  const std::int64_t era = days / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);                 // [0, 146096]
  // The three corrections take out the leap days passed so far in the era; without them the
  // division by 365 would run ahead of the true year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  // March to July have 153 days together and the pattern of lengths then repeats, so 153/5 days
  // per month gives the month index, with 0 for March.
  const unsigned mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February are the last months of a March-based year, so they belong to the next
  // calendar year.
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// The span borrows from `b` and `n` must not exceed its size. When `b` is a temporary, the span
// has to be used up within the same full expression, as the calls in dynamic_variable do.
std::span<const std::uint8_t> first_bytes(const UuidBytes& b, std::size_t n) {
  return std::span<const std::uint8_t>(b.data(), n);
}

std::string resolve(const std::string& text, const std::vector<EnvVariable>& vars) {
  return substitute_variables(text, vars);
}

AuthConfig resolve_auth(const AuthConfig& auth, const std::vector<EnvVariable>& vars) {
  return std::visit(
      [&](const auto& a) -> AuthConfig {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AuthBearer>) {
          return {AuthBearer{resolve(a.token, vars)}};
        } else if constexpr (std::is_same_v<T, AuthBasic>) {
          return {AuthBasic{resolve(a.username, vars), resolve(a.password, vars)}};
        } else if constexpr (std::is_same_v<T, AuthApiKey>) {
          return {AuthApiKey{resolve(a.key, vars), resolve(a.value, vars), a.in_location}};
        } else {
          // Other kinds are copied as they are. A new kind compiles through this branch without
          // notice and keeps its placeholders until it gets its own branch above.
          return {a};
        }
      },
      auth.value);
}

BodyConfig resolve_body(const BodyConfig& body, const std::vector<EnvVariable>& vars) {
  return std::visit(
      [&](const auto& b) -> BodyConfig {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, BodyJson>) {
          return {BodyJson{resolve(b.content, vars)}};
        } else if constexpr (std::is_same_v<T, BodyRaw>) {
          return {BodyRaw{resolve(b.content, vars), resolve(b.content_type, vars)}};
        } else if constexpr (std::is_same_v<T, BodyForm>) {
          return {BodyForm{resolve_key_value_items(b.fields, vars)}};
        } else if constexpr (std::is_same_v<T, BodyGraphql>) {
          return {BodyGraphql{resolve(b.query, vars), resolve(b.variables, vars)}};
        } else {
          // As in resolve_auth, a body kind not named above passes through unresolved.
          return {b};
        }
      },
      body.value);
}

bool enabled_items_dynamic(const std::vector<KeyValueItem>& items) {
  for (const auto& item : items) {
    // A disabled item is skipped here although resolve_key_value_items does resolve it.
    if (!item.enabled) continue;
    if (has_dynamic_placeholder(item.key) || has_dynamic_placeholder(item.value)) return true;
  }
  return false;
}

}  // namespace

// ---- helpers -----------------------------------------------------------------

VariableMap collect_enabled_variables(const std::vector<EnvVariable>& vars) {
  VariableMap map;
  map.reserve(vars.size());
  for (const auto& v : vars) {
    if (!v.enabled) continue;
    std::string_view key = trim(v.key);
    if (key.empty()) continue;
    // With "a" = "1" followed by " a " = "2" both keys trim to "a" and the map ends with "2".
    map.insert_or_assign(key, std::string_view(v.value));
  }
  return map;
}

std::vector<KeyValueItem> resolve_key_value_items(const std::vector<KeyValueItem>& items,
                                                  const std::vector<EnvVariable>& vars) {
  std::vector<KeyValueItem> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // Disabled items are resolved and kept too, so the result has the same length and order as the
    // input.
    out.push_back(KeyValueItem{resolve(item.key, vars), resolve(item.value, vars), item.enabled});
  }
  return out;
}

std::string random_alphanumeric(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The remainder wraps around the alphabet: byte 0 and byte 62 both give 'a', byte 255 gives
  // index 7, 'h'.
  for (std::uint8_t b : bytes) out.push_back(kAlphanumeric[b % kAlphanumeric.size()]);
  return out;
}

std::string random_lower_alphanumeric(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) out.push_back(kLowerAlphanumeric[b % kLowerAlphanumeric.size()]);
  return out;
}

std::string hex_encode_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high half of the byte comes first: 0xAF gives "af".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string format_iso_timestamp(std::int64_t unix_seconds) {
  // Must come before the division: civil_from_days expects a day count that is not negative, and
  // the remainder of a negative time would be negative as well.
  if (unix_seconds < 0) unix_seconds = 0;
  // For 90061 this gives day 1 and 3661 seconds, which come out as 1970-01-02T01:01:01Z.
  const std::int64_t days = unix_seconds / 86400;
  const std::int64_t secs = unix_seconds % 86400;
  const CivilDate date = civil_from_days(days);
  std::string out;
  out.reserve(20);
  append_padded(out, date.year, 4);
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  out.push_back('T');
  append_padded(out, secs / 3600, 2);
  out.push_back(':');
  append_padded(out, secs / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, secs % 60, 2);
  out.push_back('Z');
  return out;
}

// ---- operations --------------------------------------------------------------

std::optional<std::string> dynamic_variable(std::string_view name) {
  // Ordinary names leave here before the comparisons. The test for empty also guards front(),
  // which must not be called on an empty view.
  if (name.empty() || name.front() != '$') return std::nullopt;
  std::string out;
  if (name == "$uuid" || name == "$guid") return new_uuid_v4();
  if (name == "$timestamp") {
    append_decimal(out, wall_clock_ms() / 1000);
    return out;
  }
  if (name == "$timestampMs") {
    append_decimal(out, wall_clock_ms());
    return out;
  }
  if (name == "$isoTimestamp") return format_iso_timestamp(wall_clock_ms() / 1000);
  if (name == "$randomInt") {
    // The remainder is at most 998999, so the result runs from 1000 to 999999.
    append_decimal(out, 1000 + random_u32() % 999000u);
    return out;
  }
  // Eight bytes give sixteen digits.
  if (name == "$randomHex") return hex_encode_lower(first_bytes(random_uuid_bytes(), 8));
  if (name == "$randomEmail") {
    out = "user_";
    out += random_lower_alphanumeric(first_bytes(random_uuid_bytes(), 8));
    out += '@';
    out += kRandomEmailDomain;
    return out;
  }
  if (name == "$randomString") return random_alphanumeric(first_bytes(random_uuid_bytes(), 12));
  // An unknown "$" name is not an error: substitute_variables goes on to the variables, so one
  // whose key begins with "$" can still match.
  return std::nullopt;
}

std::string substitute_variables(std::string_view text, const std::vector<EnvVariable>& vars) {
  // Text without "{{" is copied at once, which saves building the map.
  if (text.find(kOpen) == std::string_view::npos) return std::string(text);

  // The map holds views into `vars` and the placeholders are views into `text`, so both must stay
  // unchanged until the loop ends.
  const VariableMap map = collect_enabled_variables(vars);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    Placeholder ph;
    const Scan scan = next_placeholder(text, pos, ph);
    if (scan == Scan::NoOpen) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, ph.open - pos));
    if (scan == Scan::Unclosed) {
      out.append(text.substr(ph.open));
      break;
    }
    const std::string_view name = trim(ph.inner);
    // Dynamic names are tried first, so a variable named "$uuid" is never used. Each placeholder
    // makes its own call, so two "{{$uuid}}" in one text get separate values.
    if (auto dynamic = dynamic_variable(name)) {
      out += *dynamic;
    } else if (auto it = map.find(name); it != map.end()) {
      out.append(it->second);
    } else {
      out.append(kOpen);
      // The untrimmed inner text is put back, so an unknown "{{ x }}" keeps its spaces.
      out.append(ph.inner);
      out.append(kClose);
    }
    // The scan moves on in `text` and not in `out`, so a variable whose value contains its own
    // placeholder cannot cause an endless loop.
    pos = ph.end;
  }
  return out;
}

HttpRequestSpec resolve_request(const HttpRequestSpec& request, const std::vector<EnvVariable>& vars) {
  // The result is filled field by field; a field added to HttpRequestSpec keeps its default here
  // until it is assigned below.
  HttpRequestSpec out;
  out.id = request.id;
  out.name = request.name;
  out.method = request.method;
  out.url = resolve(request.url, vars);
  out.params = resolve_key_value_items(request.params, vars);
  out.headers = resolve_key_value_items(request.headers, vars);
  out.auth = resolve_auth(request.auth, vars);
  out.body = resolve_body(request.body, vars);
  out.assertions = request.assertions;
  out.extractors = request.extractors;
  out.timeoutMs = request.timeoutMs;
  out.followRedirects = request.followRedirects;
  return out;
}

bool has_dynamic_placeholder(std::string_view text) {
  std::size_t pos = 0;
  Placeholder ph;
  // An unclosed "{{$uuid" ends the loop and does not count, in line with substitute_variables,
  // which leaves it as written.
  while (next_placeholder(text, pos, ph) == Scan::Found) {
    const std::string_view name = trim(ph.inner);
    if (!name.empty() && name.front() == '$') return true;
    pos = ph.end;
  }
  return false;
}

bool request_uses_dynamic_values(const HttpRequestSpec& request) {
  if (has_dynamic_placeholder(request.url)) return true;
  if (enabled_items_dynamic(request.params) || enabled_items_dynamic(request.headers)) return true;

  const bool auth_dynamic = std::visit(
      [](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AuthBearer>) {
          return has_dynamic_placeholder(a.token);
        } else if constexpr (std::is_same_v<T, AuthBasic>) {
          return has_dynamic_placeholder(a.username) || has_dynamic_placeholder(a.password);
        } else if constexpr (std::is_same_v<T, AuthApiKey>) {
          return has_dynamic_placeholder(a.key) || has_dynamic_placeholder(a.value);
        } else {
          // Must stay in step with resolve_auth: a kind whose texts are resolved there but that
          // lands here would be reported as having no dynamic values.
          return false;
        }
      },
      request.auth.value);
  if (auth_dynamic) return true;

  return std::visit(
      [](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, BodyJson>) {
          return has_dynamic_placeholder(b.content);
        } else if constexpr (std::is_same_v<T, BodyRaw>) {
          return has_dynamic_placeholder(b.content) || has_dynamic_placeholder(b.content_type);
        } else if constexpr (std::is_same_v<T, BodyForm>) {
          return enabled_items_dynamic(b.fields);
        } else if constexpr (std::is_same_v<T, BodyGraphql>) {
          return has_dynamic_placeholder(b.query) || has_dynamic_placeholder(b.variables);
        } else {
          return false;
        }
      },
      request.body.value);
}

std::string mask_secret_values(std::string_view text, const std::vector<EnvVariable>& vars) {
  std::string current(text);
  for (const auto& v : vars) {
    // An empty value has to be skipped: it would be found at each position without moving `pos`,
    // and the loop below would never end.
    if (!v.enabled || !v.secret || v.value.empty()) continue;
    const std::string_view needle = v.value;
    std::size_t hit = current.find(needle);
    if (hit == std::string::npos) continue;
    std::string next;
    next.reserve(current.size());
    std::size_t pos = 0;
    // Copies the text between hits and writes the mask for each hit, from left to right. For the
    // value "ab" in "xababy" the hits are at 1 and 3, which gives "x", two masks and "y".
    while (hit != std::string::npos) {
      next.append(current, pos, hit - pos);
      next.append(kSecretMask);
      pos = hit + needle.size();
      hit = current.find(needle, pos);
    }
    next.append(current, pos, std::string::npos);
    current = std::move(next);
  }
  return current;
}

}  // namespace harbinet
