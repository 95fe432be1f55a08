#include "src/workspace/curl_print.h"

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/json_document.h"
#include "model/text.h"
#include "model/wire.h"
#include "src/url/url.h"
#include "src/workspace/curl.h"
#include "src/workspace/env.h"

namespace harbinet {

namespace {

using nlohmann::json;

// The secret variables that masking looks for, each as written, as it
// appears inside a JSON string (a GraphQL body escapes quotes, backslashes
// and control characters) and as a form body percent-encodes it.
std::vector<EnvVariable> secret_forms(const std::vector<EnvVariable>& variables) {
  std::vector<EnvVariable> forms;
  auto add = [&](const EnvVariable& v, std::string form) {
    for (const auto& f : forms) {
      if (f.value == form) return;
    }
    forms.push_back(EnvVariable{v.key, std::move(form), true, true});
  };
  for (const auto& v : variables) {
    if (!v.enabled || !v.secret || v.value.empty()) continue;
    add(v, v.value);
    std::string escaped;
    wire::append_json_string(escaped, v.value);
    add(v, escaped.substr(1, escaped.size() - 2));
    for (const url::EncodeSet set : {url::EncodeSet::Path, url::EncodeSet::Query, url::EncodeSet::SpecialQuery,
                                     url::EncodeSet::Fragment, url::EncodeSet::Userinfo}) {
      add(v, url::percent_encode(v.value, set));
    }
    add(v, url::percent_encode(v.value, url::EncodeSet::FormUrlencoded, true));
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

// `text` with `encode` applied to everything outside "{{...}}"
// placeholders, which stay as written so that they still resolve.
template <class Encode>
std::string outside_placeholders(std::string_view text, Encode encode) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("{{", pos);
    const std::size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      encode(out, text.substr(pos));
      break;
    }
    encode(out, text.substr(pos, open - pos));
    out.append(text.substr(open, close + 2 - open));
    pos = close + 2;
  }
  return out;
}

// The bytes curl refuses in a URL (white space and controls), and those
// above ASCII, which the send percent-encodes; everything else as written.
void encode_refused(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

void encode_form(std::string& out, std::string_view text) {
  url::percent_encode(out, text, url::EncodeSet::FormUrlencoded, true);
}

// The pairs form-urlencoded, placeholders left readable.
std::string serialize_pairs(const url::QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += outside_placeholders(key, encode_form);
    out += '=';
    out += outside_placeholders(value, encode_form);
  }
  return out;
}

// The pairs the send appends to the query: the enabled params with a key
// that is not blank (trimmed), then an api key meant for the query.
url::QueryPairs query_pairs(const HttpRequestSpec& r) {
  url::QueryPairs pairs;
  for (const auto& p : r.params) {
    if (!p.enabled) continue;
    const std::string_view key = trim(p.key);
    if (!key.empty()) pairs.emplace_back(std::string(key), p.value);
  }
  if (const auto* api = std::get_if<AuthApiKey>(&r.auth.value)) {
    const std::string_view key = trim(api->key);
    if (api->in_location == "query" && !key.empty()) pairs.emplace_back(std::string(key), api->value);
  }
  return pairs;
}

// The URL as the send sends it: a URL that parses is written in the URL
// standard's form with the pairs appended to its query, form-urlencoded.
// One that still holds a placeholder (or does not parse) keeps its text,
// less the tabs and line breaks that the URL parser drops as well; the
// pairs go before its fragment and the bytes curl refuses are encoded.
std::string printed_url(const HttpRequestSpec& r) {
  const url::QueryPairs pairs = query_pairs(r);
  if (r.url.find("{{") == std::string::npos) {
    if (auto parsed = url::parse(trim(r.url))) {
      url::append_query_pairs(*parsed, pairs);
      return parsed->href();
    }
  }
  const std::string kept = without_tabs_and_line_breaks(trim(r.url));
  const std::string_view text = kept;
  const std::size_t hash = text.find('#');
  const std::string_view head = text.substr(0, hash);
  std::string out(head);
  if (!pairs.empty()) {
    if (head.find('?') == std::string_view::npos) out += '?';
    else if (!head.ends_with('?')) out += '&';
    out += serialize_pairs(pairs);
  }
  if (hash != std::string_view::npos) out.append(text.substr(hash));
  return outside_placeholders(out, encode_refused);
}

// Replaces every occurrence of `needle` in `text`.
void replace_all(std::string& text, std::string_view needle, std::string_view with) {
  if (needle.empty()) return;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = text.find(needle); hit != std::string::npos; hit = text.find(needle, pos)) {
    out.append(text, pos, hit - pos);
    out.append(with);
    pos = hit + needle.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// The printed URL with the values of enabled secret variables masked. The
// URL form percent-encodes and lower-cases parts of the URL, which would
// hide a secret from a plain search; so each secret is first replaced by a
// marker of lower-case letters and digits, which every part of a URL keeps
// as written, and the markers become the mask at the end.
std::string masked_printed_url(HttpRequestSpec r, const std::vector<EnvVariable>& variables) {
  std::string prefix = "hbsecret";
  auto holds = [&](std::string_view p) {
    if (r.url.find(p) != std::string::npos) return true;
    for (const auto& kv : r.params) {
      if (kv.key.find(p) != std::string::npos || kv.value.find(p) != std::string::npos) return true;
    }
    if (const auto* api = std::get_if<AuthApiKey>(&r.auth.value)) {
      return api->key.find(p) != std::string::npos || api->value.find(p) != std::string::npos;
    }
    return false;
  };
  while (holds(prefix)) prefix += 'x';

  std::vector<std::string> markers;
  for (const auto& v : variables) {
    if (!v.enabled || !v.secret || v.value.empty()) continue;
    std::string marker = prefix + std::to_string(markers.size()) + "mask";
    replace_all(r.url, v.value, marker);
    for (auto& kv : r.params) {
      replace_all(kv.key, v.value, marker);
      replace_all(kv.value, v.value, marker);
    }
    if (auto* api = std::get_if<AuthApiKey>(&r.auth.value)) {
      replace_all(api->key, v.value, marker);
      replace_all(api->value, v.value, marker);
    }
    markers.push_back(std::move(marker));
  }
  std::string out = printed_url(r);
  for (const auto& marker : markers) replace_all(out, marker, kSecretMask);
  return out;
}

bool has_header(const HttpRequestSpec& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.enabled && iequals_ascii(trim(h.key), name)) return true;
  }
  return false;
}

// The Content-Type header that the send adds for the body when the request
// names none. curl would label any data as a form instead; an empty value
// tells curl to send no type at all, as the send does for a raw body
// without one.
std::optional<std::string> implied_content_type(const HttpRequestSpec& r) {
  if (has_header(r, "content-type")) return std::nullopt;
  if (std::holds_alternative<BodyJson>(r.body.value) || std::holds_alternative<BodyGraphql>(r.body.value)) {
    return std::string("application/json");
  }
  if (const auto* raw = std::get_if<BodyRaw>(&r.body.value)) return std::string(trim(raw->content_type));
  return std::nullopt;
}

// A header as curl sends it: "Name: value", or "Name;" for an empty value
// ("Name:" would make curl drop the header).
std::string header_word(std::string_view key, std::string_view value) {
  if (is_blank(value)) return std::string(key) + ";";
  return std::string(key) + ": " + std::string(value);
}

void add_auth(Words& w, const AuthConfig& auth) {
  if (const auto* bearer = std::get_if<AuthBearer>(&auth.value)) {
    const std::string_view token = trim(bearer->token);
    if (token.empty()) return;
    w.bare("-H");
    w.data("Authorization: Bearer " + std::string(token));
  } else if (const auto* basic = std::get_if<AuthBasic>(&auth.value)) {
    w.bare("-u");
    w.data(basic->username + ":" + basic->password);
  } else if (const auto* key = std::get_if<AuthApiKey>(&auth.value)) {
    // An api key meant for the query is part of the URL.
    const std::string_view name = trim(key->key);
    if (key->in_location != "header" || name.empty()) return;
    w.bare("-H");
    w.data(header_word(name, key->value));
  }
}

// The data option and its text, or none when nothing is sent.
std::optional<std::pair<std::string_view, std::string>> body_words(const BodyConfig& body) {
  if (const auto* j = std::get_if<BodyJson>(&body.value)) return std::pair{std::string_view("--data-raw"), j->content};
  if (const auto* raw = std::get_if<BodyRaw>(&body.value)) {
    return std::pair{std::string_view("--data-raw"), raw->content};
  }
  if (const auto* form = std::get_if<BodyForm>(&body.value)) {
    // Encoded as the send encodes it; "-d" never sees a leading "@" (it
    // would make curl read and send a local file), as "@" is encoded.
    url::QueryPairs fields;
    for (const auto& f : form->fields) {
      if (f.enabled && !is_blank(f.key)) fields.emplace_back(f.key, f.value);
    }
    if (fields.empty()) return std::nullopt;
    std::string text = url::serialize_form_urlencoded(fields);
    return std::pair{std::string_view(text.front() == '@' ? "--data-raw" : "-d"), std::move(text)};
  }
  if (const auto* gql = std::get_if<BodyGraphql>(&body.value)) {
    return std::pair{std::string_view("--data-raw"), graphql_payload(*gql)};
  }
  return std::nullopt;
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

// The body the send writes; variables that the send refuses (a byte-order
// mark, a syntax fault, nesting deeper than the engine allows) print as {}.
std::string graphql_payload(const BodyGraphql& body) {
  auto variables = read_graphql_variables(body.variables);
  return graphql_body_text(body.query, variables ? *variables : nlohmann::ordered_json::object());
}

std::string to_curl(const HttpRequestSpec& request, const std::vector<EnvVariable>& variables, bool mask) {
  const HttpRequestSpec r = resolve_request(request, variables);
  Words w(mask, variables);
  w.bare("curl");

  const auto body = body_words(r.body);
  // curl infers GET, or POST when data is given; any other method, and GET
  // with data, is named. HEAD without data is -I (with -X HEAD curl would
  // wait for a body that never comes).
  const std::string method = ascii_upper(trim(r.method));
  if (method == "HEAD" && !body) {
    w.bare("-I");
  } else if (method != "GET" || body) {
    w.bare("-X");
    w.method(method);
  }

  // -g: brackets and braces in the URL are not curl's globs.
  w.bare("-g");
  w.data(mask ? masked_printed_url(r, variables) : printed_url(r));

  for (const auto& h : r.headers) {
    const std::string_view key = trim(h.key);
    if (!h.enabled || key.empty()) continue;
    w.bare("-H");
    w.data(header_word(key, h.value));
  }
  if (auto type = implied_content_type(r)) {
    w.bare("-H");
    w.data(type->empty() ? std::string("Content-Type:") : "Content-Type: " + *type);
  }

  add_auth(w, r.auth);
  if (body) {
    w.bare(body->first);
    w.data(body->second);
  }
  return w.join();
}

}  // namespace harbinet
