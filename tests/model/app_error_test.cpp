/*
 * Pins the texts that an AppError turns into: its code, its display line and its JSON value. One
 * table walks through the kinds built by the factory functions, and the later tests take carried
 * texts that are awkward to print or to escape. The last test starts from a real YAML fault, so it
 * also ties the reader's message and position to the final error line.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "model/app_error.h"
#include "model/records.h"
#include "model/wire.h"

namespace harbinet {
namespace {

TEST(AppErrorText, EveryKindHasItsCodeAndTemplate) {
  const struct {
    AppError error;
    int order;
    const char* code;
    const char* display;
  } cases[] = {
      {AppError::io("No such file or directory (os error 2)"), 0, "IO_ERROR",
       "I/O error: No such file or directory (os error 2)"},
      {AppError::json("missing field `id`"), 1, "JSON_ERROR", "Serialization error: missing field `id`"},
      {AppError::yaml("bad"), 2, "YAML_ERROR", "YAML error: bad"},
      {AppError::http("shared HTTP client unavailable"), 3, "HTTP_ERROR",
       "HTTP error: shared HTTP client unavailable"},
      {AppError::invalid_url("relative URL without a base"), 4, "INVALID_URL",
       "Invalid URL: relative URL without a base"},
      {AppError::invalid_input(""), 5, "INVALID_INPUT", "Invalid input: "},
      {AppError::workspace("collection c1 not found"), 6, "WORKSPACE_ERROR",
       "Workspace error: collection c1 not found"},
      {AppError::stream("session s1 not found"), 7, "STREAM_ERROR", "Stream error: session s1 not found"},
      {AppError::server("address in use"), 8, "SERVER_ERROR", "Server error: address in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The number behind the enumerator is checked too, so inserting or reordering kinds fails here
    // even when the texts stay right.
    EXPECT_EQ(static_cast<int>(c.error.kind), c.order);
    EXPECT_EQ(error_code(c.error.kind), c.code);
    EXPECT_EQ(fmt_app_error(c.error), c.display);
    // The expected JSON is joined without escaping, which works only while no display text in the
    // table holds a quote, a backslash or a control character. It also fixes the key order and the
    // absence of spaces.
    std::string value = "{\"code\":\"";
    value += c.code;
    value += "\",\"message\":\"";
    value += c.display;
    value += "\"}";
    EXPECT_EQ(app_error_to_json(c.error), value);
  }
}

TEST(AppErrorText, CarriedTextStandsAsItIs) {
  // No quoting, no trimming.
  EXPECT_EQ(fmt_app_error(AppError::invalid_input("  padded \t")), "Invalid input:   padded \t");
  // Braces in a carried text must not be taken for a format placeholder.
  EXPECT_EQ(fmt_app_error(AppError::http("{}")), "HTTP error: {}");
}

TEST(AppErrorText, ErrorValueEscapesItsMessage) {
  const AppError e = AppError::invalid_input("bad \"method\"\nsecond line\t\\ \x01 \xC3\xA9");
  const std::string json = app_error_to_json(e);
  EXPECT_EQ(json,
            "{\"code\":\"INVALID_INPUT\",\"message\":\"Invalid input: bad \\\"method\\\"\\nsecond line\\t\\\\ "
            "\\u0001 \xC3\xA9\"}");
  // Parsing the text back shows that the escaping loses nothing: the decoded message equals the
  // display line.
  const auto parsed = nlohmann::json::parse(json);
  ASSERT_TRUE(parsed.is_object());
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed.at("code"), "INVALID_INPUT");
  EXPECT_EQ(parsed.at("message"), fmt_app_error(e));
  // Ill-formed UTF-8 in a carried text still gives a valid JSON text.
  EXPECT_EQ(app_error_to_json(AppError::io("\xFF")),
            "{\"code\":\"IO_ERROR\",\"message\":\"I/O error: \xEF\xBF\xBD\"}");
}

TEST(AppErrorText, YamlFaultOfACollectionFile) {
  const auto r = wire::read_yaml<CollectionFile>(
      "id: c1\n"
      "name: Demo\n"
      "requests:\n"
      "  - id: r1\n"
      "    name: First\n"
      "    method: GET\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(fmt_app_error(AppError::yaml(r.error())),
            "YAML error: requests[0]: missing field `url` at line 4 column 5");
}

}  // namespace
}  // namespace harbinet
