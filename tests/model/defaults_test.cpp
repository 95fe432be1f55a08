/*
 * Pins the default settings, the proxy exclude list, the default mock rules and the names of
 * enumeration values. The tests of defaults change the value they received and then ask for a new
 * one, which would expose state shared between calls. A deliberate change of a default has to be
 * made here as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/records.h"

namespace harbinet {
namespace {

TEST(ModelDefaults, SettingsAreAFreshCopyEachTime) {
  AppSettings s = default_settings();
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.locale, "zh-CN");
  EXPECT_EQ(s.workspacePath, "");
  EXPECT_EQ(s.defaultTimeoutMs, 15000u);
  EXPECT_TRUE(s.followRedirects);
  EXPECT_EQ(s.proxyPort, 8899);
  EXPECT_EQ(s.mockPort, 9099);
  EXPECT_EQ(s.proxyExcludeHosts, default_proxy_exclude_hosts());
  // One plain field and one list are changed, so a shared list would show up below as a size of 3
  // instead of 2.
  s.theme = "dark";
  s.proxyExcludeHosts.push_back("x");
  EXPECT_EQ(default_settings().theme, "light");
  EXPECT_EQ(default_settings().proxyExcludeHosts.size(), 2u);
}

TEST(ModelDefaults, ExcludeListHasOurDomainThenLocal) {
  const auto hosts = default_proxy_exclude_hosts();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0], kVendorHostPattern);
  EXPECT_EQ(hosts[1], "*.local");
}

TEST(ModelDefaults, MockRulesAreAFreshCopyEachTime) {
  auto rules = default_mock_rules();
  // Guards the indexing of rules[0] and rules[1] that follows.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].body, "{\"status\":\"ok\",\"service\":\"harbinet-mock\",\"version\":\"" +
                               std::string(kVersion) + "\"}");
  // The body above is built from kVersion and follows it by itself; this literal does not, so a
  // new version must be entered here.
  EXPECT_EQ(kVersion, "0.2.1");
  rules[0].hitCount = 5;
  rules[1].headers.clear();
  const auto again = default_mock_rules();
  EXPECT_EQ(again[0].hitCount, 0u);
  EXPECT_EQ(again[1].headers, (std::vector<KeyValueItem>{{"Content-Type", "application/json", true}}));
}

// Each value has two spellings: the wire name in snake case and the printed name, which matches
// the enumerator.
TEST(ModelDefaults, EnumerationNames) {
  const struct {
    AssertionKind kind;
    const char* wire;
    const char* printed;
  } kinds[] = {
      {AssertionKind::StatusEquals, "status_equals", "StatusEquals"},
      {AssertionKind::DurationLt, "duration_lt", "DurationLt"},
      {AssertionKind::BodyContains, "body_contains", "BodyContains"},
      {AssertionKind::HeaderExists, "header_exists", "HeaderExists"},
      {AssertionKind::JsonFieldEquals, "json_field_equals", "JsonFieldEquals"},
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(wire_name(k.kind), k.wire);
    EXPECT_EQ(printed_name(k.kind), k.printed);
  }
  const struct {
    ExtractorSource source;
    const char* wire;
    const char* printed;
  } sources[] = {
      {ExtractorSource::JsonPath, "json_path", "JsonPath"},
      {ExtractorSource::Header, "header", "Header"},
      {ExtractorSource::Regex, "regex", "Regex"},
  };
  for (const auto& s : sources) {
    EXPECT_EQ(wire_name(s.source), s.wire);
    EXPECT_EQ(printed_name(s.source), s.printed);
  }
  EXPECT_EQ(wire_name(ExportFormat::Markdown), "markdown");
  // Digits get no underscore of their own: V21 becomes v21 and Api30 becomes api30.
  EXPECT_EQ(wire_name(ExportFormat::PostmanV21), "postman_v21");
  EXPECT_EQ(wire_name(ExportFormat::OpenApi30), "open_api30");
}

}  // namespace
}  // namespace harbinet
