#include "src/workspace/curl_print.h"

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/json_document.h"
#include "model/text.h"
#include "model/wire.h"
#include "src/workspace/env.h"

namespace harbinet {

namespace {

using nlohmann::json;

// GraphQL variables as the engine reads them: a byte-order mark, a syntax
// fault or nesting deeper than the engine allows count as no variables.
std::optional<json> read_variables(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  auto parsed = parse_json_document(text, kMaxJsonDepth);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// The secret variables that masking looks for, each once as written and
// once as it appears inside a JSON string (a GraphQL body escapes quotes,
// backslashes and control characters).
std::vector<EnvVariable> secret_forms(const std::vector<EnvVariable>& variables) {
  std::vector<EnvVariable> forms;
  for (const auto& v : variables) {
    if (!v.enabled || !v.secret || v.value.empty()) continue;
    forms.push_back(v);
    std::string escaped;
    wire::append_json_string(escaped, v.value);
    escaped = escaped.substr(1, escaped.size() - 2);
    if (escaped != v.value) forms.push_back(EnvVariable{v.key, std::move(escaped), true, true});
  }
  return forms;
}

class Words {
 public:
  Words(bool mask, const std::vector<EnvVariable>& variables) : mask_(mask) {
    if (mask_) secrets_ = secret_forms(variables);
  }

  // An option word or another fixed word, never masked or quoted.
  void bare(std::string_view word) { words_.emplace_back(word); }

  // A word that carries request data: masked, then quoted.
  void data(std::string_view text) { words_.push_back(shell_quote(masked(text))); }

  // The method: bare when it is a plain token after masking, else quoted.
  void method(std::string_view text) {
    std::string m = masked(text);
    words_.push_back(is_bare_method(m) ? std::move(m) : shell_quote(m));
  }

  std::string join() const {
    std::string out;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (i > 0) out += ' ';
      out += words_[i];
    }
    return out;
  }

 private:
  std::string masked(std::string_view text) const {
    return mask_ ? mask_secret_values(text, secrets_) : std::string(text);
  }

  bool mask_;
  std::vector<EnvVariable> secrets_;
  std::vector<std::string> words_;
};

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string url_with_params(const HttpRequestSpec& r) {
  std::string url = r.url;
  bool first = true;
  for (const auto& p : r.params) {
    if (!p.enabled || p.key.empty()) continue;
    if (first) url += url.find('?') != std::string::npos ? '&' : '?';
    else url += '&';
    first = false;
    url += p.key;
    url += '=';
    url += p.value;
  }
  return url;
}

void add_auth(Words& w, const AuthConfig& auth) {
  if (const auto* bearer = std::get_if<AuthBearer>(&auth.value)) {
    if (bearer->token.empty()) return;
    w.bare("-H");
    w.data("Authorization: Bearer " + bearer->token);
  } else if (const auto* basic = std::get_if<AuthBasic>(&auth.value)) {
    w.bare("-u");
    w.data(basic->username + ":" + basic->password);
  } else if (const auto* key = std::get_if<AuthApiKey>(&auth.value)) {
    // An api key meant for the query is not printed at all.
    if (key->in_location != "header" || key->key.empty()) return;
    w.bare("-H");
    w.data(key->key + ": " + key->value);
  }
}

void add_body(Words& w, const BodyConfig& body) {
  if (const auto* j = std::get_if<BodyJson>(&body.value)) {
    w.bare("--data-raw");
    w.data(j->content);
  } else if (const auto* raw = std::get_if<BodyRaw>(&body.value)) {
    w.bare("--data-raw");
    w.data(raw->content);
  } else if (const auto* form = std::get_if<BodyForm>(&body.value)) {
    std::string text;
    for (const auto& f : form->fields) {
      if (!f.enabled || f.key.empty()) continue;
      if (!text.empty()) text += '&';  // every field adds a non-empty key
      text += f.key;
      text += '=';
      text += f.value;
    }
    if (text.empty()) return;
    // "-d @name" makes curl read and send a local file; such a form goes
    // out with --data-raw, which takes the text as it is.
    w.bare(text.front() == '@' ? "--data-raw" : "-d");
    w.data(text);
  } else if (const auto* gql = std::get_if<BodyGraphql>(&body.value)) {
    w.bare("--data-raw");
    w.data(graphql_payload(*gql));
  }
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

bool is_bare_method(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string graphql_payload(const BodyGraphql& body) {
  json variables = read_variables(body.variables).value_or(json::object());
  std::string out = "{\"query\":";
  wire::append_json_string(out, body.query);
  out += ",\"variables\":";
  append_json_compact(out, variables);
  out += '}';
  return out;
}

std::string to_curl(const HttpRequestSpec& request, const std::vector<EnvVariable>& variables, bool mask) {
  const HttpRequestSpec r = resolve_request(request, variables);
  Words w(mask, variables);
  w.bare("curl");

  if (!iequals_ascii(r.method, "GET")) {
    w.bare("-X");
    w.method(ascii_upper(r.method));
  }

  w.data(url_with_params(r));

  for (const auto& h : r.headers) {
    if (!h.enabled || h.key.empty()) continue;
    w.bare("-H");
    w.data(h.key + ": " + h.value);
  }

  add_auth(w, r.auth);
  add_body(w, r.body);
  return w.join();
}

}  // namespace harbinet
