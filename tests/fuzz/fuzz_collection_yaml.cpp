// Collection files: a collection read from any YAML text and written again
// reads back to the same YAML text; the environments file likewise.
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
      text, [](std::string_view t) { return harbinet::wire::read_yaml<T>(t); },
      [](const T& record) { return harbinet::wire::to_yaml(record); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<harbinet::CollectionFile>(text);
  round_trip<harbinet::EnvironmentsFile>(text);
  return 0;
}
