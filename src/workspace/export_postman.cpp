// Postman v2.1 export: one flat item list in collection order, no folders,
// variables or scripts. Objects are nlohmann::json maps, so every object is
// written with its keys in ascending byte order.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "model/text.h"
#include "src/url/url.h"
#include "src/workspace/export.h"

namespace harbinet {

namespace {

using nlohmann::json;

// Postman stores the opposite flag, so an enabled item is written with "disabled" false.
json entry(bool enabled, std::string key, std::string value) {
  return json{{"disabled", !enabled}, {"key", std::move(key)}, {"value", std::move(value)}};
}

// Writes the value as given, so callers must mask it first.
json credential_entry(std::string_view name, std::string value) {
  return json{{"key", name}, {"type", "string"}, {"value", std::move(value)}};
}

// The url with the enabled parameters appended as "key=value" pairs, before
// any fragment.
std::string raw_url(const HttpRequestSpec& r) {
  // The URL "/a?x=1#top" with the enabled parameter y=2 becomes "/a?x=1&y=2#top". The pairs go in
  // as stored, without percent-encoding, so placeholders in them stay intact. The result is not
  // masked here; export_postman masks the finished text.
  const std::vector<std::string> pairs = collect_enabled_pairs(r.params);
  if (pairs.empty()) return r.url;
  const std::size_t hash = r.url.find('#');
  // Without a fragment, hash is npos and the whole URL is taken.
  std::string out = r.url.substr(0, hash);
  out += out.find('?') == std::string::npos ? '?' : '&';
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    out += pairs[i];
  }
  if (hash != std::string::npos) out += r.url.substr(hash);
  return out;
}

// Token, password and API key value are credentials and go through masked_credential, which can
// redact them whole. User name, key name and location only have secret values replaced, so they
// stay readable. An empty result means the request gets no "auth" member.
std::optional<json> postman_auth(const AuthConfig& auth, bool mask, const SecretMask& s) {
  if (const auto* a = std::get_if<AuthBearer>(&auth.value)) {
    return json{{"bearer", json::array({credential_entry("token", masked_credential(a->token, mask, s))})},
                {"type", "bearer"}};
  }
  if (const auto* a = std::get_if<AuthBasic>(&auth.value)) {
    return json{{"basic", json::array({credential_entry("username", s(a->username)),
                                       credential_entry("password", masked_credential(a->password, mask, s))})},
                {"type", "basic"}};
  }
  if (const auto* a = std::get_if<AuthApiKey>(&auth.value)) {
    return json{{"apikey", json::array({credential_entry("key", s(a->key)),
                                        credential_entry("value", masked_credential(a->value, mask, s)),
                                        credential_entry("in", s(a->in_location))})},
                {"type", "apikey"}};
  }
  return std::nullopt;
}

// The language is what tells a JSON body from plain text on import, since both share the mode
// "raw".
json raw_body(std::string_view language, std::string content) {
  return json{{"mode", "raw"}, {"options", {{"raw", {{"language", language}}}}}, {"raw", std::move(content)}};
}

// A raw body's own content type is not written; the language is "text" whatever that type is. An
// empty result leaves "body" out of the request.
std::optional<json> postman_body(const BodyConfig& body, const SecretMask& s) {
  if (const auto* b = std::get_if<BodyJson>(&body.value)) return raw_body("json", s(b->content));
  if (const auto* b = std::get_if<BodyRaw>(&body.value)) return raw_body("text", s(b->content));
  if (const auto* b = std::get_if<BodyForm>(&body.value)) {
    return json{{"mode", "urlencoded"}, {"urlencoded", postman_key_values(b->fields, s)}};
  }
  if (const auto* b = std::get_if<BodyGraphql>(&body.value)) {
    return json{{"graphql", {{"query", s(b->query)}, {"variables", s(b->variables)}}}, {"mode", "graphql"}};
  }
  return std::nullopt;
}

}  // namespace

json postman_header_entry(const KeyValueItem& header, bool mask, const SecretMask& secrets) {
  // Null is the signal to leave the entry out, and export_postman checks for it before adding to a
  // list.
  if (is_blank(header.key)) return nullptr;
  // The whole header is handed over, not just its value, because its stored key decides whether
  // the value is sensitive.
  return entry(header.enabled, secrets(header.key), masked_header_value(header, mask, secrets));
}

json postman_query_entry(const KeyValueItem& param, const SecretMask& secrets) {
  if (is_blank(param.key)) return nullptr;
  return entry(param.enabled, secrets(param.key), secrets(param.value));
}

// Unlike the header and query entries, nothing is dropped, so the list keeps the length and order
// of the stored fields.
json postman_key_values(const std::vector<KeyValueItem>& fields, const SecretMask& secrets) {
  json out = json::array();
  for (const KeyValueItem& f : fields) out.push_back(entry(f.enabled, secrets(f.key), secrets(f.value)));
  return out;
}

std::vector<KeyValueItem> url_query_items(std::string_view url) {
  // The fragment is cut off first, so a "?" after "#" does not start a query:
  // "/a?x=1&y=a%20b#f?z=3" gives x = "1" and y = "a b".
  const std::string_view head = url.substr(0, url.find('#'));
  const std::size_t q = head.find('?');
  if (q == std::string_view::npos) return {};
  const std::string_view query = head.substr(q + 1);
  std::vector<KeyValueItem> out;
  for (auto& [key, value] : url::parse_form_urlencoded(query)) out.push_back({std::move(key), std::move(value), true});
  return out;
}

std::vector<std::string> collect_enabled_pairs(const std::vector<KeyValueItem>& items) {
  std::vector<std::string> out;
  for (const KeyValueItem& item : items) {
    // The same test as for query parameters in the OpenAPI export: disabled items and blank keys
    // do not count.
    if (item.enabled && !is_blank(item.key)) out.push_back(item.key + "=" + item.value);
  }
  return out;
}

json export_postman(const HttpRequestSpec& r, bool mask, const SecretMask& s) {
  json headers = json::array();
  for (const KeyValueItem& h : r.headers) {
    if (json e = postman_header_entry(h, mask, s); !e.is_null()) headers.push_back(std::move(e));
  }
  // The query list holds the url's own query as well as the params: an
  // importer that reads the list (and not "raw") keeps every pair.
  json query = json::array();
  // The URL's own pairs come first, as they do in "raw". For "/a?x=1" with y=2 enabled and z=3
  // disabled, the list holds x, y and z, the last marked disabled, while "raw" is "/a?x=1&y=2".
  for (const KeyValueItem& p : url_query_items(r.url)) {
    if (json e = postman_query_entry(p, s); !e.is_null()) query.push_back(std::move(e));
  }
  for (const KeyValueItem& p : r.params) {
    if (json e = postman_query_entry(p, s); !e.is_null()) query.push_back(std::move(e));
  }
  // The raw URL is masked after it is assembled, so a secret is found in the stored URL as well as
  // in the appended parameters.
  json request = {
      {"header", std::move(headers)},
      {"method", s(unicode_upper(r.method))},
      {"url", {{"query", std::move(query)}, {"raw", s(raw_url(r))}}},
  };
  if (auto auth = postman_auth(r.auth, mask, s)) request["auth"] = std::move(*auth);
  if (auto body = postman_body(r.body, s)) request["body"] = std::move(*body);
  return json{{"name", s(r.name)}, {"request", std::move(request)}};
}

json export_requests(const CollectionFile& c, bool mask, const SecretMask& s) {
  json items = json::array();
  for (const HttpRequestSpec& r : c.requests) items.push_back(export_postman(r, mask, s));
  return items;
}

json postman_collection_document(const CollectionFile& c, bool mask, const SecretMask& s) {
  // The "_postman_id" and the "item" list are the two marks by which import_spec recognises a
  // Postman document, so an exported collection can be read back.
  return json{
      {"info",
       {{"_postman_id", s(c.id)}, {"description", s(c.description)}, {"name", s(c.name)}, {"schema", kPostmanSchemaUrl}}},
      {"item", export_requests(c, mask, s)},
  };
}

}  // namespace harbinet
