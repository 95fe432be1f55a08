// Record JSON text (command arguments, the settings file): a record read
// from any text and written again reads back to the same written text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/records.h"
#include "model/wire.h"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto first = harbinet::wire::read_json_text<T>(text);
  if (!first) return;
  const std::string written = harbinet::wire::to_json(*first);
  auto second = harbinet::wire::read_json_text<T>(written);
  if (!second) std::abort();  // what we write must read
  if (harbinet::wire::to_json(*second) != written) std::abort();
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
