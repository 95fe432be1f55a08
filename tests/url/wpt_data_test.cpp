// Drives the web-platform-tests URL data (urltestdata.json, toascii.json,
// percent-encoding.json) through the parser, read in place from the shared
// test data folder.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/url/url.h"

namespace harbinet::url {
namespace {

using nlohmann::json;

// A file that cannot be opened is recorded as a failure and gives an empty array, so the caller's
// loop does nothing and its minimum pass count fails as well. Malformed JSON is not handled here:
// json::parse throws, and the exception ends the test.
json load(const std::string& name) {
  const std::string path = std::string(HARBINET_TESTDATA_DIR) + "/wpt-url/" + name;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  return json::parse(in);
}

// Entries left out, with the reason. Keep this list empty wherever possible;
// every row must match an entry (a stale row fails the test).
struct Skipped {
  std::string_view file;
  std::string_view input;
  std::string_view reason;
};
const std::vector<Skipped> kSkipped = {};

// Compares the file name and the whole input exactly, and sets the flag of the matching row so
// that the caller can find stale rows afterwards. The used vector must hold one flag per row of
// kSkipped. The scan stops at the first match, so a second identical row would stay unmarked and
// count as stale.
bool skipped(std::string_view file, const std::string& input, std::vector<bool>& used) {
  for (std::size_t i = 0; i < kSkipped.size(); ++i) {
    if (kSkipped[i].file == file && kSkipped[i].input == input) {
      used[i] = true;
      return true;
    }
  }
  return false;
}

// Compact form on one line; the last argument escapes non-ASCII characters, so that look-alike or
// invisible ones can be told apart in a failure message.
std::string show(const json& entry) { return entry.dump(-1, ' ', true); }

struct Tally {
  int passed = 0, failed = 0, skipped = 0;
};

void report(std::string_view file, const Tally& t) {
  std::cout << "[wpt] " << file << ": " << t.passed << " passed, " << t.failed << " failed, "
            << t.skipped << " skipped\n";
}

TEST(WptUrl, UrlTestData) {
  const json data = load("urltestdata.json");
  std::vector<bool> used(kSkipped.size());
  Tally tally;
  for (const json& e : data) {
    if (!e.is_object()) continue;
    const std::string input = e.at("input").get<std::string>();
    if (skipped("urltestdata.json", input, used)) {
      ++tally.skipped;
      continue;
    }
    // Declared outside the branch because parse gets a pointer to it further down; an absent or
    // null base leaves it empty, and parse gets nullptr.
    std::optional<Url> base;
    if (e.contains("base") && !e["base"].is_null()) {
      auto b = parse(e["base"].get<std::string>());
      if (!b) {
        ADD_FAILURE() << "base does not parse: " << show(e);
        ++tally.failed;
        continue;
      }
      base = std::move(*b);
    }
    auto r = parse(input, base ? &*base : nullptr);

    if (e.value("failure", false)) {
      EXPECT_FALSE(r.ok()) << "expected failure, got " << (r ? r->href() : "") << " for " << show(e);
      if (r.ok()) {
        ++tally.failed;
      } else {
        EXPECT_FALSE(r.error().message().empty());
        ++tally.passed;
      }
      continue;
    }
    if (!r) {
      ADD_FAILURE() << "unexpected failure (" << r.error().message() << ") for " << show(e);
      ++tally.failed;
      continue;
    }
    const Url& u = *r;
    int mismatches = 0;
    // Compares one component if the entry gives it. The contains test must come first, since
    // operator[] on a const json needs an existing key. Mismatches are counted apart from the
    // expectation so that an entry with three wrong components still adds one to the failed tally.
    const auto check = [&](const char* key, const std::string& got) {
      if (!e.contains(key) || e[key].is_null()) return;
      const std::string want = e[key].get<std::string>();
      EXPECT_EQ(got, want) << key << " of " << show(e);
      if (got != want) ++mismatches;
    };
    check("href", u.href());
    check("origin", u.origin());
    check("protocol", u.protocol());
    check("username", u.get_username());
    check("password", u.get_password());
    check("host", u.host_port());
    check("hostname", u.hostname());
    check("port", u.port_string());
    check("pathname", u.pathname());
    check("search", u.search());
    check("hash", u.hash());
    check("searchParams", serialize_form_urlencoded(query_pairs(u)));

    // The serialization parses back to itself.
    auto again = parse(u.href());
    const bool stable = again.ok() && again->href() == u.href();
    EXPECT_TRUE(stable) << "href does not reparse for " << show(e);
    (mismatches == 0 && stable) ? ++tally.passed : ++tally.failed;
  }
  // Rows for the other data file are passed over, since this test does not read it and could not
  // mark them.
  for (std::size_t i = 0; i < kSkipped.size(); ++i) {
    if (kSkipped[i].file == "urltestdata.json") {
      EXPECT_TRUE(used[i]) << "stale skip row: " << kSkipped[i].input;
    }
  }
  report("urltestdata.json", tally);
  // Guards against data that is missing or cut short: an empty array would otherwise run no checks
  // and pass.
  EXPECT_GT(tally.passed, 800);
}

// Each name goes through the host parser as the host of an https URL.
TEST(WptUrl, ToAscii) {
  const json data = load("toascii.json");
  std::vector<bool> used(kSkipped.size());
  Tally tally;
  for (const json& e : data) {
    if (!e.is_object()) continue;
    const std::string input = e.at("input").get<std::string>();
    if (skipped("toascii.json", input, used)) {
      ++tally.skipped;
      continue;
    }
    // The fixed path shows where the host ended: an input such as a/b would give the path /b/x,
    // and the pathname check below would catch it.
    auto r = parse("https://" + input + "/x");
    bool ok = true;
    if (e["output"].is_null()) {
      ok = !r.ok();
      EXPECT_FALSE(r.ok()) << "expected failure, got " << (r ? r->href() : "") << " for " << show(e);
    } else {
      const std::string out = e["output"].get<std::string>();
      ok = r.ok() && r->host_port() == out && r->hostname() == out && r->pathname() == "/x" &&
           r->href() == "https://" + out + "/x";
      EXPECT_TRUE(ok) << "got " << (r ? r->href() : std::string(r.error().message())) << " for "
                      << show(e);
      // The host parser called directly must give the same text as the route through a whole URL.
      auto h = parse_host(input);
      EXPECT_TRUE(h.ok() && h->text == out) << "parse_host for " << show(e);
      ok = ok && h.ok() && h->text == out;
    }
    ok ? ++tally.passed : ++tally.failed;
  }
  for (std::size_t i = 0; i < kSkipped.size(); ++i) {
    if (kSkipped[i].file == "toascii.json") {
      EXPECT_TRUE(used[i]) << "stale skip row: " << kSkipped[i].input;
    }
  }
  report("toascii.json", tally);
  EXPECT_GT(tally.passed, 80);
}

// The UTF-8 column: the same text as query and fragment of an https URL.
TEST(WptUrl, PercentEncoding) {
  const json data = load("percent-encoding.json");
  Tally tally;
  for (const json& e : data) {
    if (!e.is_object() || !e["output"].contains("utf-8")) continue;
    const std::string input = e.at("input").get<std::string>();
    const std::string out = e["output"]["utf-8"].get<std::string>();
    auto r = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    // search() and hash() include their leading ? and #, so these are put before the expected
    // text.
    const bool ok = r.ok() && r->search() == "?" + out && r->hash() == "#" + out;
    EXPECT_TRUE(ok) << show(e);
    ok ? ++tally.passed : ++tally.failed;
  }
  report("percent-encoding.json", tally);
  EXPECT_GT(tally.passed, 5);
}

}  // namespace
}  // namespace harbinet::url
