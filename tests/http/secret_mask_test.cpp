// Secrets masked in what the user is shown, however a URL spells them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/http/execute.h"
#include "src/url/url.h"
#include "src/workspace/env.h"

namespace {

using namespace harbinet;

const std::string kMask(kSecretMask);

std::vector<EnvVariable> secret(const std::string& value) { return {EnvVariable{"token", value, true, true}}; }

bool shows_any_of(const std::string& text, const std::string& value, std::size_t min_run) {
  // Whether any run of min_run bytes of value is still in text.
  for (std::size_t i = 0; i + min_run <= value.size(); ++i) {
    if (text.find(value.substr(i, min_run)) != std::string::npos) return true;
  }
  return false;
}

std::string lower_hex(std::string s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != '%') continue;
    for (std::size_t j = i + 1; j <= i + 2; ++j) {
      if (s[j] >= 'A' && s[j] <= 'F') s[j] = static_cast<char>(s[j] - 'A' + 'a');
    }
  }
  return s;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Every secret, in every spelling a URL gives it, is masked in the middle
// of a text, and nothing around it is touched.
TEST(SecretMask, EverySpellingOfEverySecretIsMasked) {
  using url::EncodeSet;
  const std::vector<std::string> secrets = {
      "s3cr3tValue",        // letters of both cases
      "Tok/en+with=&chars", // reserved characters
      "pass word%41",       // a space and a literal percent sign
      "AbC#DeFgHiJkLm",     // a "#", where a URL's fragment begins
      "QwErTy?UiOpAsD",     // a "?", where a URL's query begins
      "p\xc3\xa4ss\xe2\x82\xac",  // UTF-8
  };
  for (const std::string& value : secrets) {
    std::vector<std::pair<std::string, std::string>> spellings = {{"as written", value},
                                                                  {"lower case (a host)", lower_ascii(value)}};
    for (auto [name, set] : {std::pair{"userinfo", EncodeSet::Userinfo}, std::pair{"path", EncodeSet::Path},
                             std::pair{"query", EncodeSet::Query}, std::pair{"special query", EncodeSet::SpecialQuery},
                             std::pair{"component", EncodeSet::Component}, std::pair{"fragment", EncodeSet::Fragment}}) {
      const std::string encoded = url::percent_encode(value, set);
      spellings.emplace_back(std::string(name), encoded);
      spellings.emplace_back(std::string(name) + ", lower-case hex", lower_hex(encoded));
    }
    const std::string form = url::percent_encode(value, EncodeSet::FormUrlencoded, true);
    spellings.emplace_back("form", form);
    spellings.emplace_back("form, lower-case hex", lower_hex(form));
    for (const auto& [name, spelled] : spellings) {
      const std::string text = "https://api.example/a?x=1&k=" + spelled + "&y=2 tail";
      EXPECT_EQ(mask_secrets_in_text(text, secret(value)), "https://api.example/a?x=1&k=" + kMask + "&y=2 tail")
          << value << " / " << name << ": " << text;
    }
  }
}

TEST(SecretMask, PiecesSplitOffByTheUrlParserAreMasked) {
  struct Case {
    const char* secret;
    const char* url;  // what the parser made of a URL holding the secret
  };
  const Case cases[] = {
      // In the query, "#" starts the fragment; the server sees only the query.
      {"AbC#DeFgHiJkLm", "http://h/echo?key=AbC#DeFgHiJkLm"},
      {"AbCdEf#GhIjKlM", "http://h/echo?key=AbCdEf"},
      {"AbCdEf#GhIjKlM", "key: GhIjKlM"},
      // In the path, "?" starts the query, which is encoded otherwise.
      {"QwErTyU?iOpAsD", "http://h/QwErTyU?iOpAsD%20"},
      {"QwErTyU?iOpAsD", "path=/QwErTyU query=iOpAsD"},
  };
  for (const Case& c : cases) {
    const std::string masked = mask_secrets_in_text(c.url, secret(c.secret));
    const std::string value = c.secret;
    // No four bytes in a row of the secret survive.
    EXPECT_FALSE(shows_any_of(masked, value, 4)) << c.secret << " in " << c.url << " -> " << masked;
    EXPECT_NE(masked.find(kMask), std::string::npos) << masked;
  }
  // Short pieces are left: they would blank ordinary text.
  EXPECT_EQ(mask_secrets_in_text("a?b#c key=abcdefgh", secret("ab?c")), "a?b#c key=abcdefgh");
}

TEST(SecretMask, OnlyEnabledNonEmptySecretsAreMaskedLongestFirst) {
  const std::vector<EnvVariable> vars = {
      {"plain", "visible", true, false},
      {"off", "disabled1", false, true},
      {"empty", "", true, true},
      {"short", "abc", true, true},
      {"long", "abcdef", true, true},
  };
  EXPECT_EQ(mask_secrets_in_text("visible disabled1 xabcdefx ABC %61bc", vars),
            "visible disabled1 x" + kMask + "x " + kMask + " " + kMask);
  // A literal "%" of a secret may be written "%25" or stand alone.
  EXPECT_EQ(mask_secrets_in_text("a%25b a%b a%2", secret("a%b")), kMask + " " + kMask + " a%2");
  EXPECT_EQ(mask_secrets_in_text("%2525 %25", secret("%25")), kMask + " " + kMask);
  EXPECT_EQ(mask_secrets_in_text("", secret("abc")), "");
  EXPECT_EQ(mask_secrets_in_text("ab", secret("abc")), "ab");
}

}  // namespace
