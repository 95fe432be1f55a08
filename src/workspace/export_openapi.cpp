#include "src/workspace/export_openapi.h"

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "model/headers.h"
#include "model/text.h"
#include "model/wire.h"
#include "model/yaml_writer.h"
#include "src/url/url.h"
#include "model/json_document.h"

namespace harbinet {

namespace {

using nlohmann::json;

// A float as a YAML scalar that YAML 1.2 (core schema) and YAML 1.1 readers
// both take for a float: the exponent form gets a fraction and a signed
// exponent ("1e16" -> "1.0e+16").
std::string yaml_float_text(double v) {
  // Text without an exponent is returned as append_f64 wrote it. Otherwise the two halves around
  // the "e" are repaired separately: "2.5e-7" stays as it is, because its mantissa has a point and
  // its exponent a sign.
  std::string s;
  wire::append_f64(s, v);
  const std::size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  std::string exponent = s.substr(e + 1);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  if (exponent.front() != '-' && exponent.front() != '+') exponent.insert(0, "+");
  return mantissa + "e" + exponent;
}

// An empty result also tells callers that the value is no number. masked_example and write_yaml
// both take their digits from here, so the text searched for secrets is the text that gets
// written. Unsigned values have their own case because those above the signed 64-bit maximum would
// not fit the first one.
std::optional<std::string> number_text(const json& v) {
  switch (v.type()) {
    case json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case json::value_t::number_float: return yaml_float_text(v.get<double>());
    default: return std::nullopt;
  }
}

// The example as written: texts and keys with secret values replaced, and a
// number whose written digits hold a secret value turned into the masked text.
json masked_example(const json& v, const SecretMask& s) {
  // With nothing to replace, the copy of the value spares the walk through the tree.
  if (s.empty()) return v;
  if (v.is_string()) return s(v.get_ref<const std::string&>());
  // With the secret "1234", the number 512345 becomes the string "5[REDACTED]5". A number without
  // a match is returned as the original value and so keeps its numeric type.
  if (const auto digits = number_text(v)) {
    std::string masked = s(*digits);
    return masked == *digits ? v : json(std::move(masked));
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& item : v) out.push_back(masked_example(item, s));
    return out;
  }
  // Keys are masked like values, and schema_of does the same with property names, so an example
  // and its schema still agree on their keys.
  if (v.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : v.items()) out[s(key)] = masked_example(item, s);
    return out;
  }
  // Only booleans and null get this far, and they hold no text to search.
  return v;
}

// Works recursively on an example value: {"id": 7, "tags": ["a"]} gives an object with "id" as
// integer and "tags" as an array of strings. Types are taken from the value as passed in, and the
// mask touches property names only.
json schema_of(const json& v, const SecretMask& s) {
  switch (v.type()) {
    // OpenAPI 3.0 has no null type, so a null is described as a string that may be null.
    case json::value_t::null: return {{"nullable", true}, {"type", "string"}};
    case json::value_t::boolean: return {{"type", "boolean"}};
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return {{"type", "integer"}};
    case json::value_t::number_float: return {{"type", "number"}};
    case json::value_t::string: return {{"type", "string"}};
    case json::value_t::array:
      // An array schema must state its items in OpenAPI 3.0, so an empty list, which has no
      // element to look at, gets string items.
      return {{"items", v.empty() ? json{{"type", "string"}} : schema_of(v.front(), s)}, {"type", "array"}};
    case json::value_t::object: {
      json properties = json::object();
      for (const auto& [key, item] : v.items()) properties[s(key)] = schema_of(item, s);
      return {{"properties", std::move(properties)}, {"type", "object"}};
    }
    default: return {{"type", "string"}};
  }
}

json string_schema() { return {{"type", "string"}}; }

// Does no masking of its own: operation passes the name and the example already masked.
json parameter(std::string_view in, std::string name, std::string example) {
  return {{"example", std::move(example)},
          {"in", in},
          {"name", std::move(name)},
          {"required", false},
          {"schema", string_schema()}};
}

// OpenAPI ignores header parameters named Accept or Content-Type, as media types describe them, so
// both are dropped in any letter case. With masking on, a sensitive header is left out entirely
// instead of appearing with a redacted example.
bool listed_header(const KeyValueItem& h, bool mask) {
  if (!h.enabled || is_blank(h.key)) return false;
  if (mask && is_sensitive_header(h.key)) return false;
  const std::string lower = ascii_lower(h.key);
  return lower != "content-type" && lower != "accept";
}

// {media type: media object} of a request body, or none.
std::optional<std::pair<std::string, json>> media(const BodyConfig& body, const SecretMask& s) {
  if (const auto* b = std::get_if<BodyJson>(&body.value)) {
    auto parsed = parse_json_document(b->content, wire::kMaxDepth);
    // A body that does not parse, for instance one with an unquoted placeholder such as {"id":
    // {{id}}}, still gets its media type, but only a general object schema and no example.
    if (!parsed) return std::pair{std::string("application/json"), json{{"schema", {{"type", "object"}}}}};
    return std::pair{std::string("application/json"),
                     json{{"example", masked_example(*parsed, s)}, {"schema", schema_of(*parsed, s)}}};
  }
  if (const auto* b = std::get_if<BodyRaw>(&body.value)) {
    // The type serves as the key of the content object, so a blank one is replaced before it gets
    // there.
    std::string type(trim(b->content_type));
    if (type.empty()) type = "text/plain";
    return std::pair{s(type), json{{"example", s(b->content)}, {"schema", string_schema()}}};
  }
  if (const auto* b = std::get_if<BodyForm>(&body.value)) {
    json properties = json::object();
    // Properties are keyed by field name, so of several enabled fields with the same key the last
    // one's example stays.
    for (const KeyValueItem& f : b->fields) {
      if (f.enabled && !is_blank(f.key)) properties[s(f.key)] = {{"example", s(f.value)}, {"type", "string"}};
    }
    return std::pair{std::string("application/x-www-form-urlencoded"),
                     json{{"schema", {{"properties", std::move(properties)}, {"type", "object"}}}}};
  }
  // GraphQL travels as JSON with two members. Only the query text is given as an example; the
  // variables are described as an object.
  if (const auto* b = std::get_if<BodyGraphql>(&body.value)) {
    json properties = {{"query", {{"example", s(b->query)}, {"type", "string"}}},
                       {"variables", {{"type", "object"}}}};
    return std::pair{std::string("application/json"),
                     json{{"schema", {{"properties", std::move(properties)}, {"type", "object"}}}}};
  }
  return std::nullopt;
}

// The scheme's name and object, or none.
std::optional<std::pair<std::string, json>> security_scheme(const AuthConfig& auth, const SecretMask& s) {
  // Only the kind of authentication is described. Token, user name, password and key value are not
  // read here, so they cannot reach the document whether masking is on or off.
  if (std::holds_alternative<AuthBearer>(auth.value)) {
    return std::pair{std::string("bearerAuth"), json{{"scheme", "bearer"}, {"type", "http"}}};
  }
  if (std::holds_alternative<AuthBasic>(auth.value)) {
    return std::pair{std::string("basicAuth"), json{{"scheme", "basic"}, {"type", "http"}}};
  }
  if (const auto* a = std::get_if<AuthApiKey>(&auth.value)) {
    return std::pair{std::string("apiKeyAuth"),
                     json{{"in", s(a->in_location)}, {"name", s(a->key)}, {"type", "apiKey"}}};
  }
  return std::nullopt;
}

json operation(const HttpRequestSpec& r, bool mask, const SecretMask& s, json& schemes) {
  json op = json::object();
  json parameters = json::array();
  // The query as the send writes it, the URL's own pairs before the params;
  // a name comes once (trimmed as sent), as first written.
  std::vector<std::string> query_names;
  auto add_query = [&](const KeyValueItem& p) {
    if (!p.enabled || is_blank(p.key)) return;
    std::string name(trim(p.key));
    if (std::find(query_names.begin(), query_names.end(), name) != query_names.end()) return;
    query_names.push_back(std::move(name));
    parameters.push_back(parameter("query", s(p.key), s(p.value)));
  };
  for (const KeyValueItem& p : url_query_items(r.url)) add_query(p);
  for (const KeyValueItem& p : r.params) add_query(p);
  // Header names compare without case.
  std::vector<std::string> header_names;
  for (const KeyValueItem& h : r.headers) {
    if (!listed_header(h, mask)) continue;
    std::string name = ascii_lower(trim(h.key));
    if (std::find(header_names.begin(), header_names.end(), name) != header_names.end()) continue;
    header_names.push_back(std::move(name));
    parameters.push_back(parameter("header", s(h.key), s(h.value)));
  }
  if (!parameters.empty()) op["parameters"] = std::move(parameters);
  if (auto m = media(r.body, s)) {
    op["requestBody"] = {{"content", {{m->first, std::move(m->second)}}}, {"required", true}};
  }
  op["responses"] = {{"200", {{"description", "Successful response"}}}};
  if (auto scheme = security_scheme(r.auth, s)) {
    op["security"] = json::array({json{{scheme->first, json::array()}}});
    schemes[scheme->first] = std::move(scheme->second);
  }
  op["summary"] = s(r.name);
  return op;
}

// Walks the tree depth first. Begin and end calls must pair up, and each key must be given right
// before its value, since the sink writes in call order.
void write_yaml(wire::YamlSink& sink, const json& v) {
  switch (v.type()) {
    case json::value_t::object:
      sink.begin_record();
      for (const auto& [key, item] : v.items()) {
        sink.key(key);
        write_yaml(sink, item);
      }
      sink.end_record();
      break;
    case json::value_t::array:
      sink.begin_list(v.size());
      for (const json& item : v) write_yaml(sink, item);
      sink.end_list();
      break;
    case json::value_t::string: sink.text(v.get_ref<const std::string&>()); break;
    case json::value_t::boolean: sink.flag(v.get<bool>()); break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: sink.number(*number_text(v)); break;
    default: sink.null(); break;
  }
}

// The "{{...}}" placeholders of a URL text, each from its "{{" to the next
// "}}", standing in the text for the URL parser as a plain word: the parser
// would percent-encode their braces in a path and lower-case them in a
// host, and a placeholder no longer resolves once it is written otherwise.
class Placeholders {
 public:
  explicit Placeholders(std::string_view text) {
    for (std::size_t open = text.find("{{"); open != std::string_view::npos;) {
      const std::size_t close = text.find("}}", open + 2);
      if (close == std::string_view::npos) break;
      spans_.push_back({open, close + 2 - open});
      open = text.find("{{", close + 2);
    }
    if (spans_.empty()) return;
    // A word made of lower-case letters that the text does not hold in any
    // case, so that every occurrence after parsing is one of ours.
    const std::string lower = ascii_lower(text);
    mark_ = "zph";
    while (lower.find(mark_) != std::string::npos) mark_ += 'q';
    std::size_t at = 0;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      stood_in_.append(text.substr(at, spans_[i].first - at));
      stood_in_ += mark_ + std::to_string(i) + mark_;
      originals_.emplace_back(text.substr(spans_[i].first, spans_[i].second));
      at = spans_[i].first + spans_[i].second;
    }
    stood_in_.append(text.substr(at));
  }

  bool any() const { return !spans_.empty(); }
  // The text with each placeholder replaced by its stand-in.
  const std::string& stood_in() const { return stood_in_; }
  // `parsed` with every stand-in put back as the placeholder it stands for.
  std::string restored(std::string_view parsed) const {
    std::string out;
    std::size_t at = 0;
    while (true) {
      const std::size_t open = parsed.find(mark_, at);
      if (open == std::string_view::npos) break;
      std::size_t digits = open + mark_.size();
      std::size_t index = 0;
      while (digits < parsed.size() && parsed[digits] >= '0' && parsed[digits] <= '9') {
        index = index * 10 + static_cast<std::size_t>(parsed[digits] - '0');
        ++digits;
      }
      if (digits == open + mark_.size() || parsed.substr(digits, mark_.size()) != mark_ || index >= originals_.size()) {
        out.append(parsed.substr(at, digits - at));
        at = digits;
        continue;
      }
      out.append(parsed.substr(at, open - at));
      out += originals_[index];
      at = digits + mark_.size();
    }
    out.append(parsed.substr(at));
    return out;
  }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::vector<std::string> originals_;
  std::string mark_;
  std::string stood_in_;
};

// The server and path of an absolute URL, or none when `u` is none.
std::optional<std::pair<std::string, std::string>> absolute_server_and_path(std::string_view u) {
  auto parsed = url::parse(u);
  if (!parsed) return std::nullopt;
  std::string server = parsed->scheme + "://";
  if (parsed->host) server += parsed->host->serialize();
  if (parsed->port) server += ":" + std::to_string(*parsed->port);
  return std::pair{std::move(server), parsed->path.empty() ? std::string("/") : parsed->path};
}

}  // namespace

std::pair<std::string, std::string> openapi_server_and_path(std::string_view url_text) {
  const std::string_view u = trim(url_text.substr(0, url_text.find('?')));
  // Placeholders after a written scheme stand in through the parser; one
  // at the start is the server itself (below).
  const Placeholders placeholders(u);
  if (placeholders.any() && u.substr(0, u.find("{{")).find(':') != std::string_view::npos) {
    if (auto split = absolute_server_and_path(placeholders.stood_in())) {
      return {placeholders.restored(split->first), placeholders.restored(split->second)};
    }
  } else if (auto split = absolute_server_and_path(u)) {
    return std::move(*split);
  }
  if (const std::size_t close = u.find("}}"); close != std::string_view::npos) {
    const std::string_view rest = trim(u.substr(close + 2));
    std::string path = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
    return {std::string(u.substr(0, close + 2)), std::move(path)};
  }
  return {std::string(), u.starts_with('/') ? std::string(u) : "/" + std::string(u)};
}

// The default mask changes nothing, so property names appear as they are in the value.
json infer_json_schema(const json& value) { return schema_of(value, SecretMask()); }

bool is_openapi_method(std::string_view key) {
  static constexpr std::string_view kMethods[] = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};
  for (std::string_view m : kMethods) {
    if (key == m) return true;
  }
  return false;
}

AppResult<std::string> export_openapi(const CollectionFile& c, bool mask, const SecretMask& s) {
  json paths = json::object();
  json schemes = json::object();
  // Every origin in the order first met; the first is the document's
  // default, and an operation on another one names its own.
  std::vector<std::string> servers;
  // Requests that cannot be operations are named in the description rather
  // than dropped: a method OpenAPI has no key for (which would make the
  // whole document invalid), and every request after the first on one
  // method and path (one operation each).
  std::string no_such_method;
  std::string taken;
  auto line = [](const HttpRequestSpec& r) {
    return "\n- " + std::string(trim(r.method)) + " " + r.url + " (" + r.name + ")";
  };
  for (const HttpRequestSpec& r : c.requests) {
    const std::string key = ascii_lower(trim(r.method));
    if (!is_openapi_method(key)) {
      no_such_method += line(r);
      continue;
    }
    auto [request_server, request_path] = openapi_server_and_path(r.url);
    const std::string path = s(request_path);
    const std::string method = s(key);
    json& item = paths[path];
    if (item.contains(method)) {
      taken += line(r);
      continue;
    }
    json op = operation(r, mask, s, schemes);
    if (!request_server.empty()) {
      const std::string server = s(request_server);
      auto known = std::find(servers.begin(), servers.end(), server);
      if (known == servers.end()) known = servers.insert(servers.end(), server);
      if (known != servers.begin()) op["servers"] = json::array({json{{"url", server}}});
    }
    item[method] = std::move(op);
  }
  if (servers.empty()) servers.emplace_back(kOpenApiFallbackServer);

  std::string description = c.description;
  for (const auto& [heading, list] : {std::pair{kOpenApiLeftOutHeading, &no_such_method},
                                      std::pair{kOpenApiTakenHeading, &taken}}) {
    if (list->empty()) continue;
    if (!description.empty()) description += "\n\n";
    description += std::string(heading) + *list;
  }

  json server_list = json::array();
  for (const std::string& server : servers) server_list.push_back({{"url", server}});
  json doc = {
      {"info", {{"description", s(description)}, {"title", s(c.name)}, {"version", "1.0.0"}}},
      {"openapi", "3.0.3"},
      {"paths", std::move(paths)},
      {"servers", std::move(server_list)},
  };
  if (!schemes.empty()) doc["components"] = {{"securitySchemes", std::move(schemes)}};

  std::string out;
  wire::YamlSink sink(out);
  write_yaml(sink, doc);
  return out;
}

}  // namespace harbinet
