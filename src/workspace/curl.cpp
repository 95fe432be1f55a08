#include "src/workspace/curl.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "model/text.h"
#include "model/uuid.h"
#include "src/url/url.h"

namespace harbinet {

namespace {

constexpr std::string_view kUnclosedQuote = "unclosed quote in cURL command";
constexpr std::string_view kEmptyCommand = "empty cURL command";
constexpr std::string_view kNoUrl = "no URL found in cURL command";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr std::array<std::string_view, 6> kDataOptions = {
    "-d", "--data", "--data-raw", "--data-ascii", "--data-binary", "--data-urlencode",
};

// Every other option of curl that takes the next word as its value. The
// value is skipped with the option, so that a file name or a host given to
// an option we do not act on is never taken for the URL.
constexpr std::string_view kValueOptions[] = {
    "--abstract-unix-socket", "--alt-svc", "--aws-sigv4", "--cacert", "--capath", "-E", "--cert", "--cert-type",
    "--ciphers", "-K", "--config", "--connect-timeout", "--connect-to", "-C", "--continue-at", "-c", "--cookie-jar",
    "--create-file-mode", "--crlfile", "--curves", "--delegation", "--dns-interface", "--dns-ipv4-addr",
    "--dns-ipv6-addr", "--dns-servers", "--doh-url", "-D", "--dump-header", "--ech", "--egd-file", "--engine",
    "--etag-compare", "--etag-save", "--expect100-timeout", "-F", "--form", "--form-string", "--ftp-account",
    "--ftp-alternative-to-user", "--ftp-method", "-P", "--ftp-port", "--ftp-ssl-ccc-mode",
    "--happy-eyeballs-timeout-ms", "--haproxy-clientip", "--hostpubmd5", "--hostpubsha256", "--hsts",
    "--interface", "--ip-tos", "--keepalive-time", "--key", "--key-type", "--knownhosts", "--krb", "--libcurl",
    "--limit-rate", "--local-port", "--login-options", "--mail-auth", "--mail-from", "--mail-rcpt",
    "--max-filesize", "--max-redirs", "-m", "--max-time", "--netrc-file", "--noproxy", "-o", "--output",
    "--output-dir", "--parallel-max", "--parallel-max-host", "--pass", "--pinnedpubkey", "--preproxy", "--proto",
    "--proto-default", "--proto-redir", "-x", "--proxy", "--proxy-cacert", "--proxy-capath", "--proxy-cert",
    "--proxy-cert-type", "--proxy-ciphers", "--proxy-crlfile", "--proxy-header", "--proxy-key",
    "--proxy-key-type", "--proxy-pass", "--proxy-pinnedpubkey", "--proxy-service-name", "--proxy-tls13-ciphers",
    "--proxy-tlsauthtype", "--proxy-tlspassword", "--proxy-tlsuser", "-U", "--proxy-user", "--proxy1.0",
    "--pubkey", "-Q", "--quote", "--random-file", "-r", "--range", "--rate", "--request-target", "--resolve",
    "--retry", "--retry-delay", "--retry-max-time", "--sasl-authzid", "--service-name", "--sigalgs", "--socks4",
    "--socks4a", "--socks5", "--socks5-gssapi-service", "--socks5-hostname", "-Y", "--speed-limit", "-y",
    "--speed-time", "--ssl-sessions", "--stderr", "-t", "--telnet-option", "--tftp-blksize", "-z", "--time-cond",
    "--tls-max", "--tls13-ciphers", "--tlsauthtype", "--tlspassword", "--tlsuser", "--trace", "--trace-ascii",
    "--trace-config", "--unix-socket", "--upload-flags", "-T", "--upload-file", "--url-query", "--variable",
    "--vlan-priority", "-w", "--write-out",
};

template <class Names>
bool one_of(std::string_view word, const Names& names) {
  return std::find(std::begin(names), std::end(names), word) != std::end(names);
}

// One piece of request data. curl joins "-d" pieces with "&" and appends
// "--json" pieces directly.
struct DataPiece {
  std::string text;
  bool json = false;
};

// What the words say, before the URL and the body are settled.
struct CurlState {
  std::string url;
  std::optional<std::string> method;
  std::vector<KeyValueItem> headers;
  std::vector<DataPiece> data;
  AuthConfig auth;
  bool get_mode = false;
  bool head = false;
  bool json = false;
  // Headers that curl makes from its own options (-A, -e, -b), in the
  // order first given; a -H header of the same name wins over them.
  std::vector<KeyValueItem> option_headers;
};

void set_option_header(CurlState& st, std::string_view name, std::string value) {
  for (auto& h : st.option_headers) {
    if (h.key == name) {
      h.value = std::move(value);
      return;
    }
  }
  st.option_headers.push_back(KeyValueItem{std::string(name), std::move(value), true});
}

void apply_header(CurlState& st, std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) {
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string_view t = trim(value);
    if (t.size() > 1 && t.back() == ';') {
      const std::string_view key = trim(t.substr(0, t.size() - 1));
      if (!key.empty()) st.headers.push_back(KeyValueItem{std::string(key), "", true});
    }
    return;
  }
  const std::string_view key = trim(value.substr(0, colon));
  const std::string_view text = trim(value.substr(colon + 1));
  // A header without a name is no header (curl sends ":x" as written,
  // which no server reads as a field).
  if (key.empty()) return;
  if (iequals_ascii(key, "authorization") && (starts_with(text, "Bearer ") || starts_with(text, "bearer "))) {
    st.auth.value = AuthBearer{std::string(trim(text.substr(7)))};
    return;
  }
  st.headers.push_back(KeyValueItem{std::string(key), std::string(text), true});
}

void apply_user(CurlState& st, std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) {
    st.auth.value = AuthBasic{std::string(value), ""};
  } else {
    st.auth.value = AuthBasic{std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
  }
}

void apply_cookie(CurlState& st, std::string_view value) {
  value = trim(value);
  // A value without "=" names a cookie file, which is never read.
  if (value.find('=') == std::string_view::npos) return;
  for (auto& h : st.option_headers) {
    if (h.key == "Cookie") {
      h.value += ';';
      h.value += value;
      return;
    }
  }
  st.option_headers.push_back(KeyValueItem{"Cookie", std::string(value), true});
}

void apply_referer(CurlState& st, std::string_view value) {
  // A trailing ";auto" asks curl to update the referer on redirects.
  value = trim(value);
  if (value.ends_with(";auto")) value = trim(value.substr(0, value.size() - 5));
  if (!value.empty()) set_option_header(st, "Referer", std::string(value));
}

// After the host of a scheme-less URL: nothing, or a port of digits, then
// nothing or a path, query or fragment.
bool ends_host(std::string_view rest) {
  if (!rest.empty() && rest.front() == ':') {
    std::size_t i = 1;
    while (i < rest.size() && is_digit(rest[i])) ++i;
    if (i == 1) return false;
    rest.remove_prefix(i);
  }
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// A host that needs no dot: "localhost" or a bracketed IPv6 address, with
// an optional port, path, query and fragment. IPv4 addresses hold dots.
bool is_local_host_word(std::string_view word) {
  constexpr std::string_view kLocalhost = "localhost";
  if (word.size() >= kLocalhost.size() && iequals_ascii(word.substr(0, kLocalhost.size()), kLocalhost)) {
    return ends_host(word.substr(kLocalhost.size()));
  }
  if (!word.starts_with('[')) return false;
  const std::size_t close = word.find(']');
  if (close == std::string_view::npos || close < 3) return false;
  const std::string_view address = word.substr(1, close - 1);
  if (address.find(':') == std::string_view::npos) return false;
  for (char c : address) {
    if (!is_hex_digit(c) && c != ':' && c != '.') return false;
  }
  return ends_host(word.substr(close + 1));
}

// Whether `url` starts with a scheme followed by "://".
bool has_scheme(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(url[0])) return false;
  for (char c : url.substr(1, colon - 1)) {
    if (!alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool looks_like_url(std::string_view word) {
  return has_scheme(word) || starts_with(word, "{{") ||
         word.find('.') != std::string_view::npos || is_local_host_word(word);
}

CurlState read_words(const std::vector<std::string>& words, std::size_t first) {
  CurlState st;
  for (std::size_t i = first; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const bool has_value = i + 1 < words.size();
    auto take_value = [&]() -> std::optional<std::string_view> {
      if (!has_value) return std::nullopt;
      ++i;
      return std::string_view(words[i]);
    };

    // What follows "--next" belongs to the next request.
    if (word == "--next" || word == "-:") break;
    if (word == "-X" || word == "--request") {
      if (auto v = take_value()) st.method = ascii_upper(*v);
    } else if (word == "-H" || word == "--header") {
      if (auto v = take_value()) apply_header(st, *v);
    } else if (one_of(word, kDataOptions)) {
      if (auto v = take_value()) st.data.push_back(DataPiece{std::string(*v), false});
    } else if (word == "--json") {
      if (auto v = take_value()) {
        st.data.push_back(DataPiece{std::string(*v), true});
        st.json = true;
      }
    } else if (word == "-u" || word == "--user") {
      if (auto v = take_value()) apply_user(st, *v);
    } else if (word == "--oauth2-bearer") {
      // A blank token sends nothing, like a blank bearer token of ours.
      if (auto v = take_value(); v && !is_blank(*v)) st.auth.value = AuthBearer{std::string(trim(*v))};
    } else if (word == "--url") {
      if (auto v = take_value()) st.url = std::string(*v);
    } else if (word == "-A" || word == "--user-agent") {
      if (auto v = take_value(); v && !is_blank(*v)) set_option_header(st, "User-Agent", std::string(trim(*v)));
    } else if (word == "-e" || word == "--referer") {
      if (auto v = take_value()) apply_referer(st, *v);
    } else if (word == "-b" || word == "--cookie") {
      if (auto v = take_value()) apply_cookie(st, *v);
    } else if (word == "-G" || word == "--get") {
      st.get_mode = true;
    } else if (word == "-I" || word == "--head") {
      st.head = true;
    } else if (one_of(word, kValueOptions)) {
      take_value();
    } else if (starts_with(word, "-")) {
      // Any other option, also one written with its value attached
      // (-XPOST, --request=PUT), is ignored.
    } else if (st.url.empty() && looks_like_url(word)) {
      st.url = std::string(word);
    }
  }
  return st;
}

// `text` without its query ("?" up to the fragment or the end), leaving
// every other character as written.
std::string cut_query(std::string_view text) {
  const std::size_t q = text.find('?');
  if (q == std::string_view::npos) return std::string(text);
  const std::size_t hash = text.find('#', q);
  std::string out(text.substr(0, q));
  if (hash != std::string_view::npos) out.append(text.substr(hash));
  return out;
}

// `url` with `query` appended to its query, before any fragment.
std::string append_to_query(const std::string& url, std::string_view query) {
  const std::size_t hash = url.find('#');
  const std::string_view head = std::string_view(url).substr(0, hash);
  std::string out(head);
  if (head.find('?') == std::string_view::npos) {
    out += '?';
  } else if (!head.ends_with('?') && !head.ends_with('&')) {
    out += '&';
  }
  out.append(query);
  if (hash != std::string::npos) out.append(url.substr(hash));
  return out;
}

// Moves the query of an absolute URL into params. The URL text is
// normalised by the parser, unless it holds a placeholder: the parser would
// lower-case and percent-encode "{{...}}", so only the query is cut out.
// Keys are trimmed and a pair without a key is dropped, as the send does
// with params.
std::string split_query(const std::string& url, std::vector<KeyValueItem>& params) {
  auto parsed = url::parse(url);
  if (!parsed || !parsed->query) return url;
  for (auto& [name, value] : url::query_pairs(*parsed)) {
    const std::string_view key = trim(name);
    if (!key.empty()) params.push_back(KeyValueItem{std::string(key), std::move(value), true});
  }
  if (url.find("{{") != std::string::npos) return cut_query(url);
  parsed->query.reset();
  return parsed->href();
}

const KeyValueItem* find_header(const std::vector<KeyValueItem>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals_ascii(h.key, name)) return &h;
  }
  return nullptr;
}

bool wants_json(const std::vector<KeyValueItem>& headers, std::string_view content) {
  for (const auto& h : headers) {
    if (iequals_ascii(h.key, "content-type") && ascii_lower(h.value).find("json") != std::string::npos) return true;
  }
  // The first character after any leading white space decides.
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t next = pos;
    if (!is_unicode_space(next_code_point(content, next))) break;
    pos = next;
  }
  return pos < content.size() && (content[pos] == '{' || content[pos] == '[');
}

// The type a raw body is sent with: the Content-Type given, else text/plain.
std::string raw_content_type(const std::vector<KeyValueItem>& headers) {
  const KeyValueItem* h = find_header(headers, "content-type");
  if (h != nullptr && !is_blank(h->value)) return std::string(trim(h->value));
  return "text/plain";
}

std::string join_data(const std::vector<DataPiece>& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0 && !data[i].json) out += '&';
    out += data[i].text;
  }
  return out;
}

// Whether a line break starts at `pos`: "\n" or "\r\n"; its length or 0.
std::size_t line_break_at(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '\n') return 1;
  if (pos + 1 < text.size() && text[pos] == '\r' && text[pos + 1] == '\n') return 2;
  return 0;
}

}  // namespace

namespace {

// One pass over a pasted script, handing each command's words to `take` in
// order until it answers true. Comments are skipped; a command ends at an
// unquoted line break, ";", "|", "||" or "&&" (a lone "&" stays a letter:
// unquoted URLs are pasted with it far more often than a background job);
// commands without words are not handed on.
template <class Take>
std::optional<AppError> walk_shell(std::string_view text, Take take) {
  enum class Quote { None, Single, Double };
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  bool escape = false;
  Quote quote = Quote::None;

  auto end_word = [&] {
    if (started) {
      words.push_back(std::move(word));
      word.clear();
      started = false;
    }
  };
  // Ends the command; true when `take` wants no more.
  auto end_command = [&] {
    end_word();
    if (words.empty()) return false;
    const bool done = take(std::move(words));
    words.clear();
    return done;
  };

  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t cp = next_code_point(text, pos);
    const std::string_view ch = text.substr(at, pos - at);

    if (escape) {
      word.append(ch);
      started = true;
      escape = false;
    } else if (quote == Quote::Single) {
      if (cp == U'\'') {
        quote = Quote::None;
      } else {
        word.append(ch);
      }
    } else if (cp == U'\\') {
      // Outside single quotes a backslash before a line break continues
      // the line: both go, and the word goes on.
      if (const std::size_t n = line_break_at(text, pos)) {
        pos += n;
      } else {
        escape = true;
      }
    } else if (quote == Quote::Double) {
      if (cp == U'"') {
        quote = Quote::None;
      } else {
        word.append(ch);
      }
    } else if (cp == U'\n' || cp == U';' || cp == U'|' || (cp == U'&' && text.substr(pos, 1) == "&")) {
      if (cp == U'&' || (cp == U'|' && pos < text.size() && (text[pos] == '|' || text[pos] == '&'))) ++pos;
      if (end_command()) return std::nullopt;
    } else if (cp == U'#' && !started) {
      // A comment runs to the end of the line; the line break still ends
      // the command.
      const std::size_t eol = text.find('\n', pos);
      pos = eol == std::string_view::npos ? text.size() : eol;
    } else if (is_unicode_space(cp)) {
      end_word();
    } else if (cp == U'\'') {
      quote = Quote::Single;
      started = true;
    } else if (cp == U'"') {
      quote = Quote::Double;
      started = true;
    } else {
      word.append(ch);
      started = true;
    }
  }

  if (quote != Quote::None) return AppError::invalid_input(std::string(kUnclosedQuote));
  // A trailing lone backslash (escape still pending) is dropped.
  end_command();
  return std::nullopt;
}

bool is_curl_word(std::string_view word) { return iequals_ascii(word, "curl"); }

}  // namespace

std::string without_tabs_and_line_breaks(std::string_view url) {
  std::string out(url);
  std::erase_if(out, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return out;
}

std::string with_default_scheme(std::string_view url) {
  const std::string_view text = trim(url);
  if (text.empty() || has_scheme(text) || starts_with(text, "{{")) return std::string(text);
  if (starts_with(text, "//")) return "https:" + std::string(text);
  return "https://" + std::string(text);
}

AppResult<std::vector<std::vector<std::string>>> split_shell_commands(std::string_view text) {
  std::vector<std::vector<std::string>> commands;
  if (auto fault = walk_shell(text, [&](std::vector<std::string>&& words) {
        commands.push_back(std::move(words));
        return false;
      })) {
    return unexpected(std::move(*fault));
  }
  return commands;
}

AppResult<std::vector<std::string>> split_shell_words(std::string_view text) {
  std::vector<std::string> first;
  if (auto fault = walk_shell(text, [&](std::vector<std::string>&& words) {
        first = std::move(words);
        return true;
      })) {
    return unexpected(std::move(*fault));
  }
  return first;
}

AppResult<std::vector<std::string>> first_curl_command(std::string_view text) {
  std::optional<std::vector<std::string>> first;
  // The walk stops at the first curl command, so a fault further on (an
  // apostrophe in a here-document, say) is never reached.
  if (auto fault = walk_shell(text, [&](std::vector<std::string>&& words) {
        const bool found = is_curl_word(words.front());
        if (found || !first) first = std::move(words);
        return found;
      })) {
    return unexpected(std::move(*fault));
  }
  return first.value_or(std::vector<std::string>{});
}

AppResult<HttpRequestSpec> parse_curl(std::string_view text) {
  auto split = first_curl_command(text);
  if (!split) return unexpected(std::move(split).error());
  const std::vector<std::string>& words = *split;
  if (words.empty()) return unexpected(AppError::invalid_input(std::string(kEmptyCommand)));

  const std::size_t first = iequals_ascii(words.front(), "curl") ? 1 : 0;
  CurlState st = read_words(words, first);
  if (st.url.empty()) return unexpected(AppError::invalid_input(std::string(kNoUrl)));

  st.url = with_default_scheme(st.url);
  if (st.url.empty()) return unexpected(AppError::invalid_input(std::string(kNoUrl)));

  // curl's own headers, unless a -H header of the same name replaces them;
  // --json also asks for JSON back.
  for (auto& h : st.option_headers) {
    if (find_header(st.headers, h.key) == nullptr) st.headers.push_back(std::move(h));
  }
  if (st.json && find_header(st.headers, "accept") == nullptr) {
    st.headers.push_back(KeyValueItem{"Accept", "application/json", true});
  }

  HttpRequestSpec spec;
  if (st.get_mode) {
    // -G sends the data as the query, with no body.
    if (!st.data.empty()) st.url = append_to_query(st.url, join_data(st.data));
    spec.method = st.method ? *st.method : (st.head ? "HEAD" : "GET");
    spec.body.value = BodyNone{};
  } else {
    spec.method = st.method ? *st.method : st.head ? "HEAD" : (st.data.empty() ? "GET" : "POST");
    if (st.data.empty()) {
      spec.body.value = BodyNone{};
    } else {
      std::string content = join_data(st.data);
      // --json sends JSON unless a Content-Type of the command says
      // otherwise; then the content decides, as for -d.
      if ((st.json && find_header(st.headers, "content-type") == nullptr) || wants_json(st.headers, content)) {
        spec.body.value = BodyJson{std::move(content)};
      } else {
        spec.body.value = BodyRaw{std::move(content), raw_content_type(st.headers)};
      }
    }
  }
  // The URL parser drops tabs and line breaks; a URL kept as written drops
  // them too, so that it prints and reads back the same.
  spec.url = split_query(without_tabs_and_line_breaks(st.url), spec.params);

  const std::size_t slash = spec.url.rfind('/');
  std::string last = slash == std::string::npos ? spec.url : spec.url.substr(slash + 1);
  spec.name = spec.method + " " + (last.empty() ? std::string("Imported") : last);

  spec.id = new_uuid_v4();
  spec.headers = std::move(st.headers);
  spec.auth = std::move(st.auth);
  spec.timeoutMs = 15000;
  spec.followRedirects = true;
  return spec;
}

}  // namespace harbinet
