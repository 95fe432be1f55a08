// A command printed by to_curl, read back by parse_curl, must give the same
// request: for generated requests of every shape the parser can produce, and
// for every command of the shared cURL corpus that parses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/text.h"
#include "model/wire.h"
#include "src/url/url.h"
#include "src/workspace/curl.h"
#include "src/workspace/curl_print.h"
#include "tests/workspace/curl_canonical.h"

namespace harbinet {
namespace {

using Canonical = testing::CurlCanonical;
constexpr auto canonical = testing::curl_canonical;

// Prints `r`, reads it back and checks both requests and both printed lines.
void expect_round_trip(const HttpRequestSpec& r, const std::string& what) {
  const std::string line = to_curl(r, {}, false);
  auto back = parse_curl(line);
  ASSERT_TRUE(back) << what << "\n" << line << "\n" << back.error().message;
  EXPECT_EQ(canonical(*back), canonical(r)) << what << "\n" << line;
  EXPECT_EQ(to_curl(*back, {}, false), line) << what;
}

// ---- generated requests -----------------------------------------------------------------

class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

  // Pieces glued together: texts that a shell, a URL or curl treat
  // specially, and plain ones.
  std::string text(const std::vector<std::string>& pieces, std::size_t max_pieces) {
    std::string out;
    const std::size_t n = below(max_pieces + 1);
    for (std::size_t i = 0; i < n; ++i) out += pick(pieces);
    return out;
  }

 private:
  std::mt19937 rng_;
};

const std::vector<std::string> kAnyPieces = {
    "a", "Z9", " ", "'", "\"", "\\", "$HOME", "`id`", "&", "=", "#", "?", "+", "%", "%41", "/", ":", ";", "[x]",
    "{a}", "{{var}}", "\xC3\xA9", "\xE2\x82\xAC", "\t", "\n", "@", "!", "*", "~", ",", "|", "-", "_", ".",
};
const std::vector<std::string> kTokenPieces = {"X", "a", "9", "-", "_", ".", "!", "#", "$", "%", "&", "*", "+", "^", "`", "|", "~"};
const std::vector<std::string> kPathPieces = {"items", "a-b", "~u", "%20", "%7Bid%7D", "it's", "(x)", "$", "!", "*", "@", ",", ";", "=", "[0]", "caf%C3%A9"};

std::string trimmed(std::string s) { return std::string(trim(s)); }

// Text that is not blank and has no white space at either end.
std::string solid(Gen& g, const std::vector<std::string>& pieces, std::size_t max_pieces) {
  std::string s = trimmed(g.text(pieces, max_pieces));
  return s.empty() ? std::string("v") : s;
}

// Whether the parser reads `content` as JSON without a Content-Type.
bool looks_like_json(std::string_view content) {
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t at = pos;
    if (!is_unicode_space(next_code_point(content, pos))) return content[at] == '{' || content[at] == '[';
  }
  return false;
}

// A request of a shape that parse_curl produces.
HttpRequestSpec generate(Gen& g) {
  HttpRequestSpec r;
  r.id = "gen";
  r.name = "gen";
  r.method = g.pick(std::vector<std::string>{"GET", "GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS", "PURGE", "M-SEARCH"});

  if (g.below(6) == 0) {
    // A placeholder URL: the parser leaves its text and takes no params.
    r.url = "{{baseUrl}}/" + g.pick(kPathPieces) + (g.coin() ? "/{{id}}" : "");
  } else {
    r.url = g.pick(std::vector<std::string>{"http://", "https://"}) +
            g.pick(std::vector<std::string>{"a.example", "localhost:8080", "127.0.0.1:9099", "[::1]:3000", "api.test"});
    const std::size_t segments = g.below(4);
    for (std::size_t i = 0; i < segments; ++i) r.url += "/" + g.pick(kPathPieces);
    if (segments == 0 || g.coin()) r.url += "/";
    if (g.below(5) == 0) r.url += "#frag";
    const std::size_t params = g.below(4);
    for (std::size_t i = 0; i < params; ++i) {
      r.params.push_back({solid(g, kAnyPieces, 3), g.text(kAnyPieces, 4), true});
    }
  }

  // The body first: it decides the Content-Type header a parsed command
  // could carry.
  std::string content_type;
  switch (g.below(4)) {
    case 0: break;
    case 1: {
      std::string content = g.pick(std::vector<std::string>{"{", "[", "  {", "\n["}) + g.text(kAnyPieces, 6);
      if (g.coin()) {
        // Content that does not look like JSON is JSON by its header.
        content = g.text(kAnyPieces, 5);
        content_type = g.pick(std::vector<std::string>{"application/json", "application/vnd.api+json; charset=utf-8"});
      }
      r.body.value = BodyJson{content};
      break;
    }
    default: {
      std::string content = g.text(kAnyPieces, 6);
      if (looks_like_json(content)) content.insert(0, "x");
      if (g.coin()) content_type = g.pick(std::vector<std::string>{"text/csv", "application/xml", "text/plain"});
      r.body.value = BodyRaw{content, content_type.empty() ? "text/plain" : content_type};
      break;
    }
  }

  const std::size_t headers = g.below(4);
  for (std::size_t i = 0; i < headers; ++i) {
    std::string key = g.pick(std::vector<std::string>{"Accept", "X-Trace", "User-Agent", "Cookie", "Referer"});
    if (g.coin()) key = "X-" + solid(g, kTokenPieces, 4);
    // Values never start or end in white space; an empty one is printed
    // as curl's "Name;".
    std::string value = g.below(5) == 0 ? std::string() : solid(g, kAnyPieces, 4);
    r.headers.push_back({key, value, true});
  }
  if (!content_type.empty()) r.headers.push_back({g.coin() ? "Content-Type" : "content-type", content_type, true});

  switch (g.below(4)) {
    case 0: r.auth.value = AuthBearer{solid(g, kAnyPieces, 3)}; break;
    case 1: {
      std::string user = g.text(kAnyPieces, 3);
      std::erase(user, ':');
      r.auth.value = AuthBasic{user, g.text(kAnyPieces, 3)};
      break;
    }
    default: break;
  }
  return r;
}

TEST(CurlRoundTrip, GeneratedRequestsComeBackTheSame) {
  Gen g(20240611u);
  for (int i = 0; i < 3000; ++i) {
    const HttpRequestSpec r = generate(g);
    expect_round_trip(r, "generated #" + std::to_string(i));
    if (::testing::Test::HasFailure()) break;  // one clear failure, not thousands
  }
}

// Command lines built from the options the parser acts on, with values of
// every awkward kind: whatever request the parser makes of one must print
// and read back the same.
TEST(CurlRoundTrip, GeneratedCommandsReadBackTheSame) {
  Gen g(20270103u);
  const std::vector<std::string> urls = {
      "http://h:8\t0/p?q=1#{{x}}", "https://a.example/p?%20k=1&=v", "a.example/x?y=1", "//a.example/s",
      "localhost:8080/x?a=b+c", "{{base}}/x?a=1", "http://h b/p", "https://{{h}}/p?x={{v}}#f", "[::1]:3000/a",
      "https://a.example/caf\xC3\xA9?q=\xC3\xA9", "HTTP://A.example/P", "https://a.example/p?a=%26&b=%23#x"};
  const std::vector<std::string> header_names = {"X-A", "Accept", "Content-Type", "content-type", "Authorization",
                                                 "User-Agent", "Cookie", "", " ", "X B"};
  const std::vector<std::string> header_values = {"1", "application/json", "text/plain", "Bearer t", "bearer  t ",
                                                  "", " v ", "a;b", "text/csv"};
  auto value = [&](std::size_t pieces) {
    std::string v = g.text(kAnyPieces, pieces);
    if (g.coin()) v = " " + v + " ";
    return v;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string line = "curl";
    auto add = [&](std::string_view option, const std::string& v) {
      line += ' ';
      line += option;
      line += ' ';
      line += shell_quote(v);
    };
    const std::size_t options = 1 + g.below(6);
    for (std::size_t k = 0; k < options; ++k) {
      switch (g.below(13)) {
        case 0: add("-X", g.pick(std::vector<std::string>{"post", "PUT", "GET", "HEAD", "M-SEARCH"})); break;
        case 1:
        case 2: {
          std::string h = g.pick(header_names);
          if (g.coin()) h += g.coin() ? ":" : ": ";
          else h += g.coin() ? ";" : ":";
          add("-H", h + (g.coin() ? g.pick(header_values) : value(3)));
          break;
        }
        case 3: add(g.pick(std::vector<std::string>{"-d", "--data-raw", "--data-binary"}), value(4)); break;
        case 4: add("--json", value(3)); break;
        case 5: add("-u", value(3)); break;
        case 6: add("--oauth2-bearer", value(2)); break;
        case 7: add(g.pick(std::vector<std::string>{"-A", "-e", "-b"}), value(3)); break;
        case 8: line += g.pick(std::vector<std::string>{" -G", " -I", " -L"}); break;
        case 9: add("--url", g.pick(urls)); break;
        default: line += ' ' + shell_quote(g.pick(urls)); break;
      }
    }
    auto parsed = parse_curl(line);
    if (!parsed) continue;
    expect_round_trip(*parsed, "command " + line);
    if (::testing::Test::HasFailure()) break;
  }
}

// The issue's own examples, each a request the parser produced.
TEST(CurlRoundTrip, KnownShapes) {
  const char* commands[] = {
      // The starter collection's requests use a placeholder URL.
      "curl --url '{{baseUrl}}/api/health' -H 'Accept: application/json'",
      "curl -X POST --url '{{baseUrl}}/api/items' -H 'Content-Type: application/json' "
      "-H 'Authorization: Bearer {{apiToken}}' -d '{\"name\":\"x\"}'",
      // The query goes before the fragment; params holding & and # are encoded.
      "curl 'https://a.b/x?q=1#frag'",
      "curl 'https://a.b/x?a=%26&b=%23&c=%3D%2B'",
      // A GET with a body names its method; a POST without one does too.
      "curl -X GET https://a.b/x -d x",
      "curl -X POST https://a.b/x",
      "curl -I https://a.b/x",
      "curl 'https://a.b/search?city[id]=0&f={a}'",
      "curl localhost:8080/health -H 'X-Empty;' -A agent -e https://r.example/ -b a=1",
      "curl --json '{\"a\":1}' https://a.b/j",
      "curl -G https://a.b/s -d q=a+b -d page=2",
      // Found by fuzzing. A URL kept as written loses its tab as the URL
      // parser does, instead of printing it as %09 inside the port.
      "curl 'http://h:8\t0/p?q=1#{{x}}'",
      "curl --url 'http://h:8x/p\r\n?q=1'",
      "curl -G '{{base}}/p' -d 'a=1\t2' -d $'\\t'",
      "curl 'http://h b/p' -H 'X: 1'",
      // A URL given with --url whose scheme is not http: printed as a word,
      // it must still read as the URL.
      "curl --url 'ttp://lurl'",
      // A header without a name is no header.
      "curl https://a.b/x -H ':x' -H ' :y'",
      // Param keys are trimmed and blank ones dropped, as the send does.
      "curl 'https://a.b/q?%20k=1&=v&%20=w'",
      // Option values come back trimmed, so they are read trimmed.
      "curl -A ' a ' -e ' https://r.example/ ;auto' -b ' c=1 ' --oauth2-bearer ' t ' https://a.b/o",
      // --json beside a Content-Type that is not JSON is a raw body.
      "curl --json x -H 'Content-Type: text/plain' https://a.b/j",
      // A pasted script: only its first curl command counts.
      "# it's https://x.example/issues/68\ncurl https://a.b/one -H 'A: 1'\ncurl https://c.d/two -H 'B: 2'",
  };
  for (const char* command : commands) {
    auto parsed = parse_curl(command);
    ASSERT_TRUE(parsed) << command;
    expect_round_trip(*parsed, command);
  }
}

// ---- the shared corpus ---------------------------------------------------------------------

TEST(CurlRoundTrip, EveryParsedCommandOfTheCorpus) {
  const std::filesystem::path dir = std::filesystem::path(HARBINET_TESTDATA_DIR) / "curl";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".sh") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 40u);
  std::size_t parsed_count = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Whole scripts, comments and all: the parser reads their first curl command.
    auto parsed = parse_curl(text.str());
    if (!parsed) continue;
    ++parsed_count;
    expect_round_trip(*parsed, file.filename().string());
  }
  EXPECT_GE(parsed_count, 40u);
}

}  // namespace
}  // namespace harbinet
