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

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Options whose next word is their value; the value is skipped unread.
constexpr std::array<std::string_view, 9> kSkippedValueOptions = {
    "-A", "--user-agent", "-e", "--referer", "-b", "--cookie", "-m", "--max-time", "--connect-timeout",
};
constexpr std::array<std::string_view, 6> kDataOptions = {
    "-d", "--data", "--data-raw", "--data-ascii", "--data-binary", "--data-urlencode",
};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// What the words say, before the URL and the body are settled.
struct CurlState {
  std::string url;
  std::optional<std::string> method;
  std::vector<KeyValueItem> headers;
  std::vector<std::string> data;
  AuthConfig auth;
  bool get_mode = false;
};

void apply_header(CurlState& st, std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view key = trim(value.substr(0, colon));
  const std::string_view text = trim(value.substr(colon + 1));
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

bool looks_like_url(std::string_view word) {
  return starts_with(word, "http://") || starts_with(word, "https://") || word.find('.') != std::string_view::npos;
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

    if (word == "-X" || word == "--request") {
      if (auto v = take_value()) st.method = ascii_upper(*v);
    } else if (word == "-H" || word == "--header") {
      if (auto v = take_value()) apply_header(st, *v);
    } else if (one_of(word, kDataOptions)) {
      if (auto v = take_value()) st.data.emplace_back(*v);
    } else if (word == "-u" || word == "--user") {
      if (auto v = take_value()) apply_user(st, *v);
    } else if (word == "--url") {
      if (auto v = take_value()) st.url = std::string(*v);
    } else if (word == "-G" || word == "--get") {
      st.get_mode = true;
    } else if (one_of(word, kSkippedValueOptions)) {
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

// Moves the query of an absolute URL into params. The URL text is
// normalised by the parser, unless it holds a placeholder: the parser would
// lower-case and percent-encode "{{...}}", so only the query is cut out.
std::string split_query(const std::string& url, std::vector<KeyValueItem>& params) {
  auto parsed = url::parse(url);
  if (!parsed || !parsed->query) return url;
  for (auto& [name, value] : url::query_pairs(*parsed)) {
    params.push_back(KeyValueItem{std::move(name), std::move(value), true});
  }
  if (url.find("{{") != std::string::npos) return cut_query(url);
  parsed->query.reset();
  return parsed->href();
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

std::string join_data(const std::vector<std::string>& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += '&';
    out += data[i];
  }
  return out;
}

}  // namespace

AppResult<std::vector<std::string>> split_shell_words(std::string_view input) {
  const std::string text = replace_all(replace_all(input, "\\\r\n", " "), "\\\n", " ");

  enum class Quote { None, Single, Double };
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  bool escape = false;
  Quote quote = Quote::None;

  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t cp = next_code_point(text, pos);
    const std::string_view ch = std::string_view(text).substr(at, pos - at);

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
    } else if (quote == Quote::Double) {
      if (cp == U'"') {
        quote = Quote::None;
      } else if (cp == U'\\') {
        escape = true;
      } else {
        word.append(ch);
      }
    } else if (is_unicode_space(cp)) {
      if (started) {
        words.push_back(std::move(word));
        word.clear();
        started = false;
      }
    } else if (cp == U'\'') {
      quote = Quote::Single;
      started = true;
    } else if (cp == U'"') {
      quote = Quote::Double;
      started = true;
    } else if (cp == U'\\') {
      escape = true;
    } else {
      word.append(ch);
      started = true;
    }
  }

  if (quote != Quote::None) return unexpected(AppError::invalid_input(std::string(kUnclosedQuote)));
  // A trailing lone backslash (escape still pending) is dropped.
  if (started) words.push_back(std::move(word));
  return words;
}

AppResult<HttpRequestSpec> parse_curl(std::string_view text) {
  auto split = split_shell_words(trim(text));
  if (!split) return unexpected(std::move(split).error());
  const std::vector<std::string>& words = *split;
  if (words.empty()) return unexpected(AppError::invalid_input(std::string(kEmptyCommand)));

  const std::size_t first = iequals_ascii(words.front(), "curl") ? 1 : 0;
  CurlState st = read_words(words, first);
  if (st.url.empty()) return unexpected(AppError::invalid_input(std::string(kNoUrl)));

  if (!starts_with(st.url, "http://") && !starts_with(st.url, "https://") && !starts_with(st.url, "{{")) {
    st.url.insert(0, "https://");
  }

  HttpRequestSpec spec;
  spec.url = split_query(st.url, spec.params);

  if (st.get_mode) {
    spec.method = "GET";
    spec.body.value = BodyNone{};
  } else {
    spec.method = st.method ? *st.method : (st.data.empty() ? "GET" : "POST");
    if (st.data.empty()) {
      spec.body.value = BodyNone{};
    } else {
      std::string content = join_data(st.data);
      if (wants_json(st.headers, content)) {
        spec.body.value = BodyJson{std::move(content)};
      } else {
        spec.body.value = BodyRaw{std::move(content), "text/plain"};
      }
    }
  }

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
