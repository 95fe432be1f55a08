/*
 * Passes literal strings to the updater's version, manifest, URL, release-comment and key
 * functions and checks the values or errors that come back, with no server or files on disk. The
 * tests share no state, so they can run in any order. Results are tested with ASSERT before they
 * are dereferenced, so a failed parse ends the test instead of being read as a value. Manifest and
 * URL refusals are matched by error kind and a fragment of the message, so rewording a quoted
 * phrase in the updater breaks a row here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/updater/updater.h"

namespace {

using namespace harbinet;
using namespace harbinet::updater;

// ---- versions -------------------------------------------------------------------

TEST(SemVer, PrecedenceFollowsTheSemanticVersioningRules) {
  // Each version has lower precedence than the next.
  const std::vector<std::string> ordered = {
      "0.2.1",         "0.2.2",      "0.2.10",      "0.10.0",      "1.0.0-alpha", "1.0.0-alpha.1",
      "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
      "2.0.0",         "10.0.0",
  };
  // Compares all 14 x 14 pairs, so each pair is tried in both directions and each version against
  // itself. Some neighbours are placed where plain text order goes wrong: "0.2.10" sorts before
  // "0.2.2" as text but must come after it.
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      auto a = parse_semver(ordered[i]);
      auto b = parse_semver(ordered[j]);
      ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[j];
      const int c = compare_semver(*a, *b);
      // The list position gives the expected sign: i = 1 (0.2.2) and j = 2 (0.2.10) want -1, and
      // the swapped pair wants 1.
      const int want = i < j ? -1 : (i > j ? 1 : 0);
      // Only the sign of the result counts, so it is folded to -1, 0 or 1 first.
      EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), want) << ordered[i] << " vs " << ordered[j];
    }
  }
}

TEST(SemVer, BuildMetadataDoesNotChangePrecedence) {
  auto a = parse_semver("1.2.3+build.7");
  auto b = parse_semver("1.2.3+other");
  ASSERT_TRUE(a && b);
  // The plus sign is a separator and is not stored.
  EXPECT_EQ(a->build, "build.7");
  EXPECT_EQ(compare_semver(*a, *b), 0);
  auto rc = parse_semver("1.2.3-rc.1+x");
  ASSERT_TRUE(rc);
  // Pre-release identifiers are split at the dots and stay strings, even the numeric one; "+x"
  // belongs to the build part and must not leak into them.
  EXPECT_EQ(rc->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_LT(compare_semver(*rc, *a), 0);
}

TEST(SemVer, MalformedVersionsAreRejected) {
  // Covers missing and surplus parts, leading zeros in the core numbers and in a numeric
  // pre-release identifier, empty identifiers, characters outside letters, digits and hyphen, and
  // a number too large for 64 bits. "v1.2.3" is refused here although a manifest may say "v0.3.0":
  // the prefix is handled by parse_manifest, not by parse_semver.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                           "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", "a.b.c", "1.2.3-al_pha", " 1.2.3", "v1.2.3",
                           "1.-2.3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
  // The edges of the leading-zero rule: a lone "0" is fine, "0a" is not numeric, and build
  // metadata such as "001" may start with zeros.
  for (const char* text : {"0.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-x-y.z", "1.2.3+001"}) {
    EXPECT_TRUE(parse_semver(text)) << text;
  }
}

// ---- manifest ---------------------------------------------------------------------

TEST(Manifest, ReadsTheEntryOfOurPlatform) {
  // The entry for another platform comes first, so picking by position instead of by key would
  // return the wrong URL and signature.
  const std::string text = R"({
    "version": "v0.3.0",
    "notes": "Faster proxy",
    "pub_date": "2025-01-31T12:00:00Z",
    "platforms": {
      "darwin-aarch64": {"url": "https://harbinet.dev/mac.tar.gz", "signature": "mac-sig"},
      "linux-x86_64": {"url": "https://harbinet.dev/harbinet.AppImage", "signature": "linux-sig"}
    }
  })";
  auto info = parse_manifest(text);
  ASSERT_TRUE(info) << info.error().message;
  // The leading "v" of the manifest's version is dropped.
  EXPECT_EQ(info->version, "0.3.0");
  EXPECT_EQ(info->notes, "Faster proxy");
  EXPECT_EQ(info->pub_date, "2025-01-31T12:00:00Z");
  EXPECT_EQ(info->url, "https://harbinet.dev/harbinet.AppImage");
  EXPECT_EQ(info->signature, "linux-sig");

  auto minimal = parse_manifest(
      R"({"version":"1.0.0","notes":null,"platforms":{"linux-x86_64":{"url":"https://h/x","signature":"s"}}})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  // The two optional fields show absence differently: null notes become an empty string, while a
  // missing pub_date stays an empty optional.
  EXPECT_EQ(minimal->notes, "");
  EXPECT_FALSE(minimal->pub_date);
}

TEST(Manifest, MalformedManifestsAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Several rows pair a bad version, notes or pub_date with an empty "platforms" object. They
  // expect the field's own message, so those fields must be checked before the platform is looked
  // up. An array for "platforms" and an empty "url" are both reported as missing.
  const Case cases[] = {
      {"", "not JSON"},
      {"{\"version\": \"1.0.0\",", "not JSON"},
      {"[]", "not a JSON object"},
      {R"({"platforms":{"linux-x86_64":{"url":"https://h/x","signature":"s"}}})", "\"version\" is missing"},
      {R"({"version":3,"platforms":{}})", "\"version\" is not a string"},
      {R"({"version":"1.0","platforms":{}})", "\"version\" \"1.0\" is not a semantic version"},
      {R"({"version":"1.0.0","notes":7,"platforms":{}})", "\"notes\" is not a string"},
      {R"({"version":"1.0.0","pub_date":false,"platforms":{}})", "\"pub_date\" is not a string"},
      {R"({"version":"1.0.0"})", "\"platforms\" is missing"},
      {R"({"version":"1.0.0","platforms":[]})", "\"platforms\" is missing"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://h/x","signature":"s"}}})",
       "no release for platform \"linux-x86_64\""},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://h/x"}})", "is not an object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "\"url\" is missing"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"","signature":"s"}}})", "\"url\" is missing"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/x"}}})", "\"signature\" is missing"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/x","signature":1}}})",
       "\"signature\" is not a string"},
  };
  for (const Case& c : cases) {
    auto info = parse_manifest(c.text);
    ASSERT_FALSE(info) << c.text;
    EXPECT_EQ(info.error().kind, ErrorKind::InvalidInput) << c.text;
    EXPECT_NE(info.error().message.find(c.reason), std::string::npos) << c.text << " -> " << info.error().message;
  }
}

TEST(UpdateUrl, PlainHttpOnlyForLoopbackHosts) {
  for (const char* ok : {"https://harbinet.dev/downloads/harbinet/latest.json", "http://127.0.0.1:8080/latest.json",
                         "http://127.9.0.1/x", "http://[::1]:9/x", "http://localhost/x", "http://LOCALHOST/x"}) {
    EXPECT_TRUE(parse_update_url(ok, "manifest")) << ok;
  }
  for (const char* bad : {"http://harbinet.dev/latest.json", "http://128.0.0.1/x", "http://[::2]/x",
                          "http://localhost.harbinet.dev/x", "ftp://127.0.0.1/x", "file:///tmp/x", "not a url", ""}) {
    auto u = parse_update_url(bad, "manifest");
    ASSERT_FALSE(u) << bad;
    EXPECT_EQ(u.error().kind, ErrorKind::InvalidUrl);
    // The second argument of parse_update_url names the URL's role in the message: "manifest"
    // gives "update manifest URL".
    EXPECT_NE(u.error().message.find("update manifest URL"), std::string::npos) << u.error().message;
  }
}

TEST(UpdateUrl, RedirectsLeadToHttpsOrStayOnTheirPlainHttpOrigin) {
  struct Case {
    const char* from;
    const char* location;
    const char* followed;  // nullptr: refused
  };
  // The location is resolved against the current URL before it is judged. "../b/latest.json" seen
  // from /a/latest.json gives /b/latest.json, and "//evil.example/..." inherits the scheme, so it
  // is followed from https but refused from plain http. Port 80 is the default for http, so
  // writing it out keeps the origin the same and it vanishes from the resulting href. An https
  // start may not drop to http, even on the same loopback address.
  const Case cases[] = {
      {"https://harbinet.dev/latest.json", "https://cdn.harbinet.dev/r/latest.json",
       "https://cdn.harbinet.dev/r/latest.json"},
      {"https://harbinet.dev/a/latest.json", "../b/latest.json", "https://harbinet.dev/b/latest.json"},
      {"http://127.0.0.1:8080/latest.json", "/v2/latest.json", "http://127.0.0.1:8080/v2/latest.json"},
      {"http://127.0.0.1:8080/latest.json", "https://harbinet.dev/latest.json", "https://harbinet.dev/latest.json"},
      {"http://127.0.0.1:8080/latest.json", "HTTP://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      // Plain http anywhere else: another host, port, address or scheme.
      {"http://127.0.0.1:8080/latest.json", "http://harbinet.dev/latest.json", nullptr},
      {"http://127.0.0.1:8080/latest.json", "http://127.0.0.1:8081/latest.json", nullptr},
      {"http://127.0.0.1:8080/latest.json", "http://127.0.0.2:8080/latest.json", nullptr},
      {"http://127.0.0.1:8080/latest.json", "http://localhost:8080/latest.json", nullptr},
      {"http://127.0.0.1/latest.json", "http://127.0.0.1:80/x", "http://127.0.0.1/x"},
      {"https://harbinet.dev/latest.json", "http://harbinet.dev/latest.json", nullptr},
      {"https://127.0.0.1/latest.json", "http://127.0.0.1/latest.json", nullptr},
      {"https://harbinet.dev/latest.json", "//evil.example/latest.json", "https://evil.example/latest.json"},
      {"http://127.0.0.1:8080/latest.json", "//evil.example/latest.json", nullptr},
      {"http://127.0.0.1:8080/latest.json", "file:///etc/passwd", nullptr},
      {"http://127.0.0.1:8080/latest.json", "ftp://127.0.0.1:8080/x", nullptr},
      {"http://127.0.0.1:8080/latest.json", "http://[::1", nullptr},
  };
  for (const Case& c : cases) {
    auto from = parse_update_url(c.from, "manifest");
    ASSERT_TRUE(from) << c.from;
    // parse_update_url must succeed first, because redirect_target needs a parsed base URL to
    // resolve relative locations.
    auto to = redirect_target(from.value(), c.location, "manifest");
    if (c.followed != nullptr) {
      ASSERT_TRUE(to) << c.from << " -> " << c.location << ": " << to.error().message;
      EXPECT_EQ(to->href(), c.followed);
    } else {
      ASSERT_FALSE(to) << c.from << " -> " << c.location << " followed to " << to->href();
      EXPECT_EQ(to.error().kind, ErrorKind::InvalidUrl);
      EXPECT_NE(to.error().message.find("the update manifest was redirected to"), std::string::npos)
          << to.error().message;
    }
  }
}

TEST(ReleaseComment, NamesTheVersionAndTheDownloadedFile) {
  struct Case {
    const char* url;
    const char* comment;
  };
  // The file name is the last path segment, percent-decoded and without query or fragment:
  // "harbinet%200.3.0.bin?sig=1#x" becomes "harbinet 0.3.0.bin". A URL ending in a slash gives an
  // empty name, and the space before it stays.
  for (const Case& c : {Case{"https://h/downloads/v0.3.0/harbinet-0.3.0", "harbinet 0.3.0 harbinet-0.3.0"},
                        Case{"https://h/downloads/harbinet%200.3.0.bin?sig=1#x", "harbinet 0.3.0 harbinet 0.3.0.bin"},
                        Case{"https://h/", "harbinet 0.3.0 "}}) {
    EXPECT_EQ(release_trusted_comment(UpdateInfo{"0.3.0", "", std::nullopt, c.url, ""}), c.comment) << c.url;
  }
}

TEST(Defaults, EndpointAndKeyAreOurs) {
  const UpdaterSettings s;
  // These defaults are pinned on purpose of comparison, so changing the endpoint, platform,
  // version or key in UpdaterSettings means changing this test as well.
  EXPECT_EQ(s.endpoint, "https://harbinet.dev/downloads/harbinet/latest.json");
  EXPECT_EQ(s.platform, "linux-x86_64");
  EXPECT_EQ(s.current_version, "0.2.1");
  // The base64 of a minisign public-key file, and a key that parses.
  EXPECT_EQ(s.public_key.size(), 152u);
  auto key = parse_public_key(s.public_key);
  ASSERT_TRUE(key) << key.error().message;
  // The id is written as 16 hex digits, which are the 8 bytes of a minisign key id.
  EXPECT_EQ(key_id_text(key->key_id), "EA379115A1C5A002");
}

}  // namespace
