/*
 * Turns a resolved request spec into a PreparedRequest that is ready to send, or into an AppError
 * for a bad method, URL or GraphQL variables. Header fields are gathered first as listed, then
 * authorisation may replace one, then the body may supply a missing Content-Type; that order
 * decides who wins. Names are lower-cased on entry, so later lookups compare them exactly. A
 * second, event-only JSON parse runs just to word the error once GraphQL variables have been
 * refused.
 */
#include "src/http/prepared_request.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "model/text.h"
#include "src/http/json_value.h"

namespace harbinet {

namespace {

// Takes unsigned char so that bytes from 0x80 up reach the default case and are refused.
bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Changes a to z only; other bytes stay as they are and are left to the token check.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool has_header(const std::vector<HeaderField>& headers, std::string_view lower_name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HeaderField& h) { return h.name == lower_name; });
}

// Replaces every field of that name with one new field; an invalid name or
// value sets nothing.
void set_header(std::vector<HeaderField>& headers, std::string_view name, std::string value) {
  // Tested before the erase, so a refused value leaves the listed fields of that name in place.
  if (!is_valid_header_name(name) || !is_valid_header_value(value)) return;
  std::string lower = ascii_lower(name);
  std::erase_if(headers, [&](const HeaderField& h) { return h.name == lower; });
  // The lower-cased name is moved only here because the erase above still compares against it. The
  // new field goes to the end of the list.
  headers.push_back({std::move(lower), std::move(value)});
}

// Adds without checking the value; a caller passing user text must validate it first.
void default_content_type(std::vector<HeaderField>& headers, std::string_view value) {
  if (!has_header(headers, "content-type")) headers.push_back({"content-type", std::string(value)});
}

// Collects the parser's own fault text without building a document.
class FaultCollector final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string fault;
  // Returning true from an event keeps the parser going, so it reads on until the first fault or
  // the end.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    fault = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!fault.empty() && fault.front() == '[') {
      if (auto close = fault.find("] "); close != std::string::npos) fault.erase(0, close + 2);
    }
    return false;
  }
};

std::string json_fault_text(std::string_view text) {
  // Tested by hand because the library's parser skips a leading byte order mark and would report
  // no fault.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return "unexpected byte order mark at line 1, column 1";
  FaultCollector sax;
  nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
  if (!sax.fault.empty()) return sax.fault;
  return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

// The variables go out compact with their members in the order the user
// wrote them: a server (or a signature over the body) may care, and the
// generated snippets send them so.
AppResult<std::string> graphql_body(const BodyGraphql& gql) {
  auto variables = read_graphql_variables(gql.variables);
  if (!variables) {
    // The text is parsed again only on this failure path; accepted variables never pay for it.
    return unexpected(AppError::invalid_input("invalid GraphQL variables JSON: " + json_fault_text(gql.variables)));
  }
  return graphql_body_text(gql.query, *variables);
}

}  // namespace

const HeaderField* PreparedRequest::find_header(std::string_view lower_name) const {
  // The pointer leads into the headers vector, so it is good only until that vector changes.
  for (const auto& h : headers) {
    if (h.name == lower_name) return &h;
  }
  return nullptr;
}

bool is_valid_method_token(std::string_view method) {
  // The empty test is needed because all_of is true for an empty range.
  return !method.empty() &&
         std::all_of(method.begin(), method.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_valid_header_name(std::string_view name) { return is_valid_method_token(name); }

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the
    // 0x20 test. CR and LF are refused, so a value cannot begin another header line; an empty
    // value passes.
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

std::uint64_t clamp_timeout_ms(std::uint64_t timeout_ms) {
  return std::clamp(timeout_ms, kMinTimeoutMs, kMaxTimeoutMs);
}

std::string basic_auth_value(std::string_view username, std::string_view password) {
  std::string plain;
  plain.reserve(username.size() + 1 + password.size());
  plain.append(username).append(":").append(password);
  // Base64 gives 4 characters for every 3 bytes begun: "a:b" has 3 bytes and gives "YTpi", while 4
  // bytes would give 8 characters. The NUL that EVP_EncodeBlock adds falls on the string's own
  // terminator.
  std::string encoded(4 * ((plain.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return "Basic " + encoded;
}

AppResult<PreparedRequest> build_request(const HttpRequestSpec& spec) {
  PreparedRequest out;

  // 1. Method.
  out.method = ascii_upper(trim(spec.method));
  // An empty method is refused here, not defaulted to GET; " get " has already become "GET".
  if (!is_valid_method_token(out.method)) {
    return unexpected(AppError::invalid_input("unsupported HTTP method: " + spec.method));
  }

  // 2. URL.
  auto parsed = url::parse(trim(spec.url));
  if (!parsed) {
    return unexpected(AppError::invalid_url(spec.url + ": " + std::string(parsed.error().message())));
  }
  out.url = std::move(parsed.value());

  // 3. Query: enabled params, then an api key that goes into the query.
  url::QueryPairs pairs;
  for (const auto& p : spec.params) {
    if (!p.enabled) continue;
    auto key = trim(p.key);
    // Only the key is trimmed; the value goes out as written.
    if (!key.empty()) pairs.emplace_back(std::string(key), p.value);
  }
  if (const auto* api = std::get_if<AuthApiKey>(&spec.auth.value)) {
    auto key = trim(api->key);
    if (api->in_location == "query" && !key.empty()) pairs.emplace_back(std::string(key), api->value);
  }
  url::append_query_pairs(out.url, pairs);

  // 4. Headers as listed; invalid ones are left out.
  for (const auto& h : spec.headers) {
    if (!h.enabled) continue;
    auto name = trim(h.key);
    if (name.empty()) continue;
    // Repeated names are all kept, in the order listed.
    if (is_valid_header_name(name) && is_valid_header_value(h.value)) {
      out.headers.push_back({ascii_lower(name), h.value});
    }
  }

  // 5. Authorisation replaces any field of the same name.
  std::visit(
      [&](const auto& auth) {
        using T = std::decay_t<decltype(auth)>;
        // An auth type without a branch here adds nothing, and a blank bearer token leaves a
        // listed authorization field alone.
        if constexpr (std::is_same_v<T, AuthBearer>) {
          auto token = trim(auth.token);
          if (!token.empty()) set_header(out.headers, "authorization", "Bearer " + std::string(token));
        } else if constexpr (std::is_same_v<T, AuthBasic>) {
          // Set even when both parts are empty: ":" encodes to "Basic Og==".
          set_header(out.headers, "authorization", basic_auth_value(auth.username, auth.password));
        } else if constexpr (std::is_same_v<T, AuthApiKey>) {
          auto key = trim(auth.key);
          if (auth.in_location == "header" && !key.empty()) set_header(out.headers, key, auth.value);
        }
      },
      spec.auth.value);

  // 6. Body; a Content-Type already listed is never changed.
  const auto* body = &spec.body.value;
  if (const auto* json = std::get_if<BodyJson>(body)) {
    // The content is not parsed, so malformed JSON is sent as typed.
    out.body = json->content;
    default_content_type(out.headers, "application/json");
  } else if (const auto* raw = std::get_if<BodyRaw>(body)) {
    out.body = raw->content;
    auto type = trim(raw->content_type);
    if (!type.empty() && is_valid_header_value(type)) default_content_type(out.headers, type);
  } else if (const auto* form = std::get_if<BodyForm>(body)) {
    default_content_type(out.headers, "application/x-www-form-urlencoded");
    url::QueryPairs fields;
    for (const auto& f : form->fields) {
      // Trimming only decides whether the key is blank; the key is sent with its spaces, unlike
      // the query keys above.
      if (f.enabled && !trim(f.key).empty()) fields.emplace_back(f.key, f.value);
    }
    out.body = url::serialize_form_urlencoded(fields);
  } else if (const auto* gql = std::get_if<BodyGraphql>(body)) {
    auto text = graphql_body(*gql);
    if (!text) return unexpected(std::move(text).error());
    out.body = std::move(text.value());
    default_content_type(out.headers, "application/json");
  }

  // 7. Time-out.
  out.timeout = std::chrono::milliseconds(clamp_timeout_ms(spec.timeoutMs));
  return out;
}

}  // namespace harbinet
