// The record and API around the parser: error codes, host records, path
// segments, base handling and input repair. The WPT data covers the
// parsing rules themselves.
#include <gtest/gtest.h>

#include "src/url/url.h"

namespace harbinet::url {
namespace {

struct ErrorCase {
  std::string_view input;
  ErrorCode code;
};

TEST(UrlErrors, FailuresCarryTheirReason) {
  const ErrorCase cases[] = {
      {"foo", ErrorCode::MissingSchemeNonRelativeUrl},
      {"", ErrorCode::MissingSchemeNonRelativeUrl},
      {"http://", ErrorCode::HostMissing},
      {"http://user@/", ErrorCode::HostMissing},
      {"http://:80/", ErrorCode::HostMissing},
      {"http://h:65536/", ErrorCode::PortOutOfRange},
      {"http://h:99999999999999999999/", ErrorCode::PortOutOfRange},
      {"http://h:8o/", ErrorCode::PortInvalid},
      {"http://a b/", ErrorCode::DomainInvalidCodePoint},
      {"http://a%25b/", ErrorCode::DomainInvalidCodePoint},
      {"http://\xC2\xAD/", ErrorCode::DomainToAscii},  // only an ignored code point
      {"http://\xE2\x98\x83\xE2\x80\x8D/", ErrorCode::DomainToAscii},  // ZWJ without context
      {"sc://a<b/", ErrorCode::HostInvalidCodePoint},
      {"http://1.2.3.4.5/", ErrorCode::IPv4TooManyParts},
      {"http://1.2.3.09/", ErrorCode::IPv4NonNumericPart},
      {"http://256.0.0.1/", ErrorCode::IPv4OutOfRange},
      {"http://1.16777216/", ErrorCode::IPv4OutOfRange},
      {"http://4294967296/", ErrorCode::IPv4OutOfRange},
      {"http://[::1/", ErrorCode::IPv6Unclosed},
      {"http://[:1]/", ErrorCode::IPv6InvalidCompression},
      {"http://[1:2:3:4:5:6:7:8:9]/", ErrorCode::IPv6TooManyPieces},
      {"http://[1::2::3]/", ErrorCode::IPv6MultipleCompression},
      {"http://[1:2:3]/", ErrorCode::IPv6TooFewPieces},
      {"http://[::1.2.3.256]/", ErrorCode::IPv4InIPv6OutOfRangePart},
      {"http://[::1.2.3]/", ErrorCode::IPv4InIPv6TooFewParts},
      {"http://[::01.2.3.4]/", ErrorCode::IPv4InIPv6InvalidCodePoint},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    ASSERT_FALSE(r.ok()) << c.input << " parsed as " << r->href();
    EXPECT_EQ(r.error().code, c.code) << c.input << ": " << r.error().message();
    EXPECT_FALSE(r.error().message().empty());
  }
  // An opaque base can only take a fragment.
  auto base = parse("mailto:someone@example.com");
  ASSERT_TRUE(base.ok());
  auto rel = parse("other", &*base);
  ASSERT_FALSE(rel.ok());
  EXPECT_EQ(rel.error().code, ErrorCode::MissingSchemeNonRelativeUrl);
  EXPECT_EQ(rel.error().message(), "relative URL without a base");
}

TEST(UrlErrors, BaseGivenAsText) {
  auto bad = parse("/x", std::string_view("not a url"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, ErrorCode::InvalidBase);

  auto good = parse("../c?q#f", std::string_view("https://u:p@h.example:8443/a/b/c"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->href(), "https://u:p@h.example:8443/a/c?q#f");
}

TEST(UrlRecord, ComponentsOfAFullUrl) {
  auto r = parse("  HTTPS://Us%65r:p%40ss@Sub.EXAMPLE.com:8443/a/./b/../c%2fd;x?q=1&r=%ZZ#Frag  ");
  ASSERT_TRUE(r.ok());
  const Url& u = *r;
  EXPECT_EQ(u.scheme, "https");
  EXPECT_TRUE(u.is_special());
  EXPECT_EQ(u.username, "Us%65r");
  EXPECT_EQ(u.password, "p%40ss");
  ASSERT_TRUE(u.host.has_value());
  EXPECT_EQ(u.host->kind, HostKind::Domain);
  EXPECT_EQ(u.hostname(), "sub.example.com");
  EXPECT_EQ(u.port, std::optional<std::uint16_t>(8443));
  EXPECT_EQ(u.host_port(), "sub.example.com:8443");
  EXPECT_EQ(u.pathname(), "/a/c%2fd;x");
  EXPECT_EQ(u.path_segments(), (std::vector<std::string_view>{"a", "c%2fd;x"}));
  EXPECT_EQ(u.search(), "?q=1&r=%ZZ");
  EXPECT_EQ(u.hash(), "#Frag");
  EXPECT_EQ(u.origin(), "https://sub.example.com:8443");
  EXPECT_EQ(u.serialize(true), "https://Us%65r:p%40ss@sub.example.com:8443/a/c%2fd;x?q=1&r=%ZZ");
}

TEST(UrlRecord, DefaultPortIsDropped) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://h:80/", "http://h/"},     {"https://h:443/", "https://h/"},
      {"ws://h:80/", "ws://h/"},         {"wss://h:443/", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},       {"http://h:443/", "http://h:443/"},
      {"sc://h:80/", "sc://h:80/"},      {"http://h:0080/", "http://h/"},
      {"http://h:/", "http://h/"},
  };
  for (const auto& [in, want] : cases) {
    auto r = parse(in);
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(r->href(), want);
  }
  EXPECT_EQ(default_port("https"), std::optional<std::uint16_t>(443));
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("sc"), std::nullopt);
}

TEST(UrlRecord, PathSegments) {
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"https://h", {""}},
      {"https://h/a//b/", {"a", "", "b", ""}},
      {"sc://h", {}},
      {"sc:opaque/path", {}},
      {"file:///C|/x", {"C:", "x"}},
  };
  for (const auto& [in, want] : cases) {
    auto r = parse(in);
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(r->path_segments(), want) << in;
  }
  auto opaque = parse("sc:opaque/path");
  ASSERT_TRUE(opaque.ok());
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_FALSE(opaque->host.has_value());
}

TEST(UrlRecord, EmptyFirstSegmentWithoutHostSerializesWithDot) {
  auto r = parse("web+demo:/.//not-a-host/");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->host.has_value());
  EXPECT_EQ(r->pathname(), "//not-a-host/");
  EXPECT_EQ(r->href(), "web+demo:/.//not-a-host/");
  auto again = parse(r->href());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *r);
}

TEST(UrlInput, BadUtf8AndControlBytes) {
  using namespace std::string_literals;
  // Bad sequences read as U+FFFD; NUL bytes are data, not terminators.
  auto path = parse("https://h/a\xFF" "b\xC3"s);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path->pathname(), "/a%EF%BF%BDb%EF%BF%BD");
  auto nul = parse("https://h/a\0b?c\0d#e\0f"s);
  ASSERT_TRUE(nul.ok());
  EXPECT_EQ(nul->href(), "https://h/a%00b?c%00d#e%00f");
  // Tabs and newlines vanish anywhere, including inside the scheme and host.
  auto tabs = parse("ht\ttp://ex\nam\rple.com/p\ta");
  ASSERT_TRUE(tabs.ok());
  EXPECT_EQ(tabs->href(), "http://example.com/pa");
  // A bad byte in the host fails IDNA rather than passing through.
  EXPECT_FALSE(parse("https://ex\xFF" "ample.com/").ok());
}

struct HostCase {
  std::string_view input;
  bool opaque;
  HostKind kind;
  std::string_view text;
};

TEST(Hosts, KindsAndSerialization) {
  const HostCase cases[] = {
      {"EXAMPLE.com", false, HostKind::Domain, "example.com"},
      {"xn--NXASMM1C", false, HostKind::Domain, "xn--nxasmm1c"},  // ASCII: lower-cased only
      {"B\xC3\xBC" "cher.de", false, HostKind::Domain, "xn--bcher-kva.de"},
      {"%62%C3%BCcher.de", false, HostKind::Domain, "xn--bcher-kva.de"},
      {"\xE2\x98\x83.net", false, HostKind::Domain, "xn--n3h.net"},
      // Code points whose IDNA mapping changed in Unicode 15.1.
      {"\xE1\x82\xA0.ge", false, HostKind::Domain, "xn--rkj.ge"},      // U+10A0
      {"\xE2\x84\xB2", false, HostKind::Domain, "xn--73g"},            // U+2132
      {"\xF0\xAF\xA1\xB4", false, HostKind::Domain, "xn--u2t"},       // U+2F874
      {"a\xE2\x81\xAA" "b\xE1\xA0\x8E", false, HostKind::Domain, "ab"},  // U+206A, U+180E ignored
      {"127.0.0.1", false, HostKind::IPv4, "127.0.0.1"},
      {"0x7f.1", false, HostKind::IPv4, "127.0.0.1"},
      {"0177.0.0.01.", false, HostKind::IPv4, "127.0.0.1"},
      {"4294967295", false, HostKind::IPv4, "255.255.255.255"},
      {"1.2.3.0x", false, HostKind::IPv4, "1.2.3.0"},
      {"[::]", false, HostKind::IPv6, "[::]"},
      {"[0:0:0:0:0:0:0:1]", false, HostKind::IPv6, "[::1]"},
      {"[1:0:0:2:0:0:0:3]", false, HostKind::IPv6, "[1:0:0:2::3]"},
      {"[1:0:0:2:0:0:3:4]", false, HostKind::IPv6, "[1::2:0:0:3:4]"},  // a tie: the first run
      {"[1:0:2:3:4:5:6:7]", false, HostKind::IPv6, "[1:0:2:3:4:5:6:7]"},  // one zero stays
      {"[::FFFF:192.168.0.1]", false, HostKind::IPv6, "[::ffff:c0a8:1]"},
      {"a\xC3\xA9%2F", true, HostKind::Opaque, "a%C3%A9%2F"},
      {"", true, HostKind::Empty, ""},
      {"[::1]", true, HostKind::IPv6, "[::1]"},
  };
  for (const auto& c : cases) {
    auto h = parse_host(c.input, c.opaque);
    ASSERT_TRUE(h.ok()) << c.input << ": " << h.error().message();
    EXPECT_EQ(h->kind, c.kind) << c.input;
    EXPECT_EQ(h->serialize(), c.text) << c.input;
  }
  auto v4 = parse_host("10.1.2.3");
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4->ipv4, 0x0A010203u);
  auto v6 = parse_host("[2001:db8::8:800:200c:417a]");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->ipv6, (std::array<std::uint16_t, 8>{0x2001, 0xdb8, 0, 0, 8, 0x800, 0x200c, 0x417a}));
}

TEST(Hosts, FileLocalhostBecomesEmpty) {
  auto r = parse("file://LOCALHOST/etc/hosts");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->host.has_value());
  EXPECT_EQ(r->host->kind, HostKind::Empty);
  EXPECT_EQ(r->href(), "file:///etc/hosts");
}

TEST(PercentEncoding, SetsDifferWhereTheyShould) {
  const std::string_view probe = " \"#'<>?`{}/:;=@[\\]^|$%&+,!()~";
  const std::pair<EncodeSet, std::string_view> cases[] = {
      {EncodeSet::C0Control, " \"#'<>?`{}/:;=@[\\]^|$%&+,!()~"},
      {EncodeSet::Fragment, "%20%22#'%3C%3E?%60{}/:;=@[\\]^|$%&+,!()~"},
      {EncodeSet::Query, "%20%22%23'%3C%3E?`{}/:;=@[\\]^|$%&+,!()~"},
      {EncodeSet::SpecialQuery, "%20%22%23%27%3C%3E?`{}/:;=@[\\]^|$%&+,!()~"},
      {EncodeSet::Path, "%20%22%23'%3C%3E%3F%60%7B%7D/:;=@[\\]%5E|$%&+,!()~"},
      {EncodeSet::Userinfo, "%20%22%23'%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C$%&+,!()~"},
      {EncodeSet::Component,
       "%20%22%23'%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C%24%25%26%2B%2C!()~"},
      {EncodeSet::FormUrlencoded,
       "%20%22%23%27%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C%24%25%26%2B%2C%21%28%29%7E"},
  };
  for (const auto& [set, want] : cases) {
    EXPECT_EQ(percent_encode(probe, set), want) << static_cast<int>(set);
  }
  EXPECT_EQ(percent_encode("a b", EncodeSet::FormUrlencoded, true), "a+b");
  EXPECT_EQ(percent_encode("\x7F\x1F\xC3\xA9", EncodeSet::C0Control), "%7F%1F%C3%A9");
  EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  EXPECT_EQ(utf8_decode_lossy("a\xE2\x82" "b\xF4\x90\x80\x80"), "a\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace harbinet::url
