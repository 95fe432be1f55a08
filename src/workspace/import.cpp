/*
 * Parses the text of an API description into a json tree and builds one collection record from it.
 * read_document tries JSON and then YAML, and import_spec picks the Postman or the OpenAPI branch
 * by the top-level keys. Both branches read the tree through member, as_text and text_or, which
 * pass a null pointer along, so a missing field ends in a default and not in an error. Failures
 * therefore come from parsing, from format detection or from the workspace. The pointers these
 * helpers return point into the tree, which has to outlive them.
 */
#include "src/workspace/import.h"

#include <array>
#include <optional>
#include <utility>

#include "model/text.h"
#include "model/uuid.h"
#include "model/wire.h"
#include "model/json_document.h"
#include "src/workspace/curl.h"
#include "src/workspace/export.h"
#include "src/workspace/yaml_store.h"

namespace harbinet {

namespace {

using nlohmann::json;

constexpr std::string_view kUnrecognized = "unrecognized spec format (expected Postman v2.1 or OpenAPI 3.0)";
// The opening and closing brace with an empty line between them.
constexpr std::string_view kJsonBodySkeleton = "{\n  \n}";

// The member `key` of `v` when `v` is an object that has it (null included).
const json* member(const json* v, std::string_view key) {
  // Null and non-objects give null, so lookups can be nested without a check between them:
  // member(member(op, "requestBody"), "content") is null as soon as one step is missing.
  if (v == nullptr || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}
const json* member(const json& v, std::string_view key) { return member(&v, key); }

// The text is not copied: the pointer refers to the string inside the tree. Numbers and booleans
// are not converted and count as no text.
const std::string* as_text(const json* v) {
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::string text_or(const json* v, std::string_view fallback) {
  const std::string* t = as_text(v);
  return t ? *t : std::string(fallback);
}

bool is_list(const json* v) { return v != nullptr && v->is_array(); }
bool is_object(const json* v) { return v != nullptr && v->is_object(); }

// Changes ASCII letters only and does not depend on the locale; the bytes of a multi-byte UTF-8
// character lie outside 'a' to 'z' and stay as they are.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Each imported request gets an id of its own here, so importing the same document twice gives
// requests with different ids.
HttpRequestSpec new_request(std::string name, std::string method, std::string url) {
  HttpRequestSpec r;
  r.id = new_uuid_v4();
  r.name = std::move(name);
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

std::vector<KeyValueItem> postman_key_values(const json* list) {
  std::vector<KeyValueItem> out;
  if (!is_list(list)) return out;
  // An element without a text "key" is left out, while the order of the others and any duplicate
  // keys are kept.
  for (const json& element : *list) {
    if (auto item = read_postman_key_value(element)) out.push_back(std::move(*item));
  }
  return out;
}

// Whether `s` after leading white space begins with "{".
bool looks_like_object(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // next_code_point moves pos past the character it reads, so the start is remembered first.
    // Text that is empty or all white space leaves the loop and gives false.
    const std::size_t at = pos;
    if (!is_unicode_space(next_code_point(s, pos))) return s[at] == '{';
  }
  return false;
}

// A missing body and a mode not handled here (such as "file" or "formdata") both give the default
// BodyConfig.
BodyConfig postman_body(const json* body) {
  if (!is_object(body)) return {};
  const std::string mode = text_or(member(body, "mode"), "");
  if (mode == "urlencoded") return {BodyForm{postman_key_values(member(body, "urlencoded"))}};
  if (mode == "graphql") {
    const json* graphql = member(body, "graphql");
    if (!is_object(graphql)) return {BodyGraphql{"", "{}"}};
    // GraphQL variables are expected as a text that holds JSON. Anything else, a nested object
    // included, becomes "{}".
    return {BodyGraphql{text_or(member(graphql, "query"), ""), text_or(member(graphql, "variables"), "{}")}};
  }
  if (mode == "raw") {
    std::string content = text_or(member(body, "raw"), "");
    const std::string language =
        text_or(member(member(member(body, "options"), "raw"), "language"), "json");
    // A missing language counts as "json". The content can overrule the language: "text" with
    // content " {\"a\":1}" gives a JSON body, while "text" with "hello" gives a raw one.
    if (language == "json" || looks_like_object(content)) return {BodyJson{std::move(content)}};
    return {BodyRaw{std::move(content), "text/plain"}};
  }
  return {};
}

// One credential of a Postman auth object: in v2.1 a list of {key, value}
// entries (the first entry of that key counts), in v2.0 an object of texts.
// Absent, or not a text: none.
const std::string* credential(const json* entries, std::string_view name) {
  if (is_list(entries)) {
    for (const json& entry : *entries) {
      const std::string* key = as_text(member(entry, "key"));
      // The search ends at the first entry with this key even when its value is not a text; the
      // caller then uses its fallback and no later duplicate is tried.
      if (key != nullptr && *key == name) return as_text(member(entry, "value"));
    }
    return nullptr;
  }
  return as_text(member(entries, name));
}

std::string credential_or(const json* entries, std::string_view name, std::string_view fallback) {
  const std::string* t = credential(entries, name);
  return t ? *t : std::string(fallback);
}

// Bearer, basic and apikey have their counterparts; every other kind
// (oauth, digest, hawk, ...) is none.
AuthConfig postman_auth(const json* auth) {
  // A missing auth object, a null one and one without a text "type" all end up as the default
  // AuthConfig.
  const std::string* type = as_text(member(auth, "type"));
  if (type == nullptr) return {};
  if (*type == "bearer") return {AuthBearer{credential_or(member(auth, "bearer"), "token", "")}};
  if (*type == "basic") {
    const json* entries = member(auth, "basic");
    return {AuthBasic{credential_or(entries, "username", ""), credential_or(entries, "password", "")}};
  }
  if (*type == "apikey") {
    const json* entries = member(auth, "apikey");
    return {AuthApiKey{credential_or(entries, "key", ""), credential_or(entries, "value", ""),
                       credential_or(entries, "in", "header")}};
  }
  return {};
}

HttpRequestSpec postman_request(const json& r, std::string name) {
  HttpRequestSpec out = new_request(std::move(name), "GET", "");
  if (const std::string* method = as_text(member(r, "method"))) out.method = ascii_upper(*method);
  // A URL typed without scheme ("httpbin.org/get", "//host/x") gets the one
  // a pasted cURL command gets: the send needs an absolute URL.
  const json* url = member(r, "url");
  if (const std::string* text = as_text(url)) {
    // A URL given as plain text keeps its query inside the URL, and params stays empty.
    out.url = with_default_scheme(*text);
  } else if (is_object(url)) {
    const std::string raw = text_or(member(url, "raw"), "");
    out.url = with_default_scheme(raw.substr(0, raw.find('?')));
    // Without a query list the query is in "raw" only.
    const json* query = member(url, "query");
    // A query list wins over the text in "raw", since it can also hold entries that are disabled.
    // An empty list counts as a list and gives no params.
    out.params = is_list(query) ? postman_key_values(query) : url_query_items(raw);
  }
  out.headers = postman_key_values(member(r, "header"));
  out.body = postman_body(member(r, "body"));
  out.auth = postman_auth(member(r, "auth"));
  return out;
}

CollectionFile import_postman(const json& doc) {
  CollectionFile c;
  const json* info = member(doc, "info");
  c.name = text_or(member(info, "name"), kImportedPostmanName);
  c.description = text_or(member(info, "description"), "");
  const json* items = member(doc, "item");
  // The empty prefix marks the top level, so requests outside any folder keep their plain names.
  if (is_list(items)) import_postman_items(*items, "", c.requests);
  return c;
}

// The loop in import_openapi follows this order, so it also sets the order of the requests within
// one path. Other keys of a path item, such as "parameters" or "summary", are not taken for
// operations.
constexpr std::array<std::string_view, 7> kOpenApiMethods = {"get", "post", "put", "patch",
                                                             "delete", "head", "options"};

HttpRequestSpec openapi_request(const std::string& path, std::string_view method, const json& op,
                                const std::string& base) {
  std::string name = path;
  const json* chosen = member(op, "summary");
  // The names are tried in turn: the summary, the operationId when there is no summary, and the
  // path when there is neither.
  if (chosen == nullptr) chosen = member(op, "operationId");
  if (const std::string* t = as_text(chosen)) name = *t;

  // The path is appended as written, so a path parameter stays in the URL as "{id}". The base has
  // lost its trailing slashes already, which leaves a single "/" between the two.
  HttpRequestSpec r = new_request(std::move(name), ascii_upper(method), base + path);
  const json* parameters = member(op, "parameters");
  if (is_list(parameters)) {
    for (const json& p : *parameters) {
      const std::string* in = as_text(member(p, "in"));
      const std::string* pname = as_text(member(p, "name"));
      // Only query parameters become params, enabled and with an empty value for the user to fill
      // in. A "$ref" entry has no "in" of its own and is passed over.
      if (in != nullptr && *in == "query" && pname != nullptr) r.params.push_back({*pname, "", true});
    }
  }
  r.headers.push_back({"Accept", "application/json", true});
  const json* content = member(member(op, "requestBody"), "content");
  // The media type must match exactly. The body is an empty object to type into; neither the
  // schema nor an example is read.
  if (is_object(content) && content->contains("application/json")) {
    r.body = {BodyJson{std::string(kJsonBodySkeleton)}};
  }
  return r;
}

// A server URL with each "{name}" of its variables replaced by the
// variable's default; a name without a usable default stays as written.
std::string substitute_server_variables(const std::string& url, const json* variables) {
  if (!is_object(variables)) return url;
  std::string out;
  std::size_t pos = 0;
  while (pos < url.size()) {
    const std::size_t open = url.find('{', pos);
    // Everything before pos is already in out. When no "{" is left, or none that is closed, the
    // loop ends and the append after it copies the rest.
    const std::size_t close = open == std::string::npos ? open : url.find('}', open + 1);
    if (close == std::string::npos) break;
    out.append(url, pos, open - pos);
    if (url.compare(open, 2, "{{") == 0) {
      // A "{{...}}" placeholder of ours stays whole.
      const std::size_t end = url.find("}}", open + 2);
      // A placeholder that is never closed takes the rest of the URL with it, unchanged, which
      // also ends the loop.
      const std::size_t stop = end == std::string::npos ? url.size() : end + 2;
      out.append(url, open, stop - open);
      pos = stop;
      continue;
    }
    const std::string name = url.substr(open + 1, close - open - 1);
    const json* fallback = member(member(variables, name), "default");
    if (const std::string* text = as_text(fallback)) {
      out += *text;
      // The scan goes on after the closing brace, so a default that contains braces itself is not
      // substituted again.
      pos = close + 1;
    } else if (fallback != nullptr && (fallback->is_number_integer() || fallback->is_number_unsigned())) {
      out += fallback->dump();  // an unquoted port in YAML
      pos = close + 1;
    } else {
      // Not a variable: keep the brace and look again after it.
      out += '{';
      // Moving one character on, and not past the "}", lets an inner name still match: with b
      // defaulting to "x", "{a{b}" becomes "{ax".
      pos = open + 1;
    }
  }
  out.append(url, pos, std::string::npos);
  return out;
}

// The base URL of a "servers" list: its first element's "url" with the
// variables' defaults put in and trailing slashes removed; none when the
// list is not a list, is empty or its first element has no text "url".
std::optional<std::string> server_base(const json* servers) {
  // Having no base differs from having an empty one. None makes the caller fall back to the next
  // outer level, while a "url" of "/" is stripped to an empty base, which is used as it is.
  if (!is_list(servers) || servers->empty()) return std::nullopt;
  const std::string* u = as_text(member(servers->front(), "url"));
  if (u == nullptr) return std::nullopt;
  std::string base = substitute_server_variables(*u, member(servers->front(), "variables"));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

CollectionFile import_openapi(const json& doc) {
  CollectionFile c;
  const json* info = member(doc, "info");
  c.name = text_or(member(info, "title"), kImportedOpenApiName);
  c.description = text_or(member(info, "description"), "");

  // The fallback is a placeholder for the user to define, so requests from a document without
  // servers share one base: "/pets" becomes "{{baseUrl}}/pets".
  const std::string base = server_base(member(doc, "servers")).value_or("{{baseUrl}}");
  const json* paths = member(doc, "paths");
  if (!is_object(paths)) return c;
  for (const auto& [path, item] : paths->items()) {  // ascending byte order
    if (!item.is_object()) continue;
    // A path's or an operation's own servers replace the document's.
    const std::string path_base = server_base(member(item, "servers")).value_or(base);
    for (std::string_view method : kOpenApiMethods) {
      // The key alone is enough: an operation whose value is null still gives a request, named
      // after its path.
      if (const json* op = member(item, method)) {
        const std::string op_base = server_base(member(op, "servers")).value_or(path_base);
        c.requests.push_back(openapi_request(path, method, *op, op_base));
      }
    }
  }
  return c;
}

// Faults of the YAML reader that come from its caps rather than the syntax.
bool is_limit_fault(std::string_view message) {
  // Compares the start of the reader's message, so this must change together with the wording used
  // there.
  return message.starts_with("recursion limit exceeded") || message.starts_with("alias limit exceeded");
}

AppResult<json> read_document(std::string_view text) {
  auto parsed = parse_json_document(text, wire::kMaxDepth);
  if (parsed) return std::move(parsed).value();
  // Nesting past the cap is final and is not tried again as YAML. Other JSON faults are dropped,
  // and if YAML fails too, its message is the one reported.
  if (parsed.error().too_deep) return unexpected(AppError::json(parsed.error().message));

  auto node = wire::parse_yaml(text);
  if (!node) {
    if (is_limit_fault(node.error())) return unexpected(AppError::yaml(node.error()));
    return unexpected(AppError::invalid_input("not valid JSON or YAML: " + node.error()));
  }
  auto value = wire::json_from_yaml(*node);
  if (!value) return unexpected(AppError::yaml(value.error()));
  return std::move(value).value();
}

}  // namespace

std::optional<KeyValueItem> read_postman_key_value(const json& element) {
  const std::string* key = as_text(member(element, "key"));
  if (key == nullptr) return std::nullopt;
  KeyValueItem item{*key, text_or(member(element, "value"), ""), true};
  const json* disabled = member(element, "disabled");
  // Postman stores the opposite flag, so "disabled": true gives enabled false. An entry without
  // the flag, or with one that is not a boolean, stays enabled.
  if (disabled != nullptr && disabled->is_boolean()) item.enabled = !disabled->get<bool>();
  return item;
}

void import_postman_items(const json& items, std::string_view prefix, std::vector<HttpRequestSpec>& requests) {
  if (!items.is_array()) return;
  for (const json& element : items) {
    if (!element.is_object()) continue;
    const std::string own = text_or(member(element, "name"), "Request");
    const std::string full = prefix.empty() ? own : std::string(prefix) + " / " + own;
    const json* children = member(element, "item");
    // An element with an "item" list is a folder, even if it also has a "request". A request
    // "List" in folder "Admin" inside "Users" is named "Users / Admin / List". An element with
    // neither adds nothing.
    if (is_list(children)) {
      import_postman_items(*children, full, requests);
    } else if (const json* request = member(element, "request")) {
      requests.push_back(postman_request(*request, full));
    }
  }
}

AppResult<CollectionFile> import_spec(std::string_view raw_spec) {
  const std::string_view text = trim(raw_spec);
  if (text.empty()) return unexpected(AppError::invalid_input("spec input is empty"));
  auto doc = read_document(text);
  if (!doc) return unexpected(std::move(doc).error());
  if (!doc->is_object()) return unexpected(AppError::invalid_input(std::string(kUnrecognized)));

  const json* info = member(*doc, "info");
  CollectionFile c;
  // Postman is tested first, so a document with both an "item" list and "paths" is read as
  // Postman. An "item" list is enough on its own, because "_postman_id" may be missing.
  if ((is_object(info) && info->contains("_postman_id")) || is_list(member(*doc, "item"))) {
    c = import_postman(*doc);
  } else if (doc->contains("openapi") || doc->contains("paths")) {
    c = import_openapi(*doc);
  } else {
    return unexpected(AppError::invalid_input(std::string(kUnrecognized)));
  }
  c.id = new_uuid_v4();
  // This name is only a proposal made without looking at the disk; import_spec_collection has the
  // final one chosen when saving.
  c.fileName = collection_slug(c.name) + ".yaml";
  return c;
}

AppResult<CollectionFile> import_spec_collection(const std::filesystem::path& root, std::string_view raw_spec) {
  auto imported = import_spec(raw_spec);
  if (!imported) return imported;
  if (auto ready = ensure_workspace(root); !ready) return unexpected(std::move(ready).error());
  // Derived makes the save ignore the fileName set by import_spec and look for a free name. The
  // record returned is the saved one, whose file name may differ from the imported one.
  return save_collection_file(root, *imported, CollectionFileName::Derived);
}

}  // namespace harbinet
