/*
 * Holds the name lookups for three enums and the built-in starting values for settings and mock
 * rules. Each lookup uses the enumerator's number as an index into a table of the schema, while
 * the default functions build fresh values on each call, so callers may change what they get.
 */
#include "model/records.h"
#include "model/schema.h"

namespace harbinet {

// The index is not checked: the table must hold its names in the order of the enumerators, or a
// kind gets another's name.
std::string_view wire_name(AssertionKind k) { return wire::EnumSchema<AssertionKind>::names[static_cast<std::size_t>(k)]; }
std::string_view printed_name(AssertionKind k) { return wire::EnumSchema<AssertionKind>::printed[static_cast<std::size_t>(k)]; }
std::string_view wire_name(ExtractorSource s) { return wire::EnumSchema<ExtractorSource>::names[static_cast<std::size_t>(s)]; }
std::string_view printed_name(ExtractorSource s) { return wire::EnumSchema<ExtractorSource>::printed[static_cast<std::size_t>(s)]; }
std::string_view wire_name(ExportFormat f) { return wire::EnumSchema<ExportFormat>::names[static_cast<std::size_t>(f)]; }

std::vector<std::string> default_proxy_exclude_hosts() {
  return {std::string(kVendorHostPattern), "*.local"};
}

AppSettings default_settings() {
  // Fields not assigned below keep what AppSettings itself gives them.
  AppSettings s;
  s.theme = "light";
  s.locale = "zh-CN";
  s.workspacePath = "";
  s.defaultTimeoutMs = 15000;
  s.followRedirects = true;
  s.proxyPort = 8899;
  s.mockPort = 9099;
  s.proxyExcludeHosts = default_proxy_exclude_hosts();
  return s;
}

std::vector<MockRule> default_mock_rules() {
  const KeyValueItem json_header{"Content-Type", "application/json", true};
  MockRule health;
  health.id = "mock-health";
  health.name = "Health Check";
  health.method = "GET";
  health.path = "/api/health";
  health.matchPrefix = false;
  health.status = 200;
  health.delayMs = 0;
  health.headers = {json_header};
  // kVersion goes between the quotes unescaped, so it must hold no quote, backslash or control
  // character.
  health.body = std::string(R"({"status":"ok","service":"harbinet-mock","version":")") +
                std::string(kVersion) + "\"}";
  MockRule items;
  items.id = "mock-items";
  items.name = "Create Resource";
  items.method = "POST";
  items.path = "/api/items";
  items.matchPrefix = true;
  items.status = 201;
  items.delayMs = 25;
  items.headers = {json_header};
  items.body = R"({"created":true,"id":"item-001","engine":"harbinet"})";
  return {health, items};
}

}  // namespace harbinet
