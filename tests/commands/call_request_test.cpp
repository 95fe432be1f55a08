#include "src/commands/call_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace harbinet {
namespace {

// A line that is not valid JSON still answers under its id when it shows
// one, so the caller waiting on that id gets its answer.
TEST(RecoverCallId, FindsTheIdOfALineThatIsNotJson) {
  struct Case {
    std::string line;
    std::optional<std::string> id;
  } cases[] = {
      {"{\"id\":7,\"cmd\":\"x\",\"args\":{\"a\":1e309}}", "7"},
      {"{\"id\":\"a\\\"b\",\"cmd\":\"x\",\"args\":{\"t\":\"\xFF\"}}", "\"a\\\"b\""},
      {"{\"cmd\":\"x\",\"args\":{\"t\":\"\\ud800\"}, \"id\" : [1, {\"x\": \"]\"}] }", "[1,{\"x\":\"]\"}]"},
      {"{\"id\":-2.5e3,\"args\":{\"t\":\"\xC3\"}", "-2500.0"},
      {"{\"id\":null,\"x\":\xFF}", "null"},
      // The last id counts, as in a valid line; nested ones are no ids.
      {"{\"id\":1,\"id\":2,\"x\":\xFF}", "2"},
      {"{\"args\":{\"id\":9},\"x\":\xFF}", std::nullopt},
      {"{\"args\":[{\"id\":9}],\"x\":\xFF}", std::nullopt},
      {"{\"x\":\"\\\"id\\\":3\",\"y\":\xFF}", std::nullopt},
      // An id that is no JSON value itself, or a line with no object.
      {"{\"id\":\"\xFF\",\"cmd\":\"x\"}", std::nullopt},
      {"{\"id\":1e309,\"cmd\":\"x\"}", std::nullopt},
      {"{\"id\":tru,\"cmd\":\"x\"}", std::nullopt},
      {"{\"id\":", std::nullopt},
      {"{\"id\":\"open", std::nullopt},
      {"[{\"id\":1},\xFF]", std::nullopt},
      {"not json at all", std::nullopt},
      {"", std::nullopt},
      // The id stands even when the line breaks off after it.
      {"{\"id\":11,\"cmd\":\"x\",\"args\":{", "11"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recover_call_id(c.line), c.id) << c.line;
  }
}

}  // namespace
}  // namespace harbinet
