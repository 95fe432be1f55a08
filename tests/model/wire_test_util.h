#pragma once
// Helpers shared by the wire-form tests: readers that give back either the
// fault text or the record, and printers so that failed comparisons show
// records as their compact JSON.
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/records.h"
#include "model/wire.h"

namespace harbinet {

#define HARBINET_TEST_PRINTER(T) \
  inline void PrintTo(const T& v, std::ostream* os) { *os << wire::to_json(v); }
HARBINET_TEST_PRINTER(KeyValueItem)
HARBINET_TEST_PRINTER(AuthConfig)
HARBINET_TEST_PRINTER(BodyConfig)
HARBINET_TEST_PRINTER(AssertionRule)
HARBINET_TEST_PRINTER(ResponseExtractor)
HARBINET_TEST_PRINTER(HttpRequestSpec)
HARBINET_TEST_PRINTER(CollectionFile)
HARBINET_TEST_PRINTER(EnvVariable)
HARBINET_TEST_PRINTER(EnvironmentProfile)
HARBINET_TEST_PRINTER(EnvironmentsFile)
HARBINET_TEST_PRINTER(AppSettings)
HARBINET_TEST_PRINTER(CollectionRunRequest)
HARBINET_TEST_PRINTER(BenchmarkConfig)
HARBINET_TEST_PRINTER(MockRule)
#undef HARBINET_TEST_PRINTER

namespace wiretest {

// What a read gave: the fault text, or "ok " and the record's compact JSON.
template <class T, class R>
std::string outcome(const R& r) {
  if (!r) return r.error();
  return "ok " + wire::to_json(*r);
}

// A command argument: the JSON text parsed into a generic value first.
template <class T>
std::string json_value_outcome(std::string_view json) {
  return outcome<T>(wire::read_json_value<T>(nlohmann::json::parse(json)));
}
template <class T>
std::string json_text_outcome(std::string_view text) {
  return outcome<T>(wire::read_json_text<T>(text));
}
template <class T>
std::string yaml_outcome(std::string_view text) {
  return outcome<T>(wire::read_yaml<T>(text));
}

template <class T>
T json_value_ok(std::string_view json) {
  auto r = wire::read_json_value<T>(nlohmann::json::parse(json));
  if (!r) {
    ADD_FAILURE() << "reading " << json << " failed: " << r.error();
    return T{};
  }
  return *r;
}
template <class T>
T json_text_ok(std::string_view text) {
  auto r = wire::read_json_text<T>(text);
  if (!r) {
    ADD_FAILURE() << "reading " << text << " failed: " << r.error();
    return T{};
  }
  return *r;
}
template <class T>
T yaml_ok(std::string_view text) {
  auto r = wire::read_yaml<T>(text);
  if (!r) {
    ADD_FAILURE() << "reading\n" << text << "\nfailed: " << r.error();
    return T{};
  }
  return *r;
}

// One row of a table of reads: what is read, with which reader, and the
// exact fault text expected (or "ok " and the compact JSON of the record).
struct ReadCase {
  const char* input;
  std::string (*read)(std::string_view);
  const char* expected;
};

inline void run_cases(const ReadCase* begin, const ReadCase* end) {
  for (const ReadCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->input);
    EXPECT_EQ(c->read(c->input), c->expected);
  }
}
template <std::size_t N>
void run_cases(const ReadCase (&cases)[N]) {
  run_cases(cases, cases + N);
}

}  // namespace wiretest
}  // namespace harbinet
