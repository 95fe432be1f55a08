// Record JSON text (command arguments, the settings file): a record read
// from any text and written again reads back to the same written text.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/records.h"
#include "model/wire.h"
#include "tests/fuzz/round_trip.h"

namespace {

template <class T>
void round_trip(std::string_view text) {
  harbinet::fuzz::check_round_trip(
      text, [](std::string_view t) { return harbinet::wire::read_json_text<T>(t); },
      [](const T& record) { return harbinet::wire::to_json(record); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: round_trip<harbinet::HttpRequestSpec>(text); break;
    case 1: round_trip<harbinet::AppSettings>(text); break;
    case 2: round_trip<harbinet::CollectionRunRequest>(text); break;
    case 3: round_trip<harbinet::BenchmarkConfig>(text); break;
    case 4: round_trip<harbinet::EnvironmentsFile>(text); break;
    default: round_trip<harbinet::MockRule>(text); break;
  }
  return 0;
}
